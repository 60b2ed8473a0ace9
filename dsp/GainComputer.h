#pragma once

#include <algorithm>
#include <cmath>

namespace varlin
{
// Soft-knee gain computer: positive dB of reduction for a level `overDb` above
// the threshold. Below the knee nothing, above it the ratio's slope, and across
// the knee a quadratic joining the two. All three are computed and one is
// selected, so that a loop over a block of levels runs as vector code.
struct SoftKnee
{
    float ratio = 4.0f;
    float kneeDb = 4.0f;

    float gainReductionDb (float overDb) const noexcept
    {
        const auto slope = 1.0f - 1.0f / ratio;
        const auto intoKnee = overDb + kneeDb / 2.0f;
        const auto curved = slope * (intoKnee * intoKnee) / (2.0f * kneeDb);
        const auto straight = slope * overDb;
        const auto belowKnee = 2.0f * overDb < -kneeDb;
        const auto inKnee = kneeDb > 0.0f && 2.0f * std::abs (overDb) <= kneeDb;
        return belowKnee ? 0.0f : (inKnee ? curved : straight);
    }

    // The same curve in place over a block of levels, written without a choice
    // so that it vectorises: with the level clamped into the knee, the quadratic
    // is 0 below the knee and slope * knee / 2 above it, and the straight part
    // adds slope * (the level beyond the knee's top), never less than 0.
    void gainReductionDbInPlace (float* values, int numValues) const noexcept
    {
        const auto slope = 1.0f - 1.0f / ratio;
        const auto halfKneeDb = kneeDb / 2.0f;

        if (! (kneeDb > 0.0f))
        {
            for (int i = 0; i < numValues; ++i)
                values[i] = std::max (slope * values[i], 0.0f);

            return;
        }

        const auto inverseKneeWidth = 1.0f / (2.0f * kneeDb);

        // One product plus one sum inside the bracket, so that a build with fused
        // multiply-add contracts it the same way in every copy of the loop.
        for (int i = 0; i < numValues; ++i)
        {
            const auto over = values[i];
            const auto inKnee = std::min (std::max (over, -halfKneeDb), halfKneeDb);
            const auto intoKnee = inKnee + halfKneeDb;
            const auto squared = intoKnee * intoKnee;
            values[i] = slope * (squared * inverseKneeWidth + std::max (over - inKnee, 0.0f));
        }
    }
};
} // namespace varlin
