#pragma once

#include "dsp/VectorMath.h"

#include <algorithm>
#include <type_traits>

namespace varlin
{
// Both stages work in stack sub-blocks: the recursions run per sample, the
// transcendental maths in between over the whole sub-block.
inline constexpr int subBlockSize = 128;

// Runs processSubBlock (numChannels, start, length) over the block one sub-block
// at a time, with the channel count (0, 1 or 2) as a compile-time constant, and
// returns the largest gain reduction any sub-block reported.
template <typename ProcessSubBlock>
float processInSubBlocks (int numChannels, int numSamples, ProcessSubBlock&& processSubBlock) noexcept
{
    auto maxGainReductionDb = 0.0f;

    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const auto length = std::min (subBlockSize, numSamples - start);
        const auto gainReductionDb = numChannels >= 2   ? processSubBlock (std::integral_constant<int, 2>(), start, length)
                                     : numChannels == 1 ? processSubBlock (std::integral_constant<int, 1>(), start, length)
                                                        : processSubBlock (std::integral_constant<int, 0>(), start, length);
        maxGainReductionDb = std::max (maxGainReductionDb, gainReductionDb);
    }

    return maxGainReductionDb;
}

// Placed before a recursion's loop: the loop is unrolled, so its counting and
// branching are shared by several samples (the recursion itself stays serial).
#define PLOVERN_UNROLL_RECURSION _Pragma ("GCC unroll 4")

// Returns the largest of `values` (at least 0; NaN is passed over) and then
// scales them all by `scale`: as vector code, off the recursion loops.
inline float largestThenScale (float* values, int numValues, float scale) noexcept
{
    const auto result = vec::largest (values, numValues);

    for (int i = 0; i < numValues; ++i)
        values[i] *= scale;

    return result;
}

// Fills values[numValues, paddedLength) with `value`, so a vector call over the
// padded length reads only harmless numbers past the real samples.
inline void padTail (float* values, int numValues, int paddedLength, float value) noexcept
{
    for (int i = numValues; i < paddedLength; ++i)
        values[i] = value;
}
} // namespace varlin
