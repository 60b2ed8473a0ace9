/*
 * Runs the FET and Opto stages over a block in place, in parallel or in either series order, and
 * weights them by one ramped balance. In series the balance becomes a per-sample amount for each
 * stage; in parallel it is the weight between two paths. With oversampling on, the same routing
 * runs first at the host's rate, then a second pass rebuilds the output from the saved input and
 * the gains the stages left. The scratch buffers are shared by these paths and must hold the block
 * before process() is called, through prepare() or ensureCapacity().
 */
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
        // Balance 0.25 gives 1.5, limited to 1; balance 0.75 gives 0.5; balance 1 gives 0.
        return juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - balance));
    }

    float optoShare (float balance) noexcept
    {
        // The mirror image: balance 0.25 gives 0.5, and anything from 0.5 up gives exactly 1.
        return juce::jlimit (0.0f, 1.0f, 2.0f * balance);
    }
} // namespace

void StageRouter::prepare (double sampleRate, int maxBlockSize, int numChannels, float balance)
{
    fet.prepare (sampleRate);
    opto.prepare (sampleRate);

    parallelBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    stageInputBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    oversamplingInput.setSize (numChannels, maxBlockSize, false, false, true);
    fet.ensureTapCapacity (maxBlockSize);
    opto.ensureTapCapacity (maxBlockSize);
    fetAmount.assign ((size_t) juce::jmax (0, maxBlockSize), 1.0f);
    optoAmount.assign ((size_t) juce::jmax (0, maxBlockSize), 1.0f);
    optoMix.assign ((size_t) juce::jmax (0, maxBlockSize), 0.0f);

    balanceSmoothed.reset (sampleRate, balanceRampSeconds);
    balanceSmoothed.setCurrentAndTargetValue (balance);
    // Reads the balance target, so it has to follow the line that sets it.
    settleShares();
    oversampledStages.prepare (sampleRate);
    // factor() is asked only after the oversampled stages know the sample rate. highQuality is
    // still the last setting given; the engine passes the current one through setParameters()
    // afterwards.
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

    // Compares the path in effect, not the setting: with a factor of 1 the quality switch changes
    // nothing, and a change of some other setting leaves the oversampled state running.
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
    // The target stays the same, so the settled shares remain valid without another
    // settleShares().
    balanceSmoothed.setCurrentAndTargetValue (balanceSmoothed.getTargetValue());
}

void StageRouter::ensureCapacity (int numChannels, int numSamples)
{
    // The three buffers are given the same size here and in prepare(), so checking one speaks for
    // all.
    if (parallelBuffer.getNumSamples() < numSamples || parallelBuffer.getNumChannels() < numChannels)
    {
        parallelBuffer.setSize (numChannels, numSamples, false, false, true);
        stageInputBuffer.setSize (numChannels, numSamples, false, false, true);
        oversamplingInput.setSize (numChannels, numSamples, false, false, true);
    }

    fet.ensureTapCapacity (numSamples);
    opto.ensureTapCapacity (numSamples);

    // fetAmount likewise stands for all three vectors. The fill values are placeholders: a block
    // writes the entries it needs before it reads them.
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

// The shares belong to the ramp's target, not to its present value, so they hold only once the
// ramp has settled. followBalance() uses them in that case alone.
void StageRouter::settleShares() noexcept
{
    const auto w = balanceSmoothed.getTargetValue();
    settledFetShare = fetShare (w);
    settledOptoShare = optoShare (w);
}

StageRouter::GainReductionDb StageRouter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    GainReductionDb reductionDb;

    // Oversampling is tested first because that path handles both parallel and series routing
    // itself.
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

// Both stages hear the input: the FET stage in place, the Opto stage in
// parallelBuffer.
PLOVERN_ALWAYS_INLINE inline void StageRouter::runParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    // The copy has to come before the FET stage, which overwrites the channels. A stage that is
    // off leaves the plain input on its path, so the balance then blends the other stage with that
    // input.
    for (int channel = 0; channel < numChannels; ++channel)
        parallelBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    if (fetOn)
        reductionDb.fet = fet.process (channels, numChannels, numSamples);

    if (optoOn)
        reductionDb.opto = opto.process (parallelBuffer.getArrayOfWritePointers(), numChannels, numSamples);
}

void StageRouter::processParallel (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    runParallel (channels, numChannels, numSamples, reductionDb);
    const auto* const* optoPath = parallelBuffer.getArrayOfReadPointers();

    // The weights sum to 1: w = 0.25 keeps 0.75 of the FET path and adds 0.25 of the Opto path.
    forEachSample (balanceSmoothed, channels, numChannels, numSamples, [optoPath] (float& x, int c, int s, float w)
                   { x = x * (1.0f - w) + optoPath[c][s] * w; });
}

// The stages one after the other in the routing's order, each crossfaded with
// its input unless it is kept whole.
PLOVERN_ALWAYS_INLINE inline void StageRouter::runSeries (float* const* channels, int numChannels, int numSamples, bool fetWhole, bool optoWhole, GainReductionDb& reductionDb) noexcept
{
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

    // The second stage hears the first one's output after its crossfade. A stage that is off is
    // skipped and hands the signal on unchanged.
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

void StageRouter::processSeries (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    auto fetWhole = true;
    auto optoWhole = true;
    followBalance (numSamples, fetWhole, optoWhole);
    runSeries (channels, numChannels, numSamples, fetWhole, optoWhole, reductionDb);
}

// Fills the series amounts for the block, and tells which stage is kept whole
// throughout (which then needs no crossfade).
void StageRouter::followBalance (int numSamples, bool& fetWhole, bool& optoWhole) noexcept
{
    // Comparing with 1.0f exactly is sound because the shares are limited to 1. A balance settled
    // at 0.75 gives FET 0.5 and Opto 1, so only the FET amounts are filled.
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

    // One sample below 1 is enough to need the crossfade. On a ramp from 0.5 down to 0.25 the FET
    // share stays 1 throughout, so that stage is still whole, while the Opto share falls from 1 to
    // 0.5.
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

    // The stage works in place, so its input is saved first. Both stages can use this one buffer
    // because the first crossfade is finished before the second stage starts.
    for (int channel = 0; channel < numChannels; ++channel)
        stageInputBuffer.copyFrom (channel, 0, channels[channel], numSamples);

    const auto gainReductionDb = stage.process (channels, numChannels, numSamples);
    const auto* const* stageIn = stageInputBuffer.getArrayOfReadPointers();

    // With amount 0.75, a processed sample of 0.4 and an input of 0.8 give 0.3 + 0.2 = 0.5.
    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSamples; ++s)
            channels[c][s] = amount[s] * channels[c][s] + (1.0f - amount[s]) * stageIn[c][s];

    return gainReductionDb;
}

// High quality: the stages run at the host's rate as ever (so their gains,
// and the second stage's detector in series, are as at Standard) and leave
// their gains for the oversampled pass, whose output replaces theirs.
void StageRouter::processOversampled (float* const* channels, int numChannels, int numSamples, GainReductionDb& reductionDb) noexcept
{
    // The pointer arrays below have room for two channels.
    numChannels = std::min (numChannels, 2);
    auto* const* input = oversamplingInput.getArrayOfWritePointers();

    // Saved in a buffer of its own: the stages overwrite the channels, and runParallel() and
    // runStageShared() use the other two buffers.
    for (int channel = 0; channel < numChannels; ++channel)
        oversamplingInput.copyFrom (channel, 0, channels[channel], numSamples);

    const auto parallel = routing == params::Routing::parallel;
    auto fetWhole = true;
    auto optoWhole = true;

    if (parallel)
    {
        // The balance is not applied at the host's rate here; it goes to the oversampled pass as a
        // weight per sample. A settled ramp simply repeats its target.
        for (int s = 0; s < numSamples; ++s)
            optoMix[(size_t) s] = balanceSmoothed.getNextValue();

        runParallel (channels, numChannels, numSamples, reductionDb);
    }
    else
    {
        followBalance (numSamples, fetWhole, optoWhole);
        runSeries (channels, numChannels, numSamples, fetWhole, optoWhole, reductionDb);
    }

    using Pass = varlin::OversampledStages::Pass;
    const auto passOf = [] (const varlin::StageTap& tap, const float* amount, int slot)
    {
        return Pass { tap.gain.data(), { tap.removedByDcBlocker[0].data(), tap.removedByDcBlocker[1].data() }, tap.outputGain, tap.shape, amount, slot };
    };

    // Built after the stages have run, since the taps hold what this block left. A null amount
    // means no crossfade; in parallel both flags are still true, so neither pass gets one.
    auto fetPass = passOf (fet.oversamplingTap(), fetWhole ? nullptr : fetAmount.data(), fetSlot);
    auto optoPass = passOf (opto.oversamplingTap(), optoWhole ? nullptr : optoAmount.data(), optoSlot);
    // Parallel counts as FET first, which keeps Opto the second path, the one optoMix weights.
    const auto fetFirst = routing != params::Routing::optoThenFet;
    const auto fusedBuild = fet.usesFusedBuild();

    // Two and a half sub-blocks of samples take three turns, the last at half length.
    for (int start = 0; start < numSamples; start += varlin::subBlockSize)
    {
        const auto length = std::min (varlin::subBlockSize, numSamples - start);
        const float* in[2] {};
        float* out[2] {};

        for (int c = 0; c < numChannels; ++c)
        {
            in[c] = input[c] + start;
            out[c] = channels[c] + start;
        }

        auto* const fetTurn = fetOn ? &fetPass : nullptr;
        auto* const optoTurn = optoOn ? &optoPass : nullptr;
        // A stage that is off passes null in its place. The slot travels with the pass, so each
        // stage keeps its own in either order.
        oversampledStages.process (in, out, numChannels, length, fetFirst ? fetTurn : optoTurn, fetFirst ? optoTurn : fetTurn, parallel ? optoMix.data() + start : nullptr, fusedBuild);

        // The passes point into whole-block arrays, so both move on by the samples just done, even
        // for a stage that is off. A null amount must stay null, as it carries the meaning of a
        // whole stage.
        for (auto* pass : { &fetPass, &optoPass })
        {
            pass->gain += length;
            pass->removedByDcBlocker[0] += length;
            pass->removedByDcBlocker[1] += length;

            if (pass->amount != nullptr)
                pass->amount += length;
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
