#include "engine/BlockEngine.h"

#include "dsp/VectorMath.h"
#include "engine/SampleLoops.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace engine
{
namespace
{
    // +80 dBFS: far beyond any real signal, and far below where the stages'
    // gains and squares could overflow.
    constexpr float loudestOrdinaryPeak = 1.0e4f;

    float peakOf (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        auto peak = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
            peak = largerPeak (peak, varlin::vec::peakMagnitude (channels[channel], numSamples));

        return peak;
    }

    // Flush-to-zero and denormals-are-zero for the block. The flags belong to
    // the calling thread, and an LV2 run or a VST3 process call may come on any
    // of the host's threads, so they are set for the block and put back after
    // it. A host that already runs with both pays one read of the control
    // register instead of two writes, which stall the pipeline.
    class ScopedFlushDenormals
    {
    public:
        ScopedFlushDenormals() noexcept
            : saved (_mm_getcsr())
        {
            if (! alreadySet())
                _mm_setcsr (saved | flushBits);
        }

        ~ScopedFlushDenormals() noexcept
        {
            if (! alreadySet())
                _mm_setcsr (saved);
        }

        ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
        ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

    private:
        static constexpr unsigned int flushBits = 0x8040; // FTZ | DAZ

        bool alreadySet() const noexcept { return (saved & flushBits) == flushBits; }

        const unsigned int saved;
    };

    float finiteOrZero (float value) noexcept
    {
        return std::isfinite (value) ? value : 0.0f;
    }

    // Replaces every non-finite sample with silence; returns the peak of what is left.
    float silenceNonFinite (float* const* out, int numChannels, int numSamples) noexcept
    {
        auto peak = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            for (int s = 0; s < numSamples; ++s)
            {
                auto& x = out[c][s];
                x = finiteOrZero (x);
                peak = std::max (peak, std::abs (x));
            }
        }

        return peak;
    }
} // namespace

void BlockEngine::prepare (double sampleRate, int maxBlockSize, int numChannels, const BlockSettings& settings)
{
    router.prepare (sampleRate, maxBlockSize, numChannels, settings.balance);
    dryBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    gainMatch.prepare (sampleRate);
    output.prepare (sampleRate, settings);
    capacityChannels = numChannels;
    capacitySamples = maxBlockSize;
    settingsApplied = false;
    setSettings (settings);
    dryDelay.reset();
}

int BlockEngine::latencyFor (double sampleRate, bool highQuality) noexcept
{
    return highQuality ? varlin::OversampledStages::latencyFor (sampleRate) : 0;
}

int BlockEngine::largestLatency() noexcept
{
    return varlin::OversampledStages::largestLatency();
}

void BlockEngine::reset() noexcept
{
    router.reset();
    dryDelay.reset();
    gainMatch.reset();
    output.reset();
}

void BlockEngine::ensureCapacity (int numChannels, int numSamples)
{
    if (numChannels <= capacityChannels && numSamples <= capacitySamples)
        return;

    // Only a block larger than prepared gets here: it allocates, but is processed in full.
    if (dryBuffer.getNumSamples() < numSamples || dryBuffer.getNumChannels() < numChannels)
        dryBuffer.setSize (numChannels, numSamples, false, false, true);

    router.ensureCapacity (numChannels, numSamples);
    capacityChannels = std::max (capacityChannels, numChannels);
    capacitySamples = std::max (capacitySamples, numSamples);
}

MeterValues BlockEngine::process (float* const* channels, int numChannels, int numSamples)
{
    const ScopedFlushDenormals flushDenormals;

    ensureCapacity (numChannels, numSamples);

    // The dry copy, the input meter and the dry loudness take one read of the input.
    auto* const* dry = dryBuffer.getArrayOfWritePointers();
    double dryPartials[8] {};
    const auto inputPeak = varlin::vec::copyMeasuring (channels, dry, numChannels, numSamples, dryPartials);

    if (dryDelay.getDelay() > 0)
        dryDelay.process (dry, numChannels, numSamples);

    MeterValues meters;
    meters.inputPeak = inputPeak;

    const auto reductionDb = router.process (channels, numChannels, numSamples);
    output.applyMix (channels, dry, numChannels, numSamples);
    const auto wetPeak = gainMatch.process (sumOfPartials (dryPartials), channels, numChannels, numSamples);
    const auto outputChanged = output.process (channels, dry, numChannels, numSamples, gainMatch.gain());

    meters.matchGain = gainMatch.currentGain();
    meters.fetGainReductionDb = finiteOrZero (reductionDb.fet);
    meters.optoGainReductionDb = finiteOrZero (reductionDb.opto);
    auto outputPeak = outputChanged ? peakOf (channels, numChannels, numSamples) : wetPeak;

    // The dry path (mix, Compare) and the gains after the stages carry a
    // non-finite input sample through; none may reach the host. The peak is
    // measured anyway, so finite audio pays one comparison.
    if (! std::isfinite (outputPeak))
        outputPeak = silenceNonFinite (channels, numChannels, numSamples);

    meters.outputPeak = outputPeak;

    // Only an input that holds a NaN or an infinity, or one so loud that the
    // stages' arithmetic could overflow, can leave either in state that was
    // finite: the stages' filters are stable and their other steps bounded.
    // After any other input there is nothing to check.
    if (! (inputPeak < loudestOrdinaryPeak))
        clearNonFiniteState();

    return meters;
}

void BlockEngine::setSettings (const BlockSettings& settings) noexcept
{
    // Giving the parts the settings they already hold changes nothing (each
    // ramp keeps its target, each stage its coefficients), so it is skipped.
    if (settingsApplied && settings == appliedSettings)
        return;

    router.setParameters (settings);

    if (router.latencySamples() != dryDelay.getDelay())
        dryDelay.setDelay (router.latencySamples());

    gainMatch.setParameters (settings.gainMatch);
    output.setParameters (settings);
    appliedSettings = settings;
    settingsApplied = true;
}

void BlockEngine::clearNonFiniteState() noexcept
{
    // A NaN or infinite sample would otherwise stay in the stages and the
    // loudness followers for good. Finite audio never trips these checks, so
    // its output is unchanged.
    router.clearNonFiniteState();
    gainMatch.clearNonFiniteState();
}
} // namespace engine
