#include "dsp/VectorMath.h"

#include <immintrin.h>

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
    __attribute__ ((target ("avx2"))) __m256 _ZGVdN8v_exp10f (__m256);
    __attribute__ ((target ("avx2"))) __m256 _ZGVdN8v_tanhf (__m256);
    __attribute__ ((target ("avx512f"))) __m512 _ZGVeN16v_log10f (__m512);
    __attribute__ ((target ("avx512f"))) __m512 _ZGVeN16v_exp10f (__m512);
    __attribute__ ((target ("avx512f"))) __m512 _ZGVeN16v_tanhf (__m512);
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
    PLOVERN_AVX2_KERNEL (exp10Avx2, _ZGVdN8v_exp10f)
    PLOVERN_AVX2_KERNEL (tanhAvx2, _ZGVdN8v_tanhf)
    PLOVERN_AVX512_KERNEL (log10Avx512, _ZGVeN16v_log10f)
    PLOVERN_AVX512_KERNEL (exp10Avx512, _ZGVeN16v_exp10f)
    PLOVERN_AVX512_KERNEL (tanhAvx512, _ZGVeN16v_tanhf)

    struct Kernels
    {
        Kernel log10, exp10, tanh;
        const char* name;
        bool fusedMultiplyAdd;
    };

    Kernels pickKernels() noexcept
    {
        __builtin_cpu_init();
        const auto avx2Fma = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");

        if (__builtin_cpu_supports ("avx512f"))
            return { log10Avx512, exp10Avx512, tanhAvx512, "avx512", avx2Fma };

        if (avx2Fma)
            return { log10Avx2, exp10Avx2, tanhAvx2, "avx2", true };

        return { log10Sse2, exp10Sse2, tanhSse2, "sse2", false };
    }

    const Kernels& kernels() noexcept
    {
        static const Kernels chosen = pickKernels();
        return chosen;
    }
} // namespace

void log10 (float* values, int numValues) noexcept { kernels().log10 (values, numValues); }
void exp10 (float* values, int numValues) noexcept { kernels().exp10 (values, numValues); }
void tanh (float* values, int numValues) noexcept { kernels().tanh (values, numValues); }
const char* instructionSet() noexcept { return kernels().name; }
bool hasFusedMultiplyAdd() noexcept { return kernels().fusedMultiplyAdd; }
} // namespace varlin::vec
