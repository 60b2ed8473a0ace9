#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace presets
{
/** Tells the host again, on the message thread once the host's own call has
    returned, the value of every parameter a program load changed.

    A host that chooses a program is inside its call into the plug-in while the
    program loads; some hosts (and JUCE's VST3 wrapper in some paths) drop the
    parameter notifications made there, and then show or automate the old
    values. Each announcement is a whole gesture with the current value. */
class ProgramAnnouncer : private juce::AsyncUpdater
{
public:
    explicit ProgramAnnouncer (juce::AudioProcessor& processorToAnnounce);
    ~ProgramAnnouncer() override;

    /** The current normalised value of each of the processor's parameters. */
    std::vector<float> values() const;

    /** Queues an announcement of every parameter whose value differs from
        `before` (from values()). Any thread. */
    void announceChangesSince (const std::vector<float>& before);

    /** Drops the announcements not yet made. Call once a state is restored,
        before the host hears of it: an announcement made later would give the
        host the program's values, over the restored ones. If one is being made
        on the message thread at that moment, every value is announced again
        after it. Any thread but the audio thread. */
    void cancel();

private:
    void handleAsyncUpdate() override;

    juce::AudioProcessor& processor;
    std::atomic<bool> announcing { false };
    std::unique_ptr<std::atomic<bool>[]> pending;
    size_t count = 0;
};
} // namespace presets
