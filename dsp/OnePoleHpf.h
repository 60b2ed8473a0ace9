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

    bool hasFiniteState() const noexcept { return allFinite (prevIn, prevOut); }
};

// The input share of each channel's filter over a sub-block (at most
// subBlockSize samples): drive[c][i] = a (x[i] - x[i-1]), as vector code. With
// it, HpfRecursion leaves one multiply-add per sample on the recursion.
template <int numChannels>
PLOVERN_ALWAYS_INLINE inline void makeHpfDrive (OnePoleHpf (&filters)[2], const float* const* in, float (&drive)[2][subBlockSize], int numSamples) noexcept
{
    static_assert (numChannels >= 0 && numChannels <= 2);

    if (numSamples <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto coeff = filters[c].coeff;
        const auto* x = in[c];
        drive[c][0] = coeff * (x[0] - filters[c].prevIn);

        for (int i = 1; i < numSamples; ++i)
            drive[c][i] = coeff * (x[i] - x[i - 1]);

        filters[c].prevIn = x[numSamples - 1];
    }
}

// A sub-block of up to two channels with room for one sample in front of
// each, where makeHpfDrive puts the filter's previous input: its loop then runs
// over the whole sub-block, in whole vectors (a short host block is mostly
// loop ends otherwise).
struct HpfInputBlock
{
    float samples[2][1 + subBlockSize];

    float* operator[] (int channel) noexcept { return samples[channel] + 1; }
};

template <int numChannels>
PLOVERN_ALWAYS_INLINE inline void makeHpfDrive (OnePoleHpf (&filters)[2], HpfInputBlock& in, float (&drive)[2][subBlockSize], int numSamples) noexcept
{
    static_assert (numChannels >= 0 && numChannels <= 2);

    if (numSamples <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto coeff = filters[c].coeff;
        auto* x = in[c];
        x[-1] = filters[c].prevIn;
        const auto* __restrict current = x;
        const auto* __restrict previous = x - 1;
        auto* __restrict out = drive[c];

        for (int i = 0; i < numSamples; ++i)
            out[i] = coeff * (current[i] - previous[i]);

        filters[c].prevIn = x[numSamples - 1];
    }
}

// The recursive half, one sample of every channel per call: out[c][i] =
// (a y[n-1] + drive[c][i]) outGain. The channels' recursions overlap, and the
// state stays in the caller's registers until finish() stores it.
template <int numChannels, typename Arithmetic>
class HpfRecursion
{
public:
    HpfRecursion (OnePoleHpf (&filtersToRun)[2], const float (&driveToRead)[2][subBlockSize]) noexcept
        : filters (filtersToRun), drive (driveToRead)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            coeff[c] = filters[c].coeff;
            state[c] = filters[c].prevOut;
        }
    }

    void setOutput (float* const* newOut, float newOutGain) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            out[c] = newOut[c];

        outGain = newOutGain;
    }

    PLOVERN_ALWAYS_INLINE void operator() (int i) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            state[c] = Arithmetic::mulAdd (coeff[c], state[c], drive[c][i]);
            out[c][i] = state[c] * outGain;
        }
    }

    void finish() noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            filters[c].prevOut = state[c];
    }

private:
    OnePoleHpf (&filters)[2];
    const float (&drive)[2][subBlockSize];
    float* out[2] {};
    float outGain = 1.0f;
    float coeff[2] {};
    float state[2] {};
};

// Runs `filters[c]` over each channel's sub-block (at most subBlockSize samples):
// out[c][i] = hpf (in[c][i]) * outGain.
template <int numChannels, typename Arithmetic = PlainArithmetic>
PLOVERN_ALWAYS_INLINE inline void filterBlock (OnePoleHpf (&filters)[2], const float* const* in, float* const* out, int numSamples, float outGain) noexcept
{
    float drive[2][subBlockSize];
    makeHpfDrive<numChannels> (filters, in, drive, numSamples);

    HpfRecursion<numChannels, Arithmetic> filter (filters, drive);
    filter.setOutput (out, outGain);
    runTogether ({ numSamples }, filter);
    filter.finish();
}
} // namespace varlin
