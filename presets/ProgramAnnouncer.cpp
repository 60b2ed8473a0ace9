#include "presets/ProgramAnnouncer.h"

namespace presets
{
// The flag array is sized once, so the processor's parameters must all be added before this is
// built.
ProgramAnnouncer::ProgramAnnouncer (juce::AudioProcessor& processorToAnnounce)
    : processor (processorToAnnounce)
    , pending (std::make_unique<std::atomic<bool>[]> ((size_t) processorToAnnounce.getParameters().size()))
    , count ((size_t) processorToAnnounce.getParameters().size())
{
    for (size_t i = 0; i < count; ++i)
        pending[i] = false;
}

ProgramAnnouncer::~ProgramAnnouncer()
{
    cancelPendingUpdate();
}

std::vector<float> ProgramAnnouncer::values() const
{
    std::vector<float> result;

    for (auto* parameter : processor.getParameters())
        result.push_back (parameter->getValue());

    return result;
}

void ProgramAnnouncer::announceChangesSince (const std::vector<float>& before)
{
    const auto& parameters = processor.getParameters();
    auto any = false;

    for (size_t i = 0; i < count && i < before.size(); ++i)
    {
        if (parameters[(int) i]->getValue() != before[i])
        {
            pending[i] = true;
            any = true;
        }
    }

    // Triggered after the flags are set, so the update finds them.
    if (any)
        triggerAsyncUpdate();
}

void ProgramAnnouncer::cancel()
{
    cancelPendingUpdate();

    for (size_t i = 0; i < count; ++i)
        pending[i] = false;

    // An announcement under way may have read a value from before the restore;
    // announcing every value again afterwards leaves the host with the current
    // ones. No lock: waiting for the message thread here, while the host may
    // hold its own lock around this call, could deadlock.
    if (announcing.load())
    {
        for (size_t i = 0; i < count; ++i)
            pending[i] = true;

        triggerAsyncUpdate();
    }
}

void ProgramAnnouncer::handleAsyncUpdate()
{
    announcing = true;
    const auto& parameters = processor.getParameters();

    for (size_t i = 0; i < count; ++i)
    {
        if (! pending[i].exchange (false))
            continue;

        // Only the notification, never a write: the value may have moved since
        // (a restore, an edit), and the current one is what the host must learn.
        auto* parameter = parameters[(int) i];
        parameter->beginChangeGesture();
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
        parameter->endChangeGesture();
    }

    announcing = false;
}
} // namespace presets
