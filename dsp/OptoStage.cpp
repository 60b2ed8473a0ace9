#include "dsp/OptoStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPower = 1.0e-12f;

    // exp(-x) for x = 1 / (T fs), T >= 0.5 s: with x below 1e-3 at any rate from
    // 1 kHz up, five terms of the series leave an error of x^5/120, far below a
    // float's rounding step, so this gives the coefficient std::exp gives, for
    // one divide. Recomputed every sample, it stays off the gain recursion: it
    // depends only on the memory, which runs ahead.
    inline float slowReleaseCoeff (float seconds, double sampleRate) noexcept
    {
        const auto x = 1.0 / ((double) seconds * sampleRate);
        return (float) (1.0 - x * (1.0 - x * (0.5 - x * (1.0 / 6.0 - x * (1.0 / 24.0)))));
    }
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

    for (int i = 0; i < numSamples; ++i)
    {
        auto peakSquare = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            peakSquare = std::max (peakSquare, detector[c][i] * detector[c][i]);

        level[i] = peakSquare;
    }

    {
        auto meanSquare = power;
        const auto coeff = powerCoeff;

        for (int i = 0; i < numSamples; ++i)
        {
            meanSquare = onePoleStep<Arithmetic> (meanSquare, level[i], coeff);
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
    auto maxGr = 0.0f;
    {
        const auto fastBallistics = fast;
        auto slowBallistics = slow;
        const auto chargeCoeff = memoryChargeCoeff;
        const auto chargeShare = 1.0f - memoryChargeCoeff;
        const auto decayCoeff = memoryDecayCoeff;
        const auto rate = sampleRate;
        auto fastDb = fastGrDb;
        auto slowDb = slowGrDb;
        auto cell = memory;

        for (int i = 0; i < numSamples; ++i)
        {
            slowBallistics.releaseCoeff = slowReleaseCoeff (cell * slowReleaseRangeSeconds + slowReleaseRestedSeconds, rate);
            fastDb = fastBallistics.next<Arithmetic> (fastDb, targetDb[i]);
            slowDb = slowBallistics.next<Arithmetic> (slowDb, targetDb[i]);

            const auto gainReductionDb = 0.5f * (fastDb + slowDb);

            // Charging towards 1 above the threshold, decaying towards 0 below it.
            if (__builtin_expect (gainReductionDb > memoryChargeAboveDb, 1))
                cell = Arithmetic::mulAdd (cell, chargeCoeff, chargeShare);
            else
                cell = cell * decayCoeff;

            maxGr = std::max (maxGr, gainReductionDb);
            gain[i] = -0.05f * gainReductionDb;
        }

        slow.releaseCoeff = slowBallistics.releaseCoeff;
        fastGrDb = fastDb;
        slowGrDb = slowDb;
        memory = cell;
    }

    padTail (gain, numSamples, padded, 0.0f);
    vec::exp10 (gain, padded);

    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < numSamples; ++i)
            signal[c][i] = out[c][i] * gain[i];

        padTail (signal[c], numSamples, padded, 0.0f);
        saturator.process (signal[c], padded);
    }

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
