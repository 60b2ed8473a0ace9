#pragma once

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

    void gainReductionDb (const float* overDb, float* gainReduction, int numValues) const noexcept
    {
        const auto self = *this;

        for (int i = 0; i < numValues; ++i)
            gainReduction[i] = self.gainReductionDb (overDb[i]);
    }
};
} // namespace varlin
