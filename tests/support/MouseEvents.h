/*
 * Builds a JUCE mouse event by hand, so that a test can call a component's mouse handlers without
 * a real pointer.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** A synthetic mouse event at a point of a component, as the framework would deliver it. */
inline juce::MouseEvent mouseEventAt (juce::Component& component,
                                      juce::Point<float> position,
                                      juce::ModifierKeys modifiers = {},
                                      juce::Point<float> downPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
    // The component is both receiver and originator, so positions are in its own coordinates. The
    // last two arguments mean a single click without a drag. downPosition defaults to the origin,
    // so pass it when a handler measures the distance from the press.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             modifiers,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             downPosition,
                             now,
                             1,
                             false);
}
} // namespace testing_support
