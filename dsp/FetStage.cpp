#include "dsp/FetStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPeak = 1.0e-9f;
} // namespace

void FetStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    for (auto& filter : detectorHpf)
        filter.setCutoff (detectorHpfHz, sampleRate);

    for (auto& filter : dcBlocker)
        filter.setCutoff (dcBlockerHz, sampleRate);

    reset();
}

void FetStage::reset() noexcept
{
    gainReductionDb = 0.0f;

    for (auto& filter : detectorHpf)
        filter.reset();

    for (auto& filter : dcBlocker)
        filter.reset();
}

void FetStage::setParameters (const FetSettings& settings) noexcept
{
    // Half the input gain comes back off after the stage, so turning the input
    // up compresses harder without getting much louder.
    inputGain = decibelsToGain (settings.inputDb);
    makeupGain = decibelsToGain (settings.outputDb) * decibelsToGain (-0.5f * settings.inputDb);
    detectorHpfOn = settings.detectorHpf;

    knee.ratio = settings.ratio;
    knee.kneeDb = settings.allButtons ? 2.0f : 4.0f;

    const auto releaseScale = settings.allButtons ? 1.4f : 1.0f;
    gainBallistics.attackCoeff = onePoleCoeff (settings.attackMs * 0.001f, sampleRate);
    gainBallistics.releaseCoeff = onePoleCoeff (settings.releaseMs * releaseScale * 0.001f, sampleRate);

    auto drive = std::max (settings.inputDb, 0.0f) * 0.05f + 0.35f;

    if (settings.allButtons)
        drive += 0.6f;

    saturator.setShape (saturationBias, drive);
}

// Each step runs over the whole sub-block: the element-wise ones as vector
// code, the recursions (filters and ballistics) as tight scalar loops.
template <int numChannels, typename Arithmetic>
PLOVERN_ALWAYS_INLINE inline float FetStage::processSubBlock (float* const* channels, int start, int numSamples) noexcept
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
    {
        out[c] = channels[c] + start;

        for (int i = 0; i < numSamples; ++i)
            signal[c][i] = inputGain * out[c][i];
    }

    // Detector: optional sidechain high-pass, then the peak of both channels.
    const float* gained[2] { signal[0], signal[1] };
    float* filtered[2] { detected[0], detected[1] };
    const auto* detector = gained;

    if (detectorHpfOn)
    {
        filterBlock<numChannels, Arithmetic> (detectorHpf, gained, filtered, numSamples, 1.0f);
        detector = filtered;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = silentPeak;

        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (detector[c][i]));

        level[i] = peak;
    }

    // Gain computer in decibels, then the ballistics: the one recursion here.
    padTail (level, numSamples, padded, 1.0f);
    vec::log10 (level, padded);

    for (int i = 0; i < numSamples; ++i)
        level[i] = 20.0f * level[i] - thresholdDb;

    knee.gainReductionDbInPlace (level, numSamples);
    const auto* const targetDb = level;

    {
        const auto ballistics = gainBallistics;
        auto grDb = gainReductionDb;

        PLOVERN_UNROLL_RECURSION
        for (int i = 0; i < numSamples; ++i)
        {
            grDb = ballistics.next<Arithmetic> (grDb, targetDb[i]);
            gain[i] = grDb;
        }

        gainReductionDb = grDb;
    }

    // Gain reduction (dB) to gain exponents: 10^(-dB / 20).
    const auto maxGr = largestThenScale (gain, numSamples, -0.05f);

    padTail (gain, numSamples, padded, 0.0f);
    vec::exp10 (gain, padded);

    // Gain and saturation over the whole sub-block, then DC blocker and make-up.
    for (int c = 0; c < numChannels; ++c)
        saturator.process (signal[c], gain, signal[c], numSamples);

    filterBlock<numChannels, Arithmetic> (dcBlocker, gained, out, numSamples, makeupGain);
    return maxGr;
}

float FetStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto fused = fusedBuild;

    return processInSubBlocks (numChannels, numSamples, [this, channels, fused] (auto channelCount, int start, int length)
                               {
                                   constexpr auto n = decltype (channelCount)::value;
                                   return fused ? processSubBlockFused<n> (channels, start, length)
                                                : processSubBlockPlain<n> (channels, start, length); });
}

// The same sub-block code built twice: for any x86-64, and for CPUs with AVX2
// and fused multiply-add, where the recursions' multiply-adds take one step.
template <int numChannels>
[[gnu::noinline]] float FetStage::processSubBlockPlain (float* const* channels, int start, int numSamples) noexcept
{
    return processSubBlock<numChannels, PlainArithmetic> (channels, start, numSamples);
}

template <int numChannels>
PLOVERN_TARGET_AVX2_FMA float FetStage::processSubBlockFused (float* const* channels, int start, int numSamples) noexcept
{
    return processSubBlock<numChannels, FusedArithmetic> (channels, start, numSamples);
}

bool FetStage::hasFiniteState() const noexcept
{
    auto finite = std::isfinite (gainReductionDb);

    for (const auto& filter : detectorHpf)
        finite = finite && filter.hasFiniteState();

    for (const auto& filter : dcBlocker)
        finite = finite && filter.hasFiniteState();

    return finite;
}
} // namespace varlin
