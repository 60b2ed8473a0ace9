#pragma once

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

// "avx512", "avx2" or "sse2": the instruction set the maths runs on.
const char* instructionSet() noexcept;
} // namespace varlin::vec
