#pragma once

#include "dsp/Ballistics.h"
#include "dsp/VectorMath.h"

namespace varlin
{
// The element-wise kernels a stage's sub-block code calls, by its build: the
// baseline build goes through the dispatcher; the build for AVX2 and FMA runs
// only where the dispatcher would pick the 8-wide kernels, so it calls them
// directly (log10, which is libmvec's widest, stays dispatched).
template <typename Arithmetic>
struct StageKernels
{
    static void exp10 (float* values, int numValues) noexcept { vec::exp10 (values, numValues); }

    // 10^(values[i] scale) over a padded length.
    static void scaledExp10 (float* values, int numValues, float scale) noexcept
    {
        for (int i = 0; i < numValues; ++i)
            values[i] *= scale;

        vec::exp10 (values, numValues);
    }

    static void shapedTanh (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape) noexcept
    {
        vec::shapedTanh (input, gain, output, numValues, shape);
    }

    static float largest (const float* values, int numValues) noexcept { return vec::largest (values, numValues); }
};

template <>
struct StageKernels<FusedArithmetic>
{
    static void exp10 (float* values, int numValues) noexcept { vec::avx2fma::exp10 (values, numValues); }

    static void scaledExp10 (float* values, int numValues, float scale) noexcept { vec::avx2fma::scaledExp10 (values, numValues, scale); }

    static void shapedTanh (const float* input, const float* gain, float* output, int numValues, const vec::TanhShape& shape) noexcept
    {
        vec::avx2fma::shapedTanh (input, gain, output, numValues, shape);
    }

    static float largest (const float* values, int numValues) noexcept { return vec::avx2fma::largest (values, numValues); }
};
template <>
struct StageKernels<Oversampled<FusedArithmetic>> : StageKernels<FusedArithmetic>
{
};
} // namespace varlin
