// The normalisations and the gating of the separation network: the exact
// GELU, the unbiased variance, constant groups, the glu example and its
// refusal of odd sizes, per-position layer norms, and agreement with the
// double-precision definitions on random tensors, in each compiled form of
// the element-wise kernels.

#include "separation/network/norms.h"

#include "GemmVariants.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    // Weight 1 and bias 0 turn the affine step into the identity, leaving the bare normalisation
    // to check; a wrong size provokes the refusals.
    tensor1 filled (int64_t size, float value)
    {
        tensor1 t (size);
        t.setConstant (value);
        return t;
    }

    struct GeluCase
    {
        float x, expected;
    };

    // The expected values are x times the normal distribution function: 0.8413447 at 1, and -(1 -
    // 0.8413447) = -0.1586553 at -1. At 12 and -12 the tail is too small to show in single
    // precision.
    const GeluCase geluCases[] = {
        { 0.0f, 0.0f },
        { 1.0f, 0.8413447f },
        { -1.0f, -0.1586553f },
        { 12.0f, 12.0f },
        { -12.0f, -0.0f },
    };
}

TEST (Norms, GeluIsTheExactErrorFunctionForm)
{
    std::vector<float> values;

    for (const auto& c : geluCases)
    {
        EXPECT_NEAR (gelu (c.x), c.expected, 2e-7f) << "x = " << c.x;
        values.push_back (c.x);
    }

    // The vectorised form gives the scalar's values.
    apply_gelu (values.data(), (int64_t) values.size());

    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], geluCases[i].expected, 2e-7f) << "x = " << geluCases[i].x;

    // Large negative inputs approach 0 from below.
    EXPECT_LE (gelu (-5.0f), 0.0f);
    // The true value is about -1.4e-6. The bound above admits a result rounded to zero, and this
    // one limits how far below zero it may go.
    EXPECT_GT (gelu (-5.0f), -1e-5f);
}

TEST (Norms, VarianceDividesByCountMinusOne)
{
    // {1, 3}: mean 2, variance 2 (not 1), so the outputs are -+1 / sqrt (2 + eps).
    const auto expected = 1.0f / std::sqrt (2.0f + 1e-5f);

    // The pair lies along the channels, so group_norm has to pool them: normalising each channel
    // alone would leave groups of one value.
    tensor3 channels (1, 2, 1);
    channels.setValues ({ { { 1.0f }, { 3.0f } } });
    const auto grouped = group_norm (channels, filled (2, 1.0f), filled (2, 0.0f), 1e-5f);
    EXPECT_NEAR (grouped (0, 0, 0), -expected, 1e-6f);
    EXPECT_NEAR (grouped (0, 1, 0), expected, 1e-6f);

    // The same pair moves to the last dimension, the one layer_norm works over, so the expected
    // values carry over.
    tensor3 features (1, 1, 2);
    features.setValues ({ { { 1.0f, 3.0f } } });
    const auto layered = layer_norm (features, filled (2, 1.0f), filled (2, 0.0f), 1e-5f);
    EXPECT_NEAR (layered (0, 0, 0), -expected, 1e-6f);
    EXPECT_NEAR (layered (0, 0, 1), expected, 1e-6f);
}

// Every deviation from the mean must be exactly 0, because the divisor is only sqrt (1e-5), about
// 0.003: a rounding error in the mean would come out some 300 times larger. The weight then
// multiplies zero and only the bias remains.
TEST (Norms, ConstantGroupGivesTheBias)
{
    // Values that sum exactly in single precision, one per row; one row
    // alone takes the single-row path.
    const float rowValues[] = { 0.75f, -2.5f, 6.0f };

    for (const int64_t rows : { 1, 3 })
    {
        tensor3 x (rows, 4, 8);

        // Each row has its own constant, so statistics pooled over rows would give nonzero
        // deviations and fail the three-row case.
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t c = 0; c < 4; ++c)
                for (int64_t t = 0; t < 8; ++t)
                    x (i, c, t) = rowValues[i];

        const auto weight = randomTensor<1> ({ 4 }, 1);
        const auto bias = randomTensor<1> ({ 4 }, 2, 2.0f);
        const auto plain = group_norm (x, weight, bias, 1e-5f);
        const auto fused = group_norm_fused_gelu (x, weight, bias, 1e-5f);

        for (int64_t i = 0; i < rows; ++i)
            for (int64_t c = 0; c < 4; ++c)
                for (int64_t t = 0; t < 8; ++t)
                {
                    EXPECT_FLOAT_EQ (plain (i, c, t), bias (c)) << rows << " rows, at " << i << ", " << c << ", " << t;
                    // The vectorised erf may differ from std::erf in the last places.
                    EXPECT_NEAR (fused (i, c, t), gelu (bias (c)), 1e-6f) << rows << " rows, at " << i << ", " << c << ", " << t;
                }
    }
}

TEST (Norms, GluExample)
{
    const auto x = randomTensor<3> ({ 1, 4, 3 }, 3, 3.0f);
    const auto y = glu (x, 1);
    ASSERT_EQ (y.dimension (0), 1);
    ASSERT_EQ (y.dimension (1), 2);
    ASSERT_EQ (y.dimension (2), 3);

    // Four channels make two halves, so output channel c is input channel c gated by the logistic
    // of channel c + 2.
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t t = 0; t < 3; ++t)
            EXPECT_NEAR (y (0, c, t), x (0, c, t) / (1.0f + std::exp (-x (0, c + 2, t))), 1e-6f);
}

TEST (Norms, GluRefusesOddSizesAndTheProcessLivesOn)
{
    const auto odd = randomTensor<3> ({ 2, 7, 4 }, 4);

    // The exception is caught by hand because its text is checked too; EXPECT_THROW would check
    // the type alone.
    try
    {
        glu (odd, 1);
        FAIL() << "glu took a dimension of size 7";
    }
    catch (const network_error& e)
    {
        EXPECT_STREQ (e.what(), "Dimension size must be evenly divisible by 2");
    }

    // Dimension 3 does not exist in a rank-3 tensor and must be refused as well. The same tensor
    // still splits along dimension 0, where size 2 becomes 1.
    EXPECT_THROW (glu (odd, 3), network_error);
    EXPECT_EQ (glu (odd, 0).dimension (0), 1);
}

TEST (Norms, LayerNormNormalisesEachPositionSeparately)
{
    // Position 1 is position 0 scaled by 100 and shifted: both normalise to
    // the same values.
    tensor3 x (1, 2, 4);
    // The mean is 3.5 and the unbiased variance 21 / 3 = 7, so eps shifts the results by under one
    // part in a million. The scaled position has variance 70000, where eps matters even less, and
    // the two agree within the tolerance.
    const float base[] = { 1.0f, 2.0f, 4.0f, 7.0f };

    for (int k = 0; k < 4; ++k)
    {
        x (0, 0, k) = base[k];
        x (0, 1, k) = 100.0f * base[k] - 30.0f;
    }

    const auto y = layer_norm (x, filled (4, 1.0f), filled (4, 0.0f), 1e-5f);
    double mean = 0.0;

    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (y (0, 0, k), y (0, 1, k), 2e-5f) << "feature " << k;
        // This accumulates a sum, which is zero exactly when the mean is. Statistics shared by
        // both positions would leave position 1 well above zero.
        mean += y (0, 1, k);
    }

    EXPECT_NEAR (mean, 0.0, 1e-5);
}

TEST (Norms, AffineVectorsMustMatch)
{
    const auto x = randomTensor<3> ({ 2, 3, 4 }, 5);
    // The tensor has 3 channels and 4 features. Each wrong weight has the length of the other
    // axis, so a check against the wrong dimension would be noticed.
    EXPECT_THROW (group_norm (x, filled (4, 1.0f), filled (3, 0.0f), 1e-5f), network_error);
    EXPECT_THROW (layer_norm (x, filled (3, 1.0f), filled (4, 0.0f), 1e-5f), network_error);
}

namespace
{
    struct NormSizes
    {
        // d0 counts the rows, d1 the channels and d2 the positions, which layer_norm and its
        // affine vectors treat as features.
        Eigen::Index d0, d1, d2;
    };

    // Single rows (the time branch's path), several rows (the frequency
    // branch's), long groups and single positions.
    const NormSizes randomSizes[] = {
        { 1, 48, 40 }, { 1, 6, 1500 }, { 5, 6, 7 }, { 3, 96, 1 }, { 2, 768, 3 }, { 4, 2, 38 }, { 17, 12, 9 },
    };
}

TEST (Norms, MatchTheDefinitionsOnRandomTensors)
{
    // Each tensor takes the next seed, so no two share their noise and a failure repeats. The
    // first size uses 11 for x, 12 and 13 for the channel vectors, 14 and 15 for the feature
    // vectors.
    unsigned seed = 10;

    for (const auto& s : randomSizes)
    {
        SCOPED_TRACE (std::to_string (s.d0) + " x " + std::to_string (s.d1) + " x " + std::to_string (s.d2));
        // A common offset and spread, so the mean matters.
        tensor3 x = randomTensor<3> ({ s.d0, s.d1, s.d2 }, ++seed, 2.0f) + 1.5f;
        const auto channelWeight = randomTensor<1> ({ s.d1 }, ++seed), channelBias = randomTensor<1> ({ s.d1 }, ++seed);
        const auto featureWeight = randomTensor<1> ({ s.d2 }, ++seed), featureBias = randomTensor<1> ({ s.d2 }, ++seed);
        const auto xd = toDouble (x);

        // The error is the largest difference over the largest reference value, so outputs near
        // zero do not inflate it.
        EXPECT_LE (relativeError (group_norm (x, channelWeight, channelBias, 1e-5f),
                                  groupNormReference (xd, toDouble (channelWeight), toDouble (channelBias), 1e-5)), 1e-4);
        EXPECT_LE (relativeError (group_norm_fused_gelu (x, channelWeight, channelBias, 1e-5f),
                                  groupNormReference (xd, toDouble (channelWeight), toDouble (channelBias), 1e-5, true)), 1e-4);

        // With one feature the unbiased variance divides by 0. The 3 x 96 x 1 case therefore skips
        // layer_norm, while group_norm still has 96 values a row.
        if (s.d2 >= 2)
        {
            EXPECT_LE (relativeError (layer_norm (x, featureWeight, featureBias, 1e-5f),
                                      layerNormReference (xd, toDouble (featureWeight), toDouble (featureBias), 1e-5)), 1e-4);
        }

        for (int dim = 0; dim < 3; ++dim)
        {
            // Only even dimensions can be halved: 5 x 6 x 7 is tried along dimension 1 alone.
            if (x.dimension (dim) % 2 != 0)
                continue;

            EXPECT_LE (relativeError (glu (x, dim), gluReference (xd, dim)), 1e-4) << "dim " << dim;
        }
    }
}

namespace
{
    class NormsVectorised : public GemmVariantTest
    {
    };
}

// The element-wise kernels follow the products' instruction set; each
// compiled form must give the definitions' values, over packet-sized runs
// and their tails alike.
TEST_P (NormsVectorised, GeluAndSoftmaxMatchTheDefinitions)
{
    std::vector<float> values;

    // The 37 inputs run from -9 to 9 in steps of 0.5. Packets of 4, 8 or 16 floats all leave a
    // remainder, so the tail code runs too.
    for (int i = 0; i < 37; ++i)
        values.push_back (-9.0f + 0.5f * (float) i);

    const auto inputs = values;
    apply_gelu (values.data(), (int64_t) values.size());

    // The tolerance grows with the input, since neighbouring floats near 9 are already about 1e-6
    // apart.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], geluReference (inputs[i]), 1e-6 * (1.0 + std::abs (inputs[i]))) << "x = " << inputs[i];

    // 8 is sqrt (512 / 8), the divisor for width 512 with 8 heads. 3 has no exact reciprocal in
    // binary, so multiplying by a rounded one is exercised as well.
    for (const float divisor : { 8.0f, 3.0f })
    {
        // Columns are contiguous, with row r of column c at c * rows + r. Several columns show
        // that maximum and total start afresh for each.
        constexpr int64_t rows = 37, columns = 3;
        std::vector<float> scores ((size_t) (rows * columns));

        for (size_t i = 0; i < scores.size(); ++i)
            scores[i] = (float) std::sin (0.7 * (double) i) * 20.0f;

        const auto raw = scores;
        softmax_columns (scores.data(), rows, columns, divisor);

        for (int64_t c = 0; c < columns; ++c)
        {
            double total = 0.0, largest = -1e300;

            // The maximum must be known before the total is summed. Subtracting it keeps every
            // exponential at most 1 and the total at least 1, and the shift cancels in the
            // quotient.
            for (int64_t r = 0; r < rows; ++r)
                largest = std::max (largest, (double) raw[(size_t) (c * rows + r)] / divisor);

            for (int64_t r = 0; r < rows; ++r)
                total += std::exp ((double) raw[(size_t) (c * rows + r)] / divisor - largest);

            for (int64_t r = 0; r < rows; ++r)
            {
                const auto i = (size_t) (c * rows + r);
                EXPECT_NEAR (scores[i], std::exp ((double) raw[i] / divisor - largest) / total, 1e-6)
                    << "divisor " << divisor << ", column " << c << ", row " << r;
            }
        }
    }
}

// A TEST_P body runs only for the parameters its suite is instantiated with.
TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (NormsVectorised);

TEST (Norms, LayerNormInPlaceIsLayerNormAndRefusesWhatItRefuses)
{
    unsigned seed = 40;

    for (const auto& s : randomSizes)
    {
        if (s.d2 < 2)
            continue;

        SCOPED_TRACE (std::to_string (s.d0) + " x " + std::to_string (s.d1) + " x " + std::to_string (s.d2));
        tensor3 x = randomTensor<3> ({ s.d0, s.d1, s.d2 }, ++seed, 2.0f) + 1.5f;
        const auto weight = randomTensor<1> ({ s.d2 }, ++seed), bias = randomTensor<1> ({ s.d2 }, ++seed);
        // The expected result has to be taken first, because the in-place call overwrites x.
        const auto expected = layer_norm (x, weight, bias, 1e-5f);
        layer_norm_in_place (x, weight, bias, 1e-5f);

        ASSERT_EQ (x.dimensions(), expected.dimensions());

        // The comparison is exact, so the in-place form must round just as layer_norm does;
        // stopping at the first mismatch avoids one report per element.
        for (Eigen::Index i = 0; i < x.size(); ++i)
            ASSERT_EQ (x.data()[i], expected.data()[i]) << "element " << i;
    }

    const auto input = randomTensor<3> ({ 2, 3, 4 }, 49);
    auto x = input;
    EXPECT_THROW (layer_norm_in_place (x, filled (3, 1.0f), filled (4, 0.0f), 1e-5f), network_error);
    // A single feature leaves n - 1 = 0 for the variance, so it is refused although both affine
    // vectors match.
    auto single = randomTensor<3> ({ 1, 3, 1 }, 50);
    EXPECT_THROW (layer_norm_in_place (single, filled (1, 1.0f), filled (1, 0.0f), 1e-5f), network_error);
    // A relative error of exactly 0 means that the refused call changed no element of x: sizes
    // must be checked before anything is written.
    EXPECT_EQ (relativeError (x, toDouble (input)), 0.0);
}
