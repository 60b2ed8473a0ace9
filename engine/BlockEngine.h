#pragma once

#include "engine/BlockSettings.h"
#include "engine/DelayLine.h"
#include "engine/GainMatch.h"
#include "engine/MeterLevels.h"
#include "engine/OutputStage.h"
#include "engine/StageRouter.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace engine
{
// What one block leaves on the meters. The levels stay linear: a block takes
// no logarithm, whoever reads them does (see MeterLevels.h).
struct MeterValues
{
    float fetGainReductionDb = 0.0f;
    float optoGainReductionDb = 0.0f;
    float inputPeak = unheardPeak; // largest magnitude of the block, any channel
    float outputPeak = unheardPeak;
    float matchGain = 1.0f; // 1 while Gain Match is off
};

// The whole block processing on plain channel pointers: the stages and their
// routing, the mix, Gain Match, Compare and the output level, and the meters.
// Nothing here allocates once prepared, unless a block is larger than prepared
// (it is then processed in full). No output sample is ever NaN or infinite.
class BlockEngine
{
public:
    // `settings` are the ones in force, so that the ramps start settled there.
    void prepare (double sampleRate, int maxBlockSize, int numChannels, const BlockSettings& settings);

    // Back to rest as prepared: stages, followers and ramps, keeping the settings.
    void reset() noexcept;

    // The settings for the blocks from now on; the parts are given only what
    // differs from the settings they hold.
    void setSettings (const BlockSettings& settings) noexcept;

    // Processes `numChannels` channels of `numSamples` in place (up to two
    // channels: the stages' limit) with the settings last given.
    MeterValues process (float* const* channels, int numChannels, int numSamples);

    // The same with this block's settings.
    MeterValues process (float* const* channels, int numChannels, int numSamples, const BlockSettings& settings)
    {
        setSettings (settings);
        return process (channels, numChannels, numSamples);
    }

    // Bypassed: the input as late as the processed output would be, so that
    // switching the bypass moves nothing in time. The dry path's delay already
    // holds the last input, whichever way the block went.
    void processBypassed (float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (dryDelay.getDelay() > 0)
            dryDelay.process (channels, numChannels, numSamples);
    }

    // How much later the output is than the input, in samples, with the last
    // block's settings (or, before any, those given to prepare()).
    int latencySamples() const noexcept { return router.latencySamples(); }

    // The same for these settings at this rate, before or without an engine.
    static int latencyFor (double sampleRate, bool highQuality) noexcept;

    // The largest latency at any rate and setting.
    static int largestLatency() noexcept;

private:
    void ensureCapacity (int numChannels, int numSamples);
    void clearNonFiniteState() noexcept;

    StageRouter router;
    GainMatch gainMatch;
    OutputStage output;
    juce::AudioBuffer<float> dryBuffer;
    // The dry path, as late as the stages' output.
    DelayLine dryDelay;
    // The settings the parts were last given: most blocks change none, and
    // then pass none on.
    BlockSettings appliedSettings;
    bool settingsApplied = false;
    // What the scratch buffers hold, checked once per block.
    int capacityChannels = 0;
    int capacitySamples = 0;
};
} // namespace engine
