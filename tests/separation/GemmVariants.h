#pragma once

// Runs a layer test once per single-precision product variant: the fixture
// forces the variant for the test and restores the previous one after.

#include "separation/network/gemm.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex::test
{

class GemmVariantTest : public ::testing::TestWithParam<demucscpp::gemm_variant>
{
protected:
    void SetUp() override
    {
        if (GetParam() == demucscpp::gemm_variant::avx2_fma && ! demucscpp::cpu_supports_avx2_fma())
            GTEST_SKIP() << "this CPU lacks AVX2 or FMA";

        demucscpp::force_gemm_variant (GetParam());
    }

    void TearDown() override { demucscpp::force_gemm_variant (previous); }

private:
    const demucscpp::gemm_variant previous = demucscpp::active_gemm_variant();
};

inline std::string gemmVariantName (const ::testing::TestParamInfo<demucscpp::gemm_variant>& info)
{
    return demucscpp::gemm_variant_name (info.param);
}

} // namespace torvex::test

/** Instantiates a GemmVariantTest-derived suite for both variants. */
#define TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS(suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P (Variants, suite,                                                                          \
                              ::testing::Values (demucscpp::gemm_variant::baseline, demucscpp::gemm_variant::avx2_fma), \
                              torvex::test::gemmVariantName)
