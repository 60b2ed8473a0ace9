#pragma once

// A function built for AVX2 and FMA besides the baseline build; it may only
// run where hasFusedMultiplyAdd() says so. Code it inlines is built the same way.
#define PLOVERN_TARGET_AVX2_FMA [[gnu::target ("avx2,fma"), gnu::noinline]]
#define PLOVERN_ALWAYS_INLINE [[gnu::always_inline]]

namespace varlin::vec
{
// Element-wise maths over arrays, run on the widest vector unit the CPU has
// (chosen once at start-up). Every element gets the same function whatever its
// position, so results never depend on how a signal is split into blocks.
// Lengths must be a multiple of `padding`; callers pad with harmless values.
inline constexpr int padding = 16;

constexpr int paddedLength (int numValues) noexcept
{
    return (numValues + padding - 1) / padding * padding;
}

void log10 (float* values, int numValues) noexcept;
void exp10 (float* values, int numValues) noexcept;
void tanh (float* values, int numValues) noexcept;

// output[i] = (tanh ((input[i] gain[i] + bias) drive) - offset) inverseSlope,
// in one pass, with the same tanh as tanh() above and each step rounded as if
// written out in that order. Any length: reads and writes no element past
// numValues. `output` may be `input`.
struct TanhShape
{
    float bias, drive, offset, inverseSlope;
};

void shapedTanh (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept;

// Adds the squares of `values` in double precision to eight partial sums:
// value i to partials[i % 8] (the last numValues % 8 values to partials[0]),
// so a caller sums any number of channels in a fixed order.
void addSquares (const float* values, int numValues, double* partials) noexcept;

// The largest of `values`, at least 0; NaN values are passed over.
float largest (const float* values, int numValues) noexcept;

// The largest magnitude among `values` (0 for none); NaN if any value is NaN.
float peakMagnitude (const float* values, int numValues) noexcept;

// Copies `source` to `destination` (which must not overlap it), adds the
// squares as addSquares() does and returns the peak as peakMagnitude() does,
// in one pass: the same sums and peak as the three steps one after the other.
float copyMeasuring (const float* source, float* destination, int numValues, double* partials) noexcept;

// The same without the copy: adds the squares and returns the peak.
float measure (const float* values, int numValues, double* partials) noexcept;

// The two above over `numChannels` channels of `numValues` each, in one call:
// the same partial sums as one call per channel in order, and the largest of
// their peaks (NaN if any value is NaN).
float copyMeasuring (const float* const* sources, float* const* destinations, int numChannels, int numValues, double* partials) noexcept;
float measure (const float* const* channels, int numChannels, int numValues, double* partials) noexcept;

// True where the CPU has AVX2 and fused multiply-add: the stages then run their
// sub-blocks built for those (see PLOVERN_TARGET_AVX2_FMA).
bool hasFusedMultiplyAdd() noexcept;

// The 8-wide kernels that the functions above pick wherever
// hasFusedMultiplyAdd() is true (with or without AVX-512), to be called
// directly, without the dispatch, from code that runs only there: the stages'
// sub-blocks for AVX2 and FMA, where a host block of a few samples makes a
// dozen such calls. The same code, so the same results.
namespace avx2fma
{
#define PLOVERN_AVX2_FMA_KERNEL_CALL [[gnu::target ("avx2,fma")]]
    PLOVERN_AVX2_FMA_KERNEL_CALL void exp10 (float* values, int numValues) noexcept;
    // 10^(values[i] scale): the product rounded as written, then exp10 above,
    // in one pass instead of a scaling loop and then exp10.
    PLOVERN_AVX2_FMA_KERNEL_CALL void scaledExp10 (float* values, int numValues, float scale) noexcept;
    PLOVERN_AVX2_FMA_KERNEL_CALL void shapedTanh (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape) noexcept;
    // output[i] = scale shape (input[i] gain[i]) - subtract[i], in one pass: a
    // stage's oversampled saturation with its output gain, less what its DC
    // blocker removes.
    PLOVERN_AVX2_FMA_KERNEL_CALL void shapedTanhScaled (const float* input, const float* gain, float* output, int numValues, const TanhShape& shape, float scale, const float* subtract) noexcept;
    PLOVERN_AVX2_FMA_KERNEL_CALL float largest (const float* values, int numValues) noexcept;
} // namespace avx2fma

// "avx2-fma+avx512", "avx2-fma" or "sse2": the instruction sets the maths runs on.
const char* instructionSet() noexcept;
} // namespace varlin::vec
