#pragma once

#include "dsp/Ballistics.h"
#include "dsp/StageKernels.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace varlin
{
// Both stages work in stack sub-blocks: the recursions run per sample, the
// transcendental maths in between over the whole sub-block.
inline constexpr int subBlockSize = 128;

// Where a host block's sub-block `index` starts and how long it is.
struct SubBlockSpan
{
    int start = 0;
    int length = 0;

    static int countIn (int numSamples) noexcept { return (numSamples + subBlockSize - 1) / subBlockSize; }

    static SubBlockSpan at (int index, int numSamples) noexcept
    {
        const auto start = index * subBlockSize;
        return { start, std::min (subBlockSize, numSamples - start) };
    }
};

// Placed before a recursion's loop: the loop is unrolled, so its counting and
// branching are shared by several samples (the recursion itself stays serial).
#define PLOVERN_UNROLL_RECURSION _Pragma ("GCC unroll 4")

// Written after a lambda's parameter list: the lambda is always inlined, so
// inside a function built for AVX2 and FMA it is built that way too.
#define PLOVERN_INLINE_LAMBDA __attribute__ ((always_inline))

template <typename Step>
PLOVERN_ALWAYS_INLINE inline void runFrom (int first, int length, Step& step) noexcept
{
    for (int i = first; i < length; ++i)
        step (i);
}

template <typename... Steps, std::size_t... index>
PLOVERN_ALWAYS_INLINE inline void runTogether (const int (&lengths)[sizeof...(Steps)], std::index_sequence<index...>, Steps&... steps) noexcept
{
    auto shared = lengths[0];

    for (auto length : lengths)
        shared = std::min (shared, length);

    PLOVERN_UNROLL_RECURSION
    for (int i = 0; i < shared; ++i)
        (steps (i), ...);

    (runFrom (shared, lengths[index], steps), ...);
}

// Runs independent per-sample recursions, steps[n] (i) for i in [0, lengths[n]),
// in one loop over the samples they all have, so that each waits on its own
// previous sample while the others' arithmetic fills the gap; then each one's
// remaining samples alone. A step is a small object holding its state by
// value (not a lambda capturing locals by reference), so that its state stays
// in registers.
template <typename... Steps>
PLOVERN_ALWAYS_INLINE inline void runTogether (const int (&lengths)[sizeof...(Steps)], Steps&... steps) noexcept
{
    runTogether (lengths, std::index_sequence_for<Steps...>(), steps...);
}

// Fills values[numValues, paddedLength) with `value`, so a vector call over the
// padded length reads only harmless numbers past the real samples.
inline void padTail (float* values, int numValues, int paddedLength, float value) noexcept
{
    for (int i = numValues; i < paddedLength; ++i)
        values[i] = value;
}

// A stage's block code, stage.processBlock<numChannels, Arithmetic> (channels,
// numSamples), built for any x86-64 and for CPUs with AVX2 and fused
// multiply-add, where the recursions' multiply-adds take one step; each with
// the saturation at the host's rate or oversampled. The channel count (0, 1 or
// 2) becomes a compile-time constant.
struct StageBuilds
{
    template <typename Stage>
    static float process (Stage& stage, bool fusedBuild, bool oversampled, float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (oversampled)
            return fusedBuild ? byChannels<Oversampled<FusedArithmetic>> (stage, channels, numChannels, numSamples)
                              : byChannels<Oversampled<PlainArithmetic>> (stage, channels, numChannels, numSamples);

        return fusedBuild ? byChannels<FusedArithmetic> (stage, channels, numChannels, numSamples)
                          : byChannels<PlainArithmetic> (stage, channels, numChannels, numSamples);
    }

private:
    template <typename Arithmetic, typename Stage>
    static float byChannels (Stage& stage, float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels >= 2)
            return build<2, Arithmetic> (stage, channels, numSamples);

        if (numChannels == 1)
            return build<1, Arithmetic> (stage, channels, numSamples);

        return build<0, Arithmetic> (stage, channels, numSamples);
    }

    template <int numChannels, typename Arithmetic, typename Stage>
    static float build (Stage& stage, float* const* channels, int numSamples) noexcept
    {
        if constexpr (std::is_base_of_v<FusedArithmetic, Arithmetic>)
            return fused<numChannels, Arithmetic> (stage, channels, numSamples);
        else
            return plain<numChannels, Arithmetic> (stage, channels, numSamples);
    }

    template <int numChannels, typename Arithmetic, typename Stage>
    [[gnu::noinline]] static float plain (Stage& stage, float* const* channels, int numSamples) noexcept
    {
        return stage.template processBlock<numChannels, Arithmetic> (channels, numSamples);
    }

    template <int numChannels, typename Arithmetic, typename Stage>
    PLOVERN_TARGET_AVX2_FMA static float fused (Stage& stage, float* const* channels, int numSamples) noexcept
    {
        return stage.template processBlock<numChannels, Arithmetic> (channels, numSamples);
    }
};
} // namespace varlin
