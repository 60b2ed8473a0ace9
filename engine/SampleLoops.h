#pragma once

#include <cmath>

// Small loops and sums the engine's parts share.
namespace engine
{
// The larger of two channels' peaks; a NaN wins, so that the meter shows it.
inline float largerPeak (float peak, float channelPeak) noexcept
{
    return channelPeak <= peak || std::isnan (peak) ? peak : channelPeak;
}

// The loudness sums are kept as eight partial sums, so the additions overlap
// (and vectorise) instead of each waiting for the last; in double precision.
inline double sumOfPartials (const double (&partials)[8]) noexcept
{
    auto sum = 0.0;

    for (const auto value : partials)
        sum += value;

    return sum;
}

// Applies `apply (sample, channel, index, value)` with the smoothed value of each
// sample; while the value is settled, as a constant over plain loops that
// compile to vector code. The arithmetic per sample is the same either way.
template <typename Smoothed, typename Apply>
void forEachSample (Smoothed& smoothed, float* const* out, int numChannels, int numSamples, Apply&& apply) noexcept
{
    if (! smoothed.isSmoothing())
    {
        const auto value = smoothed.getTargetValue();

        for (int c = 0; c < numChannels; ++c)
            for (int s = 0; s < numSamples; ++s)
                apply (out[c][s], c, s, value);

        return;
    }

    for (int s = 0; s < numSamples; ++s)
    {
        const auto value = smoothed.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            apply (out[c][s], c, s, value);
    }
}
} // namespace engine
