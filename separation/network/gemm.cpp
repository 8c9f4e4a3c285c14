/*
 * Validates matrix-product requests and sends them to one of the compiled Eigen kernels. sgemm
 * packs its arguments into an operands struct, lets check refuse or skip the request, then picks a
 * kernel from two switches: a per-thread flag that detours through double precision, and an atomic
 * variant shared by all threads. dgemm uses the same checks but goes straight to the baseline
 * kernel. The checks come before any write because the kernels rely on valid sizes and pointers.
 */
#include "separation/network/gemm.h"

#include <chrono>

#include "separation/network/gemm_kernels.h"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace demucscpp
{

namespace
{

gemm_variant best_variant()
{
    return cpu_supports_avx2_fma() ? gemm_variant::avx2_fma : gemm_variant::baseline;
}

/** The variant every caller uses, chosen from the CPU at first use; a
    function-local static so that concurrent first callers agree. */
std::atomic<gemm_variant>& active_slot()
{
    // Initialised from the CPU on the first call, even when that call comes from
    // force_gemm_variant, whose store then replaces the detected value.
    static std::atomic<gemm_variant> slot { best_variant() };
    return slot;
}

[[noreturn]] void refuse (const char* routine, const std::string& problem)
{
    throw std::invalid_argument (std::string (routine) + ": " + problem);
}

void check_size (const char* routine, const char* name, int64_t value)
{
    if (value < 0)
        refuse (routine, std::string (name) + " must not be negative (got " + std::to_string (value) + ")");
}

void check_leading_dimension (const char* routine, const char* name, int64_t value, int64_t rows, const char* matrix)
{
    if (value >= std::max<int64_t> (1, rows))
        return;

    // With 0 or 1 rows the bound is a plain 1, so value 0 for an empty matrix reads "must be at
    // least 1 (got 0)".
    const auto bound = rows > 1 ? std::to_string (rows) + ", the rows of " + matrix : std::string ("1");
    refuse (routine, std::string (name) + " must be at least " + bound + " (got " + std::to_string (value) + ")");
}

void check_pointer (const char* routine, const void* pointer, const char* matrix)
{
    if (pointer == nullptr)
        refuse (routine, std::string ("null pointer for ") + matrix);
}

/** Refuses what BLAS would refuse, plus null matrices that would be touched,
    before anything is written. Returns false when there is nothing to do. */
template <typename Scalar>
bool check (const char* routine, const gemm_kernels::operands<Scalar>& p)
{
    check_size (routine, "m", p.m);
    check_size (routine, "n", p.n);
    check_size (routine, "k", p.k);
    // The stored row count decides, so a transposed A is measured by k: with m 4 and k 6, lda must
    // be at least 6 with trans_a and 4 without.
    check_leading_dimension (routine, "lda", p.lda, p.trans_a ? p.k : p.m, "A as stored");
    check_leading_dimension (routine, "ldb", p.ldb, p.trans_b ? p.n : p.k, "B as stored");
    check_leading_dimension (routine, "ldc", p.ldc, p.m, "C");

    // An empty C ends the call before the null checks, so null pointers pass here. k 0 must not
    // end it, because C still has to be scaled by beta.
    if (p.m == 0 || p.n == 0)
        return false;

    check_pointer (routine, p.c, "C");

    if (p.k > 0 && p.alpha != Scalar (0))
    {
        check_pointer (routine, p.a, "A");
        check_pointer (routine, p.b, "B");
    }

    return true;
}

thread_local bool through_double = false;

/** op (X) stored rows x cols at leading dimension ld, as a packed double
    matrix. */
Eigen::MatrixXd widened (const float* x, int64_t rows, int64_t cols, int64_t ld)
{
    if (x == nullptr || rows == 0 || cols == 0)
        return Eigen::MatrixXd (rows, cols);

    return Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> (x, rows, cols, Eigen::OuterStride<> (ld))
        .cast<double>();
}

void sgemm_in_double (const gemm_kernels::operands<float>& p)
{
    // Same condition as in check: when it is false, a and b may be null and are not widened.
    const bool reads = p.k > 0 && p.alpha != 0.0f;
    const int64_t a_rows = p.trans_a ? p.k : p.m, a_cols = p.trans_a ? p.m : p.k;
    const int64_t b_rows = p.trans_b ? p.n : p.k, b_cols = p.trans_b ? p.k : p.n;
    const Eigen::MatrixXd a = reads ? widened (p.a, a_rows, a_cols, p.lda) : Eigen::MatrixXd();
    const Eigen::MatrixXd b = reads ? widened (p.b, b_rows, b_cols, p.ldb) : Eigen::MatrixXd();
    Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>> c (p.c, p.m, p.n, Eigen::OuterStride<> (p.ldc));
    // With beta 0 the old C may be uninitialised, so the double copy starts from zeros instead of
    // reading it.
    Eigen::MatrixXd cd = p.beta != 0.0f ? Eigen::MatrixXd (c.cast<double>()) : Eigen::MatrixXd::Zero (p.m, p.n);

    // The widened copies are packed, so each leading dimension is the row count. With k 0 that
    // count can be 0, which check would refuse, hence the floor of 1.
    const gemm_kernels::operands<double> wide { p.trans_a, p.trans_b, p.m, p.n, p.k, p.alpha,
                                                reads ? a.data() : nullptr, std::max<int64_t> (1, a_rows),
                                                reads ? b.data() : nullptr, std::max<int64_t> (1, b_rows),
                                                p.beta, cd.data(), p.m };

    // A whole pass goes through here: on the vector unit sgemm() would
    // use, it takes about half the time the baseline product does.
    if (check ("dgemm", wide))
    {
        if (active_gemm_variant() == gemm_variant::avx2_fma)
            gemm_kernels::dgemm_avx2_fma (wide);
        else
            gemm_kernels::dgemm_baseline (wide);
    }

    // Writes m rows in each of the n columns; when ldc exceeds m, the gap between columns keeps
    // its contents.
    c = cd.cast<float>();
}

} // namespace

void route_sgemm_through_dgemm (bool enabled)
{
    through_double = enabled;
}

void sgemm (bool trans_a, bool trans_b, int64_t m, int64_t n, int64_t k,
            float alpha, const float* a, int64_t lda, const float* b, int64_t ldb,
            float beta, float* c, int64_t ldc)
{
    const gemm_kernels::operands<float> p { trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc };

    if (! check ("sgemm", p))
        return;

    auto& counters = thread_gemm_counters();
    const auto started = counters.enabled ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();

    if (through_double)
        sgemm_in_double (p);
    else if (active_gemm_variant() == gemm_variant::avx2_fma)
        gemm_kernels::sgemm_avx2_fma (p);
    else
        gemm_kernels::sgemm_baseline (p);

    if (counters.enabled)
    {
        // Counts a multiplication and an addition per inner step: m 48, n 100, k 32 add 307200.
        // Empty requests have returned earlier and are not counted; on the detour through double,
        // the seconds include the conversions.
        counters.flops += 2.0 * (double) m * (double) n * (double) k;
        counters.seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        ++counters.calls;
    }
}

gemm_counters& thread_gemm_counters()
{
    thread_local gemm_counters counters;
    return counters;
}

void dgemm (bool trans_a, bool trans_b, int64_t m, int64_t n, int64_t k,
            double alpha, const double* a, int64_t lda, const double* b, int64_t ldb,
            double beta, double* c, int64_t ldc)
{
    const gemm_kernels::operands<double> p { trans_a, trans_b, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc };

    if (check ("dgemm", p))
        gemm_kernels::dgemm_baseline (p);
}

bool cpu_supports_avx2_fma()
{
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

gemm_variant active_gemm_variant()
{
    // Relaxed order is enough because the slot's value stands alone: no other data is published
    // through it.
    return active_slot().load (std::memory_order_relaxed);
}

void force_gemm_variant (gemm_variant variant)
{
    // Refuses before the store, so a failed call leaves the variant in use unchanged.
    if (variant == gemm_variant::avx2_fma && ! cpu_supports_avx2_fma())
        throw std::runtime_error ("cannot use the avx2_fma product: this CPU lacks AVX2 or FMA");

    active_slot().store (variant, std::memory_order_relaxed);
}

const char* gemm_variant_name (gemm_variant variant)
{
    switch (variant)
    {
        case gemm_variant::baseline: return "baseline";
        case gemm_variant::avx2_fma: return "avx2_fma";
    }

    return "unknown";
}

} // namespace demucscpp
