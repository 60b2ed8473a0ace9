#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ui
{
/** A captioned rotary control with its value read-out, bound to one parameter. */
class Knob : public juce::Component
{
public:
    /** An ID missing from the tree leaves the knob as a free, unbound slider. */
    Knob (juce::AudioProcessorValueTreeState& state,
          const juce::String& parameterId,
          const juce::String& caption,
          juce::Colour colour,
          bool bipolar);
    ~Knob() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider slider;
    juce::String caption;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace ui
