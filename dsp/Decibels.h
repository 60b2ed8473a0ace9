/*
 * Converts amplitude gains to and from decibels.
 */
#pragma once

#include <math.h>

namespace varlin
{
inline float decibelsToGain (float decibels) noexcept
{
    return ::exp10f (0.05f * decibels);
}

inline float gainToDecibels (float gain) noexcept
{
    // Zero gain gives minus infinity, a negative one NaN.
    return 20.0f * ::log10f (gain);
}
} // namespace varlin
