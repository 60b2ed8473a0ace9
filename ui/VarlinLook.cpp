/*
 * Gives stock widgets the faceplate's look: colours set once in the constructor, then buttons and
 * knobs painted from embedded images with vector lamps, dots and pointers over them. Both painters
 * size everything from the component's bounds and warm the control's own colour towards the lamp
 * for the lit parts. A knob's artwork is split from its moving parts, so that a KnobSlider can
 * keep it in a layer while dots and pointer are drawn afresh. Value boxes start as the base
 * class's labels and are then recoloured in the plate's ink.
 */
#include "ui/VarlinLook.h"

#include "art/ArtPainters.h"
#include "ui/Knob.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <cmath>

namespace ui
{
namespace
{
    // A control colour warmed towards the lamp, for everything that glows.
    juce::Colour lampMixed (juce::Colour colour)
    {
        // The result is 55% lamp and 45% control colour, so controls of different colours still
        // differ when lit.
        return colour.interpolatedWith (colours::lamp, 0.55f);
    }

    juce::Rectangle<float> squareAround (juce::Point<float> centre, float side)
    {
        return juce::Rectangle<float> (side, side).withCentre (centre);
    }

    // Shared by every value box: centres the text of the editor a box opens for typing.
    struct CentredEditing : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override {}

        // A label makes a new editor each time typing begins, so the centring has to be applied at
        // every opening.
        void editorShown (juce::Label*, juce::TextEditor& editor) override
        {
            editor.setJustification (juce::Justification::centred);
        }
    };

    // Labels keep a plain pointer to their listener and do not own it. Static storage keeps this
    // one alive beyond the look that registered it, and as it has no state, all boxes can share
    // it.
    CentredEditing centredEditing;

    // The cache finds an image by the address of its data, so calling this in every paint does not
    // decode again while the image is still held.
    juce::Image artImage (const char* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }
} // namespace

VarlinLook::VarlinLook()
{
    const auto transparent = juce::Colours::transparentBlack;
    // The cast picks the overload that takes alpha as a byte, here about 30%; the other overload
    // expects a float from 0 to 1.
    const auto copperWash = colours::copper.withAlpha ((juce::uint8) 0x4c);

    // These are defaults: a colour set on a component itself wins over them, as
    // createSliderTextBox() does for the text of value boxes.
    setColour (juce::Slider::textBoxTextColourId, colours::text);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxHighlightColourId, copperWash);
    setColour (juce::Label::textColourId, colours::text);
    setColour (juce::TextEditor::textColourId, colours::text);
    setColour (juce::TextEditor::backgroundColourId, colours::well);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    setColour (juce::CaretComponent::caretColourId, colours::text);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff111112));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff000000));
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::arrowColourId, colours::copper);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, copperWash);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::TooltipWindow::outlineColourId, colours::copper.withAlpha ((juce::uint8) 0x80));
}

VarlinLook::~VarlinLook() = default;

void VarlinLook::drawToggleButton (juce::Graphics& g,
                                   juce::ToggleButton& button,
                                   bool shouldDrawButtonAsHighlighted,
                                   bool shouldDrawButtonAsDown)
{
    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    const auto on = button.getToggleState();
    // The button's tick colour serves as its lamp colour, so each switch can have its own.
    const auto lit = lampMixed (button.findColour (juce::ToggleButton::tickColourId));

    // A button held down shows the pressed face before its state has changed; the lamp and the
    // text colour follow the state alone.
    const auto face = (on || shouldDrawButtonAsDown)
                          ? artImage (MoxenArt::button_down_png, MoxenArt::button_down_pngSize)
                          : artImage (MoxenArt::button_up_png, MoxenArt::button_up_pngSize);
    art::nine (g, face, { -0.5f, -0.5f, width + 1.0f, height + 1.0f }, 22);

    if (shouldDrawButtonAsHighlighted && ! on)
    {
        g.setColour (juce::Colour (0x0affffff));
        g.fillRoundedRectangle (2.5f, 2.5f, juce::jmax (width - 5.0f, 0.0f), juce::jmax (height - 5.0f, 0.0f), 5.0f);
    }

    // Lamp and text are laid out from this height. A 26 px button gives h = 24, a lamp 8.64 px
    // across centred at (14.2, 13), a lens image of about 18.5 px and text from x = 22.5. The lamp
    // stays between 7 and 11 px whatever the height.
    const auto h = juce::jmax (height - 2.0f, 0.0f);
    const auto lampDiameter = juce::jlimit (7.0f, 11.0f, 0.36f * h);
    const juce::Point<float> lampCentre (1.0f + juce::jmax (0.55f * h, 12.0f), 1.0f + h * 0.5f);
    // The lens image carries a soft rim around its disc, so it is drawn larger than the lamp.
    const auto lensSide = lampDiameter / 0.468f;

    // Images take the alpha of the current colour, and the hover wash above may have left it at
    // 4%, which would all but hide the lens.
    g.setOpacity (1.0f);
    g.drawImage (artImage (MoxenArt::lamp_off_png, MoxenArt::lamp_off_pngSize),
                 squareAround (lampCentre, lensSide),
                 juce::RectanglePlacement::centred);

    if (on)
    {
        const auto glowMask = artImage (MoxenArt::lamp_glow_png, MoxenArt::lamp_glow_pngSize);
        // Painted from back to front: a wide halo at 45%, the lit lens, then a small white glint
        // up and to the left. The final `true` uses the image as a mask filled with the current
        // colour, so one picture serves every lamp colour.
        g.setColour (lit.withAlpha ((juce::uint8) 0x73));
        g.drawImage (glowMask, squareAround (lampCentre, 1.7f * lensSide), juce::RectanglePlacement::centred, true);
        g.setColour (lit);
        g.drawImage (glowMask, squareAround (lampCentre, lensSide), juce::RectanglePlacement::centred, true);
        g.setColour (juce::Colour (0xb2ffffff));
        g.fillEllipse (squareAround (lampCentre.translated (-0.08f * lampDiameter, -0.1f * lampDiameter), 0.28f * lampDiameter));
    }

    const auto textX = lampCentre.x + lampDiameter * 0.5f + 4.0f;
    // The clamps leave a narrow button with an empty text area instead of a negative width.
    const juce::Rectangle<float> textArea (textX, 2.0f, juce::jmax (juce::jmax (width - 1.0f - textX, 0.0f) - 6.0f, 0.0f), h);
    const auto text = button.getButtonText().toUpperCase();

    // The area starts at y = 2 for the shadow; moving the text itself up by one pixel centres it
    // on the same height as the lamp.
    g.setFont (engraved (10.5f, true, 0.14f));
    g.setColour (juce::Colour (0x8c000000));
    g.drawText (text, textArea, juce::Justification::centred, false);
    g.setColour (on ? colours::text : colours::dim);
    g.drawText (text, textArea.translated (0.0f, -1.0f), juce::Justification::centred, false);
}

juce::Font VarlinLook::getLabelFont (juce::Label&)
{
    return uiFont (12.5f, false);
}

void VarlinLook::drawRotarySlider (juce::Graphics& g,
                                   int x,
                                   int y,
                                   int width,
                                   int height,
                                   float sliderPosProportional,
                                   float rotaryStartAngle,
                                   float rotaryEndAngle,
                                   juce::Slider& slider)
{
    const auto position = sliderPosProportional;
    const auto accent = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto lit = lampMixed (accent);
    // Read from the slider's property set; a slider without the property counts as running from
    // its start.
    const auto bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const auto enabled = slider.isEnabled();
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    // An 80 px square gives a ring radius of 37 and a knob radius of about 22.9, and, being above
    // 34, the ring of 21 dots. A 60 px square gives 27 and 11 dots.
    const auto ringRadius = (float) juce::jmin (width, height) * 0.5f - 3.0f;
    const auto knobRadius = 0.62f * ringRadius;
    const auto sweep = rotaryEndAngle - rotaryStartAngle;

    // Dots light from the scale's origin (its start, or its centre when bipolar) to the value.
    const auto dotCount = ringRadius > 34.0f ? 21 : 11;
    const auto origin = bipolar ? 0.5f : 0.0f;
    // The small margin keeps rounding from dropping the dots at either end. Bipolar at 0.7 with 21
    // dots spans 0.499 to 0.701, which lights the five dots from 0.5 to 0.7.
    const auto litFrom = juce::jmin (position, origin) - 0.001f;
    const auto litTo = juce::jmax (position, origin) + 0.001f;
    // Without this test the dot at the origin would stay lit while the value rests there. A
    // disabled knob lights none.
    const auto spanShown = enabled && std::abs (position - origin) > 0.004f;
    const auto unlitDot = plateInk().withAlpha ((juce::uint8) 0x73);

    for (int i = 0; i < dotCount; ++i)
    {
        const auto t = (float) i / (float) (dotCount - 1);
        const auto dotCentre = centre + unitVector (rotaryStartAngle + t * sweep) * (ringRadius - 1.5f);
        // Both dot counts are odd, so there is a true middle dot, at t = 0.5, which is also the
        // bipolar origin.
        const auto major = i == 0 || i == dotCount - 1 || i == dotCount / 2;
        const auto diameter = major ? 2.8f : 2.0f;

        if (spanShown && litFrom <= t && t <= litTo)
        {
            // The lit branch paints a soft halo first and leaves the full colour set for the fill
            // that both branches share below.
            g.setColour (lit.withAlpha ((juce::uint8) 0x59));
            g.fillEllipse (squareAround (dotCentre, 2.6f * diameter));
            g.setColour (lit);
        }
        else
        {
            g.setColour (unlitDot);
        }

        g.fillEllipse (squareAround (dotCentre, diameter));
    }

    // Must follow the same ring and knob proportions as the radii above, or the pointer would no
    // longer sit on the artwork.
    const auto knobArea = knobArtArea ({ x, y, width, height });
    // The artwork depends on the area and the enabled state but not on the value, which is what
    // lets a turning knob reuse its layer. Both are captured by value.
    const auto drawKnob = [enabled, knobArea] (juce::Graphics& layer)
    { paintKnobArt (layer, knobArea, enabled); };

    // Any other kind of slider has no layer to keep and draws the artwork directly on each paint.
    if (auto* knobSlider = dynamic_cast<KnobSlider*> (&slider))
        knobSlider->knobLayer.paint (g, knobArea, enabled, drawKnob);
    else
        drawKnob (g);

    g.setOpacity (1.0f);

    const auto direction = unitVector (rotaryStartAngle + position * sweep);
    const auto lineWidth = juce::jmax (0.07f * knobRadius, 1.8f);

    g.setColour (enabled ? skinStore().pointer : colours::dim);
    // Two strokes along one direction: the first on the knob, the second just outside its edge. At
    // a knob radius of 22.9 they run from 3.2 to 20.6 and from 23.9 to 28.4 px, inside the dots at
    // 35.5, with the width at its 1.8 px minimum.
    g.drawLine ({ centre + direction * (0.14f * knobRadius), centre + direction * (0.9f * knobRadius) }, lineWidth);
    g.drawLine ({ centre + direction * (1.04f * knobRadius), centre + direction * (1.24f * knobRadius) }, 0.85f * lineWidth);
}

// Static, so the place can be worked out without a look or a slider. An 80 px square gives a
// centred square of about 73.4 px, larger than the knob's 45.9 px diameter.
juce::Rectangle<float> VarlinLook::knobArtArea (juce::Rectangle<int> sliderArea)
{
    const juce::Point<float> centre ((float) sliderArea.getX() + (float) sliderArea.getWidth() * 0.5f,
                                     (float) sliderArea.getY() + (float) sliderArea.getHeight() * 0.5f);
    const auto ringRadius = (float) juce::jmin (sliderArea.getWidth(), sliderArea.getHeight()) * 0.5f - 3.0f;
    return squareAround (centre, 3.2f * (0.62f * ringRadius));
}

void VarlinLook::paintKnobArt (juce::Graphics& g, juce::Rectangle<float> area, bool enabled)
{
    // The opacity carries over to the image, so a disabled knob lets the plate show through.
    g.setOpacity (enabled ? 1.0f : 0.6f);
    g.drawImage (artImage (MoxenArt::rack_knob_png, MoxenArt::rack_knob_pngSize), area, juce::RectanglePlacement::centred);
}

juce::Label* VarlinLook::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (engraved (11.5f, false, 0.06f));
    // The ink is read from the shared skin at this moment, so a box already made keeps its colour
    // if the skin changes later.
    label->setColour (juce::Label::textColourId, plateInk().withAlpha ((juce::uint8) 0xd9));

    if (label->getJustificationType() != juce::Justification::centred)
        label->setJustificationType (juce::Justification::centred);

    // The editor that opens for typing copies these: the well's black, text centred like the read-out.
    label->setColour (juce::TextEditor::backgroundColourId, colours::well);
    label->setColour (juce::Label::backgroundWhenEditingColourId, colours::well);
    label->addListener (&centredEditing);

    return label;
}
} // namespace ui
