#pragma once

#include <cmath>

namespace varlin
{
// Multiply-add as two roundings (any x86-64) or one (a fused multiply-add, for
// code built for CPUs that have it). The stages' hot loops take one of these
// as a template argument, so one source serves both builds.
struct PlainArithmetic
{
    static constexpr bool oversampled = false;
    static float mulAdd (float a, float b, float c) noexcept { return a * b + c; }
};

struct FusedArithmetic
{
    static constexpr bool oversampled = false;
    [[gnu::always_inline]] static inline float mulAdd (float a, float b, float c) noexcept { return __builtin_fmaf (a, b, c); }
};

// The same arithmetic in a stage's block code built with its saturation
// oversampled: a build of its own, so that the host-rate build carries no
// branch or call for it.
template <typename Base>
struct Oversampled : Base
{
    static constexpr bool oversampled = true;
};

// Whether every value is finite, without a test and a branch for each: a
// product with zero is NaN exactly for an infinity or a NaN, and a NaN stays
// in the sum. The stages check their state this way after every block.
template <typename... Values>
inline bool allFinite (Values... values) noexcept
{
    return (0.0f + ... + (values * 0.0f)) == 0.0f;
}

// Coefficient of a one-pole smoother with time constant `seconds`, computed in
// double precision; 0 (instant) for a time of zero or less.
inline float onePoleCoeff (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? (float) std::exp (-1.0 / (seconds * sampleRate)) : 0.0f;
}

// One step of a one-pole smoother from `state` towards `target`, written as
// state k + (1 - k) target: only one multiply-add waits for the previous state,
// the target's share is computed beside it.
template <typename Arithmetic = PlainArithmetic>
inline float onePoleStep (float state, float target, float coeff) noexcept
{
    return Arithmetic::mulAdd (state, coeff, (1.0f - coeff) * target);
}

// Gain-reduction ballistics in decibels: the attack coefficient while the
// reduction grows, the release coefficient while it falls back.
struct DbBallistics
{
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;

    // Both candidate steps are computed and one is kept, so the comparison runs
    // beside the arithmetic instead of in front of it.
    template <typename Arithmetic = PlainArithmetic>
    float next (float gainReductionDb, float targetDb) const noexcept
    {
        const auto attacked = onePoleStep<Arithmetic> (gainReductionDb, targetDb, attackCoeff);
        const auto released = onePoleStep<Arithmetic> (gainReductionDb, targetDb, releaseCoeff);
        return targetDb > gainReductionDb ? attacked : released;
    }
};

// The ballistics as a per-sample recursion step (see runTogether): follows
// targetDb[i] and writes the reduction to output[i].
template <typename Arithmetic>
struct DbBallisticsStep
{
    DbBallistics ballistics;
    float gainReductionDb = 0.0f;
    const float* targetDb = nullptr;
    float* output = nullptr;

    [[gnu::always_inline]] void operator() (int i) noexcept
    {
        gainReductionDb = ballistics.next<Arithmetic> (gainReductionDb, targetDb[i]);
        output[i] = gainReductionDb;
    }
};
} // namespace varlin
