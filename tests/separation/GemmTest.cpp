// The network's matrix-product entry point: both single-precision variants
// and the double-precision one against a naive double-precision loop, the
// refusal of bad arguments, and the choice of variant from the CPU.

#include "separation/network/gemm.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace demucscpp;

namespace demucscpp
{
    /** Names the variant in test failure messages. */
    void PrintTo (gemm_variant variant, std::ostream* out)
    {
        *out << gemm_variant_name (variant);
    }
}

namespace
{
    /** One product request; a padding adds rows to the stored matrix beyond
        those the product uses, which must be neither read nor written. */
    struct Shape
    {
        // op (A) is m x k and op (B) is k x n whichever flags are set. A flag changes just the
        // storage, so with transA the stored A has k rows and m columns.
        bool transA, transB;
        int64_t m, n, k;
        float alpha, beta;
        int64_t padA = 0, padB = 0, padC = 0;
    };

    // Goes into SCOPED_TRACE, so a failure inside a loop over the shapes names the entry it came
    // from.
    std::string describeShape (const Shape& s)
    {
        return std::string (s.transA ? "T" : "N") + (s.transB ? "T" : "N") + " m=" + std::to_string (s.m)
             + " n=" + std::to_string (s.n) + " k=" + std::to_string (s.k) + " alpha=" + std::to_string (s.alpha)
             + " beta=" + std::to_string (s.beta) + " pads=" + std::to_string (s.padA) + "/"
             + std::to_string (s.padB) + "/" + std::to_string (s.padC);
    }

    // The table holds all four transpose pairs, sizes of 0 and an alpha of 0. With k or alpha 0
    // the sum vanishes and C becomes beta * C, so the entry with k 0 and beta 0.5 has to halve C.
    // With m 0 there is no block, yet ldc is still 1, so that one row is checked as padding.
    const Shape shapes[] = {
        { false, false, 1, 1, 1, 1.0f, 0.0f },
        { false, false, 7, 5, 3, 1.0f, 0.0f },
        { true, false, 13, 11, 17, 1.0f, 0.0f },
        { false, true, 5, 9, 4, 1.0f, 0.0f },
        { true, true, 6, 3, 8, 1.0f, 0.0f },
        { false, false, 0, 4, 3, 1.0f, 0.5f },
        { false, false, 4, 0, 3, 1.0f, 0.5f },
        { false, false, 4, 3, 0, 1.0f, 0.5f },
        { true, true, 4, 3, 0, 1.0f, 0.0f },
        { false, false, 9, 7, 5, 0.0f, -2.0f },
        { true, false, 3, 5, 1000, 1.0f, 0.0f },
        { false, true, 33, 1, 1000, 1.0f, 1.0f },
        { true, true, 1, 29, 1000, -0.5f, 0.0f },
        { false, false, 17, 19, 23, 1.0f, 0.0f, 3, 5, 7 },
        { true, false, 21, 14, 9, 1.5f, 1.0f, 2, 1, 4 },
        { false, true, 11, 12, 13, -1.0f, 0.25f, 1, 6, 2 },
        { true, true, 10, 15, 31, 2.0f, -1.0f, 4, 3, 1 },
        { false, false, 97, 83, 521, 0.75f, 0.5f, 3, 2, 5 },
        { true, false, 66, 129, 300, 1.0f, 0.0f, 0, 1, 0 },
    };

    /** Uniform values in [-1, 1) from a fixed seed. */
    template <typename Scalar>
    std::vector<Scalar> randomValues (size_t count, unsigned seed)
    {
        // The values are drawn as float even when Scalar is double, so the double operands hold
        // numbers that float can represent too. A, B and C pass different seeds and so differ from
        // each other.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<Scalar> values (count);

        for (auto& v : values)
            v = (Scalar) uniform (generator);

        return values;
    }

    /** The operands of one shape, stored column-major with their paddings. */
    template <typename Scalar>
    struct Operands
    {
        // A leading dimension is the stored row count, at least 1, plus the padding. For the shape
        // TN with m 21, n 14, k 9 and pads 2/1/4, A is stored with 9 rows and 21 columns, so lda
        // is 11 and a has 231 values, while ldb is 10 and ldc is 25.
        explicit Operands (const Shape& s)
            : rowsA (s.transA ? s.k : s.m), colsA (s.transA ? s.m : s.k),
              rowsB (s.transB ? s.n : s.k), colsB (s.transB ? s.k : s.n),
              lda (std::max<int64_t> (1, rowsA) + s.padA),
              ldb (std::max<int64_t> (1, rowsB) + s.padB),
              ldc (std::max<int64_t> (1, s.m) + s.padC),
              a (randomValues<Scalar> ((size_t) (lda * colsA), 1)),
              b (randomValues<Scalar> ((size_t) (ldb * colsB), 2)),
              c (randomValues<Scalar> ((size_t) (ldc * s.n), 3))
        {
            // With beta 0 the product must not read C: NaNs there would show.
            if (s.beta == 0.0f)
                for (int64_t j = 0; j < s.n; ++j)
                    for (int64_t i = 0; i < s.m; ++i)
                        c[(size_t) (i + j * ldc)] = std::numeric_limits<Scalar>::quiet_NaN();
        }

        // Element (i, p) of op (A). Storage is column-major, so the transposed case swaps the
        // roles and reads row p of column i. Returning double makes the reference multiply and sum
        // in double even for float operands.
        double opA (const Shape& s, int64_t i, int64_t p) const
        {
            return s.transA ? a[(size_t) (p + i * lda)] : a[(size_t) (i + p * lda)];
        }

        double opB (const Shape& s, int64_t p, int64_t j) const
        {
            return s.transB ? b[(size_t) (j + p * ldb)] : b[(size_t) (p + j * ldb)];
        }

        // Members are initialised in this order, whatever the constructor's list says: the row
        // counts come before the leading dimensions that read them, and those come before the
        // vectors they size.
        int64_t rowsA, colsA, rowsB, colsB, lda, ldb, ldc;
        std::vector<Scalar> a, b, c;
    };

    /** alpha * op (A) * op (B) + beta * C by the definition, in double. */
    template <typename Scalar>
    std::vector<double> referenceProduct (const Shape& s, const Operands<Scalar>& x)
    {
        // Starting from a copy of C keeps the padding rows as they were. The old C is read from x,
        // so the reference has to be worked out before the product under test overwrites it.
        std::vector<double> y (x.c.begin(), x.c.end());

        for (int64_t j = 0; j < s.n; ++j)
            for (int64_t i = 0; i < s.m; ++i)
            {
                double sum = 0.0;

                for (int64_t p = 0; p < s.k; ++p)
                    sum += x.opA (s, i, p) * x.opB (s, p, j);

                // With beta 0 the old value is dropped, not multiplied, because 0 times the NaN
                // stored there would still be NaN.
                const auto old = s.beta == 0.0f ? 0.0 : (double) s.beta * x.c[(size_t) (i + j * x.ldc)];
                y[(size_t) (i + j * x.ldc)] = (double) s.alpha * sum + old;
            }

        return y;
    }

    /** The largest |got - want| over the m x n block of C, relative to the
        largest |want| there. */
    template <typename Scalar>
    double relativeError (const Shape& s, int64_t ldc, const std::vector<Scalar>& got, const std::vector<double>& want)
    {
        double largest = 0.0, worst = 0.0;

        for (int64_t j = 0; j < s.n; ++j)
            for (int64_t i = 0; i < s.m; ++i)
            {
                const auto index = (size_t) (i + j * ldc);
                const auto error = std::abs ((double) got[index] - want[index]);
                largest = std::max (largest, std::abs (want[index]));
                // std::max keeps its first argument when the second is NaN, so a NaN in the result
                // would vanish here. Counting it as infinity makes it fail the bound.
                worst = std::max (worst, std::isnan (error) ? std::numeric_limits<double>::infinity() : error);
            }

        // An empty block or an exact match returns 0 without dividing, which avoids 0 / 0. If the
        // reference is all zeros and the result is not, the division gives infinity and the bound
        // fails.
        return worst == 0.0 ? 0.0 : worst / largest;
    }

    /** Checks the computed C against the reference: within the bound inside
        the m x n block, bit-identical in the padding rows. */
    template <typename Scalar>
    void expectMatches (const Shape& s, const Operands<Scalar>& x, const std::vector<double>& want,
                        const std::vector<Scalar>& before, double relativeBound)
    {
        // EXPECT lets the padding check below run even when the values are off.
        EXPECT_LE (relativeError (s, x.ldc, x.c, want), relativeBound);

        // Rows m to ldc - 1 of each column lie outside the block. Comparing bytes also tells 0
        // from -0, which == would not, and ASSERT stops at the first changed element so that one
        // bad shape does not flood the log.
        for (int64_t j = 0; j < s.n; ++j)
            for (int64_t i = s.m; i < x.ldc; ++i)
                ASSERT_EQ (std::memcmp (&x.c[(size_t) (i + j * x.ldc)], &before[(size_t) (i + j * x.ldc)], sizeof (Scalar)), 0)
                    << "padding row " << i << " of column " << j << " was written";
    }

    /** Forces a variant for one test and restores the one before. */
    class ForcedVariant
    {
    public:
        explicit ForcedVariant (gemm_variant variant) { force_gemm_variant (variant); }
        ~ForcedVariant() { force_gemm_variant (previous); }

    private:
        // A default member initialiser runs before the constructor's body, so this holds the
        // variant that was active before the forcing. If the forcing throws, the object was never
        // constructed and its destructor does not run.
        const gemm_variant previous = active_gemm_variant();
    };

    /** The register states the operating system saves (XCR0): bit 1 SSE,
        bit 2 AVX. Only to be read when the CPU reports OSXSAVE. */
    unsigned enabledRegisterStates()
    {
        unsigned low, high;
        // With ECX 0 the instruction reads XCR0 into EDX:EAX. The bits of interest sit in the low
        // half, but EDX has to be listed as an output as well because it is overwritten. Without
        // OSXSAVE the instruction faults.
        asm volatile ("xgetbv" : "=a" (low), "=d" (high) : "c" (0));
        return low;
    }

    /** AVX2 and FMA as the CPU reports them, the operating system saving
        the YMM registers included. */
    bool cpuidReportsAvx2AndFma()
    {
        unsigned eax, ebx, ecx, edx;

        // __get_cpuid returns 0 when the CPU does not have the leaf, and the registers then hold
        // nothing to go by.
        if (! __get_cpuid (1, &eax, &ebx, &ecx, &edx))
            return false;

        const bool fma = (ecx & bit_FMA) != 0;
        // The short circuit keeps xgetbv from running without OSXSAVE. The mask 6 asks for bits 1
        // and 2 together: a system that saves only the SSE state gives 2 and is turned down.
        const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (enabledRegisterStates() & 6) == 6;

        // The second query overwrites ecx, so the FMA and OSXSAVE bits have to be taken out before
        // it.
        if (! __get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx))
            return false;

        return fma && osSavesYmm && (ebx & bit_AVX2) != 0;
    }

    class GemmProduct : public ::testing::TestWithParam<gemm_variant>
    {
    };
}

//==============================================================================
TEST_P (GemmProduct, MatchesTheDoublePrecisionDefinition)
{
    // The skip has to come before the forcing, which throws on a CPU that cannot run the variant.
    if (GetParam() == gemm_variant::avx2_fma && ! cpu_supports_avx2_fma())
        GTEST_SKIP() << "this CPU lacks AVX2 or FMA";

    const ForcedVariant forced (GetParam());
    // Without this check a forcing that had no effect would test the same variant twice and still
    // pass.
    ASSERT_EQ (active_gemm_variant(), GetParam());

    for (const auto& s : shapes)
    {
        SCOPED_TRACE (describeShape (s));
        Operands<float> x (s);
        const auto want = referenceProduct (s, x);
        // The product writes x.c in place, so both the reference and this copy are taken first.
        // The copy is what the padding rows are compared with.
        const auto before = x.c;

        sgemm (s.transA, s.transB, s.m, s.n, s.k, s.alpha, x.a.data(), x.lda, x.b.data(), x.ldb, s.beta,
               x.c.data(), x.ldc);

        // Single precision rounds by about 6e-8 per operation and the longest sums have 1000
        // terms, so 1e-4 leaves room for accumulated rounding while a misplaced element stands
        // out.
        expectMatches (s, x, want, before, 1e-4);
    }
}

// The names become part of the test names, where googletest wants them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (GemmVariants, GemmProduct,
                          ::testing::Values (gemm_variant::baseline, gemm_variant::avx2_fma),
                          [] (const auto& info) { return std::string (gemm_variant_name (info.param)); });

TEST (GemmDoublePrecision, MatchesTheDefinition)
{
    for (const auto& s : shapes)
    {
        SCOPED_TRACE (describeShape (s));
        Operands<double> x (s);
        const auto want = referenceProduct (s, x);
        const auto before = x.c;

        dgemm (s.transA, s.transB, s.m, s.n, s.k, s.alpha, x.a.data(), x.lda, x.b.data(), x.ldb, s.beta,
               x.c.data(), x.ldc);

        expectMatches (s, x, want, before, 1e-12);
    }
}

TEST (GemmProductThreads, ConcurrentCallersEachGetTheirOwnProduct)
{
    std::vector<std::thread> threads;
    // One slot per thread, sized before the first thread starts, so the threads write separate
    // elements without a lock and the vector never reallocates under them.
    std::vector<double> worst (6, 0.0);

    for (size_t t = 0; t < worst.size(); ++t)
        threads.emplace_back ([&worst, t]
        {
            // Each thread gets sizes of its own, so working memory shared between callers would
            // mix up their results. Threads 0 to 5 run NN, TT, NN, TN, NT and TN; thread 5 has m
            // 25, n 26 and k 75.
            const Shape s { t % 2 == 1, t % 3 == 1, 20 + (int64_t) t, 31 - (int64_t) t, 40 + 7 * (int64_t) t, 1.0f, 0.0f };
            Operands<float> x (s);
            const auto want = referenceProduct (s, x);

            for (int round = 0; round < 4; ++round)
            {
                // With beta 0 each round replaces the last result, so one reference serves all
                // four rounds. Repeating the call gives the threads more chance to overlap.
                sgemm (s.transA, s.transB, s.m, s.n, s.k, s.alpha, x.a.data(), x.lda, x.b.data(), x.ldb, 0.0f,
                       x.c.data(), x.ldc);

                worst[t] = std::max (worst[t], relativeError (s, x.ldc, x.c, want));
            }
        });

    // Joining first makes the threads' writes to worst visible to the checks below.
    for (auto& thread : threads)
        thread.join();

    for (size_t t = 0; t < worst.size(); ++t)
        EXPECT_LE (worst[t], 1e-4) << "thread " << t;
}

//==============================================================================
TEST (GemmArguments, BadSizesAreRefusedBeforeCIsWritten)
{
    struct Case
    {
        bool transA, transB;
        int64_t m, n, k, lda, ldb, ldc;
        const char* message;
    };

    // Each row breaks one rule and keeps the others, so its message is the one that must appear.
    // In the transposed rows the limit comes from the other size: with transA, m 2 and k 3, lda
    // has to be 3, although 2 would do without the flag.
    const Case cases[] = {
        { false, false, -1, 2, 2, 2, 2, 2, "sgemm: m must not be negative (got -1)" },
        { false, false, 2, -3, 2, 2, 2, 2, "sgemm: n must not be negative (got -3)" },
        { false, false, 2, 2, -1, 2, 2, 2, "sgemm: k must not be negative (got -1)" },
        { false, false, 3, 2, 2, 2, 2, 3, "sgemm: lda must be at least 3, the rows of A as stored (got 2)" },
        { true, false, 2, 2, 3, 2, 3, 2, "sgemm: lda must be at least 3, the rows of A as stored (got 2)" },
        { false, false, 2, 2, 3, 2, 2, 2, "sgemm: ldb must be at least 3, the rows of B as stored (got 2)" },
        { false, true, 2, 4, 2, 2, 3, 2, "sgemm: ldb must be at least 4, the rows of B as stored (got 3)" },
        { false, false, 3, 2, 2, 3, 2, 2, "sgemm: ldc must be at least 3, the rows of C (got 2)" },
        { false, false, 0, 2, 2, 0, 2, 1, "sgemm: lda must be at least 1 (got 0)" },
    };

    const std::vector<float> a (64, 1.0f), b (64, 1.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // With beta 0 even a mere clearing of C would turn some of the sevens into zeros, so the
        // comparison at the end shows a write that came before the refusal.
        std::vector<float> out (64, 7.0f);

        try
        {
            sgemm (c.transA, c.transB, c.m, c.n, c.k, 1.0f, a.data(), c.lda, b.data(), c.ldb, 0.0f, out.data(), c.ldc);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), c.message);
        }

        EXPECT_EQ (out, std::vector<float> (64, 7.0f));
    }
}

TEST (GemmArguments, NullMatricesAreRefusedOnlyWhenTouched)
{
    std::vector<float> a (4, 1.0f), b (4, 1.0f), c (4, 5.0f);

    EXPECT_THROW (sgemm (false, false, 2, 2, 2, 1.0f, nullptr, 2, b.data(), 2, 0.0f, c.data(), 2), std::invalid_argument);
    EXPECT_THROW (sgemm (false, false, 2, 2, 2, 1.0f, a.data(), 2, nullptr, 2, 0.0f, c.data(), 2), std::invalid_argument);
    EXPECT_THROW (sgemm (false, false, 2, 2, 2, 1.0f, a.data(), 2, b.data(), 2, 0.0f, nullptr, 2), std::invalid_argument);
    EXPECT_THROW (dgemm (false, false, 1, 1, 1, 1.0, nullptr, 1, nullptr, 1, 0.0, nullptr, 1), std::invalid_argument);
    // The refused calls passed beta 0, so scaling C before checking the pointers would have left
    // zeros here instead of fives.
    EXPECT_EQ (c, std::vector<float> (4, 5.0f));

    // Nothing to read: an empty product or alpha 0 only scales C by beta.
    EXPECT_NO_THROW (sgemm (false, false, 0, 0, 2, 1.0f, nullptr, 1, nullptr, 2, 0.0f, nullptr, 1));
    // c carries over from check to check: beta 2 turns the fives into tens, and the next call,
    // with alpha and beta 0, clears them. With k 0, B has no rows and an ldb of 1 is enough.
    EXPECT_NO_THROW (sgemm (false, false, 2, 2, 0, 1.0f, nullptr, 2, nullptr, 1, 2.0f, c.data(), 2));
    EXPECT_EQ (c, std::vector<float> (4, 10.0f));
    EXPECT_NO_THROW (sgemm (false, false, 2, 2, 2, 0.0f, nullptr, 2, nullptr, 2, 0.0f, c.data(), 2));
    EXPECT_EQ (c, std::vector<float> (4, 0.0f));
}

//==============================================================================
TEST (GemmDispatch, DefaultVariantIsTheBestTheCpuRuns)
{
    // The test's own reading of the CPU is the yardstick, so the library's detection is not
    // compared with itself.
    const auto expected = cpuidReportsAvx2AndFma() ? gemm_variant::avx2_fma : gemm_variant::baseline;
    std::cout << "gemm variant: " << gemm_variant_name (active_gemm_variant()) << std::endl;

    EXPECT_EQ (cpu_supports_avx2_fma(), cpuidReportsAvx2AndFma());
    EXPECT_STREQ (gemm_variant_name (active_gemm_variant()), gemm_variant_name (expected));

    // Set by the emulated-CPU runs, which know which variant the CPU model
    // they emulate must get.
    if (const auto* expectedName = std::getenv ("KESTROLIN_EXPECT_GEMM_VARIANT"))
    {
        EXPECT_STREQ (gemm_variant_name (active_gemm_variant()), expectedName);
    }
}

TEST (GemmDispatch, Avx2CanBeForcedOnlyWhereTheCpuRunsIt)
{
    if (cpu_supports_avx2_fma())
    {
        // The inner block ends this forcing, and so restores the earlier variant, before baseline
        // is forced below.
        const ForcedVariant forced (gemm_variant::avx2_fma);
        EXPECT_EQ (active_gemm_variant(), gemm_variant::avx2_fma);
    }
    else
    {
        // A refused forcing has to leave the active variant alone, and on such a CPU that is
        // baseline.
        EXPECT_THROW (force_gemm_variant (gemm_variant::avx2_fma), std::runtime_error);
        EXPECT_EQ (active_gemm_variant(), gemm_variant::baseline);
    }

    const ForcedVariant forced (gemm_variant::baseline);
    EXPECT_EQ (active_gemm_variant(), gemm_variant::baseline);
}
