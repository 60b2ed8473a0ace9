#pragma once

#include <cmath>

namespace varlin
{
// Both stages high-pass their detector at 90 Hz when the sidechain filter is on,
// and block at 5 Hz the DC their biased saturation leaves.
inline constexpr double detectorHpfHz = 90.0;
inline constexpr double dcBlockerHz = 5.0;

// One-pole high-pass: y[n] = a (y[n-1] + x[n] - x[n-1]), a = exp(-2 pi fc / fs).
class OnePoleHpf
{
public:
    float coeff = 0.0f;
    float prevIn = 0.0f;
    float prevOut = 0.0f;

    void setCutoff (double cutoffHz, double sampleRate) noexcept
    {
        coeff = (float) std::exp (-2.0 * 3.14159265358979323846 * cutoffHz / sampleRate);
    }

    float process (float x) noexcept
    {
        const auto y = coeff * (prevOut + x - prevIn);
        prevIn = x;
        prevOut = y;
        return y;
    }

    void reset() noexcept
    {
        prevIn = 0.0f;
        prevOut = 0.0f;
    }

    bool hasFiniteState() const noexcept { return std::isfinite (prevIn) && std::isfinite (prevOut); }
};

// Runs `filters[c]` over each channel's block, out[c][i] = hpf (in[c][i]) * outGain.
// The channels are interleaved sample by sample, so their recursions overlap in
// the pipeline, and the state is held in locals so that it stays in registers.
template <int numChannels>
void filterBlock (OnePoleHpf (&filters)[2], const float* const* in, float* const* out, int numSamples, float outGain) noexcept
{
    static_assert (numChannels >= 0 && numChannels <= 2);

    if constexpr (numChannels == 2)
    {
        auto left = filters[0];
        auto right = filters[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto y0 = left.process (in[0][i]);
            const auto y1 = right.process (in[1][i]);
            out[0][i] = y0 * outGain;
            out[1][i] = y1 * outGain;
        }

        filters[0] = left;
        filters[1] = right;
    }
    else if constexpr (numChannels == 1)
    {
        auto filter = filters[0];

        for (int i = 0; i < numSamples; ++i)
            out[0][i] = filter.process (in[0][i]) * outGain;

        filters[0] = filter;
    }
}
} // namespace varlin
