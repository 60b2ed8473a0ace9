#pragma once

#include "dsp/Ballistics.h"
#include "dsp/SubBlocks.h"

#include <cmath>

namespace varlin
{
// Both stages high-pass their detector at 90 Hz when the sidechain filter is on,
// and block at 5 Hz the DC their biased saturation leaves.
inline constexpr double detectorHpfHz = 90.0;
inline constexpr double dcBlockerHz = 5.0;

// One-pole high-pass: y[n] = a (y[n-1] + x[n] - x[n-1]), a = exp(-2 pi fc / fs),
// computed as a y[n-1] + a (x[n] - x[n-1]) as in the block form below.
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
        const auto y = coeff * prevOut + coeff * (x - prevIn);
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

// Runs `filters[c]` over each channel's sub-block (at most subBlockSize samples),
// out[c][i] = hpf (in[c][i]) * outGain. Written as y[n] = a y[n-1] + a (x[n] - x[n-1]),
// the input's share is computed over the whole sub-block first as vector code,
// leaving one multiply-add per sample on the recursion. The channels are
// interleaved so their recursions overlap, and the state stays in registers.
template <int numChannels, typename Arithmetic = PlainArithmetic>
[[gnu::always_inline]] inline void filterBlock (OnePoleHpf (&filters)[2], const float* const* in, float* const* out, int numSamples, float outGain) noexcept
{
    static_assert (numChannels >= 0 && numChannels <= 2);

    if (numSamples <= 0)
        return;

    float drive[2][subBlockSize];

    for (int c = 0; c < numChannels; ++c)
    {
        const auto coeff = filters[c].coeff;
        const auto* x = in[c];
        drive[c][0] = coeff * (x[0] - filters[c].prevIn);

        for (int i = 1; i < numSamples; ++i)
            drive[c][i] = coeff * (x[i] - x[i - 1]);

        filters[c].prevIn = x[numSamples - 1];
    }

    if constexpr (numChannels == 2)
    {
        const auto coeff0 = filters[0].coeff;
        const auto coeff1 = filters[1].coeff;
        auto y0 = filters[0].prevOut;
        auto y1 = filters[1].prevOut;

        PLOVERN_UNROLL_RECURSION
        for (int i = 0; i < numSamples; ++i)
        {
            y0 = Arithmetic::mulAdd (coeff0, y0, drive[0][i]);
            y1 = Arithmetic::mulAdd (coeff1, y1, drive[1][i]);
            out[0][i] = y0 * outGain;
            out[1][i] = y1 * outGain;
        }

        filters[0].prevOut = y0;
        filters[1].prevOut = y1;
    }
    else if constexpr (numChannels == 1)
    {
        const auto coeff = filters[0].coeff;
        auto y = filters[0].prevOut;

        for (int i = 0; i < numSamples; ++i)
        {
            y = Arithmetic::mulAdd (coeff, y, drive[0][i]);
            out[0][i] = y * outGain;
        }

        filters[0].prevOut = y;
    }
}
} // namespace varlin
