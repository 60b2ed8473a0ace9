#include "presets/ProgramAnnouncer.h"

namespace presets
{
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

    if (any)
        triggerAsyncUpdate();
}

void ProgramAnnouncer::cancel()
{
    const juce::ScopedLock lock (announcing);
    cancelPendingUpdate();

    for (size_t i = 0; i < count; ++i)
        pending[i] = false;
}

void ProgramAnnouncer::handleAsyncUpdate()
{
    const juce::ScopedLock lock (announcing);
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
}
} // namespace presets
