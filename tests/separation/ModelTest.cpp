// The container of the separation network's weights: every tensor at its
// shape, and the transformer variants owned through the base.

#include "RandomModel.h"

#include <gtest/gtest.h>

using namespace demucscpp;

// A default container owns no transformer, so its traversal stops at 353 tensors. The 4-source
// transformer adds 180, which gives the 533 that the random model must reach below.
TEST (SeparationModel, AFreshContainerHoldsEveryTensorAtItsShape)
{
    demucs_model model;
    int count = 0;
    int64_t floats = 0;
    model.for_each_tensor ([&] (float*, int64_t size) { ++count; floats += size; });

    EXPECT_EQ (count, 353);
    EXPECT_FALSE (model.is_4s);
    EXPECT_EQ (model.crosstransformer, nullptr);
    EXPECT_EQ (model.encoder_conv_weight[0].size(), 1536);
    EXPECT_EQ (model.decoder_conv_tr_weight[3].size(), 6144);
    EXPECT_EQ (model.tdecoder_rewrite_weight[0].size(), 884736);

    // The first index is 2 * branch + side, so 1 is the frequency decoder; its level is 3 minus
    // the second index. Slot 3 squeezes 384 channels to 384 / 8 = 48, slot 0 squeezes 48 to 6.
    const std::array<Eigen::Index, 3> decoder0 { 48, 384, 3 }, decoder3second { 6, 48, 3 };
    EXPECT_EQ (model.dconv_layers_0_weight[1][3][0].dimensions(), decoder0);
    EXPECT_EQ (model.dconv_layers_0_weight[1][0][1].dimensions(), decoder3second);
}

TEST (SeparationModel, TransformerVariantsHaveTheirWidths)
{
    demucs_crosstransformer_4s four;
    demucs_crosstransformer_6s six;
    // Query, key and value projections are stacked by rows: 3 * 512 = 1536 here and 3 * 384 = 1152
    // for six sources. The hidden layer is four times the width, 2048 and 1536.
    EXPECT_EQ (four.self_in_proj_weight[0].rows(), 1536);
    EXPECT_EQ (four.self_in_proj_weight[0].cols(), 512);
    EXPECT_EQ (four.cross_linear2_weight[3].rows(), 512);
    EXPECT_EQ (four.cross_linear2_weight[3].cols(), 2048);
    EXPECT_EQ (six.self_in_proj_weight[0].rows(), 1152);
    EXPECT_EQ (six.cross_linear2_weight[3].cols(), 1536);

    int fourCount = 0, sixCount = 0;
    four.for_each_tensor ([&] (float*, int64_t) { ++fourCount; });
    six.for_each_tensor ([&] (float*, int64_t) { ++sixCount; });
    EXPECT_EQ (fourCount, 180);
    EXPECT_EQ (sixCount, 172);
}

TEST (SeparationModel, ARandomModelHasAllFiveHundredThirtyThreeTensorsAndRepeatsItsSeed)
{
    const auto a = torvex::test::makeRandomModel (7);
    const auto b = torvex::test::makeRandomModel (7);
    int count = 0;
    int64_t floats = 0;
    a->for_each_tensor ([&] (float*, int64_t size) { ++count; floats += size; });

    EXPECT_EQ (count, 533);
    EXPECT_GT (floats, 40'000'000);
    // One element stands for the whole model, since a single generator fills the tensors in
    // traversal order.
    EXPECT_EQ (a->freq_emb_embedding_weight (3, 5), b->freq_emb_embedding_weight (3, 5));
    auto* four = dynamic_cast<demucs_crosstransformer_4s*> (a->crosstransformer.get());
    ASSERT_NE (four, nullptr);
    EXPECT_LE (std::abs (four->channel_downsampler_t_bias (383)), 0.1f);
}
