#include "dsp/OptoStage.h"

#include <algorithm>
#include <math.h>

namespace varlin
{
void OptoStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    attackCoeff = onePoleCoeff (0.01f, sampleRate);
    releaseCoeff = onePoleCoeff (0.06f, sampleRate);
    memoryChargeCoeff = onePoleCoeff (2.0, sampleRate);
    memoryDecayCoeff = onePoleCoeff (6.0, sampleRate);
    powerCoeff = onePoleCoeff (0.003f, sampleRate);
    setStageFilterCoefficients (detectorHpf, dcBlocker, sampleRate);
    reset();
}

void OptoStage::reset() noexcept
{
    fastGrDb = 0.0f;
    slowGrDb = 0.0f;
    memory = 0.0f;
    power = 0.0f;
    resetStageFilters (detectorHpf, dcBlocker);
}

void OptoStage::setParameters (float peakReduction, float gainDb, bool limitMode, bool useDetectorHpf) noexcept
{
    const auto amount = peakReduction * 0.01f;
    thresholdDb = amount >= 0.0f ? -42.0f * std::min (amount, 1.0f) : 0.0f;
    ratio = limitMode ? 10.0f : 3.0f;
    kneeDb = limitMode ? 6.0f : 12.0f;
    outputGain = ::exp10f (0.05f * gainDb);
    detectorHpfOn = useDetectorHpf;
}

float OptoStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    // Read through a volatile so that the compiler cannot fold this into a
    // correctly rounded constant: the library's tanhf is one ulp lower here,
    // and the offset must match the per-sample tanh exactly for silence to
    // come out as silence.
    volatile auto biasArgument = 0.25f * 0.45f;
    const auto biasOffset = std::tanh ((float) biasArgument);
    const auto driveNorm = (1.0f - biasOffset * biasOffset) * 0.45f;
    const auto numProcessed = std::min (numChannels, 2);
    auto maxGr = 0.0f;

    // The slow release time only changes while the memory moves, so its
    // coefficient is recomputed only then; the values are the same either way.
    auto slowSeconds = -1.0f;
    auto slowReleaseCoeff = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto peakSquare = 0.0f;

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = channels[c][i];
            const auto d = detectorHpfOn ? detectorHpf[c].process (x) : x;
            peakSquare = std::max (peakSquare, d * d);
        }

        power = peakSquare + powerCoeff * (power - peakSquare);

        // Twice the mean square makes a sine read its peak level.
        const auto overDb = 10.0f * std::log10 (std::max (2.0f * power, 1.0e-12f)) - thresholdDb;
        const auto target = kneeGainReductionDb (overDb, ratio, kneeDb);

        const auto newSlowSeconds = memory * 4.5f + 0.5f;

        if (newSlowSeconds != slowSeconds)
        {
            slowSeconds = newSlowSeconds;
            slowReleaseCoeff = onePoleCoeff (slowSeconds, sampleRate);
        }

        const auto fastK = target > fastGrDb ? attackCoeff : releaseCoeff;
        fastGrDb = target + fastK * (fastGrDb - target);

        const auto slowK = target > slowGrDb ? attackCoeff : slowReleaseCoeff;
        slowGrDb = target + slowK * (slowGrDb - target);

        const auto gainReductionDb = 0.5f * (fastGrDb + slowGrDb);
        const auto gain = ::exp10f (-0.05f * gainReductionDb);

        const auto cellTarget = gainReductionDb > 2.0f ? 1.0f : 0.0f;
        const auto memoryK = cellTarget > memory ? memoryChargeCoeff : memoryDecayCoeff;
        memory = cellTarget + memoryK * (memory - cellTarget);

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = channels[c][i] * gain;
            const auto saturated = (std::tanh ((x + 0.25f) * 0.45f) - biasOffset) / driveNorm;
            channels[c][i] = dcBlocker[c].process (saturated) * outputGain;
        }

        maxGr = std::max (maxGr, gainReductionDb);
    }

    return maxGr;
}

bool OptoStage::hasFiniteState() const noexcept
{
    return std::isfinite (fastGrDb) && std::isfinite (slowGrDb) && std::isfinite (memory) && std::isfinite (power)
           && stageFiltersAreFinite (detectorHpf, dcBlocker);
}
} // namespace varlin
