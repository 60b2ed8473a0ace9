#include "ui/Knob.h"

#include "ui/Surface.h"

namespace ui
{
namespace
{
    constexpr int captionHeight = 18;
    constexpr int valueBoxHeight = 18;
} // namespace

KnobSlider::KnobSlider()
{
    // Ctrl-click resets, so Ctrl must not also switch to velocity dragging.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

void KnobSlider::mouseDown (const juce::MouseEvent& event)
{
    dragging = false;
    const auto mods = event.mods.withoutMouseButtons();

    if (! event.mods.isPopupMenu() && isEnabled() && isDoubleClickReturnEnabled()
        && (mods == juce::ModifierKeys::ctrlModifier || mods == juce::ModifierKeys::altModifier))
    {
        mouseDoubleClick (event);
        return;
    }

    juce::Slider::mouseDown (event);

    if (! event.mods.isPopupMenu() && isEnabled())
    {
        dragging = true;
        lastDragPosition = event.position;
        dragProportion = valueToProportionOfLength (getValue());
    }
}

void KnobSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! dragging)
        return;

    // Measured from the last event rather than from the press, so that pressing
    // or releasing Shift mid-drag changes the speed without a jump.
    const auto moved = (event.position.x - lastDragPosition.x) + (lastDragPosition.y - event.position.y);
    lastDragPosition = event.position;

    const auto pixelsForFullTurn = (double) getMouseDragSensitivity() * (event.mods.isShiftDown() ? fineDivisor : 1.0);
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + (double) moved / pixelsForFullTurn);
    setValue (snapValue (proportionOfLengthToValue (dragProportion), absoluteDrag), juce::sendNotificationSync);
}

void KnobSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! event.mods.isShiftDown())
    {
        juce::Slider::mouseWheelMove (event, wheel);
        return;
    }

    auto fine = wheel;
    fine.deltaX = (float) (wheel.deltaX / fineDivisor);
    fine.deltaY = (float) (wheel.deltaY / fineDivisor);
    juce::Slider::mouseWheelMove (event, fine);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    // Each arrow-key step is a gesture of its own, so hosts and the undo history see it.
    const ScopedDragNotification gesture (*this);
    return juce::Slider::keyPressed (key);
}

Knob::Knob (juce::AudioProcessorValueTreeState& state,
            const juce::String& parameterId,
            const juce::String& captionText,
            juce::Colour colour,
            bool bipolar)
    : caption (captionText)
{
    auto* parameter = state.getParameter (parameterId);

    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, state.undoManager);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    slider.setVelocityBasedMode (false);
    slider.setMouseDragSensitivity (220);
    slider.getProperties().set ("bipolar", bipolar);

    // The attachment already set the default as the double-click value; this adds
    // Ctrl-click (and Alt-click, handled by the slider).
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true,
                                          parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::ctrlModifier);

    // Typed text goes through the parameter (the attachment set that up), so the
    // box reads it as a host's text field does; refused text changes nothing.
    addAndMakeVisible (slider);
}

// Members die in reverse order, so the binding stops before the slider goes.
Knob::~Knob() = default;

void Knob::paint (juce::Graphics& g)
{
    const auto colour = isEnabled() ? plateInk().withAlpha ((juce::uint8) 0xe6)
                                    : plateInkDim().withAlpha ((juce::uint8) 0x80);
    const juce::Rectangle<float> captionArea (0.0f, 0.0f, (float) getWidth(), (float) juce::jmin (getHeight(), 16));

    captionLayer.paint (g, captionArea, LayerCache::keyOf ({ (juce::int64) colour.getARGB(), caption.hashCode64() }), [&] (juce::Graphics& layer)
                        { plateText (layer, caption.toUpperCase(), captionArea, juce::Justification::centred, engraved (10.0f, true, 0.2f), colour); });
}

void Knob::resized()
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), valueBoxHeight);

    const auto top = juce::jmin (captionHeight, getHeight());
    slider.setBounds (0, top, getWidth(), getHeight() - top);
}
} // namespace ui
