#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** Horizontal LED-bar level meter, −60 to +6 dBFS, with an engraved label. */
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit LevelMeter (const juce::String& labelText);
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;

    /** One refresh tick towards `publishedDb` (held to -60..+6 dBFS): the bar
        jumps up at once and falls 1.2 dB a tick. */
    void follow (float publishedDb);

    juce::String label;
    float levelDb = -60.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace ui
