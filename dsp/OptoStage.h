#pragma once

#include "dsp/Ballistics.h"
#include "dsp/GainComputer.h"
#include "dsp/Saturator.h"
#include "dsp/StageShell.h"

namespace varlin
{
struct OptoSettings
{
    float peakReductionPercent = 35.0f;
    float gainDb = 0.0f;
    bool limit = false;
    bool detectorHpf = false;

    bool operator== (const OptoSettings& other) const noexcept
    {
        return peakReductionPercent == other.peakReductionPercent && gainDb == other.gainDb && limit == other.limit && detectorHpf == other.detectorHpf;
    }
};

// Smooth feed-forward compressor: a mean-square detector against a threshold
// set by the peak-reduction control, a fixed 10 ms attack and a two-part
// release whose slow half lengthens after sustained reduction, followed by a
// gentle fixed saturation. Processes up to two channels in place.
class OptoStage
{
public:
    static constexpr float deepestThresholdDb = -42.0f;
    static constexpr double attackSeconds = 0.01;
    static constexpr double fastReleaseSeconds = 0.06;
    static constexpr double powerSeconds = 0.003;
    // The slow release runs from 0.5 s when rested to 5 s after long reduction;
    // the memory charges over 2 s above 2 dB of reduction and fades over 6 s.
    static constexpr float slowReleaseRestedSeconds = 0.5f;
    static constexpr float slowReleaseRangeSeconds = 4.5f;
    static constexpr double memoryChargeSeconds = 2.0;
    static constexpr double memoryDecaySeconds = 6.0;
    static constexpr float memoryChargeAboveDb = 2.0f;
    static constexpr float saturationBias = 0.25f;
    static constexpr float saturationDrive = 0.45f;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (const OptoSettings& settings) noexcept;

    // Returns the largest gain reduction (dB) reached during the block.
    float process (float* const* channels, int numChannels, int numSamples) noexcept;

    // The sub-blocks run built for AVX2 and FMA where the CPU has them. This runs
    // the baseline build instead, so tests can hold it to the same results on
    // any CPU.
    void useBaselineBuild() noexcept { shell.fusedBuild = false; }

    // Oversampled, a block is processed as ever and leaves in oversamplingTap()
    // what OversampledStages needs to run the saturation again at a higher
    // rate, for up to the capacity given (which allocates).
    void setOversampled (bool shouldOversample) noexcept { shell.oversampled = shouldOversample; }
    void ensureTapCapacity (int numSamples) { shell.tap.ensureCapacity (numSamples); }
    const StageTap& oversamplingTap() const noexcept { return shell.tap; }
    bool usesFusedBuild() const noexcept { return shell.fusedBuild; }

    // False once a non-finite sample has reached the running state.
    bool hasFiniteState() const noexcept;

    const SoftKnee& gainComputer() const noexcept { return knee; }
    const OnePoleHpf& detectorFilter (int channel) const noexcept { return shell.detectorHpf[channel]; }
    const OnePoleHpf& dcBlockerFilter (int channel) const noexcept { return shell.dcBlocker[channel]; }

private:
    friend struct StageBuilds;
    template <int numChannels, typename Arithmetic>
    float processBlock (float* const* channels, int numSamples) noexcept;
    template <int numChannels, typename Arithmetic>
    void takeSquares (float* const* channels, SubBlockSpan span, float* const* filtered, float* squares) noexcept;
    void targetReductionDb (float* levels, int length) const noexcept;
    template <int numChannels, typename Arithmetic, typename MeanStep, typename Release>
    void startFirstSubBlock (float* const* channels, int numSamples, float* const* filtered, MeanStep& meanStep, Release& release) noexcept;
    template <int numChannels, typename Arithmetic>
    float applyGain (float* const* out, float* gain, HpfInputBlock& signal, float (&dcDrive)[2][subBlockSize], int length) noexcept;

    StageShell shell;
    float threshold = -16.0f;
    SoftKnee knee { 3.0f, 12.0f };
    float outputGain = 1.0f;
    // The gain setting outputGain was converted from: a block that leaves it
    // alone takes no exponential.
    float outputGainDb = 0.0f;
    DbBallistics fast, slow;
    float memoryChargeCoeff = 0.0f;
    float memoryDecayCoeff = 0.0f;
    float powerCoeff = 0.0f;
    float slowReleaseRestedSamples = 0.0f;
    float slowReleaseRangeSamples = 0.0f;
    float fastGrDb = 0.0f;
    float slowGrDb = 0.0f;
    float memory = 0.0f;
    // Whether the memory charged after the last sample.
    bool memoryCharging = false;
    float power = 0.0f;
    BiasedTanh saturator;
};
} // namespace varlin
