#include "engine/StageRouter.h"

#include "engine/SampleLoops.h"

#include <algorithm>

namespace engine
{
namespace
{
    // In series the balance sets how much of each stage is kept: both fully at
    // the centre, one fading out towards either end.
    float fetShare (float balance) noexcept
    {
        return juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - balance));
    }

    float optoShare (float balance) noexcept
    {
        return juce::jlimit (0.0f, 1.0f, 2.0f * balance);
    }
} // namespace

void StageRouter::prepare (double sampleRate, int maxBlockSize, int numChannels, float balance)
{
    fet.prepare (sampleRate);
    opto.prepare (sampleRate);

    parallelBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    stageInputBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    fetAmount.assign ((size_t) juce::jmax (0, maxBlockSize), 1.0f);
    optoAmount.assign ((size_t) juce::jmax (0, maxBlockSize), 1.0f);
    optoMix.assign ((size_t) juce::jmax (0, maxBlockSize), 0.0f);

    balanceSmoothed.reset (sampleRate, balanceRampSeconds);
    balanceSmoothed.setCurrentAndTargetValue (balance);
    settleShares();
    oversampledStages.prepare (sampleRate);
    oversampling = highQuality && oversampledStages.factor() > 1;
    fet.setOversampled (oversampling);
    opto.setOversampled (oversampling);
}

// A change of quality starts the oversampled path from silence: what it held
// belongs to the other path.
void StageRouter::followQuality (bool shouldOversample) noexcept
{
    highQuality = shouldOversample;
    const auto oversample = highQuality && oversampledStages.factor() > 1;

    if (oversample == oversampling)
        return;

    oversampling = oversample;
    fet.setOversampled (oversampling);
    opto.setOversampled (oversampling);
    oversampledStages.reset();
}

void StageRouter::reset() noexcept
{
    fet.reset();
    opto.reset();
    oversampledStages.reset();
    balanceSmoothed.setCurrentAndTargetValue (balanceSmoothed.getTargetValue());
}

void StageRouter::ensureCapacity (int numChannels, int numSamples)
{
    if (parallelBuffer.getNumSamples() < numSamples || parallelBuffer.getNumChannels() < numChannels)
    {
        parallelBuffer.setSize (numChannels, numSamples, false, false, true);
        stageInputBuffer.setSize (numChannels, numSamples, false, false, true);
    }

    if (fetAmount.size() < (size_t) numSamples)
    {
        fetAmount.resize ((size_t) numSamples, 1.0f);
        optoAmount.resize ((size_t) numSamples, 1.0f);
        optoMix.resize ((size_t) numSamples, 0.0f);
    }
}

void StageRouter::setParameters (const BlockSettings& settings) noexcept
{
    fet.setParameters (settings.fet);
    opto.setParameters (settings.opto);
    followQuality (settings.highQuality);
    fetOn = settings.fetOn;
    optoOn = settings.optoOn;
    routing = settings.routing;
    balanceSmoothed.setTargetValue (settings.balance);
    settleShares();
}

void StageRouter::settleShares() noexcept
{
    const auto w = balanceSmoothed.getTargetValue();
    settledFetShare = fetShare (w);
    settledOptoShare = optoShare (w);
}

StageRouter::GainReductionDb StageRouter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    GainReductionDb reductionDb;

    if (oversampling)
        processOversampled (channels, numChannels, numSamples, reductionDb);
    else if (routing == params::Routing::parallel)
        processParallel (channels, numChannels, numSamples, reductionDb);
    else
        processSeries (channels, numChannels, numSamples, reductionDb);

    // A stage switched off starts from rest when it comes back.
    if (! fetOn)
    {
        fet.reset();
        oversampledStages.restartSlot (fetSlot);
    }

    if (! optoOn)
    {
        opto.reset();
        oversampledStages.restartSlot (optoSlot);
    }

    return reductionDb;
}

void StageRouter::processParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    // Both stages hear the input; the balance crossfades their outputs.
    for (int channel = 0; channel < numChannels; ++channel)
        parallelBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    auto* const* optoPath = parallelBuffer.getArrayOfWritePointers();

    if (fetOn)
        reductionDb.fet = fet.process (channels, numChannels, numSamples);

    if (optoOn)
        reductionDb.opto = opto.process (optoPath, numChannels, numSamples);

    forEachSample (balanceSmoothed, channels, numChannels, numSamples, [optoPath] (float& x, int c, int s, float w)
                   { x = x * (1.0f - w) + optoPath[c][s] * w; });
}

void StageRouter::processSeries (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    auto fetWhole = true;
    auto optoWhole = true;
    followBalance (numSamples, fetWhole, optoWhole);

    const auto runFet = [&]
    {
        if (fetOn)
            reductionDb.fet = runStageShared (fet, fetAmount.data(), fetWhole, channels, numChannels, numSamples);
    };

    const auto runOpto = [&]
    {
        if (optoOn)
            reductionDb.opto = runStageShared (opto, optoAmount.data(), optoWhole, channels, numChannels, numSamples);
    };

    if (routing == params::Routing::fetThenOpto)
    {
        runFet();
        runOpto();
    }
    else
    {
        runOpto();
        runFet();
    }
}

// Fills the series amounts for the block, and tells which stage is kept whole
// throughout (which then needs no crossfade).
void StageRouter::followBalance (int numSamples, bool& fetWhole, bool& optoWhole) noexcept
{
    if (! balanceSmoothed.isSmoothing())
    {
        // Settled: one amount for the whole block, and most often both whole.
        fetWhole = settledFetShare == 1.0f;
        optoWhole = settledOptoShare == 1.0f;

        if (! fetWhole)
            std::fill (fetAmount.begin(), fetAmount.begin() + numSamples, settledFetShare);

        if (! optoWhole)
            std::fill (optoAmount.begin(), optoAmount.begin() + numSamples, settledOptoShare);

        return;
    }

    for (int s = 0; s < numSamples; ++s)
    {
        const auto w = balanceSmoothed.getNextValue();
        fetAmount[(size_t) s] = fetShare (w);
        optoAmount[(size_t) s] = optoShare (w);
        fetWhole = fetWhole && fetAmount[(size_t) s] == 1.0f;
        optoWhole = optoWhole && optoAmount[(size_t) s] == 1.0f;
    }
}

// Runs a stage in series, crossfaded with its own input by its amount.
template <typename Stage>
float StageRouter::runStageShared (Stage& stage, const float* amount, bool whole, float* const* channels, int numChannels, int numSamples) noexcept
{
    if (whole)
        return stage.process (channels, numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        stageInputBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    const auto gainReductionDb = stage.process (channels, numChannels, numSamples);
    const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSamples; ++s)
            channels[c][s] = amount[s] * channels[c][s] + (1.0f - amount[s]) * stageIn[c][s];

    return gainReductionDb;
}

// High quality: sub-block by sub-block, the stages run at the host's rate as
// ever (so their gains, and the second stage's detector in series, are as at
// Standard) and leave their gains for the oversampled pass, whose output
// replaces theirs.
void StageRouter::processOversampled (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    using Pass = varlin::OversampledStages::Pass;
    constexpr auto subBlockSize = varlin::subBlockSize;

    const auto parallel = routing == params::Routing::parallel;
    auto fetWhole = true;
    auto optoWhole = true;

    if (parallel)
        for (int s = 0; s < numSamples; ++s)
            optoMix[(size_t) s] = balanceSmoothed.getNextValue();
    else
        followBalance (numSamples, fetWhole, optoWhole);

    numChannels = std::min (numChannels, 2);
    const auto fusedBuild = fet.usesFusedBuild();

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const auto length = std::min (subBlockSize, numSamples - start);
        float input[2][subBlockSize];
        float optoInput[2][subBlockSize];
        float* block[2] {};
        float* optoBlock[2] { optoInput[0], optoInput[1] };
        const float* oversamplingInput[2] { input[0], input[1] };

        for (int c = 0; c < numChannels; ++c)
        {
            block[c] = channels[c] + start;
            std::copy_n (block[c], length, input[c]);
        }

        Pass fetPass { &fet.oversamplingTap(), fetWhole ? nullptr : fetAmount.data() + start, fetSlot };
        Pass optoPass { &opto.oversamplingTap(), optoWhole ? nullptr : optoAmount.data() + start, optoSlot };
        auto* const fetTurn = fetOn ? &fetPass : nullptr;
        auto* const optoTurn = optoOn ? &optoPass : nullptr;

        if (parallel)
        {
            for (int c = 0; c < numChannels; ++c)
                std::copy_n (block[c], length, optoInput[c]);

            if (fetOn)
                reductionDb.fet = std::max (reductionDb.fet, fet.process (block, numChannels, length));

            if (optoOn)
                reductionDb.opto = std::max (reductionDb.opto, opto.process (optoBlock, numChannels, length));

            oversampledStages.process (oversamplingInput, block, numChannels, length, fetTurn, optoTurn, optoMix.data() + start, fusedBuild);
            continue;
        }

        const auto runFet = [&]
        {
            if (fetOn)
                reductionDb.fet = std::max (reductionDb.fet, runStageShared (fet, fetAmount.data() + start, fetWhole, block, numChannels, length));
        };

        const auto runOpto = [&]
        {
            if (optoOn)
                reductionDb.opto = std::max (reductionDb.opto, runStageShared (opto, optoAmount.data() + start, optoWhole, block, numChannels, length));
        };

        if (routing == params::Routing::fetThenOpto)
        {
            runFet();
            runOpto();
            oversampledStages.process (oversamplingInput, block, numChannels, length, fetTurn, optoTurn, nullptr, fusedBuild);
        }
        else
        {
            runOpto();
            runFet();
            oversampledStages.process (oversamplingInput, block, numChannels, length, optoTurn, fetTurn, nullptr, fusedBuild);
        }
    }
}

void StageRouter::clearNonFiniteState() noexcept
{
    // A NaN or infinite sample would otherwise stay in the filters and the gain
    // reduction for good. Finite audio never trips these checks.
    if (! fet.hasFiniteState())
        fet.reset();

    if (! opto.hasFiniteState())
        opto.reset();
}
} // namespace engine
