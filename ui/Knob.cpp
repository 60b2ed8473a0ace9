#include "ui/Knob.h"

#include "ui/Surface.h"
#include "ui/ValueText.h"

namespace ui
{
namespace
{
    constexpr int captionHeight = 18;
    constexpr int valueBoxHeight = 18;
} // namespace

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

    // The attachment already set the default as the double-click value; this adds Alt-click.
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true,
                                          parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    // Typed text reads with the units the box shows; text that is no value leaves the value alone.
    if (parameter != nullptr)
        slider.valueFromTextFunction = [this] (const juce::String& text)
        {
            const auto typed = parseTypedValue (text, slider.getTextFromValue (slider.getValue()));
            return typed ? *typed : slider.getValue();
        };

    addAndMakeVisible (slider);
}

// Members die in reverse order, so the binding stops before the slider goes.
Knob::~Knob() = default;

void Knob::paint (juce::Graphics& g)
{
    const auto colour = isEnabled() ? plateInk().withAlpha ((juce::uint8) 0xe6)
                                    : plateInkDim().withAlpha ((juce::uint8) 0x80);
    const juce::Rectangle<float> captionArea (0.0f, 0.0f, (float) getWidth(), (float) juce::jmin (getHeight(), 16));

    plateText (g, caption.toUpperCase(), captionArea, juce::Justification::centred, engraved (10.0f, true, 0.2f), colour);
}

void Knob::resized()
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), valueBoxHeight);

    const auto top = juce::jmin (captionHeight, getHeight());
    slider.setBounds (0, top, getWidth(), getHeight() - top);
}
} // namespace ui
