#include "dsp/OptoStage.h"

#include "dsp/Decibels.h"
#include "dsp/SubBlocks.h"

#include <algorithm>

namespace varlin
{
namespace
{
    constexpr float silentPower = 1.0e-12f;

    // The slow release coefficient is 1 - 1/(T fs) to float precision, so a change
    // in T far smaller than one part in 10^5 cannot move it by more than a rounding
    // step; recomputing (a double exp and a divide) waits until T has moved that much.
    constexpr float slowReleaseTolerance = 1.0e-5f;

    [[gnu::noinline]] float slowReleaseCoeff (float seconds, double sampleRate) noexcept
    {
        return onePoleCoeff (seconds, sampleRate);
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
    slowReleaseSeconds = -1.0f;
    updateSlowRelease();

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

inline void OptoStage::updateSlowRelease() noexcept
{
    const auto seconds = memory * slowReleaseRangeSeconds + slowReleaseRestedSeconds;

    if (std::abs (seconds - slowReleaseSeconds) > slowReleaseTolerance * seconds)
    {
        slowReleaseSeconds = seconds;
        slow.releaseCoeff = slowReleaseCoeff (seconds, sampleRate);
    }
}

float OptoStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    return processInSubBlocks (numChannels, numSamples, [this, channels] (auto channelCount, int start, int length)
                               { return processSubBlock<decltype (channelCount)::value> (channels, start, length); });
}

// As in the FET stage: element-wise steps as vector code over the sub-block,
// the recursions as tight scalar loops.
template <int numChannels>
float OptoStage::processSubBlock (float* const* channels, int start, int numSamples) noexcept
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
        filterBlock<numChannels> (detectorHpf, input, filtered, numSamples, 1.0f);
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
            meanSquare = onePoleStep (meanSquare, level[i], coeff);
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

    auto* const targetDb = level;
    knee.gainReductionDb (level, targetDb, numSamples);

    // The fast and slow releases, and the memory that slows the latter.
    auto maxGr = 0.0f;
    {
        auto fastDb = fastGrDb;
        auto slowDb = slowGrDb;

        for (int i = 0; i < numSamples; ++i)
        {
            updateSlowRelease();
            fastDb = fast.next (fastDb, targetDb[i]);
            slowDb = slow.next (slowDb, targetDb[i]);

            const auto gainReductionDb = 0.5f * (fastDb + slowDb);
            const auto cellTarget = gainReductionDb > memoryChargeAboveDb ? 1.0f : 0.0f;
            memory = onePoleStep (memory, cellTarget, cellTarget > memory ? memoryChargeCoeff : memoryDecayCoeff);

            maxGr = std::max (maxGr, gainReductionDb);
            gain[i] = -0.05f * gainReductionDb;
        }

        fastGrDb = fastDb;
        slowGrDb = slowDb;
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
    filterBlock<numChannels> (dcBlocker, saturated, out, numSamples, outputGain);
    return maxGr;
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
