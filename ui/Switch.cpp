/*
 * Paints the button's face through a cached layer and turns key presses into ordinary clicks.
 * Painting gathers what the face depends on into a key and hands it to the layer along with the
 * stock drawing, which ends in the look-and-feel.
 */
#include "ui/Switch.h"

namespace ui
{
void Switch::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Anything new that the face's drawing depends on has to join this key, or a stored face could
    // outlive the change.
    const auto key = LayerCache::keyOf ({ getToggleState(),
                                          shouldDrawButtonAsHighlighted,
                                          shouldDrawButtonAsDown,
                                          isEnabled(),
                                          (juce::int64) findColour (juce::ToggleButton::tickColourId).getARGB(),
                                          (juce::int64) findColour (juce::ToggleButton::textColourId).getARGB(),
                                          getButtonText().hashCode64() });

    faceLayer.paint (g, getLocalBounds().toFloat(), key, [&] (juce::Graphics& layer)
                     { juce::ToggleButton::paintButton (layer, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown); });
}

void Switch::lookAndFeelChanged()
{
    // Another look-and-feel can draw a different face for the same key, so the key alone would not
    // notice the change.
    faceLayer.invalidate();
    juce::ToggleButton::lookAndFeelChanged();
}

bool Switch::keyPressed (const juce::KeyPress& key)
{
    // Returning false leaves the key to the parent components, so shortcuts such as Ctrl+Right
    // still get through.
    if (! isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
    {
        // The click is posted as a message, so the state has not changed yet when this returns.
        triggerClick();
        return true;
    }

    const auto on = key == juce::KeyPress::rightKey || key == juce::KeyPress::upKey;
    const auto off = key == juce::KeyPress::leftKey || key == juce::KeyPress::downKey;

    // Past this test exactly one of the two is true, so `on` alone is the wanted state: Left gives
    // false, and a click follows only if the switch is on.
    if (! on && ! off)
        return false;

    // A click, so that the change goes through the switch's attachment as a gesture.
    if (getToggleState() != on)
        triggerClick();

    // The key counts as used even when the switch was already in that state, so no parent acts on
    // it.
    return true;
}
} // namespace ui
