// The residual DConv branch against its double-precision definition under
// both product variants: every branch, side and slot at the real channel
// counts, crops, tiles of widened positions, widened values far from zero,
// the identity at scale 0, independent rows, the dilated squeeze's edge taps
// and the refusals.

#include "separation/network/dconv.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"

#include "GemmVariants.h"
#include "RandomModel.h"
#include "Reference.h"

#include <gtest/gtest.h>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    class Dconv : public GemmVariantTest
    {
    protected:
        demucs_model* const model = &sharedRandomModel();
    };

    int64_t channelsOf (int slot) { return int64_t { 48 } << slot; }

    struct DconvCase
    {
        int branch, side, slot;
        Eigen::Index rows, length, crop;
    };

    // Both families of both branches in every slot; single positions, the
    // dilated taps' edges meeting in the middle (lengths 2 to 5), and crops
    // of L - 1.
    const DconvCase cases[] = {
        { 0, 0, 0, 3, 7, 7 },   { 0, 1, 0, 2, 5, 4 },  { 1, 0, 0, 1, 40, 40 }, { 1, 1, 0, 1, 9, 8 },
        { 0, 0, 1, 5, 4, 4 },   { 0, 1, 1, 1, 1, 1 },  { 1, 0, 1, 1, 21, 20 }, { 1, 1, 1, 1, 3, 3 },
        { 0, 0, 2, 2, 6, 5 },   { 0, 1, 2, 4, 3, 3 },  { 1, 0, 2, 1, 2, 2 },   { 1, 1, 2, 1, 13, 13 },
        { 0, 0, 3, 1, 5, 5 },   { 0, 1, 3, 2, 8, 7 },  { 1, 0, 3, 1, 11, 10 }, { 1, 1, 3, 1, 4, 4 },
    };

    std::string describeDconv (const DconvCase& c)
    {
        return "branch " + std::to_string (c.branch) + " side " + std::to_string (c.side) + " slot " + std::to_string (c.slot)
             + " rows " + std::to_string (c.rows) + " L " + std::to_string (c.length) + " crop " + std::to_string (c.crop);
    }

    /** y - the first positions of x: the branch's own output. */
    template <typename Tensor, typename Input>
    Tensor branchOutput (const Tensor& y, const Input& x)
    {
        const std::array<Eigen::Index, 3> offsets { 0, 0, 0 };
        Tensor kept = x.slice (offsets, y.dimensions()).template cast<typename Tensor::Scalar>();
        return y - kept;
    }

    /** Forces the width of apply_dconv's tiles for one scope. */
    struct ForcedTile
    {
        explicit ForcedTile (int64_t positions) { force_dconv_tile_positions (positions); }
        ~ForcedTile() { force_dconv_tile_positions (0); }
    };

    /** x after apply_dconv, with the case's seeded input. */
    tensor3 dconvOutput (const demucs_model& model, const DconvCase& c, const tensor3& input)
    {
        auto x = input;
        apply_dconv (model, x, c.branch, c.side, c.slot, c.crop);
        return x;
    }
}

TEST_P (Dconv, MatchesTheDefinition)
{
    unsigned seed = 100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describeDconv (c));
        const auto input = randomTensor<3> ({ c.rows, channelsOf (c.slot), c.length }, ++seed);
        auto x = input;
        apply_dconv (*model, x, c.branch, c.side, c.slot, c.crop);

        const auto reference = dconvReference (*model, toDouble (input), c.branch, c.side, c.slot, c.crop);
        EXPECT_LE (relativeError (x, reference), 1e-4);
        // The residual dominates the sum; the branch alone must agree too.
        EXPECT_LE (relativeError (branchOutput (x, input), branchOutput (reference, toDouble (input))), 1e-3);
    }
}

TEST_P (Dconv, TilesOfAnyWidthGiveTheDefinitionAndTheWholeTensorsResult)
{
    // The default tile holds every position of these inputs; forced widths
    // put boundaries inside both passes over the widened values, one row
    // and several, with and without a crop.
    const DconvCase tiledCases[] = { { 1, 0, 0, 1, 40, 40 }, { 1, 1, 1, 1, 21, 20 }, { 0, 0, 0, 3, 7, 7 }, { 0, 1, 3, 2, 8, 7 } };
    unsigned seed = 200;

    for (const auto& c : tiledCases)
    {
        const auto input = randomTensor<3> ({ c.rows, channelsOf (c.slot), c.length }, ++seed);
        const auto whole = dconvOutput (*model, c, input);
        const auto reference = dconvReference (*model, toDouble (input), c.branch, c.side, c.slot, c.crop);

        for (const int64_t tile : { 1, 2, 3, 16 })
        {
            SCOPED_TRACE (describeDconv (c) + " tile " + std::to_string (tile));
            const ForcedTile forced (tile);
            const auto x = dconvOutput (*model, c, input);

            EXPECT_LE (relativeError (x, reference), 1e-4);
            EXPECT_LE (relativeError (branchOutput (x, input), branchOutput (reference, toDouble (input))), 1e-3);
            EXPECT_LE (relativeError (x, toDouble (whole)), 1e-6);
        }
    }
}

TEST_P (Dconv, WidenedValuesFarFromZeroKeepTheirSpread)
{
    // A widen bias of 100 puts the values' mean a thousand deviations from
    // zero: a variance taken as the mean square minus the squared mean in
    // single precision loses all its digits there.
    const DconvCase farCases[] = { { 1, 0, 0, 1, 40, 40 }, { 0, 1, 1, 3, 9, 8 } };
    unsigned seed = 300;

    for (const auto& c : farCases)
    {
        auto& bias0 = model->dconv_layers_3_bias[2 * c.branch + c.side][c.slot][0];
        auto& bias1 = model->dconv_layers_3_bias[2 * c.branch + c.side][c.slot][1];
        const tensor1 saved0 = bias0, saved1 = bias1;
        bias0 = saved0 + 100.0f;
        bias1 = saved1 + 100.0f;

        const auto input = randomTensor<3> ({ c.rows, channelsOf (c.slot), c.length }, ++seed);
        const auto reference = dconvReference (*model, toDouble (input), c.branch, c.side, c.slot, c.crop);

        for (const int64_t tile : { 0, 3 })
        {
            SCOPED_TRACE (describeDconv (c) + " tile " + std::to_string (tile));
            const ForcedTile forced (tile);
            const auto x = dconvOutput (*model, c, input);
            EXPECT_LE (relativeError (branchOutput (x, input), branchOutput (reference, toDouble (input))), 1e-3);
        }

        bias0 = saved0;
        bias1 = saved1;
    }
}

TEST_P (Dconv, ZeroLayerScaleIsTheIdentity)
{
    const int family = 1, slot = 2;
    const auto saved0 = model->dconv_layers_6_scale[family][slot][0];
    const auto saved1 = model->dconv_layers_6_scale[family][slot][1];
    model->dconv_layers_6_scale[family][slot][0].setZero();
    model->dconv_layers_6_scale[family][slot][1].setZero();

    const auto input = randomTensor<3> ({ 3, channelsOf (slot), 6 }, 7);
    auto x = input;
    apply_dconv (*model, x, 0, 1, slot, 6);

    model->dconv_layers_6_scale[family][slot][0] = saved0;
    model->dconv_layers_6_scale[family][slot][1] = saved1;

    ASSERT_EQ (x.dimensions(), input.dimensions());

    for (Eigen::Index i = 0; i < x.size(); ++i)
        ASSERT_EQ (x.data()[i], input.data()[i]) << "element " << i;
}

TEST_P (Dconv, RowsAreIndependent)
{
    const int slot = 1;
    const Eigen::Index rows = 4, length = 9, crop = 8;
    const auto input = randomTensor<3> ({ rows, channelsOf (slot), length }, 8);
    auto together = input;
    apply_dconv (*model, together, 0, 0, slot, crop);

    for (Eigen::Index b = 0; b < rows; ++b)
    {
        const std::array<Eigen::Index, 3> offsets { b, 0, 0 }, extents { 1, channelsOf (slot), length };
        tensor3 single = input.slice (offsets, extents);
        apply_dconv (*model, single, 0, 0, slot, crop);
        ASSERT_EQ (single.dimension (2), crop);

        for (Eigen::Index c = 0; c < channelsOf (slot); ++c)
            for (Eigen::Index t = 0; t < crop; ++t)
                ASSERT_NEAR (together (b, c, t), single (0, c, t), 1e-5f) << "row " << b << " channel " << c << " at " << t;
    }
}

TEST_P (Dconv, DilatedSqueezeReadsTwoPositionsApartAndZerosBeyondTheEdges)
{
    // One tap at a time carries weight 1 for every channel pair: output t
    // is then the channel sum of x at t + 2 k - 2, or 0 outside the input.
    const int slot = 0;
    const auto& shape = conv::dconv_squeeze[1][slot];
    const Eigen::Index rows = 2, length = 5;
    const auto x = randomTensor<3> ({ rows, shape.in_channels, length }, 9);
    tensor1 bias (shape.out_channels);
    bias.setZero();

    for (int k = 0; k < 3; ++k)
    {
        tensor3 weight (shape.out_channels, shape.in_channels, 3);
        weight.setZero();
        weight.chip (k, 2).setConstant (1.0f);
        const auto y = conv1d (shape, x, weight, bias);
        ASSERT_EQ (y.dimension (2), length);

        for (Eigen::Index b = 0; b < rows; ++b)
            for (Eigen::Index t = 0; t < length; ++t)
            {
                const auto source = t + 2 * k - 2;
                float expected = 0.0f;

                for (Eigen::Index i = 0; source >= 0 && source < length && i < shape.in_channels; ++i)
                    expected += x (b, i, source);

                for (Eigen::Index o = 0; o < shape.out_channels; ++o)
                    EXPECT_NEAR (y (b, o, t), expected, 1e-5f) << "tap " << k << " row " << b << " at " << t;
            }
    }
}

TEST_P (Dconv, RefusesBadArgumentsAndLeavesXAlone)
{
    struct Refusal
    {
        const char* what;
        int branch, side, slot;
        Eigen::Index channels, crop;
    };

    const Refusal refusals[] = {
        { "branch 2", 2, 0, 0, 48, 4 },         { "side -1", 0, -1, 0, 48, 4 },
        { "slot 4", 0, 0, 4, 48, 4 },           { "96 channels in slot 0", 1, 0, 0, 96, 4 },
        { "crop beyond L", 1, 1, 1, 96, 5 },    { "crop 0", 0, 1, 1, 96, 0 },
    };

    for (const auto& r : refusals)
    {
        const auto input = randomTensor<3> ({ 1, r.channels, 4 }, 11);
        auto x = input;
        EXPECT_THROW (apply_dconv (*model, x, r.branch, r.side, r.slot, r.crop), network_error) << r.what;
        ASSERT_EQ (x.dimensions(), input.dimensions()) << r.what;

        for (Eigen::Index i = 0; i < x.size(); ++i)
            ASSERT_EQ (x.data()[i], input.data()[i]) << r.what;
    }
}

TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (Dconv);
