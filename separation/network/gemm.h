#pragma once

#include <cstdint>

/** The one matrix-product entry point of the stem-separation network.

    Every dense product of the network's layers goes through sgemm(), which
    picks at first use the fastest variant the CPU runs: Eigen's blocked
    product compiled for baseline x86-64, or the same product compiled with
    AVX2 and FMA. The choice is made once and is shared by every thread; the
    functions may be called concurrently from any number of threads (the
    separation's chunk threads do), and none of them starts threads itself.

    Matrices are column-major, addressed by a pointer and a leading dimension
    (the distance between the starts of two columns), as in BLAS:

        C = alpha * op (A) * op (B) + beta * C

    with op (A) of m x k, op (B) of k x n and C of m x n; op (X) is X, or X
    transposed when the matching trans flag is set (then X is stored k x m,
    or n x k for B). C must not overlap A or B. With beta 0, C is only
    written, so it may be uninitialised; with k 0 or alpha 0, A and B are not
    read. Bad sizes throw std::invalid_argument and leave C untouched.
*/
namespace demucscpp
{

/** The compiled forms of the single-precision product. */
enum class gemm_variant
{
    baseline,
    avx2_fma
};

/** Single-precision C = alpha * op (A) * op (B) + beta * C through the
    active variant. Throws std::invalid_argument when a size is negative, a
    leading dimension is smaller than its matrix's rows, or a pointer to a
    matrix that is read or written is null. */
void sgemm (bool trans_a, bool trans_b, int64_t m, int64_t n, int64_t k,
            float alpha, const float* a, int64_t lda, const float* b, int64_t ldb,
            float beta, float* c, int64_t ldc);

/** What sgemm() did on the calling thread while enabled: benchmarks read it
    to tell the product's share of a layer's time from the rest. */
struct gemm_counters
{
    bool enabled = false;
    double flops = 0.0;
    double seconds = 0.0;
    int64_t calls = 0;
};

/** The calling thread's counters (each thread has its own). */
gemm_counters& thread_gemm_counters();

/** The same product in double precision, compiled for baseline x86-64: the
    reference the single-precision layers are checked against. */
void dgemm (bool trans_a, bool trans_b, int64_t m, int64_t n, int64_t k,
            double alpha, const double* a, int64_t lda, const double* b, int64_t ldb,
            double beta, double* c, int64_t ldc);

/** True when this CPU runs AVX2 and FMA instructions. */
bool cpu_supports_avx2_fma();

/** The variant sgemm() uses: the CPU's best unless a test forced another. */
gemm_variant active_gemm_variant();

/** Test hook: makes sgemm() use the given variant in every thread. Throws
    std::runtime_error for avx2_fma on a CPU without AVX2 and FMA. */
void force_gemm_variant (gemm_variant variant);

/** Test hook: while enabled, sgemm() on the calling thread converts its
    operands to double, multiplies them in double precision (with the
    variant it would use itself) and rounds C back to float, so that a whole network pass can be checked against the same
    pass with every product in double precision. Off by default. */
void route_sgemm_through_dgemm (bool enabled);

/** "baseline" or "avx2_fma". */
const char* gemm_variant_name (gemm_variant variant);

} // namespace demucscpp
