#pragma once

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

// Fills values[numValues, paddedLength) with `value`, so a vector call over the
// padded length reads only harmless numbers past the real samples.
inline void padTail (float* values, int numValues, int paddedLength, float value) noexcept
{
    for (int i = numValues; i < paddedLength; ++i)
        values[i] = value;
}
} // namespace varlin
