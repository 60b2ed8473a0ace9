#include "dsp/OptoStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPower = 1.0e-12f;
} // namespace

void OptoStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    fast.attackCoeff = onePoleCoeff ((float) attackSeconds, sampleRate);
    fast.releaseCoeff = onePoleCoeff ((float) fastReleaseSeconds, sampleRate);
    slow.attackCoeff = fast.attackCoeff;
    memoryChargeCoeff = onePoleCoeff (memoryChargeSeconds, sampleRate);
    memoryDecayCoeff = onePoleCoeff (memoryDecaySeconds, sampleRate);
    powerCoeff = onePoleCoeff ((float) powerSeconds, sampleRate);
    slowReleaseRestedSamples = (float) (slowReleaseRestedSeconds * sampleRate);
    slowReleaseRangeSamples = (float) (slowReleaseRangeSeconds * sampleRate);

    for (auto& filter : detectorHpf)
        filter.setCutoff (detectorHpfHz, sampleRate);

    for (auto& filter : dcBlocker)
        filter.setCutoff (dcBlockerHz, sampleRate);

    saturator.setShape (saturationBias, saturationDrive);
    reset();
}

void OptoStage::reset() noexcept
{
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    power = 0.0f;

    for (auto& filter : detectorHpf)
        filter.reset();

    for (auto& filter : dcBlocker)
        filter.reset();
}

void OptoStage::setParameters (const OptoSettings& settings) noexcept
{
    const auto amount = settings.peakReductionPercent * 0.01f;
    threshold = amount >= 0.0f ? deepestThresholdDb * std::min (amount, 1.0f) : 0.0f;
    knee.ratio = settings.limit ? 10.0f : 3.0f;
    knee.kneeDb = settings.limit ? 6.0f : 12.0f;
    outputGain = decibelsToGain (settings.gainDb);
    detectorHpfOn = settings.detectorHpf;
}

// As in the FET stage: element-wise steps as vector code over the sub-block,
// the recursions as tight scalar loops.
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline float OptoStage::processSubBlock (float* const* channels, int start, int numSamples) noexcept
{
    const auto padded = vec::paddedLength (numSamples);
    // Left uninitialised: only the tails past numSamples are padded, before
    // each vector call, with values its function takes harmlessly.
    float signal[2][subBlockSize];
    float detected[2][subBlockSize];
    float level[subBlockSize];
    float gain[subBlockSize];
    float* out[2] {};

    for (int c = 0; c < numChannels; ++c)
        out[c] = channels[c] + start;

    // Detector: optional sidechain high-pass, the louder channel's square, a 3 ms mean.
    const float* input[2] { out[0], out[1] };
    float* filtered[2] { detected[0], detected[1] };
    const auto* detector = input;

    if (detectorHpfOn)
    {
        filterBlock<numChannels, Arithmetic> (detectorHpf, input, filtered, numSamples, 1.0f);
        detector = filtered;
    }

    // The mean's input share (1 - k) x^2 is taken here, beside the squares, so
    // the recursion below is one multiply-add per sample (as onePoleStep).
    const auto powerShare = 1.0f - powerCoeff;

    for (int i = 0; i < numSamples; ++i)
    {
        auto peakSquare = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            peakSquare = std::max (peakSquare, detector[c][i] * detector[c][i]);

        level[i] = powerShare * peakSquare;
    }

    {
        auto meanSquare = power;
        const auto coeff = powerCoeff;

        PLOVERN_UNROLL_RECURSION
        for (int i = 0; i < numSamples; ++i)
        {
            meanSquare = Arithmetic::mulAdd (meanSquare, coeff, level[i]);
            level[i] = meanSquare;
        }

        power = meanSquare;
    }

    // Twice the mean square makes a sine read its peak level.
    for (int i = 0; i < numSamples; ++i)
        level[i] = std::max (2.0f * level[i], silentPower);

    padTail (level, numSamples, padded, 1.0f);
    vec::log10 (level, padded);

    for (int i = 0; i < numSamples; ++i)
        level[i] = 10.0f * level[i] - threshold;

    knee.gainReductionDbInPlace (level, numSamples);
    const auto* const targetDb = level;

    // The fast and slow releases, and the memory that slows the latter. The
    // memory's step depends on the gain reduction only through a comparison
    // that rarely changes its answer: as a branch, the memory and the slow
    // release coefficient it sets run ahead of the gain recursions.
    {
        const auto fastBallistics = fast;
        auto slowBallistics = slow;
        const auto chargeCoeff = memoryChargeCoeff;
        const auto chargeShare = 1.0f - memoryChargeCoeff;
        const auto decayCoeff = memoryDecayCoeff;
        const auto restedSamples = slowReleaseRestedSamples;
        const auto rangeSamples = slowReleaseRangeSamples;
        auto fastDb = fastGrDb;
        auto slowDb = slowGrDb;
        auto cell = memory;

        PLOVERN_UNROLL_RECURSION
        for (int i = 0; i < numSamples; ++i)
        {
            // The slow release time T (in samples) follows the memory; its
            // coefficient exp (-1 / T) by the series to the square, since 1 / T
            // stays below 1e-3 (the error is far below a float's rounding step).
            // The divide is off the recursions: it waits only on the memory.
            const auto step = 1.0f / Arithmetic::mulAdd (cell, rangeSamples, restedSamples);
            slowBallistics.releaseCoeff = Arithmetic::mulAdd (step, Arithmetic::mulAdd (step, 0.5f, -1.0f), 1.0f);
            fastDb = fastBallistics.next<Arithmetic> (fastDb, targetDb[i]);
            slowDb = slowBallistics.next<Arithmetic> (slowDb, targetDb[i]);

            // The gain reduction is the mean of the two; kept here as their sum.
            const auto twiceGainReductionDb = fastDb + slowDb;

            // Charging towards 1 above the threshold, decaying towards 0 below it.
            if (__builtin_expect (twiceGainReductionDb > 2.0f * memoryChargeAboveDb, 1))
                cell = Arithmetic::mulAdd (cell, chargeCoeff, chargeShare);
            else
                cell = cell * decayCoeff;

            gain[i] = twiceGainReductionDb;
        }

        slow.releaseCoeff = slowBallistics.releaseCoeff;
        fastGrDb = fastDb;
        slowGrDb = slowDb;
        memory = cell;
    }

    // Twice the reduction (dB) to gain exponents: 10^(-dB / 20).
    const auto maxGr = 0.5f * largestThenScale (gain, numSamples, -0.025f);
    padTail (gain, numSamples, padded, 0.0f);
    vec::exp10 (gain, padded);

    for (int c = 0; c < numChannels; ++c)
        saturator.process (out[c], gain, signal[c], numSamples);

    const float* saturated[2] { signal[0], signal[1] };
    filterBlock<numChannels, Arithmetic> (dcBlocker, saturated, out, numSamples, outputGain);
    return maxGr;
}

float OptoStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto fused = fusedBuild;

    return processInSubBlocks (numChannels, numSamples, [this, channels, fused] (auto channelCount, int start, int length)
                               {
                                   constexpr auto n = decltype (channelCount)::value;
                                   return fused ? processSubBlockFused<n> (channels, start, length)
                                                : processSubBlockPlain<n> (channels, start, length); });
}

// Built twice, as in the FET stage.
template <int numChannels>
[[gnu::noinline]] float OptoStage::processSubBlockPlain (float* const* channels, int start, int numSamples) noexcept
{
    return processSubBlock<numChannels, PlainArithmetic> (channels, start, numSamples);
}

template <int numChannels>
PLOVERN_TARGET_AVX2_FMA float OptoStage::processSubBlockFused (float* const* channels, int start, int numSamples) noexcept
{
    return processSubBlock<numChannels, FusedArithmetic> (channels, start, numSamples);
}

bool OptoStage::hasFiniteState() const noexcept
{
    auto finite = std::isfinite (fastGrDb) && std::isfinite (slowGrDb) && std::isfinite (memory) && std::isfinite (power);

    for (const auto& filter : detectorHpf)
        finite = finite && filter.hasFiniteState();

    for (const auto& filter : dcBlocker)
        finite = finite && filter.hasFiniteState();

    return finite;
}
} // namespace varlin
