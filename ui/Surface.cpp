/*
 * Draws the lettering, slots and section panels of the faceplate and holds the one skin they can
 * take their inks from. Ink is chosen from a RackSkin: the overloads without an argument ask the
 * shared store, while paintSection() uses just the skin it is handed. Both its title and its
 * subtitle go through plateText(), in fonts made by engraved().
 */
#include "ui/Surface.h"

#include "art/ArtPainters.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"

#include <MoxenArt.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace ui
{
RackSkin::RackSkin() = default;
RackSkin::~RackSkin() = default;

RackSkin& skinStore()
{
    // Built on the first call, a step C++ guards against two threads at once; later reads and
    // writes of the fields have no lock.
    static RackSkin skin;
    return skin;
}

juce::Font uiFont (float height, bool bold)
{
    return makeFont (height, bold);
}

juce::Font engraved (float height, bool bold, float kerning)
{
    return makeFont (height, bold).withExtraKerningFactor (kerning);
}

// With the skin disabled its inks are ignored and the palette's colours stand in.
juce::Colour plateInk (const RackSkin& skin)
{
    return skin.enabled ? skin.ink : colours::text;
}

juce::Colour plateInkDim (const RackSkin& skin)
{
    return skin.enabled ? skin.inkDim : colours::dim;
}

juce::Colour plateInk()
{
    return plateInk (skinStore());
}

juce::Colour plateInkDim()
{
    return plateInkDim (skinStore());
}

void plateText (juce::Graphics& g,
                const juce::String& text,
                juce::Rectangle<float> area,
                juce::Justification justification,
                const juce::Font& font,
                juce::Colour colour)
{
    g.setFont (font);
    g.setColour (juce::Colour (0x8c000000));
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void rackSlot (juce::Graphics& g, juce::Point<float> centre)
{
    const auto cx = centre.x;
    const auto cy = centre.y;
    const juce::Rectangle<float> slot (cx - 7.5f, cy - 12.0f, 15.0f, 24.0f);

    // This copy sits 1 px higher, so just its top rim shows past the slot as a shadow; the pale
    // line below the slot is the lit lower lip.
    g.setColour (juce::Colour (0x80000000));
    g.fillRoundedRectangle (slot.translated (0.0f, -1.0f), 7.5f);
    g.setColour (juce::Colour (0xff060607));
    g.fillRoundedRectangle (slot, 7.5f);
    g.setColour (juce::Colour (0x1fffffff));
    g.drawLine (cx - 4.5f, cy + 12.5f, cx + 4.5f, cy + 12.5f);

    const auto screw = art::image (MoxenArt::screw_png, MoxenArt::screw_pngSize);

    if (! screw.isValid())
        return;

    // The head takes about a third of the screw image: this shows it 6 px across.
    const auto side = 6.0f / 0.33f;
    // An image is drawn with the current colour's alpha; without this the screw would take the lip
    // line's 12%.
    g.setOpacity (1.0f);
    g.drawImage (screw, juce::Rectangle<float> (side, side).withCentre ({ cx, cy + 2.0f }), juce::RectanglePlacement::centred);
}

void paintSection (juce::Graphics& g,
                   juce::Rectangle<int> area,
                   const juce::String& title,
                   const juce::String& subtitle,
                   juce::Colour accent,
                   const RackSkin& skin)
{
    const auto bounds = area.toFloat();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();
    // The half-pixel inset centres the 1 px stroke on whole pixels at scale 1, and the clamps keep
    // a tiny area from giving a negative size.
    const juce::Rectangle<float> outline (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    g.setColour (juce::Colour (0x1affffff));
    g.drawRoundedRectangle (outline.translated (0.0f, 1.0f), 6.0f, 1.0f);
    g.setColour (juce::Colour (0x8c000000));
    g.drawRoundedRectangle (outline, 6.0f, 1.0f);

    if (title.isEmpty())
        return;

    const auto titleText = title.toUpperCase();
    // Leaves 18 px at either side. For w = 300 this is 264; the title starts 30 px in, may be 252
    // px wide and so ends at 282, and the tighter spacing sets in above 250 px.
    const auto available = juce::jmax (w - 36.0f, 0.0f);
    auto titleFont = engraved (14.0f, true, 0.3f);

    // A long title gets tighter letter spacing rather than running off the panel.
    if (std::ceil (textWidth (titleFont, titleText)) > available - 14.0f)
        titleFont = engraved (14.0f, true, 0.08f);

    g.setColour (accent.interpolatedWith (plateInk (skin), 0.15f));
    g.fillRoundedRectangle (x + 18.0f, y + 17.5f, 4.0f, 13.0f, 1.5f);

    const auto titleX = x + 30.0f;
    const auto titleWidth = juce::jmax (available - 12.0f, 0.0f);
    plateText (g, titleText, { titleX, y + 12.0f, titleWidth, 24.0f }, juce::Justification::centredLeft, titleFont, plateInk (skin));

    if (subtitle.isEmpty())
        return;

    const auto subtitleText = subtitle.toUpperCase();
    const auto subtitleFont = engraved (9.0f, true, 0.22f);
    // Measured with the font finally chosen, wide or tight. With w = 300 and a 100 px title the
    // subtitle starts at 142, so one wider than 140 px is dropped.
    const auto subtitleX = titleX + std::ceil (textWidth (titleFont, titleText)) + 12.0f;
    const auto titleRight = titleX + titleWidth;

    // A subtitle is shown whole or not at all.
    if (subtitleX + std::ceil (textWidth (subtitleFont, subtitleText)) > titleRight)
        return;

    plateText (g,
               subtitleText,
               { subtitleX, y + 12.0f, juce::jmax (titleRight - subtitleX, 0.0f), 24.0f },
               juce::Justification::centredLeft,
               subtitleFont,
               plateInkDim (skin));
}
} // namespace ui
