#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** Back-lit moving-needle gain-reduction meter, 20 dB at the left to 0 dB at
    the right. It draws what the editor writes into it and smooths nothing. */
class GrMeter : public juce::Component
{
public:
    explicit GrMeter (juce::Colour stageColour);
    ~GrMeter() override;

    void paint (juce::Graphics& g) override;

    juce::String title;
    juce::Colour colour;
    float shownDb = 0.0f;
    float peakDb = 0.0f; // kept for the editor's ballistics, not drawn
    int holdTicks = 0; // kept for the editor's ballistics, not drawn

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrMeter)
};
} // namespace ui
