#pragma once

#include "dsp/Decibels.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace engine
{
// A peak level in dB: the silence floor is -180 dB, and a non-finite peak
// reads as the loudest level rather than poisoning the meter.
inline float peakLevelDb (float peak) noexcept
{
    const auto finitePeak = std::isfinite (peak) ? peak : std::numeric_limits<float>::max();
    return varlin::gainToDecibels (std::max (1.0e-9f, finitePeak));
}

// Gain Match's gain in dB for its readout; 0 dB for anything unreadable.
inline float matchGainDb (float gain) noexcept
{
    const auto gainDb = varlin::gainToDecibels (std::max (1.0e-9f, gain));
    return std::isfinite (gainDb) ? gainDb : 0.0f;
}

// A meter the audio thread publishes once per block and others read in dB
// (the editor at 30 Hz, an LV2 run, the command). The audio thread stores the
// linear value; the logarithm is taken by whoever reads it, and only then.
// `toDb` is peakLevelDb or matchGainDb.
template <float (*toDb) (float) noexcept>
class PublishedLevel
{
public:
    explicit PublishedLevel (float initialLinear) noexcept
        : linear (initialLinear) {}

    // The audio thread's side: one block's peak (or gain), linear.
    void publish (float value) noexcept { linear.store (value, std::memory_order_relaxed); }

    float linearValue() const noexcept { return linear.load (std::memory_order_relaxed); }

    float load() const noexcept { return toDb (linearValue()); }

    static float decibelsOf (float linearLevel) noexcept { return toDb (linearLevel); }

    // Shows a level given in dB (to within a float's rounding on the way back).
    void store (float decibels) noexcept { publish (varlin::decibelsToGain (decibels)); }

    PublishedLevel& operator= (float decibels) noexcept
    {
        store (decibels);
        return *this;
    }

private:
    std::atomic<float> linear;
};

using PeakMeter = PublishedLevel<peakLevelDb>;
using GainMeter = PublishedLevel<matchGainDb>;

// -100 dB: what a level meter shows before the first block.
inline constexpr float unheardPeak = 1.0e-5f;
} // namespace engine
