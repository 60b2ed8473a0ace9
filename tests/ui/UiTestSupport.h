/*
 * Helpers for tests that touch state outside the test itself: one swaps the global rack skin for
 * the editor's, the other listens to a processor and writes down what happens to one parameter.
 * Both start in the constructor and undo it in the destructor, so the scope of the object is the
 * span of the effect.
 */
#pragma once

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/MouseEvents.h"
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
        // The member initialiser has already copied the old skin, so nested objects unwind to the
        // outermost value.
        ui::skinStore() = VarlinEditor::faceplateSkin();
    }

    ~ScopedEditorSkin() { ui::skinStore() = saved; }

private:
    ui::RackSkin saved;
};

using testing_support::mouseEventAt;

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
    // Held by reference: the log must be destroyed before the processor, because its destructor
    // still calls it.
    juce::AudioProcessor& processor;
    int parameterIndex;
};
} // namespace uitest
