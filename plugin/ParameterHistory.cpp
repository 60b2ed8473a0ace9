/*
 * Groups parameter gestures into undo steps and plays them back. The first gesture start opens a
 * step and keeps each touched parameter's old value; once no gesture is open, an async update
 * leads to commitPending(), which hands the differences to the undo manager. undo() and redo()
 * commit a finished step first, then set values through the host under a flag that keeps the
 * replay out of the history.
 */
#include "plugin/ParameterHistory.h"

#include "presets/PresetBank.h"

namespace plugin
{
/** One parameter moving from one normalised value to another. */
class ParameterHistory::ParameterChange : public juce::UndoableAction
{
public:
    ParameterChange (ParameterHistory& h, juce::RangedAudioParameter& p, float before, float after)
        : history (h), parameter (p), valueBefore (before), valueAfter (after)
    {
    }

    // The undo manager calls this as soon as the action is recorded; the parameter holds
    // valueAfter by then, so apply() finds nothing to do.
    bool perform() override { return apply (valueAfter); }
    bool undo() override { return apply (valueBefore); }

    // A nudge joining the step before becomes one move from the first value to the last.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        // Moves of 0.50 to 0.52 and 0.52 to 0.54 merge into 0.50 to 0.54.
        if (auto* change = dynamic_cast<ParameterChange*> (next); change != nullptr && &change->parameter == &parameter)
            return new ParameterChange (history, parameter, valueBefore, change->valueAfter);

        return nullptr;
    }

private:
    bool apply (float value)
    {
        if (! juce::approximatelyEqual (parameter.getValue(), value))
        {
            // isListening() reads this flag, so the gesture below is not recorded as a new step.
            const juce::ScopedValueSetter<bool> markedAsReplay (history.replaying, true);
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (value);
            parameter.endChangeGesture();
        }

        return true;
    }

    ParameterHistory& history;
    juce::RangedAudioParameter& parameter;
    float valueBefore, valueAfter;
};

/** The bank's remembered preset changing along with a preset load. */
class ParameterHistory::PresetChange : public juce::UndoableAction
{
public:
    PresetChange (presets::Bank& b, juce::var before, juce::var after)
        : bank (b)
        , presetBefore (std::move (before))
        , presetAfter (std::move (after))
    {
    }

    bool perform() override { return apply (presetAfter); }
    bool undo() override { return apply (presetBefore); }

private:
    bool apply (const juce::var& preset)
    {
        bank.setCurrent (preset);
        return true;
    }

    presets::Bank& bank;
    juce::var presetBefore, presetAfter;
};

ParameterHistory::ParameterHistory (juce::AudioProcessorValueTreeState& parameterTree, presets::Bank& presetBank, const juce::StringArray& ignoredIds)
    : tree (parameterTree), bank (presetBank)
{
    for (auto* parameter : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! ignoredIds.contains (ranged->paramID))
            {
                watched.add (ranged);
                ranged->addListener (this);
            }
}

ParameterHistory::~ParameterHistory()
{
    // AsyncUpdater asserts that no update is pending when it is destroyed.
    cancelPendingUpdate();

    for (auto* parameter : watched)
        parameter->removeListener (this);
}

bool ParameterHistory::isListening() const
{
    return muteDepth.load() == 0 && ! replaying && juce::MessageManager::existsAndIsCurrentThread();
}

void ParameterHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (! isListening())
        return;

    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (tree.processor.getParameters()[parameterIndex]);

    if (parameter == nullptr || ! watched.contains (parameter))
        return;

    if (gestureIsStarting)
    {
        if (! stepOpen)
        {
            stepOpen = true;
            stepIsNudge = false;
            stepStartMs = clockMs();
            presetBefore = tree.state.getProperty (presets::Bank::presetProperty);
        }

        // emplace() keeps an existing entry: a second gesture on the same parameter in this step
        // leaves the first old value in place.
        valuesBefore.emplace (parameter, parameter->getValue());
        ++openGestures;
        return;
    }

    // An end may come without a counted start, for instance when the start was muted, so the count
    // stops at zero.
    openGestures = juce::jmax (0, openGestures - 1);

    if (openGestures == 0)
    {
        stepEndMs = clockMs();
        triggerAsyncUpdate();
    }
}

void ParameterHistory::handleAsyncUpdate()
{
    if (clearRequested.exchange (false))
    {
        clearNow();
        return;
    }

    // A gesture begun since the trigger keeps the step open; its end triggers again.
    if (openGestures == 0)
        commitPending();
}

void ParameterHistory::commitPending()
{
    if (! stepOpen || openGestures > 0)
        return;

    stepOpen = false;
    const auto changes = std::exchange (valuesBefore, {});
    const auto presetAfter = tree.state.getProperty (presets::Bank::presetProperty);
    const auto presetChanged = presetAfter != presetBefore;

    juce::RangedAudioParameter* nudged = nullptr;

    if (stepIsNudge && changes.size() == 1 && ! presetChanged)
        nudged = changes.begin()->first;

    // Without a new transaction the change lands in the last step, where it
    // coalesces with that step's change of the same parameter.
    const auto joinsLastStep = nudged != nullptr && nudged == lastNudged
                               && stepStartMs - lastNudgeEndMs <= nudgeGroupMs
                               && undoManager.canUndo() && ! undoManager.canRedo();

    // The transaction begins with the first real change, so a step that changed nothing adds no
    // step and leaves redo intact.
    bool begun = false;
    const auto record = [this, &begun, joinsLastStep] (juce::UndoableAction* action)
    {
        if (! begun && ! joinsLastStep)
            undoManager.beginNewTransaction();

        begun = true;
        undoManager.perform (action);
    };

    for (const auto& [parameter, before] : changes)
        if (! juce::approximatelyEqual (parameter->getValue(), before))
            record (new ParameterChange (*this, *parameter, before, parameter->getValue()));

    // Recorded last and undone first, as the undo manager takes a transaction's actions back in
    // reverse.
    if (presetChanged)
        record (new PresetChange (bank, presetBefore, presetAfter));

    // A nudge that changed nothing (a knob already at its end) keeps a burst going.
    if (begun || nudged == nullptr || nudged != lastNudged)
        lastNudged = begun ? nudged : nullptr;

    // After an end at 1000 ms, a nudge begun at 1400 joins and one at 1501 does not; unsigned
    // subtraction stays right when the counter wraps.
    lastNudgeEndMs = stepEndMs;
}

void ParameterHistory::markStepAsNudge()
{
    if (stepOpen)
        stepIsNudge = true;
}

void ParameterHistory::clearSoon()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        cancelPendingUpdate();
        // Drops a request left by another thread, which would otherwise wipe steps recorded after
        // this clear.
        clearRequested = false;
        clearNow();
        return;
    }

    clearRequested = true;
    triggerAsyncUpdate();
}

void ParameterHistory::clearNow()
{
    stepOpen = false;
    // A gesture still held now ends against a count of zero and on its own records nothing.
    openGestures = 0;
    valuesBefore.clear();
    lastNudged = nullptr;
    undoManager.clearUndoHistory();
}

bool ParameterHistory::undo()
{
    // Makes a change that has ended but is not yet recorded the step to be taken back.
    commitPending();
    lastNudged = nullptr;
    return undoManager.undo();
}

bool ParameterHistory::redo()
{
    commitPending();
    lastNudged = nullptr;
    return undoManager.redo();
}

bool ParameterHistory::canUndo() const
{
    return undoManager.canUndo() || (stepOpen && openGestures == 0);
}

bool ParameterHistory::canRedo() const
{
    return undoManager.canRedo();
}
} // namespace plugin
