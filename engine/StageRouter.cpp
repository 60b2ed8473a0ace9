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

    balanceSmoothed.reset (sampleRate, balanceRampSeconds);
    balanceSmoothed.setCurrentAndTargetValue (balance);
    settleShares();
    stageLatency = -1;
    followStageLatency();
}

void StageRouter::followStageLatency() noexcept
{
    const auto latency = fet.latencySamples();

    if (latency == stageLatency)
        return;

    stageLatency = latency;
    fetDelay.setDelay (latency);
    optoDelay.setDelay (latency);
    parallelDelay.setDelay (latency);
}

void StageRouter::reset() noexcept
{
    fet.reset();
    opto.reset();
    fetDelay.reset();
    optoDelay.reset();
    parallelDelay.reset();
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
    }
}

void StageRouter::setParameters (const BlockSettings& settings) noexcept
{
    fet.setParameters (settings.fet);
    opto.setParameters (settings.opto);
    fet.setHighQuality (settings.highQuality);
    opto.setHighQuality (settings.highQuality);
    followStageLatency();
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

    if (routing == params::Routing::parallel)
        processParallel (channels, numChannels, numSamples, reductionDb);
    else
        processSeries (channels, numChannels, numSamples, reductionDb);

    // A stage switched off starts from rest when it comes back.
    if (! fetOn)
        fet.reset();

    if (! optoOn)
        opto.reset();

    return reductionDb;
}

void StageRouter::processParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    // Both stages hear the input; the balance crossfades their outputs.
    for (int channel = 0; channel < numChannels; ++channel)
        parallelBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    auto* const* optoPath = parallelBuffer.getArrayOfWritePointers();

    // A stage that is off passes its input on as late as it would be when on.
    const auto runOrDelay = [&] (auto& stage, DelayLine& stageDelay, bool on, float* const* path)
    {
        if (stageLatency == 0)
            return on ? stage.process (path, numChannels, numSamples) : 0.0f;

        if (! on)
        {
            stageDelay.process (path, numChannels, numSamples);
            return 0.0f;
        }

        stageDelay.push (path, numChannels, numSamples);
        return stage.process (path, numChannels, numSamples);
    };

    reductionDb.fet = runOrDelay (fet, fetDelay, fetOn, channels);
    reductionDb.opto = runOrDelay (opto, optoDelay, optoOn, optoPath);

    forEachSample (balanceSmoothed, channels, numChannels, numSamples, [optoPath] (float& x, int c, int s, float w)
                   { x = x * (1.0f - w) + optoPath[c][s] * w; });

    // In series the signal passes two stages' latencies; here, one, so the
    // routings stay in time with each other.
    if (stageLatency > 0)
        parallelDelay.process (channels, numChannels, numSamples);
}

void StageRouter::processSeries (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    auto fetWhole = true;
    auto optoWhole = true;
    followBalance (numSamples, fetWhole, optoWhole);

    // A stage that is off passes its input on as late as it would be when on.
    const auto runFet = [&]
    {
        if (fetOn)
            reductionDb.fet = runStageShared (fet, fetDelay, fetAmount, fetWhole, channels, numChannels, numSamples);
        else if (stageLatency > 0)
            fetDelay.process (channels, numChannels, numSamples);
    };

    const auto runOpto = [&]
    {
        if (optoOn)
            reductionDb.opto = runStageShared (opto, optoDelay, optoAmount, optoWhole, channels, numChannels, numSamples);
        else if (stageLatency > 0)
            optoDelay.process (channels, numChannels, numSamples);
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

// Runs a stage in series, crossfaded with its own input by its amount (the
// input as late as the stage's output).
template <typename Stage>
float StageRouter::runStageShared (Stage& stage, DelayLine& stageDelay, const std::vector<float>& amount, bool whole, float* const* channels, int numChannels, int numSamples) noexcept
{
    if (whole)
    {
        if (stageLatency > 0)
            stageDelay.push (channels, numChannels, numSamples);

        return stage.process (channels, numChannels, numSamples);
    }

    if (stageLatency > 0)
    {
        stageDelay.process (channels, stageInputBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    }
    else
    {
        for (int channel = 0; channel < numChannels; ++channel)
            stageInputBuffer.copyFrom (channel, 0, channels[channel], numSamples);
    }

    const auto gainReductionDb = stage.process (channels, numChannels, numSamples);
    const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSamples; ++s)
            channels[c][s] = amount[(size_t) s] * channels[c][s] + (1.0f - amount[(size_t) s]) * stageIn[c][s];

    return gainReductionDb;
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
