#pragma once

#include "dsp/Ballistics.h"
#include "dsp/GainComputer.h"
#include "dsp/Saturator.h"
#include "dsp/StageShell.h"

namespace varlin
{
struct FetSettings
{
    float inputDb = 8.0f;
    float outputDb = 0.0f;
    float attackMs = 0.25f;
    float releaseMs = 250.0f;
    float ratio = 4.0f;
    // All ratio buttons in: a harder knee, a longer release and more drive.
    bool allButtons = false;
    bool detectorHpf = false;

    bool operator== (const FetSettings& other) const noexcept
    {
        return inputDb == other.inputDb && outputDb == other.outputDb && attackMs == other.attackMs && releaseMs == other.releaseMs
               && ratio == other.ratio && allButtons == other.allButtons && detectorHpf == other.detectorHpf;
    }
};

// Fast feed-forward compressor: a fixed -10 dBFS threshold that the input gain
// drives into, a soft knee, decibel-domain ballistics and an asymmetric soft
// saturation. Processes up to two channels in place.
class FetStage
{
public:
    static constexpr float thresholdDb = -10.0f;
    static constexpr float saturationBias = 0.15f;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (const FetSettings& settings) noexcept;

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

    float currentGainReductionDb() const noexcept { return gainReductionDb; }
    const SoftKnee& gainComputer() const noexcept { return knee; }
    const DbBallistics& ballistics() const noexcept { return gainBallistics; }
    const OnePoleHpf& detectorFilter (int channel) const noexcept { return shell.detectorHpf[channel]; }
    const OnePoleHpf& dcBlockerFilter (int channel) const noexcept { return shell.dcBlocker[channel]; }

private:
    friend struct StageBuilds;
    template <int numChannels, typename Arithmetic>
    float processBlock (float* const* channels, int numSamples) noexcept;
    template <int numChannels, typename Arithmetic>
    void wantedReductionDb (const float* const* gained, float* const* filtered, float* level, int length, int padded) noexcept;

    StageShell shell;
    // The settings the coefficients below were made from, at this sample rate:
    // a host block that changes nothing recomputes nothing.
    FetSettings appliedSettings;
    bool settingsApplied = false;
    float inputGain = 1.0f;
    float makeupGain = 1.0f;
    SoftKnee knee;
    DbBallistics gainBallistics;
    BiasedTanh saturator;
    float gainReductionDb = 0.0f;
};
} // namespace varlin
