#pragma once

#include <cmath>

namespace varlin
{
// One-pole high-pass, used both as the detector filter and as a DC blocker.
class OnePoleHpf
{
public:
    float coeff = 0.0f;
    float prevIn = 0.0f;
    float prevOut = 0.0f;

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
} // namespace varlin
