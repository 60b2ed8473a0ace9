#pragma once

#include "dsp/OnePoleHpf.h"
#include "dsp/SubBlocks.h"

#include <cmath>

namespace varlin
{
// What the FET and Opto stages keep around their own block code: the
// detector's high-pass and the DC blocker after the saturation, one of each
// per channel, the sample rate, and which build of the block code runs. The
// stages hold it by value; nothing here is virtual.
struct StageShell
{
    OnePoleHpf detectorHpf[2];
    OnePoleHpf dcBlocker[2];
    bool detectorHpfOn = false;
    bool fusedBuild = vec::hasFusedMultiplyAdd();
    double sampleRate = 44100.0;

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;

        for (auto& filter : detectorHpf)
            filter.setCutoff (detectorHpfHz, sampleRate);

        for (auto& filter : dcBlocker)
            filter.setCutoff (dcBlockerHz, sampleRate);
    }

    void reset() noexcept
    {
        for (auto& filter : detectorHpf)
            filter.reset();

        for (auto& filter : dcBlocker)
            filter.reset();
    }

    bool hasFiniteFilters() const noexcept
    {
        return allFinite (detectorHpf[0].prevIn, detectorHpf[0].prevOut, detectorHpf[1].prevIn, detectorHpf[1].prevOut, dcBlocker[0].prevIn, dcBlocker[0].prevOut, dcBlocker[1].prevIn, dcBlocker[1].prevOut);
    }

    // Runs `stage.processBlock` in the build the CPU takes (see StageBuilds).
    template <typename Stage>
    float process (Stage& stage, float* const* channels, int numChannels, int numSamples) noexcept
    {
        return StageBuilds::process (stage, fusedBuild, channels, numChannels, numSamples);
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
