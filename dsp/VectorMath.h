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

// True where the CPU has AVX2 and fused multiply-add: the stages then run their
// sub-blocks built for those (see PLOVERN_TARGET_AVX2_FMA).
bool hasFusedMultiplyAdd() noexcept;

// "avx512", "avx2" or "sse2": the instruction set the maths runs on.
const char* instructionSet() noexcept;
} // namespace varlin::vec
