#pragma once

#include "ui/LayerCache.h"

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

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void lookAndFeelChanged() override;

private:
    // Redrawn when the state, the text or the lamp colour changes; the gain-match
    // read-out changes its text while it is on, the other switches only on a click.
    LayerCache faceLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Switch)
};
} // namespace ui
