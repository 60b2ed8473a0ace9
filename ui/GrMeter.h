#pragma once

#include "ui/LayerCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace ui
{
/** Back-lit moving-needle gain-reduction meter, 20 dB at the left to 0 dB at
    the right. follow() gives it the needle's ballistics, one refresh tick at a time. */
class GrMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit GrMeter (juce::Colour stageColour);
    ~GrMeter() override;

    void paint (juce::Graphics& g) override;

    /** One refresh tick towards `gainReductionDb` (held to 0..30 dB): the needle
        closes 45 % of the gap when rising and 16 % when falling; the peak holds
        for 45 ticks, then sinks 0.4 dB a tick, never below the needle. */
    void follow (float gainReductionDb);

    /** Draws the layers a meter of `size` titled `title` keeps (the dial and
        the glass), as its paint() would where g's transform is `toDevice`,
        and adds them to `layers` (see ui/Preparation.h). Any thread. */
    static void drawLayersAhead (std::vector<LayerCache::Drawn>& layers, juce::Point<int> size, const juce::String& title, const juce::AffineTransform& toDevice);

    juce::String title;
    juce::Colour colour;
    float shownDb = 0.0f;
    float peakDb = 0.0f; // the ballistics' peak hold, not drawn
    int holdTicks = 0;

private:
    struct Dial
    {
        juce::Rectangle<float> face;
        juce::Point<float> pivot;
        float radius;
    };

    static Dial dialFor (juce::Point<int> size);
    static void paintDial (juce::Graphics& g, const Dial& dial, const juce::String& title);
    static void paintGlass (juce::Graphics& g, juce::Point<int> size);

    // Only the needle moves: the dial under it and the glass over it are kept,
    // and shared by meters of the same size (and title, for the dial).
    static constexpr const char* dialName = "meter dial";
    static constexpr const char* glassName = "meter glass";
    LayerCache dialLayer { false, dialName };
    LayerCache glassLayer { false, glassName };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrMeter)
};
} // namespace ui
