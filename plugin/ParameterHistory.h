#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <map>

namespace presets
{
class Bank;
}

namespace plugin
{
/** The undo history of the settings changed from the editor.

    A change is recorded when a parameter's change gesture ends: a knob drag, a
    switch press, a value typed into a box, a preset loaded from the bar. The
    parameter tree itself is given no undo manager, because it would record
    every change that reaches it, host automation included; host automation
    comes without gestures, so it never lands here. Host program changes do
    come with gestures and are muted by the processor.

    Gestures that end in the same turn of the message loop form one step, so a
    preset load (one gesture per parameter) is undone in one go. A burst of
    nudges (wheel notches, key presses) on one parameter, each within
    nudgeGroupMs of the one before, is one step too. Everything but
    clearSoon() and ScopedMute runs on the message thread; gestures seen on any
    other thread are ignored. */
class ParameterHistory : private juce::AudioProcessorParameter::Listener, private juce::AsyncUpdater
{
public:
    /** Parameters named in `ignoredIds` are never recorded. */
    ParameterHistory (juce::AudioProcessorValueTreeState& tree, presets::Bank& bank, const juce::StringArray& ignoredIds);
    ~ParameterHistory() override;

    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;

    /** Records the step in progress now instead of on the next turn of the message loop. */
    void commitPending();

    /** Marks the step in progress, if any, as a nudge: a wheel notch or a key
        press. A nudge of the parameter the last step nudged, begun within
        nudgeGroupMs of that step's end, joins that step. */
    void markStepAsNudge();

    static constexpr juce::uint32 nudgeGroupMs = 500;

    /** The clock the nudge grouping reads, in milliseconds; tests set their own. */
    std::function<juce::uint32()> clockMs = []
    { return juce::Time::getMillisecondCounter(); };

    /** Forgets every step; safe to call from any thread (clears on the message thread). */
    void clearSoon();

    /** While one of these lives, gestures are not recorded (from any thread). */
    struct ScopedMute
    {
        explicit ScopedMute (ParameterHistory& h)
            : history (h) { ++history.muteDepth; }
        ~ScopedMute() { --history.muteDepth; }
        ParameterHistory& history;
    };

    juce::UndoManager undoManager;

private:
    class ParameterChange;
    class PresetChange;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;
    bool isListening() const;
    void clearNow();

    juce::AudioProcessorValueTreeState& tree;
    presets::Bank& bank;
    juce::Array<juce::RangedAudioParameter*> watched;

    std::atomic<int> muteDepth { 0 };
    std::atomic<bool> clearRequested { false };
    bool replaying = false;

    // The step in progress: each touched parameter's value before its first gesture.
    std::map<juce::RangedAudioParameter*, float> valuesBefore;
    juce::var presetBefore;
    bool stepOpen = false;
    int openGestures = 0;
    bool stepIsNudge = false;
    juce::uint32 stepStartMs = 0;
    juce::uint32 stepEndMs = 0;

    // The last step recorded, while a nudge of the same parameter may still join it.
    juce::RangedAudioParameter* lastNudged = nullptr;
    juce::uint32 lastNudgeEndMs = 0;

    JUCE_DECLARE_NON_COPYABLE (ParameterHistory)
};
} // namespace plugin
