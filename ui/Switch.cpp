#include "ui/Switch.h"

namespace ui
{
bool Switch::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
    {
        triggerClick();
        return true;
    }

    const auto on = key == juce::KeyPress::rightKey || key == juce::KeyPress::upKey;
    const auto off = key == juce::KeyPress::leftKey || key == juce::KeyPress::downKey;

    if (! on && ! off)
        return false;

    // A click, so that the change goes through the switch's attachment as a gesture.
    if (getToggleState() != on)
        triggerClick();

    return true;
}
} // namespace ui
