#pragma once

#include "dsp/OnePoleHpf.h"
#include "dsp/OversampledStages.h"
#include "dsp/Saturator.h"
#include "dsp/SubBlocks.h"

#include <algorithm>
#include <cmath>

namespace varlin
{
// What the FET and Opto stages keep around their own block code: the
// detector's high-pass and the DC blocker after the saturation, one of each
// per channel, what a sub-block leaves for the oversampled saturation, the
// sample rate, and which build of the block code runs. The stages hold it by
// value; nothing here is virtual.
struct StageShell
{
    OnePoleHpf detectorHpf[2];
    OnePoleHpf dcBlocker[2];
    bool detectorHpfOn = false;
    // Oversampling asked for: each block is processed as ever and also leaves
    // its gain and shape in `tap`, for OversampledStages to run the saturation
    // again at the higher rate.
    bool oversampled = false;
    bool fusedBuild = vec::hasFusedMultiplyAdd();
    double sampleRate = 44100.0;
    StageTap tap;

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

    // output = shape (input gain) over one sub-block of every channel. The
    // oversampled build also keeps the gain, with the stage's input gain, and
    // the shaped signal in `tap`.
    template <int numChannels, typename Arithmetic>
    PLOVERN_ALWAYS_INLINE void saturate (const BiasedTanh& saturator, const float* const* input, const float* gain, float* const* output, int length) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            saturator.process<Arithmetic> (input[c], gain, output[c], length);

        if constexpr (Arithmetic::oversampled)
        {
            tap.shape = saturator.shape();
            const auto start = tap.written;
            const auto kept = std::min (length, tap.capacity() - start);
            auto* keptGain = tap.gain.data() + start;

            for (int i = 0; i < kept; ++i)
                keptGain[i] = tap.inputGain * gain[i];

            for (int c = 0; c < numChannels; ++c)
                std::copy_n (output[c], kept, tap.removedByDcBlocker[c].data() + start);

            tap.written = start + kept;
        }
    }

    // Runs `stage.processBlock` in the build the CPU takes (see StageBuilds).
    template <typename Stage>
    float process (Stage& stage, float* const* channels, int numChannels, int numSamples) noexcept
    {
        tap.written = 0;
        return StageBuilds::process (stage, fusedBuild, oversampled, channels, numChannels, numSamples);
    }

    // The end of an oversampled build's block: what the DC blockers removed,
    // the output gain times the shaped signal, less the output.
    template <int numChannels, typename Arithmetic>
    PLOVERN_ALWAYS_INLINE void finishTap (float* const* channels) noexcept
    {
        if constexpr (Arithmetic::oversampled)
        {
            const auto outputGain = tap.outputGain;

            for (int c = 0; c < numChannels; ++c)
            {
                auto* __restrict removed = tap.removedByDcBlocker[c].data();
                const auto* __restrict output = channels[c];

                for (int i = 0; i < tap.written; ++i)
                    removed[i] = outputGain * removed[i] - output[i];
            }
        }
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
