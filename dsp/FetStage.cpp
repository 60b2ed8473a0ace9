#include "dsp/FetStage.h"

#include <algorithm>
#include <math.h>

namespace varlin
{
void FetStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setStageFilterCoefficients (detectorHpf, dcBlocker, sampleRate);
    reset();
}

void FetStage::reset() noexcept
{
    gainReductionDb = 0.0f;
    resetStageFilters (detectorHpf, dcBlocker);
}

void FetStage::setParameters (float inputDb, float outputDb, float attackMs, float releaseMs, int ratioIndex, bool useDetectorHpf) noexcept
{
    static constexpr float ratios[] = { 4.0f, 8.0f, 12.0f, 20.0f, 30.0f };
    const auto isAll = ratioIndex == 4;

    inputGain = ::exp10f (0.05f * inputDb);
    inputCompensation = ::exp10f (0.05f * (-0.5f * inputDb));
    outputGain = ::exp10f (0.05f * outputDb);
    detectorHpfOn = useDetectorHpf;
    ratio = ratios[std::clamp (ratioIndex, 0, 4)];
    kneeDb = isAll ? 2.0f : 4.0f;

    const auto releaseScale = isAll ? 1.4f : 1.0f;
    const auto attackSeconds = attackMs * 0.001f;
    const auto releaseSeconds = releaseMs * releaseScale * 0.001f;
    attackCoeff = onePoleCoeff (attackSeconds, sampleRate);
    releaseCoeff = onePoleCoeff (releaseSeconds, sampleRate);

    drive = std::max (inputDb, 0.0f) * 0.05f + 0.35f;

    if (isAll)
        drive += 0.6f;
}

float FetStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const auto numProcessed = std::min (numChannels, 2);
    const auto saturate = drive > 1.0e-4f;
    const auto driveOffset = std::tanh (0.15f * drive);
    const auto driveNorm = (1.0f - driveOffset * driveOffset) * drive;
    const auto makeup = outputGain * inputCompensation;
    auto maxGr = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;

        for (int c = 0; c < numProcessed; ++c)
        {
            const auto x = inputGain * channels[c][i];
            channels[c][i] = x;
            const auto d = detectorHpfOn ? detectorHpf[c].process (x) : x;
            peak = std::max (peak, std::abs (d));
        }

        // Threshold fixed at -10 dBFS of the input-gained signal.
        const auto overDb = 20.0f * std::log10 (std::max (peak, 1.0e-9f)) + 10.0f;
        const auto target = kneeGainReductionDb (overDb, ratio, kneeDb);
        const auto k = target > gainReductionDb ? attackCoeff : releaseCoeff;
        gainReductionDb = target + k * (gainReductionDb - target);

        const auto gain = ::exp10f (-0.05f * gainReductionDb);

        for (int c = 0; c < numProcessed; ++c)
        {
            auto x = channels[c][i] * gain;

            // Bias makes the curve asymmetric; the DC blocker removes the offset it leaves.
            if (saturate)
                x = (std::tanh ((x + 0.15f) * drive) - driveOffset) / driveNorm;

            channels[c][i] = dcBlocker[c].process (x) * makeup;
        }

        maxGr = std::max (maxGr, gainReductionDb);
    }

    return maxGr;
}

bool FetStage::hasFiniteState() const noexcept
{
    return std::isfinite (gainReductionDb)
           && stageFiltersAreFinite (detectorHpf, dcBlocker);
}
} // namespace varlin
