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

// Both stages filter their detector at 90 Hz and block DC at 5 Hz after the
// saturation, with one filter of each kind per channel.
using StereoHpf = OnePoleHpf[2];

inline void setStageFilterCoefficients (StereoHpf& detectorHpf, StereoHpf& dcBlocker, double sampleRate) noexcept
{
    const auto detectorCoeff = (float) std::exp (-565.4866776461622 / sampleRate);
    const auto dcCoeff = (float) std::exp (-31.4159265358979 / sampleRate);

    for (auto& filter : detectorHpf)
        filter.coeff = detectorCoeff;

    for (auto& filter : dcBlocker)
        filter.coeff = dcCoeff;
}

inline void resetStageFilters (StereoHpf& detectorHpf, StereoHpf& dcBlocker) noexcept
{
    for (auto& filter : detectorHpf)
        filter.reset();

    for (auto& filter : dcBlocker)
        filter.reset();
}

inline bool stageFiltersAreFinite (const StereoHpf& detectorHpf, const StereoHpf& dcBlocker) noexcept
{
    return detectorHpf[0].hasFiniteState() && detectorHpf[1].hasFiniteState()
           && dcBlocker[0].hasFiniteState() && dcBlocker[1].hasFiniteState();
}
} // namespace varlin
