#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** An on/off switch that the keyboard works too: Space and Enter flip it,
    Right or Up switch it on, Left or Down switch it off. */
class Switch : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    bool keyPressed (const juce::KeyPress& key) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Switch)
};
} // namespace ui
