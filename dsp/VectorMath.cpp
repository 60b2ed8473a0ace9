#include "dsp/VectorMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <limits>

// glibc's vector maths library (libmvec), called through its vector-ABI names:
// b = SSE2, d = AVX2, e = AVX-512. Within 4 ulp of the scalar functions. The
// wider ones are declared with their instruction sets, as clang requires for
// a wide vector argument.
extern "C"
{
    __m128 _ZGVbN4v_log10f (__m128);
    __m128 _ZGVbN4v_exp10f (__m128);
    __m128 _ZGVbN4v_tanhf (__m128);
    __attribute__ ((target ("avx2"))) __m256 _ZGVdN8v_log10f (__m256);
    __attribute__ ((target ("avx512f"))) __m512 _ZGVeN16v_log10f (__m512);
}

namespace varlin::vec
{
namespace
{
    using Kernel = void (*) (float*, int) noexcept;

#define PLOVERN_SSE2_KERNEL(name, function)                                   \
    void name (float* values, int numValues) noexcept                         \
    {                                                                         \
        for (int i = 0; i < numValues; i += 4)                                \
            _mm_storeu_ps (values + i, function (_mm_loadu_ps (values + i))); \
    }

#define PLOVERN_AVX2_KERNEL(name, function)                                             \
    __attribute__ ((target ("avx2"))) void name (float* values, int numValues) noexcept \
    {                                                                                   \
        for (int i = 0; i < numValues; i += 8)                                          \
            _mm256_storeu_ps (values + i, function (_mm256_loadu_ps (values + i)));     \
    }

#define PLOVERN_AVX512_KERNEL(name, function)                                              \
    __attribute__ ((target ("avx512f"))) void name (float* values, int numValues) noexcept \
    {                                                                                      \
        for (int i = 0; i < numValues; i += 16)                                            \
            _mm512_storeu_ps (values + i, function (_mm512_loadu_ps (values + i)));        \
    }

    PLOVERN_SSE2_KERNEL (log10Sse2, _ZGVbN4v_log10f)
    PLOVERN_SSE2_KERNEL (exp10Sse2, _ZGVbN4v_exp10f)
    PLOVERN_SSE2_KERNEL (tanhSse2, _ZGVbN4v_tanhf)
    PLOVERN_AVX2_KERNEL (log10Avx2, _ZGVdN8v_log10f)
    PLOVERN_AVX512_KERNEL (log10Avx512, _ZGVeN16v_log10f)

#define PLOVERN_AVX2_FMA __attribute__ ((target ("avx2,fma")))

    // 2^n for whole numbers n (as floats) from -126 to 127, built in the exponent field.
    PLOVERN_AVX2_FMA inline __m256 powerOfTwo (__m256 n) noexcept
    {
        return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23));
    }

    // libmvec's own exp10f and tanhf for AVX2 take 63 and 65 instructions per
    // 8 values; these take about 28 and 13, within 2 and 5 ulp.

    // 10^x = 2^n 2^r, n whole, |r| <= 1/2, r = x log2(10) - n taken with the
    // constant split in two so that r keeps its precision; 2^r by its series
    // to the 7th power (error below 1e-8). Clamped to 10^-37.9 ... 10^38.2,
    // where 2^n stays a normal float; NaN gives the low end.
    PLOVERN_AVX2_FMA inline __m256 exp10Avx2Fma (__m256 x) noexcept
    {
        x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-37.9f)), _mm256_set1_ps (38.2f));
        const auto n = _mm256_round_ps (_mm256_mul_ps (x, _mm256_set1_ps (3.321928094887362f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        auto r = _mm256_fmsub_ps (x, _mm256_set1_ps (3.321928024291992f), n);
        r = _mm256_fmadd_ps (x, _mm256_set1_ps (7.059536999420857e-08f), r);
        // By pairs of terms (Estrin's scheme): three steps deep instead of seven.
        const auto r2 = _mm256_mul_ps (r, r);
        const auto r4 = _mm256_mul_ps (r2, r2);
        const auto terms01 = _mm256_fmadd_ps (r, _mm256_set1_ps (6.931471805599453e-01f), _mm256_set1_ps (1.0f));
        const auto terms23 = _mm256_fmadd_ps (r, _mm256_set1_ps (5.5504108664821576e-02f), _mm256_set1_ps (2.402265069591007e-01f));
        const auto terms45 = _mm256_fmadd_ps (r, _mm256_set1_ps (1.3333558146428441e-03f), _mm256_set1_ps (9.618129107628477e-03f));
        const auto terms67 = _mm256_fmadd_ps (r, _mm256_set1_ps (1.5252733804059838e-05f), _mm256_set1_ps (1.5403530393381606e-04f));
        const auto twoToR = _mm256_fmadd_ps (r4, _mm256_fmadd_ps (r2, terms67, terms45), _mm256_fmadd_ps (r2, terms23, terms01));
        return _mm256_mul_ps (twoToR, powerOfTwo (n));
    }

    // tanh x = x P(x^2) / Q(x^2), a rational fit of degree 4 over 4 in x^2 whose
    // relative error is below 2.2e-8 on |x| <= 9.02; beyond that tanh is 1 in
    // floats, so x is clamped there (NaN gives -1). Odd by construction. The
    // numerator is x + (x s) P'(s) with one rounding, so small x keeps its
    // precision. Within 5 ulp of tanhf over all floats, in 13 instructions.
    // The coefficients come from tools/tanh_fit.py.
    PLOVERN_AVX2_FMA inline __m256 tanhAvx2Fma (__m256 x) noexcept
    {
        x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-9.02f)), _mm256_set1_ps (9.02f));
        const auto s = _mm256_mul_ps (x, x);
        auto p = _mm256_fmadd_ps (s, _mm256_set1_ps (1.34001183e-08f), _mm256_set1_ps (2.06473742e-05f));
        p = _mm256_fmadd_ps (s, p, _mm256_set1_ps (0.0034981675f));
        p = _mm256_fmadd_ps (s, p, _mm256_set1_ps (0.133832887f));
        const auto numerator = _mm256_fmadd_ps (_mm256_mul_ps (x, s), p, x);
        auto q = _mm256_fmadd_ps (s, _mm256_set1_ps (7.79676043e-07f), _mm256_set1_ps (0.000328967231f));
        q = _mm256_fmadd_ps (s, q, _mm256_set1_ps (0.0258870702f));
        q = _mm256_fmadd_ps (s, q, _mm256_set1_ps (0.467166096f));
        q = _mm256_fmadd_ps (s, q, _mm256_set1_ps (1.0f));
        return _mm256_div_ps (numerator, q);
    }

    // The largest of eight lanes that hold no NaN and no negative zero (the
    // callers' maxima start from +0): in three steps instead of eight, and
    // exact in any order for such values.
    PLOVERN_AVX2_FMA inline float largestLane (__m256 lanes) noexcept
    {
        auto m = _mm_max_ps (_mm256_castps256_ps128 (lanes), _mm256_extractf128_ps (lanes, 1));
        m = _mm_max_ps (m, _mm_movehl_ps (m, m));
        m = _mm_max_ss (m, _mm_shuffle_ps (m, m, 1));
        return _mm_cvtss_f32 (m);
    }

#define PLOVERN_AVX2_FMA_KERNEL(name, function)                                     \
    PLOVERN_AVX2_FMA void name (float* values, int numValues) noexcept              \
    {                                                                               \
        for (int i = 0; i < numValues; i += 8)                                      \
            _mm256_storeu_ps (values + i, function (_mm256_loadu_ps (values + i))); \
    }

    PLOVERN_AVX2_FMA_KERNEL (exp10Avx2, exp10Avx2Fma)

    PLOVERN_AVX2_FMA void scaledExp10Avx2 (float* values, int numValues, float scale) noexcept
    {
        const auto factor = _mm256_set1_ps (scale);

        for (int i = 0; i < numValues; i += 8)
            _mm256_storeu_ps (values + i, exp10Avx2Fma (_mm256_mul_ps (_mm256_loadu_ps (values + i), factor)));
    }
    PLOVERN_AVX2_FMA_KERNEL (tanhAvx2, tanhAvx2Fma)

    using ShapedKernel = void (*) (const float*, const float*, float*, int, const TanhShape&) noexcept;

    // The shape's four values in every lane, taken once per call (the output
    // might be where the shape is, as far as the compiler knows, so it would
    // load them again for each vector).
    struct TanhShapeLanes
    {
        PLOVERN_AVX2_FMA explicit TanhShapeLanes (const TanhShape& shape) noexcept
            : bias (_mm256_set1_ps (shape.bias)), drive (_mm256_set1_ps (shape.drive)), offset (_mm256_set1_ps (shape.offset)), inverseSlope (_mm256_set1_ps (shape.inverseSlope))
        {
        }

        __m256 bias, drive, offset, inverseSlope;
    };

    PLOVERN_AVX2_FMA inline __m256 shapedTanhAvx2Fma (__m256 x, __m256 gain, const TanhShapeLanes& shape) noexcept
    {
        const auto argument = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (x, gain), shape.bias), shape.drive);
        return _mm256_mul_ps (_mm256_sub_ps (tanhAvx2Fma (argument), shape.offset), shape.inverseSlope);
    }

    PLOVERN_AVX2_FMA void shapedTanhAvx2 (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept
    {
        const TanhShapeLanes lanesOfShape (shape);
        auto i = 0;

        for (; i + 8 <= numValues; i += 8)
            _mm256_storeu_ps (output + i, shapedTanhAvx2Fma (_mm256_loadu_ps (input + i), _mm256_loadu_ps (gain + i), lanesOfShape));

        if (i < numValues)
        {
            // The last few values through masked loads and stores: lanes past the end read as zero and are not written.
            const auto lanes = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (numValues - i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
            const auto tail = shapedTanhAvx2Fma (_mm256_maskload_ps (input + i, lanes), _mm256_maskload_ps (gain + i, lanes), lanesOfShape);
            _mm256_maskstore_ps (output + i, lanes, tail);
        }
    }

    PLOVERN_AVX2_FMA void shapedTanhScaledAvx2 (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape, float scale, const float* subtract) noexcept
    {
        const TanhShapeLanes lanesOfShape (shape);
        // (tanh - offset) inverseSlope scale - subtract as one multiply-add.
        const auto factor = _mm256_set1_ps (shape.inverseSlope * scale);
        const auto offset = _mm256_set1_ps (shape.offset * shape.inverseSlope * scale);
        const auto finish = [&] (__m256 x, __m256 g, __m256 less) PLOVERN_AVX2_FMA
        {
            const auto argument = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (x, g), lanesOfShape.bias), lanesOfShape.drive);
            return _mm256_fmsub_ps (tanhAvx2Fma (argument), factor, _mm256_add_ps (offset, less));
        };
        auto i = 0;

        for (; i + 8 <= numValues; i += 8)
            _mm256_storeu_ps (output + i, finish (_mm256_loadu_ps (input + i), _mm256_loadu_ps (gain + i), _mm256_loadu_ps (subtract + i)));

        if (i < numValues)
        {
            const auto lanes = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (numValues - i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
            const auto tail = finish (_mm256_maskload_ps (input + i, lanes), _mm256_maskload_ps (gain + i, lanes), _mm256_maskload_ps (subtract + i, lanes));
            _mm256_maskstore_ps (output + i, lanes, tail);
        }
    }

    // The baseline: the same steps as separate passes over a padded scratch block.
    void shapedTanhSse2 (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept
    {
        constexpr int chunk = 64;
        alignas (16) float scratch[chunk];

        for (int start = 0; start < numValues; start += chunk)
        {
            const auto length = std::min (chunk, numValues - start);
            const auto padded = (length + 3) / 4 * 4;

            for (int i = 0; i < length; ++i)
                scratch[i] = (input[start + i] * gain[start + i] + shape.bias) * shape.drive;

            for (int i = length; i < padded; ++i)
                scratch[i] = 0.0f;

            tanhSse2 (scratch, padded);

            for (int i = 0; i < length; ++i)
                output[start + i] = (scratch[i] - shape.offset) * shape.inverseSlope;
        }
    }

    using SquaresKernel = void (*) (const float*, int, double*) noexcept;
    using PeakKernel = float (*) (const float*, int) noexcept;

    // A float's square is exact in double, so the fused and the plain
    // multiply-add give the same sums.
    void addSquaresPlain (const float* values, int numValues, double* partials) noexcept
    {
        auto i = 0;

        for (; i + 8 <= numValues; i += 8)
            for (int lane = 0; lane < 8; ++lane)
                partials[lane] += (double) values[i + lane] * (double) values[i + lane];

        for (; i < numValues; ++i)
            partials[0] += (double) values[i] * (double) values[i];
    }

    float peakMagnitudePlain (const float* values, int numValues) noexcept
    {
        auto peak = 0.0f;
        auto sawNaN = false;

        for (int i = 0; i < numValues; ++i)
        {
            peak = std::max (peak, std::abs (values[i]));
            sawNaN = sawNaN || std::isnan (values[i]);
        }

        return sawNaN ? std::numeric_limits<float>::quiet_NaN() : peak;
    }

    using CopyMeasuringKernel = float (*) (const float* const*, float* const*, int, int, double*) noexcept;
    using MeasureKernel = float (*) (const float* const*, int, int, double*) noexcept;

    // The larger of two peaks, NaN if either is.
    float largerPeakOrNaN (float peak, float channelPeak) noexcept
    {
        return std::isnan (peak) || std::isnan (channelPeak) ? std::numeric_limits<float>::quiet_NaN() : std::max (peak, channelPeak);
    }

    float copyMeasuringPlain (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept
    {
        auto peak = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = sources[channel];
            std::copy (source, source + numValues, destinations[channel]);
            addSquaresPlain (source, numValues, partials);
            peak = largerPeakOrNaN (peak, peakMagnitudePlain (source, numValues));
        }

        return peak;
    }

    float measurePlain (const float* const* channels, int numChannels, int numValues, double* partials) noexcept
    {
        auto peak = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            addSquaresPlain (channels[channel], numValues, partials);
            peak = largerPeakOrNaN (peak, peakMagnitudePlain (channels[channel], numValues));
        }

        return peak;
    }

    // What a measuring pass carries from vector to vector.
    struct MeasuringSums
    {
        __m256 peaks, nanLanes;
        __m256d low, high;
    };

    PLOVERN_AVX2_FMA inline MeasuringSums startSums() noexcept
    {
        return { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_pd(), _mm256_setzero_pd() };
    }

    // One vector of a measuring pass (see below).
    template <bool copying, bool squaring, bool peaking>
    PLOVERN_AVX2_FMA inline void measuringStep (const float* source, float* destination, int i, MeasuringSums& sums) noexcept
    {
        const auto x = _mm256_loadu_ps (source + i);

        if constexpr (copying)
            _mm256_storeu_ps (destination + i, x);

        if constexpr (peaking)
        {
            const auto magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
            sums.peaks = _mm256_max_ps (sums.peaks, _mm256_and_ps (x, magnitudeBits));
            sums.nanLanes = _mm256_or_ps (sums.nanLanes, _mm256_cmp_ps (x, x, _CMP_UNORD_Q));
        }

        if constexpr (squaring)
        {
            const auto x0 = _mm256_cvtps_pd (_mm256_castps256_ps128 (x));
            const auto x1 = _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1));
            sums.low = _mm256_fmadd_pd (x0, x0, sums.low);
            sums.high = _mm256_fmadd_pd (x1, x1, sums.high);
        }
    }

    // One read of each sample for any of: a copy, the squares added to the
    // eight partial sums, the peak magnitude. The meters' peaks and the
    // loudness sums (and the dry copy, where there is one) share it. Several
    // channels in one call take them one after the other, as that many calls
    // would, but pay the set-up and the final reductions once: a host block of
    // a few samples is mostly that.
    template <bool copying, bool squaring, bool peaking>
    PLOVERN_TARGET_AVX2_FMA float measuringPassWithTailsAvx2 (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept
    {
        auto sums = startSums();
        auto tailPeak = 0.0f;
        auto tailNaN = false;

        if constexpr (squaring)
        {
            sums.low = _mm256_loadu_pd (partials);
            sums.high = _mm256_loadu_pd (partials + 4);
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = sources[channel];
            auto* destination = copying ? destinations[channel] : nullptr;
            auto i = 0;

            for (; i + 8 <= numValues; i += 8)
            {
                measuringStep<copying, squaring, peaking> (source, destination, i, sums);
            }

            if (i == numValues)
                continue;

            // The last numValues % 8 values as the plain code takes them.
            if constexpr (copying)
                std::copy (source + i, source + numValues, destination + i);

            if constexpr (squaring)
            {
                _mm256_storeu_pd (partials, sums.low);
                _mm256_storeu_pd (partials + 4, sums.high);
                addSquaresPlain (source + i, numValues - i, partials);
                sums.low = _mm256_loadu_pd (partials);
            }

            if constexpr (peaking)
            {
                const auto peak = peakMagnitudePlain (source + i, numValues - i);
                tailNaN = tailNaN || std::isnan (peak);
                tailPeak = std::max (tailPeak, peak);
            }
        }

        if constexpr (squaring)
        {
            _mm256_storeu_pd (partials, sums.low);
            _mm256_storeu_pd (partials + 4, sums.high);
        }

        if constexpr (peaking)
        {
            // A NaN lane is answered as NaN below, so the others are all that count.
            if (tailNaN || _mm256_movemask_ps (sums.nanLanes) != 0)
                return std::numeric_limits<float>::quiet_NaN();

            return std::max (tailPeak, largestLane (sums.peaks));
        }
        else
        {
            return 0.0f;
        }
    }

    // The same where every channel is whole vectors, as at any host block
    // size that is a multiple of 8: without the tails' code, the pass saves
    // no registers and needs no stack frame, which at a few vectors a channel
    // is as much as the work. The same operations in the same order.
    template <bool copying, bool squaring, bool peaking>
    PLOVERN_AVX2_FMA inline float measuringPassAvx2 (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept
    {
        if (numValues % 8 != 0)
            return measuringPassWithTailsAvx2<copying, squaring, peaking> (sources, destinations, numChannels, numValues, partials);

        auto sums = startSums();

        if constexpr (squaring)
        {
            sums.low = _mm256_loadu_pd (partials);
            sums.high = _mm256_loadu_pd (partials + 4);
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = sources[channel];
            auto* destination = copying ? destinations[channel] : nullptr;

            for (int i = 0; i < numValues; i += 8)
            {
                measuringStep<copying, squaring, peaking> (source, destination, i, sums);
            }
        }

        if constexpr (squaring)
        {
            _mm256_storeu_pd (partials, sums.low);
            _mm256_storeu_pd (partials + 4, sums.high);
        }

        if constexpr (peaking)
        {
            if (_mm256_movemask_ps (sums.nanLanes) != 0)
                return std::numeric_limits<float>::quiet_NaN();

            // Magnitudes, so no lane is below +0 (or a negative zero).
            return largestLane (sums.peaks);
        }
        else
        {
            return 0.0f;
        }
    }

    PLOVERN_AVX2_FMA void addSquaresAvx2 (const float* values, int numValues, double* partials) noexcept
    {
        measuringPassAvx2<false, true, false> (&values, nullptr, 1, numValues, partials);
    }

    PLOVERN_AVX2_FMA float peakMagnitudeAvx2 (const float* values, int numValues) noexcept
    {
        return measuringPassAvx2<false, false, true> (&values, nullptr, 1, numValues, nullptr);
    }

    PLOVERN_AVX2_FMA float copyMeasuringAvx2 (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept
    {
        return measuringPassAvx2<true, true, true> (sources, destinations, numChannels, numValues, partials);
    }

    PLOVERN_AVX2_FMA float measureAvx2 (const float* const* channels, int numChannels, int numValues, double* partials) noexcept
    {
        return measuringPassAvx2<false, true, true> (channels, nullptr, numChannels, numValues, partials);
    }

    float largestPlain (const float* values, int numValues) noexcept
    {
        auto result = 0.0f;

        for (int i = 0; i < numValues; ++i)
            result = std::max (result, values[i]);

        return result;
    }

    PLOVERN_AVX2_FMA float largestAvx2 (const float* values, int numValues) noexcept
    {
        // maxps gives its second operand where either is NaN: a NaN value is passed over.
        auto lanes = _mm256_setzero_ps();
        auto i = 0;

        for (; i + 8 <= numValues; i += 8)
            lanes = _mm256_max_ps (_mm256_loadu_ps (values + i), lanes);

        return std::max (largestPlain (values + i, numValues - i), largestLane (lanes));
    }

    struct Kernels
    {
        Kernel log10, exp10, tanh;
        ShapedKernel shapedTanh;
        SquaresKernel addSquares;
        PeakKernel peakMagnitude;
        PeakKernel largest;
        CopyMeasuringKernel copyMeasuring;
        MeasureKernel measure;
        const char* name;
        bool fusedMultiplyAdd;
    };

    Kernels pickKernels() noexcept
    {
        __builtin_cpu_init();

        // Where the CPU has AVX2 and FMA, exp10 and tanh are our own 8-wide
        // code, on AVX-512 CPUs too (one path to test); log10 is libmvec's widest.
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            if (__builtin_cpu_supports ("avx512f"))
                return { log10Avx512, exp10Avx2, tanhAvx2, shapedTanhAvx2, addSquaresAvx2, peakMagnitudeAvx2, largestAvx2, copyMeasuringAvx2, measureAvx2, "avx2-fma+avx512", true };

            return { log10Avx2, exp10Avx2, tanhAvx2, shapedTanhAvx2, addSquaresAvx2, peakMagnitudeAvx2, largestAvx2, copyMeasuringAvx2, measureAvx2, "avx2-fma", true };
        }

        return { log10Sse2, exp10Sse2, tanhSse2, shapedTanhSse2, addSquaresPlain, peakMagnitudePlain, largestPlain, copyMeasuringPlain, measurePlain, "sse2", false };
    }

    // The kernels picked, once known. Each call reads this pointer and jumps
    // to the kernel: a host block of a few samples makes a handful of calls,
    // and a guarded static would cost each of them a check and a stack frame.
    std::atomic<const Kernels*> pickedKernels { nullptr };

    [[gnu::noinline, gnu::cold]] const Kernels& pickKernelsOnce() noexcept
    {
        static const Kernels chosen = pickKernels();
        pickedKernels.store (&chosen, std::memory_order_release);
        return chosen;
    }

    inline const Kernels& kernels() noexcept
    {
        const auto* picked = pickedKernels.load (std::memory_order_acquire);
        return __builtin_expect (picked != nullptr, 1) ? *picked : pickKernelsOnce();
    }
} // namespace

void log10 (float* values, int numValues) noexcept { kernels().log10 (values, numValues); }
void exp10 (float* values, int numValues) noexcept { kernels().exp10 (values, numValues); }
void tanh (float* values, int numValues) noexcept { kernels().tanh (values, numValues); }

void shapedTanh (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept
{
    kernels().shapedTanh (input, gain, output, numValues, shape);
}
void addSquares (const float* values, int numValues, double* partials) noexcept
{
    kernels().addSquares (values, numValues, partials);
}

float peakMagnitude (const float* values, int numValues) noexcept { return kernels().peakMagnitude (values, numValues); }

float largest (const float* values, int numValues) noexcept { return kernels().largest (values, numValues); }

float copyMeasuring (const float* source, float* destination, int numValues, double* partials) noexcept
{
    return kernels().copyMeasuring (&source, &destination, 1, numValues, partials);
}

float measure (const float* values, int numValues, double* partials) noexcept
{
    return kernels().measure (&values, 1, numValues, partials);
}

float copyMeasuring (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept
{
    return kernels().copyMeasuring (sources, destinations, numChannels, numValues, partials);
}

float measure (const float* const* channels, int numChannels, int numValues, double* partials) noexcept
{
    return kernels().measure (channels, numChannels, numValues, partials);
}

namespace avx2fma
{
    PLOVERN_AVX2_FMA_KERNEL_CALL void exp10 (float* values, int numValues) noexcept { exp10Avx2 (values, numValues); }

    PLOVERN_AVX2_FMA_KERNEL_CALL void scaledExp10 (float* values, int numValues, float scale) noexcept
    {
        scaledExp10Avx2 (values, numValues, scale);
    }

    PLOVERN_AVX2_FMA_KERNEL_CALL void shapedTanh (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept
    {
        shapedTanhAvx2 (input, gain, output, numValues, shape);
    }

    PLOVERN_AVX2_FMA_KERNEL_CALL void shapedTanhScaled (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape, float scale, const float* subtract) noexcept
    {
        shapedTanhScaledAvx2 (input, gain, output, numValues, shape, scale, subtract);
    }

    PLOVERN_AVX2_FMA_KERNEL_CALL float largest (const float* values, int numValues) noexcept { return largestAvx2 (values, numValues); }
} // namespace avx2fma

const char* instructionSet() noexcept { return kernels().name; }
bool hasFusedMultiplyAdd() noexcept { return kernels().fusedMultiplyAdd; }
} // namespace varlin::vec
