#pragma once

#include "dsp/OnePoleHpf.h"
#include "dsp/OversampledShaper.h"
#include "dsp/Saturator.h"
#include "dsp/SubBlocks.h"

#include <cmath>

namespace varlin
{
// What the FET and Opto stages keep around their own block code: the
// detector's high-pass, the saturation's oversampling and the DC blocker after
// it, one of each per channel, the sample rate, and which build of the block
// code runs. The stages hold it by value; nothing here is virtual.
struct StageShell
{
    OnePoleHpf detectorHpf[2];
    OversampledShaper shaper;
    OnePoleHpf dcBlocker[2];
    bool detectorHpfOn = false;
    // High quality asked for, and the rate oversamples: the saturation runs
    // through the shapers, and the stage's output is later by their latency.
    bool highQuality = false;
    bool oversampled = false;
    bool fusedBuild = vec::hasFusedMultiplyAdd();
    double sampleRate = 44100.0;

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;

        for (auto& filter : detectorHpf)
            filter.setCutoff (detectorHpfHz, sampleRate);

        for (auto& filter : dcBlocker)
            filter.setCutoff (dcBlockerHz, sampleRate);

        shaper.prepare (sampleRate);
        oversampled = highQuality && shaper.factor() > 1;
    }

    // A change of quality starts the shapers from silence: what they held
    // belongs to the other path.
    void setHighQuality (bool shouldOversample) noexcept
    {
        if (shouldOversample == highQuality)
            return;

        highQuality = shouldOversample;
        oversampled = highQuality && shaper.factor() > 1;
        shaper.reset();
    }

    int latencySamples() const noexcept { return oversampled ? shaper.latencySamples() : 0; }

    void reset() noexcept
    {
        for (auto& filter : detectorHpf)
            filter.reset();

        for (auto& filter : dcBlocker)
            filter.reset();

        shaper.reset();
    }

    bool hasFiniteFilters() const noexcept
    {
        // The shaper's filters have no feedback: a NaN passes out of their
        // history by itself.
        return allFinite (detectorHpf[0].prevIn, detectorHpf[0].prevOut, detectorHpf[1].prevIn, detectorHpf[1].prevOut, dcBlocker[0].prevIn, dcBlocker[0].prevOut, dcBlocker[1].prevIn, dcBlocker[1].prevOut);
    }

    // output = shape (input gain) over one sub-block of every channel: at the
    // host's rate, or oversampled.
    template <int numChannels, typename Arithmetic>
    PLOVERN_ALWAYS_INLINE void saturate (const BiasedTanh& saturator, const float* const* input, const float* gain, float* const* output, int length) noexcept
    {
        if constexpr (Arithmetic::oversampled)
        {
            shaper.process (input, gain, output, numChannels, length, saturator.shape(), fusedBuild);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                saturator.process<Arithmetic> (input[c], gain, output[c], length);
        }
    }

    // Runs `stage.processBlock` in the build the CPU takes (see StageBuilds).
    template <typename Stage>
    float process (Stage& stage, float* const* channels, int numChannels, int numSamples) noexcept
    {
        return StageBuilds::process (stage, fusedBuild, oversampled, channels, numChannels, numSamples);
    }

    // The signal the detector hears over one sub-block: `input` itself, or,
    // with the sidechain filter on, its high-passed copy in `filtered`.
    template <int numChannels, typename Arithmetic>
    PLOVERN_ALWAYS_INLINE const float* const* detectorInput (const float* const* input, float* const* filtered, int length) noexcept
    {
        if (! detectorHpfOn)
            return input;

        filterBlock<numChannels, Arithmetic> (detectorHpf, input, filtered, length, 1.0f);
        return filtered;
    }

    // The DC blockers of a block's last sub-block, which no later sub-block's
    // loop takes along, then their state kept for the next block.
    template <int numChannels, typename Arithmetic>
    PLOVERN_ALWAYS_INLINE static void finishDcBlockers (HpfRecursion<numChannels, Arithmetic>& dcBlockerStep, float* const* lastOut, float outGain, int numSamples) noexcept
    {
        const auto numSubBlocks = SubBlockSpan::countIn (numSamples);

        if (numSubBlocks > 0)
        {
            dcBlockerStep.setOutput (lastOut, outGain);
            runTogether ({ SubBlockSpan::at (numSubBlocks - 1, numSamples).length }, dcBlockerStep);
        }

        dcBlockerStep.finish();
    }
};
} // namespace varlin
