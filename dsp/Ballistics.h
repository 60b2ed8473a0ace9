#pragma once

#include <cmath>

namespace varlin
{
// Coefficient of a one-pole smoother with time constant `seconds`, computed in
// double precision; 0 (instant) for a time of zero or less.
inline float onePoleCoeff (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * sampleRate)) : 0.0f;
}

// One step of a one-pole smoother from `state` towards `target`.
inline float onePoleStep (float state, float target, float coeff) noexcept
{
    return target + coeff * (state - target);
}

// Gain-reduction ballistics in decibels: the attack coefficient while the
// reduction grows, the release coefficient while it falls back.
struct DbBallistics
{
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;

    float next (float gainReductionDb, float targetDb) const noexcept
    {
        return onePoleStep (gainReductionDb, targetDb, targetDb > gainReductionDb ? attackCoeff : releaseCoeff);
    }
};
} // namespace varlin
