// The transformer layer and the channel samplers against double-precision
// references written from their definitions, on a few tokens at the real
// widths, with each product variant.

#include "GemmVariants.h"
#include "Reference.h"

#include "separation/network/norms.h"
#include "separation/network/transformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    // Handed to both the layer and the references, so a difference between them cannot come from
    // the normalisation epsilon.
    constexpr float eps = 1e-5f;

    // Each call advances the shared generator, so the values depend on the order and sizes of all
    // earlier fills from the same seed.
    void fill (float* data, Eigen::Index size, std::mt19937& generator, float low, float high)
    {
        std::uniform_real_distribution<float> uniform (low, high);

        for (Eigen::Index i = 0; i < size; ++i)
            data[i] = uniform (generator);
    }

    /** Seeded random weights of one layer of width C and feed-forward
        width F. The projections are uniform in +-projection / sqrt (C), so
        that larger values make the attention sharper. */
    struct RandomLayer
    {
        RandomLayer (int width, int ff, unsigned seed, float projection = 1.0f)
            : norm1Weight (width), norm1Bias (width), kvNormWeight (width), kvNormBias (width),
              inProjWeight (3 * width, width), inProjBias (3 * width), outProjWeight (width, width), outProjBias (width),
              gamma1 (width), norm2Weight (width), norm2Bias (width), linear1Weight (ff, width), linear1Bias (ff),
              linear2Weight (width, ff), linear2Bias (width), gamma2 (width), normOutWeight (width), normOutBias (width)
        {
            std::mt19937 g (seed);
            // For width 512 and projection 2 this is 2 / 22.6, about 0.088. Scaling by the root of
            // the width keeps the projected values of similar size across widths.
            const auto spread = projection / std::sqrt ((float) width);

            // Scales stay between 0.5 and 1.5, away from zero, so no normalised channel is
            // silenced by chance.
            for (auto* norm : { &norm1Weight, &kvNormWeight, &norm2Weight, &normOutWeight })
                fill (norm->data(), norm->size(), g, 0.5f, 1.5f);

            for (auto* norm : { &norm1Bias, &kvNormBias, &norm2Bias, &normOutBias })
                fill (norm->data(), norm->size(), g, -0.2f, 0.2f);

            for (auto* m : { &inProjWeight, &outProjWeight, &linear1Weight })
                fill (m->data(), m->size(), g, -spread, spread);

            // linear2 sums over ff inputs rather than width, so its range shrinks with the root of
            // ff and is not affected by projection.
            fill (linear2Weight.data(), linear2Weight.size(), g, -1.0f / std::sqrt ((float) ff), 1.0f / std::sqrt ((float) ff));

            for (auto* v : { &inProjBias, &outProjBias, &linear1Bias, &linear2Bias })
                fill (v->data(), v->size(), g, -0.1f, 0.1f);

            for (auto* v : { &gamma1, &gamma2 })
                fill (v->data(), v->size(), g, -1.0f, 1.0f);
        }

        TransformerLayerWeights weights() const
        {
            // The order is positional and many neighbours share a type, so a swapped pair would
            // still compile and would feed the reference a different layer.
            return { norm1Weight, norm1Bias, kvNormWeight, kvNormBias, inProjWeight, inProjBias, outProjWeight,
                     outProjBias, gamma1, norm2Weight, norm2Bias, linear1Weight, linear1Bias, linear2Weight,
                     linear2Bias, gamma2, normOutWeight, normOutBias };
        }

        // Writes the result into x. For a self layer the callers pass the same tensor as x and kv,
        // so the layer must cope with that aliasing.
        void apply (tensor3& x, const tensor3& kv, int heads, bool self) const
        {
            apply_transformer_layer (x, kv, norm1Weight, norm1Bias, kvNormWeight, kvNormBias, inProjWeight, inProjBias,
                                     outProjWeight, outProjBias, gamma1, norm2Weight, norm2Bias, linear1Weight,
                                     linear1Bias, linear2Weight, linear2Bias, gamma2, normOutWeight, normOutBias, heads,
                                     eps, self);
        }

        /** The layer's output for x and kv; x itself is left alone. */
        tensor3 output (const tensor3& x, const tensor3& kv, int heads, bool self) const
        {
            tensor3 y = x;
            // A self layer gets y for both sequences and the kv argument goes unused; a cross
            // layer reads the caller's kv.
            apply (y, self ? y : kv, heads, self);
            return y;
        }

        tensor1 norm1Weight, norm1Bias, kvNormWeight, kvNormBias;
        // Query, key and value projections are stacked by rows, width rows each. At width 512,
        // rows 0 to 511 make queries, 512 to 1023 keys and 1024 to 1535 values; inProjBias is laid
        // out the same way. Tests that edit one projection rely on these offsets.
        Eigen::MatrixXf inProjWeight;
        Eigen::VectorXf inProjBias;
        // Columns are grouped by head: with 8 heads of 64, head h feeds columns 64 h to 64 h + 63.
        Eigen::MatrixXf outProjWeight;
        // gamma1 scales what attention adds to the sequence and gamma2 what the feed-forward adds,
        // so zeros in both leave x unchanged up to the output norm.
        Eigen::VectorXf outProjBias, gamma1;
        tensor1 norm2Weight, norm2Bias;
        Eigen::MatrixXf linear1Weight;
        Eigen::VectorXf linear1Bias;
        Eigen::MatrixXf linear2Weight;
        Eigen::VectorXf linear2Bias, gamma2;
        tensor1 normOutWeight, normOutBias;
    };

    // Shapes are batch, tokens, width with a batch of one, the only batch size the layer accepts.
    tensor3 randomSequence (Eigen::Index tokens, Eigen::Index width, unsigned seed, float scale = 1.0f)
    {
        return randomTensor<3> ({ 1, tokens, width }, seed, scale);
    }

    /** max |a - b| / max |b| of two float tensors of one shape. */
    double relativeDifference (const tensor3& a, const tensor3& b)
    {
        return relativeError (a, toDouble (b));
    }

    /** The layer's double-precision output; `inputs` names the seeded layer
        and sequences, whose output each GEMM variant's run then shares. */
    const dmatrix& referenceOutput (const std::string& inputs, const RandomLayer& layer, const tensor3& x,
                                    const tensor3& kv, int heads, bool self, double divisor = 0.0)
    {
        // The key is all that tells references apart: the weights and sequences enter it only
        // through the caller's text. Two tests with different data must therefore never share the
        // same inputs string, or the second would be compared with the first one's result.
        const auto key = inputs + ", " + std::to_string (heads) + " heads" + (self ? " self" : " cross") + ", divisor "
                       + std::to_string (divisor);
        return memoisedReference (key, [&]
        {
            return transformerLayerReference (sequenceToDouble (x), sequenceToDouble (kv), layer.weights(), heads, eps,
                                              self, divisor);
        });
    }

    std::string sizes (int width, int ff, Eigen::Index queries, Eigen::Index keys)
    {
        return std::to_string (width) + "/" + std::to_string (ff) + " on " + std::to_string (queries) + " queries over "
             + std::to_string (keys);
    }

    double errorAgainst (const tensor3& y, const dmatrix& reference)
    {
        // Views the matrix as a batch of one without copying or transposing, which relies on both
        // types storing element (token, channel) at the same offset.
        const dtensor3 asTensor = Eigen::TensorMap<const dtensor3> (reference.data(), 1, reference.rows(), reference.cols());
        return relativeError (y, asTensor);
    }

    struct LayerCase
    {
        int width, ff, heads;
        // For a self layer, keys only labels the case, since kv is then built with as many tokens
        // as there are queries. The case with 5 queries and 2 keys still attends over 5 tokens.
        Eigen::Index queries, keys;
        bool self;
    };

    // Covers fewer and more queries than keys, a single key, where softmax must give weight 1, and
    // a single token. The head widths are 64, 48, 12 and 16.
    const LayerCase layerCases[] = {
        { 512, 2048, 8, 3, 3, true },
        { 512, 2048, 8, 4, 7, false },
        { 512, 2048, 8, 6, 2, false },
        { 384, 1536, 8, 5, 2, true },
        { 48, 64, 4, 9, 1, false },
        { 32, 40, 2, 1, 1, true },
    };
}

// The parameter picks the matrix product variant, so each TEST_P below repeats for every variant
// instantiated near the end.
class TransformerLayer : public GemmVariantTest {};

TEST_P (TransformerLayer, MatchesTheReferenceKeepsTheQueryLengthAndLeavesKeysAndValuesAlone)
{
    for (const auto& c : layerCases)
    {
        SCOPED_TRACE ("width " + std::to_string (c.width) + ", " + std::to_string (c.queries) + " queries over "
                      + std::to_string (c.keys) + (c.self ? " self" : " cross"));
        const RandomLayer layer (c.width, c.ff, 11, 2.0f);
        const auto x = randomSequence (c.queries, c.width, 12);
        const auto kv = randomSequence (c.self ? c.queries : c.keys, c.width, 13, 2.0f);
        const tensor3 kvBefore = kv;

        const auto& reference = referenceOutput ("seeds 11 12 13, " + sizes (c.width, c.ff, c.queries, c.keys), layer, x,
                                                 kv, c.heads, c.self);
        tensor3 y = x;
        layer.apply (y, c.self ? y : kv, c.heads, c.self);

        // The output length follows the queries: 4 queries over 7 keys must give 1 x 4 x 512.
        const std::array<Eigen::Index, 3> expectedSizes { 1, c.queries, c.width };
        EXPECT_EQ (y.dimensions(), expectedSizes);
        EXPECT_LE (errorAgainst (y, reference), 1e-4);
        // Zero tolerance, because keys and values are input only and even a rounding change would
        // mean they were written to.
        EXPECT_EQ (relativeDifference (kv, kvBefore), 0.0);
    }
}

TEST_P (TransformerLayer, BlocksOfAnySizeGiveTheReferenceAndTheUnblockedResult)
{
    // The default blocks hold every query, position and key of these short
    // sequences; forced sizes put boundaries inside the key/value
    // projection, the queries, the feed-forward and the residual adds, with
    // a last block shorter than the others.
    struct Blocked
    {
        int width, ff, heads;
        Eigen::Index queries, keys;
        bool self;
    };

    // With blocks of 4, 7 tokens split into 4 and 3, 10 into 4, 4 and 2, and 9 into 4, 4 and 1.
    // Blocks of 1 put a boundary after every token.
    const Blocked cases[] = {
        { 512, 2048, 8, 7, 7, true },
        { 512, 2048, 8, 5, 9, false },
        { 48, 64, 4, 10, 3, false },
    };

    for (const auto& c : cases)
    {
        const RandomLayer layer (c.width, c.ff, 15, 2.0f);
        const auto x = randomSequence (c.queries, c.width, 16);
        const auto kv = randomSequence (c.self ? c.queries : c.keys, c.width, 17, 2.0f);
        const auto& reference = referenceOutput ("seeds 15 16 17, " + sizes (c.width, c.ff, c.queries, c.keys), layer, x,
                                                 kv, c.heads, c.self);
        // Has to run before a block size is forced, as it stands for the default, unblocked path.
        const auto whole = layer.output (x, kv, c.heads, c.self);

        for (const int64_t rows : { 1, 2, 4 })
        {
            SCOPED_TRACE ("width " + std::to_string (c.width) + ", " + std::to_string (c.queries) + " queries over "
                          + std::to_string (c.keys) + (c.self ? " self" : " cross") + ", blocks of " + std::to_string (rows));
            force_transformer_block_rows (rows);
            const auto y = layer.output (x, kv, c.heads, c.self);
            // The forced size is not tied to a layer and outlives the call, so it is put back to
            // 0, the default, before anything else runs.
            force_transformer_block_rows (0);

            EXPECT_LE (errorAgainst (y, reference), 1e-4);
            // Tighter than the reference check: both results are single precision and should
            // differ only by how the products were split.
            EXPECT_LE (relativeDifference (y, whole), 1e-5);
        }
    }
}

TEST_P (TransformerLayer, DividesTheScoresByTheSinglePrecisionRootOfTheHeadWidth)
{
    struct Case
    {
        int width, heads;
        // The root of width / heads: 512 / 8 = 64 gives 8, 384 / 8 = 48 gives about 6.928 and 512
        // / 4 = 128 gives about 11.314. The last two are rooted as float and then widened, to
        // match the layer's own rounding.
        double divisor;
    };

    // The projections are large enough for the softmax to tell the right
    // divisor from the root of the whole width.
    for (const auto& c : { Case { 512, 8, 8.0 }, Case { 384, 8, (double) std::sqrt (48.0f) }, Case { 512, 4, (double) std::sqrt (128.0f) } })
    {
        SCOPED_TRACE ("width " + std::to_string (c.width) + ", " + std::to_string (c.heads) + " heads");
        const RandomLayer layer (c.width, 64, 21, 6.0f);
        const auto x = randomSequence (4, c.width, 22), kv = randomSequence (6, c.width, 23);
        const auto y = layer.output (x, kv, c.heads, false);

        const auto inputs = "seeds 21 22 23, " + sizes (c.width, 64, 4, 6);
        EXPECT_LE (errorAgainst (y, referenceOutput (inputs, layer, x, kv, c.heads, false, c.divisor)), 1e-4);
        // The counter-check: dividing by the root of the whole width, about 22.6 for 512, must
        // miss by at least 1e-2. Without it the first check could pass on inputs too flat to
        // notice the divisor. The divisor is part of the memo key, so the two references stay
        // apart.
        EXPECT_GE (errorAgainst (y, referenceOutput (inputs, layer, x, kv, c.heads, false, std::sqrt ((double) c.width))),
                   1e-2);
    }
}

TEST_P (TransformerLayer, WithoutResidualScalesGivesTheOutputNormOfXWhichIgnoresAnAddedConstant)
{
    RandomLayer layer (512, 2048, 31);
    // With both scales at zero, attention and feed-forward add nothing, and only the output norm
    // still acts on x.
    layer.gamma1.setZero();
    layer.gamma2.setZero();
    const auto x = randomSequence (5, 512, 32), kv = randomSequence (3, 512, 33);

    const auto y = layer.output (x, kv, 8, false);
    // The group norm reference wants channels before positions. Exchanging the last two axes is
    // its own inverse, so the same shuffle brings the result back.
    const Eigen::array<Eigen::Index, 3> swap { 0, 2, 1 };
    const dtensor3 channelsFirst = toDouble (x).shuffle (swap);
    const dtensor3 expected = groupNormReference (channelsFirst, toDouble (layer.normOutWeight), toDouble (layer.normOutBias), eps)
                                  .shuffle (swap);
    EXPECT_LE (relativeError (y, expected), 1e-4);

    // Normalisation subtracts the mean, so the added 3 must vanish; the tolerance covers the
    // digits lost by the shift.
    const tensor3 shifted = x + 3.0f;
    EXPECT_LE (relativeDifference (layer.output (shifted, kv, 8, false), y), 1e-4);
}

TEST_P (TransformerLayer, ScoresOfAThousandGiveEveryKeyTheSameWeight)
{
    // Zero query and key projections with biases 10 and 12.5: every score
    // is 64 * 125 / 8 = 1000, whose exponential overflows unless the row
    // maximum is subtracted first.
    RandomLayer layer (512, 64, 41);
    // Only the query and key rows are cleared. The value rows from 1024 on stay random, so the
    // output still depends on averaging kv correctly.
    layer.inProjWeight.topRows (1024).setZero();
    layer.inProjBias.head (512).setConstant (10.0f);
    layer.inProjBias.segment (512, 512).setConstant (12.5f);
    const auto x = randomSequence (3, 512, 42), kv = randomSequence (7, 512, 43);

    const auto y = layer.output (x, kv, 8, false);

    // A float exponential overflows beyond about 88, so unreduced scores would give inf / inf.
    // Checking each element first names the broken position, which a maximum error would not.
    for (Eigen::Index i = 0; i < y.size(); ++i)
        ASSERT_TRUE (std::isfinite (y.data()[i])) << "element " << i;

    // With equal scores the reference weights every key 1 / Tk exactly.
    EXPECT_LE (errorAgainst (y, referenceOutput ("seeds 41 42 43 with scores of 1000, " + sizes (512, 64, 3, 7), layer,
                                                 x, kv, 8, false)),
               1e-4);
}

TEST_P (TransformerLayer, TheValuesOfAHeadReachTheOutputOnlyThroughItsOutProjectionColumns)
{
    const auto x = randomSequence (4, 512, 51), kv = randomSequence (6, 512, 52);

    for (const int head : { 0, 5 })
    {
        SCOPED_TRACE ("head " + std::to_string (head));
        // Always a different head from the one under test: 0 pairs with 3, and 5 wraps round to 0.
        const auto other = (head + 3) % 8;
        // The shared seed makes the two layers identical until one block of output columns is
        // cleared in each.
        RandomLayer silenced (512, 64, 53), control (512, 64, 53);
        silenced.outProjWeight.middleCols (64 * head, 64).setZero();
        control.outProjWeight.middleCols (64 * other, 64).setZero();

        const auto silencedBefore = silenced.output (x, kv, 8, false);
        const auto controlBefore = control.output (x, kv, 8, false);

        std::mt19937 g (54);
        Eigen::MatrixXf change (64, 512);
        fill (change.data(), change.size(), g, -0.5f, 0.5f);
        // These are the value rows of the tested head; for head 5 they are 1344 to 1407. The same
        // change goes into both layers.
        silenced.inProjWeight.middleRows (1024 + 64 * head, 64) += change;
        control.inProjWeight.middleRows (1024 + 64 * head, 64) += change;

        EXPECT_LE (relativeDifference (silenced.output (x, kv, 8, false), silencedBefore), 1e-6);
        // The control keeps the tested head's output columns, so it must react. This shows the
        // change is large enough that the silenced layer's stillness means something.
        EXPECT_GE (relativeDifference (control.output (x, kv, 8, false), controlBefore), 1e-3);
    }
}

TEST_P (TransformerLayer, ASelfLayerTakesKeysAndValuesFromTheNormalisedQueriesAndIgnoresItsKvNormSlot)
{
    RandomLayer layer (512, 2048, 61);
    const auto x = randomSequence (5, 512, 62);
    const auto y = layer.output (x, x, 8, true);

    auto otherSlot = layer;
    std::mt19937 g (63);
    fill (otherSlot.kvNormWeight.data(), 512, g, -3.0f, 3.0f);
    otherSlot.kvNormBias.setConstant (7.0f);
    // Exactly zero, since a slot that is never read cannot alter even the last bit.
    EXPECT_EQ (relativeDifference (otherSlot.output (x, x, 8, true), y), 0.0);

    // A cross layer over x itself with norm1 in the kv slot is the same layer.
    auto cross = layer;
    cross.kvNormWeight = layer.norm1Weight;
    cross.kvNormBias = layer.norm1Bias;
    // Here keys and values are normalised through the kv slot instead of taken from the queries,
    // so rounding may differ slightly between the two routes.
    EXPECT_LE (relativeDifference (cross.output (x, x, 8, false), y), 1e-5);
}

TEST_P (TransformerLayer, RefusesShapesThatDoNotFitAndLeavesXAlone)
{
    struct Case
    {
        const char* what;
        // Takes everything by reference and breaks one thing in an otherwise valid set, so the
        // exception can be traced to that one mismatch.
        std::function<void (RandomLayer&, tensor3& x, tensor3& kv, int& heads)> spoil;
    };

    // The valid layer has width 64, feed-forward 96 and 4 heads. Thus 7 heads leave a remainder of
    // 1, the in-projection needs 3 * 64 = 192 rows rather than 190, and linear2 needs 96 columns
    // rather than 95. An empty key sequence would leave softmax nothing to weight.
    const Case cases[] = {
        { "heads that do not divide the width", [] (RandomLayer&, tensor3&, tensor3&, int& heads) { heads = 7; } },
        { "a second batch item", [] (RandomLayer&, tensor3& x, tensor3&, int&) { x = randomTensor<3> ({ 2, 3, 64 }, 1); } },
        { "keys of another width", [] (RandomLayer&, tensor3&, tensor3& kv, int&) { kv = randomSequence (3, 32, 2); } },
        { "an in-projection of the wrong height", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.inProjWeight.resize (190, 64); } },
        { "a linear2 of the wrong width", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.linear2Weight.resize (64, 95); } },
        { "a short gamma", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.gamma2.resize (63); } },
        { "a short pre-feed-forward norm", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.norm2Bias = tensor1 (63); } },
        { "a long output norm", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.normOutWeight = tensor1 (65); } },
        { "a short kv norm", [] (RandomLayer& l, tensor3&, tensor3&, int&) { l.kvNormWeight = tensor1 (32); } },
        { "an empty key sequence", [] (RandomLayer&, tensor3&, tensor3& kv, int&) { kv = tensor3 (1, 0, 64); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RandomLayer layer (64, 96, 71);
        auto x = randomSequence (3, 64, 72), kv = randomSequence (4, 64, 73);
        auto heads = 4;
        c.spoil (layer, x, kv, heads);
        // Copied after spoiling, because one case replaces x itself.
        const tensor3 before = x;

        EXPECT_THROW (layer.apply (x, kv, heads, false), network_error);
        // x is updated in place, so the shape checks must come before the first write for a
        // refused call to leave it intact.
        EXPECT_EQ (relativeDifference (x, before), 0.0);
    }
}

TEST_P (TransformerLayer, SamplersMatchTheReferenceForOneAndTwoBatchItems)
{
    // Weights are output channels, input channels, kernel length. With a kernel of 1, each
    // position is mapped on its own by a 512 x 384 matrix.
    const auto upWeight = randomTensor<3> ({ 512, 384, 1 }, 81, 0.1f);
    const auto upBias = randomTensor<1> ({ 512 }, 82);
    const auto downWeight = randomTensor<3> ({ 384, 512, 1 }, 83, 0.1f);
    const auto downBias = randomTensor<1> ({ 384 }, 84);

    for (const Eigen::Index batch : { 1, 2 })
        for (const Eigen::Index length : { 1, 7 })
        {
            SCOPED_TRACE (std::to_string (batch) + " x " + std::to_string (length));
            const auto narrow = randomTensor<3> ({ batch, 384, length }, 85);
            const auto wide = randomTensor<3> ({ batch, 512, length }, 86);

            EXPECT_LE (relativeError (apply_channel_upsampler (narrow, upWeight, upBias),
                                      conv1dReference (conv::channel_upsampler, toDouble (narrow), toDouble (upWeight), toDouble (upBias))),
                       1e-4);
            EXPECT_LE (relativeError (apply_channel_downsampler (wide, downWeight, downBias),
                                      conv1dReference (conv::channel_downsampler, toDouble (wide), toDouble (downWeight), toDouble (downBias))),
                       1e-4);
        }

    // First 512 channels meet a weight expecting 384, then the downsampler is handed that same
    // weight, and last the weight fits but the bias has 512 entries for 384 outputs.
    EXPECT_THROW (apply_channel_upsampler (randomTensor<3> ({ 1, 512, 3 }, 87), upWeight, upBias), network_error);
    EXPECT_THROW (apply_channel_downsampler (randomTensor<3> ({ 1, 512, 3 }, 87), upWeight, upBias), network_error);
    EXPECT_THROW (apply_channel_downsampler (randomTensor<3> ({ 1, 512, 3 }, 87), downWeight, upBias), network_error);
}

TEST_P (TransformerLayer, AnIdentityUpsamplerCopiesTheInputChannelsAndZeroesTheRest)
{
    tensor3 weight (512, 384, 1);
    weight.setZero();

    // Output channel c copies input channel c. Rows 384 to 511 stay empty, so those outputs are
    // sums of zeros.
    for (Eigen::Index c = 0; c < 384; ++c)
        weight (c, c, 0) = 1.0f;

    tensor1 bias (512);
    bias.setZero();
    const auto x = randomTensor<3> ({ 1, 384, 9 }, 91);
    const auto y = apply_channel_upsampler (x, weight, bias);

    const std::array<Eigen::Index, 3> expectedSizes { 1, 512, 9 };
    ASSERT_EQ (y.dimensions(), expectedSizes);

    for (Eigen::Index t = 0; t < 9; ++t)
        for (Eigen::Index c = 0; c < 512; ++c)
            ASSERT_EQ (y (0, c, t), c < 384 ? x (0, c, t) : 0.0f) << "channel " << c << ", position " << t;
}

// Supplies the variants to run; the TEST_P bodies above are only templates until this names their
// parameters.
TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (TransformerLayer);

TEST (TransformerLayerGelu, IsTheExactErfGelu)
{
    float values[] = { 0.0f, 1.0f, -1.0f, 8.0f, -8.0f, 0.5f };
    // Works in place on a count of floats. Exact GELU is x times the normal distribution function,
    // 0.8413447 at 1, whereas the common tanh approximation gives about 0.84119 and would miss the
    // 1e-6 tolerance.
    apply_gelu (values, 6);

    EXPECT_EQ (values[0], 0.0f);
    EXPECT_NEAR (values[1], 0.8413447f, 1e-6f);
    EXPECT_NEAR (values[2], -0.1586553f, 1e-6f);
    EXPECT_NEAR (values[3], 8.0f, 1e-6f);
    // The true value at -8 is around -5e-15, so single precision may return zero or a tiny
    // negative number, but nothing positive.
    EXPECT_LE (values[4], 0.0f);
    EXPECT_GT (values[4], -1e-6f);
    EXPECT_NEAR (values[5], geluReference (0.5), 1e-7);
}
