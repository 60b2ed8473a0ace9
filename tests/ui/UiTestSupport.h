#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/Surface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace uitest
{
/** Puts the shared rack skin into the state every editor sets, and back afterwards. */
class ScopedEditorSkin
{
public:
    ScopedEditorSkin()
        : saved (ui::skinStore())
    {
        auto& skin = ui::skinStore();
        skin.enabled = true;
        skin.lightPlate = false;
        skin.ink = juce::Colour (0xffe8e6e0);
        skin.inkDim = juce::Colour (0xffa9a69e);
        skin.accent = juce::Colour (0xffeba550);
        skin.pointer = juce::Colour (0xff1a1a1c);
        skin.plateImage = {};
        skin.handleStyle = 2;
        skin.lampOn = true;
        skin.lampColour = juce::Colour (0xffff3b2a);
    }

    ~ScopedEditorSkin() { ui::skinStore() = saved; }

private:
    ui::RackSkin saved;
};

/** A synthetic mouse event at a point of a component, as the framework would deliver it. */
inline juce::MouseEvent mouseEventAt (juce::Component& component,
                                      juce::Point<float> position,
                                      juce::ModifierKeys modifiers = {},
                                      juce::Point<float> downPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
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

/** Records what the host would see of one parameter: gestures and value changes, in order. */
class HostLog : public juce::AudioProcessorListener
{
public:
    HostLog (juce::AudioProcessor& processorToWatch, int parameterIndexToWatch)
        : processor (processorToWatch)
        , parameterIndex (parameterIndexToWatch)
    {
        processor.addListener (this);
    }

    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (index == parameterIndex)
            events.push_back ("value");
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ("begin");
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == parameterIndex)
            events.push_back ("end");
    }

    std::vector<std::string> events;

private:
    juce::AudioProcessor& processor;
    int parameterIndex;
};
} // namespace uitest
