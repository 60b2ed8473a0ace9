#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace ui
{
/** Faceplate skin settings shared by every editor in the process. The editor
    overwrites them on construction; the painters read them. */
struct RackSkin
{
    RackSkin();
    ~RackSkin();
    RackSkin (const RackSkin&) = default;
    RackSkin& operator= (const RackSkin&) = default;

    bool enabled = false;
    bool lightPlate = false;
    juce::Colour ink { 0xffeee2c9 };
    juce::Colour inkDim { 0xffa69a87 };
    juce::Colour accent { 0xff6ec8ff };
    juce::Colour pointer { 0xfff2ebdc };
    juce::Image plateImage; // null: the embedded rack plate
    int handleStyle = 0;
    bool lampOn = false;
    juce::Colour lampColour { 0xffff3b2a };
};

/** The one skin of the process, created with its defaults on first use. */
RackSkin& skinStore();

/** The plain interface font. */
juce::Font uiFont (float height, bool bold);

/** The font of all lettering engraved into the plate. */
juce::Font engraved (float height, bool bold, float kerning);

/** The plate's lettering colours under the store's skin, or under `skin`. */
juce::Colour plateInk();
juce::Colour plateInkDim();
juce::Colour plateInk (const RackSkin& skin);
juce::Colour plateInkDim (const RackSkin& skin);

/** Text cut into the plate: a dark copy one pixel lower, then the text itself. */
void plateText (juce::Graphics& g,
                const juce::String& text,
                juce::Rectangle<float> area,
                juce::Justification justification,
                const juce::Font& font,
                juce::Colour colour);

/** Unit vector of an angle in radians, measured clockwise from 12 o'clock, as
    knob pointers and meter needles turn. */
inline juce::Point<float> unitVector (float angle)
{
    return { std::sin (angle), -std::cos (angle) };
}

/** One rack-ear slot with its screw, centred on the given point. */
void rackSlot (juce::Graphics& g, juce::Point<float> centre);

/** A section panel: engraved outline, accent bar, title and (if it fits)
    subtitle, lettered in the skin's inks. */
void paintSection (juce::Graphics& g,
                   juce::Rectangle<int> area,
                   const juce::String& title,
                   const juce::String& subtitle,
                   juce::Colour accent,
                   const RackSkin& skin);
} // namespace ui
