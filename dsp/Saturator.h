#pragma once

#include "dsp/StageKernels.h"

namespace varlin
{
// Biased tanh saturation: y = (tanh ((x + bias) drive) - tanh (bias drive)) / slope,
// with the slope at zero normalised to one. The bias makes the curve
// asymmetric (even harmonics); subtracting the curve's own value at zero keeps
// silence silent, so the offset is computed with the very same vector tanh.
class BiasedTanh
{
public:
    void setShape (float newBias, float newDrive) noexcept
    {
        if (newBias == bias && newDrive == drive)
            return;

        bias = newBias;
        drive = newDrive;

        float atZero[vec::padding] {};

        for (auto& value : atZero)
            value = (0.0f + bias) * drive;

        vec::tanh (atZero, vec::padding);
        offset = atZero[0];
        inverseSlope = 1.0f / ((1.0f - offset * offset) * drive);
    }

    // output = shape (input gain), any length, in one pass, with the kernels
    // of the stage build given (see StageKernels).
    template <typename Arithmetic = PlainArithmetic>
    void process (const float* input, const float* gain, float* output, int numValues) const noexcept
    {
        StageKernels<Arithmetic>::shapedTanh (input, gain, output, numValues, { bias, drive, offset, inverseSlope });
    }

    vec::TanhShape shape() const noexcept { return { bias, drive, offset, inverseSlope }; }

private:
    float bias = -1.0f;
    float drive = -1.0f;
    float offset = 0.0f;
    float inverseSlope = 1.0f;
};
} // namespace varlin
