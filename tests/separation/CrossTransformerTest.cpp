// The cross-domain transformer on a random 4-source model with a few
// tokens per branch, against a double-precision reference; its token order,
// progress reports and positional encodings.

#include "GemmVariants.h"
#include "RandomModel.h"
#include "Reference.h"

#include "separation/network/crosstransformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    // One model serves all tests here and is handed out as const, so no test can change the
    // weights another one relies on.
    const demucs_model& randomModel() { return sharedRandomModel(); }

    /** Seeded branches of F rows, T frames and L time steps, with their
        double-precision result. */
    struct Branches
    {
        // The expected members start as double copies of the inputs, and the reference then
        // overwrites them in place. They are declared after x and xt because members are
        // initialised in declaration order.
        Branches (Eigen::Index F, Eigen::Index T, Eigen::Index L)
            : x (randomTensor<3> ({ 512, F, T }, 101)), xt (randomTensor<3> ({ 1, 512, L }, 102)),
              expectedX (toDouble (x)), expectedXt (toDouble (xt))
        {
            crossTransformerReference (*randomModel().crosstransformer, expectedX, expectedXt);
        }

        tensor3 x, xt;
        dtensor3 expectedX, expectedXt;
    };

    const Branches& fewTokens()
    {
        // Built on first use and kept, so the slow reference runs once for all variants. Two rows,
        // three frames and five time steps are all different, which makes a mixed-up axis show.
        // Tests copy x and xt, since the transformer works in place.
        static const Branches branches (2, 3, 5);
        return branches;
    }

    /** The time branch of fewTokens() when its time cross layers read the
        frequency tokens after the frequency cross layer: computed only by
        the test that needs it. */
    const dtensor3& wronglyOrderedTimeBranch()
    {
        // The final true selects the other order in the reference, which starts from the same
        // inputs as fewTokens().
        static const dtensor3 wrongXt = []
        {
            dtensor3 x = toDouble (fewTokens().x), xt = toDouble (fewTokens().xt);
            crossTransformerReference (*randomModel().crosstransformer, x, xt, true);
            return xt;
        }();
        return wrongXt;
    }

    // Stands in where progress is of no interest; an empty progress_callback would not do, because
    // calling it throws std::bad_function_call.
    const progress_callback ignore = [] (float, const std::string&) {};

    struct TransformerReport
    {
        float fraction;
        std::string text;
    };

    // Runs the transformer on a tiny input and collects its reports in the order they arrive; base
    // and share are passed on unchanged.
    std::vector<TransformerReport> reportsOf (float base, float share)
    {
        std::vector<TransformerReport> reports;
        auto x = randomTensor<3> ({ 512, 1, 2 }, 111), xt = randomTensor<3> ({ 1, 512, 3 }, 112);
        apply_crosstransformer (randomModel(), x, xt, [&] (float f, const std::string& text) { reports.push_back ({ f, text }); },
                                base, share);
        return reports;
    }

    // Has no base class, so a handler for std::exception or network_error on the way could not
    // swallow or replace it.
    struct Cancelled
    {
    };
}

class CrossTransformer : public GemmVariantTest {};

TEST_P (CrossTransformer, MatchesTheReferenceAndKeepsBothShapes)
{
    const auto& b = fewTokens();
    auto x = b.x, xt = b.xt;
    apply_crosstransformer (randomModel(), x, xt, ignore, 0.0f, 1.0f);

    EXPECT_LE (relativeError (x, b.expectedX), 1e-3);
    EXPECT_LE (relativeError (xt, b.expectedXt), 1e-3);
}

TEST_P (CrossTransformer, SelfAttentionLayerIsTheSelfLayerOfItsBranch)
{
    const auto& ct = *randomModel().crosstransformer;

    // One layer from each branch, with different indices, so a call that ignored either argument
    // would pick the wrong weights in at least one round.
    for (const auto& [branch, k] : { std::pair { 0, 0 }, std::pair { 1, 2 } })
    {
        SCOPED_TRACE ("branch " + std::to_string (branch) + ", layer " + std::to_string (k));
        auto tokens = randomTensor<3> ({ 1, 4, 512 }, 121);
        const auto weights = selfLayerWeights (ct, branch, k);
        // The reference has to be computed before the call below, which overwrites the tokens it
        // reads. Passing the tokens as both inputs is what makes it self-attention.
        const auto& expected = memoisedReference ("branch " + std::to_string (branch) + ", layer " + std::to_string (k), [&]
        {
            return transformerLayerReference (sequenceToDouble (tokens), sequenceToDouble (tokens), weights, 8, 1e-5, true);
        });
        apply_self_attention_layer (randomModel(), tokens, branch, k);

        // Only adds a leading axis of length one, so the 4 x 512 matrix can be compared with the
        // (1, 4, 512) tokens.
        const dtensor3 asTensor = Eigen::TensorMap<const dtensor3> (expected.data(), 1, 4, 512);
        EXPECT_LE (relativeError (tokens, asTensor), 1e-3);
    }
}

TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (CrossTransformer);

TEST (CrossTransformerOrder, TheTimeCrossLayerSeesTheFrequencyTokensBeforeTheFrequencyCrossLayer)
{
    const auto& b = fewTokens();
    auto x = b.x, xt = b.xt;
    apply_crosstransformer (randomModel(), x, xt, ignore, 0.0f, 1.0f);

    // The two orders give clearly different time branches; the call follows the first.
    ASSERT_GE (relativeError (xt, wronglyOrderedTimeBranch()), 1e-2);
    // Means something only because the check before it has shown that the wrong order is at least
    // 1e-2 away, ten times this limit.
    EXPECT_LE (relativeError (xt, b.expectedXt), 1e-3);
}

TEST (CrossTransformerOrder, FrequencyTokensRunRowsFastestThenFrames)
{
    // Three different sizes, so an exchange of axes changes either the shape or the values.
    const Eigen::Index d = 4, F = 2, T = 3;
    tensor3 x (d, F, T);

    for (Eigen::Index c = 0; c < d; ++c)
        for (Eigen::Index f = 0; f < F; ++f)
            for (Eigen::Index t = 0; t < T; ++t)
                x (c, f, t) = (float) (c + 10 * f + 100 * t);

    // Each value encodes its own place: channel 3, row 1, frame 2 holds 213 and must land in token
    // 2 * 2 + 1 = 5.
    const auto tokens = frequency_tokens (x);
    const std::array<Eigen::Index, 3> tokenSizes { 1, F * T, d };
    ASSERT_EQ (tokens.dimensions(), tokenSizes);

    for (Eigen::Index c = 0; c < d; ++c)
        for (Eigen::Index f = 0; f < F; ++f)
            for (Eigen::Index t = 0; t < T; ++t)
                EXPECT_EQ (tokens (0, t * F + f, c), x (c, f, t));

    const auto back = frequency_channels (tokens, F, T);
    ASSERT_EQ (back.dimensions(), x.dimensions());
    // Exactly zero, since moving values between the two layouts involves no arithmetic.
    EXPECT_EQ (relativeError (back, toDouble (x)), 0.0);

    // 8 rows times 336 frames make 2688 tokens. The tensor is never filled, as only the sizes are
    // compared.
    const std::array<Eigen::Index, 3> segment { 1, 2688, 512 };
    EXPECT_EQ (frequency_tokens (tensor3 (512, 8, 336)).dimensions(), segment);
}

TEST (CrossTransformerProgress, ReportsThirteenTimesAtEightEightEightThenNineToEighteenOfTwentySix)
{
    const auto reports = reportsOf (0.25f, 0.5f);
    const int steps[] = { 8, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 };
    const char* texts[] = { "Applying crosstransformer", "Freq (crosstransformer): norm + pos_embed",
                            "Time (crosstransformer): norm + pos_embed", "Freq (crosstransformer): layer 0",
                            "Time (crosstransformer): layer 0", "Freq (crosstransformer): layer 1",
                            "Time (crosstransformer): layer 1", "Freq (crosstransformer): layer 2",
                            "Time (crosstransformer): layer 2", "Freq (crosstransformer): layer 3",
                            "Time (crosstransformer): layer 3", "Freq (crosstransformer): layer 4",
                            "Time (crosstransformer): layer 4" };
    ASSERT_EQ (reports.size(), 13u);

    for (size_t i = 0; i < 13; ++i)
    {
        // Exact comparison, so the expression keeps the order of operations: share times step over
        // 26, plus base. The first three reports all give 0.5 * 8 / 26 + 0.25, about 0.404.
        EXPECT_EQ (reports[i].fraction, 0.5f * (float) steps[i] / 26.0f + 0.25f) << "report " << i;
        EXPECT_EQ (reports[i].text, texts[i]) << "report " << i;
    }

    // With base 0 and share 1 the fractions run from 8 / 26 to 18 / 26, leaving room on both sides
    // for the other stages.
    const auto whole = reportsOf (0.0f, 1.0f);
    EXPECT_NEAR (whole.front().fraction, 0.3077f, 1e-4f);
    EXPECT_NEAR (whole.back().fraction, 0.6923f, 1e-4f);
}

TEST (CrossTransformerProgress, AnExceptionFromTheCallbackPassesThrough)
{
    int calls = 0;
    const progress_callback cancelAtFifth = [&] (float, const std::string&)
    {
        if (++calls == 5)
            throw Cancelled();
    };
    auto x = randomTensor<3> ({ 512, 1, 2 }, 131), xt = randomTensor<3> ({ 1, 512, 3 }, 132);

    EXPECT_THROW (apply_crosstransformer (randomModel(), x, xt, cancelAtFifth, 0.0f, 1.0f), Cancelled);
    // Still five, so no further report was made once the callback had thrown.
    EXPECT_EQ (calls, 5);
    EXPECT_THROW (apply_crosstransformer (randomModel(), x, xt, progress_callback(), 0.0f, 1.0f), std::bad_function_call);
}

TEST (CrossTransformerShapes, RefusesBranchesThatDoNotFitTheModel)
{
    auto x = randomTensor<3> ({ 384, 1, 2 }, 141), xt = randomTensor<3> ({ 1, 512, 3 }, 142);
    EXPECT_THROW (apply_crosstransformer (randomModel(), x, xt, ignore, 0.0f, 1.0f), network_error);

    // The frequency branch fits again, leaving the time branch's leading size of 2 as the only
    // mismatch.
    x = randomTensor<3> ({ 512, 1, 2 }, 141);
    xt = randomTensor<3> ({ 2, 512, 3 }, 142);
    EXPECT_THROW (apply_crosstransformer (randomModel(), x, xt, ignore, 0.0f, 1.0f), network_error);

    demucs_model withoutTransformer;
    // Both branches now have valid sizes, so the throw must come from the model, which was built
    // without any weights loaded.
    xt = randomTensor<3> ({ 1, 512, 3 }, 142);
    EXPECT_THROW (apply_crosstransformer (withoutTransformer, x, xt, ignore, 0.0f, 1.0f), network_error);

    auto tokens = randomTensor<3> ({ 1, 2, 512 }, 143);
    // Indices start at zero and stop below three for the layer and below two for the branch, so 3
    // and 2 are the first values past the end.
    EXPECT_THROW (apply_self_attention_layer (randomModel(), tokens, 0, 3), network_error);
    EXPECT_THROW (apply_self_attention_layer (randomModel(), tokens, 2, 0), network_error);
}

TEST (CrossTransformerEncoding, FrequencyEncodingHoldsTheFrameInTheFirstHalfAndTheRowInTheSecond)
{
    const auto p = sincos_positional_encoding (512, 8, 336);
    const std::array<Eigen::Index, 3> sizes { 512, 8, 336 };
    ASSERT_EQ (p.dimensions(), sizes);

    for (int f = 0; f < 8; ++f)
        for (int t = 0; t < 336; ++t)
        {
            // Channels 0 and 1 have frequency 1 and follow the frame alone; channels 256 and 257
            // do the same for the row. That makes exact values easy to state without the
            // reference.
            ASSERT_EQ (p (0, f, t), std::sin ((float) t)) << f << ", " << t;
            ASSERT_EQ (p (1, f, t), std::cos ((float) t)) << f << ", " << t;
            ASSERT_EQ (p (256, f, t), std::sin ((float) f)) << f << ", " << t;
            ASSERT_EQ (p (257, f, t), std::cos ((float) f)) << f << ", " << t;
        }

    for (const int c : { 0, 2, 100, 256, 300 })
    {
        // At row 0 and frame 0 the angle is zero whatever the frequency, so even channels hold 0
        // and odd ones 1.
        EXPECT_EQ (p (c, 0, 0), 0.0f) << "sine channel " << c;
        EXPECT_EQ (p (c + 1, 0, 0), 1.0f) << "cosine channel " << c + 1;
    }

    EXPECT_LE (relativeError (p, sincosEncodingReference (512, 8, 336)), 1e-4);
}

TEST (CrossTransformerEncoding, TimeEncodingHoldsCosinesThenSinesOverTwoHundredFiftyFiveSteps)
{
    const auto q = time_positional_encoding (512, 40);
    const std::array<Eigen::Index, 3> sizes { 1, 40, 512 };
    ASSERT_EQ (q.dimensions(), sizes);

    for (int t = 0; t < 40; ++t)
    {
        EXPECT_EQ (q (0, t, 0), std::cos ((float) t)) << t;
        // Each half has 256 channels, whose divisors run from 1 to 10000 in 255 steps, so the full
        // 10000 is reached at the last channel of the half.
        EXPECT_EQ (q (0, t, 255), std::cos ((float) t / 10000.0f)) << t;
        EXPECT_EQ (q (0, t, 256), std::sin ((float) t)) << t;
        EXPECT_EQ (q (0, t, 511), std::sin ((float) t / 10000.0f)) << t;
    }

    const dmatrix reference = timeEncodingReference (512, 40);
    EXPECT_LE (relativeError (q, dtensor3 (Eigen::TensorMap<const dtensor3> (reference.data(), 1, 40, 512))), 1e-4);
}

TEST (CrossTransformerEncoding, WidthsTheEncodingsCannotFillThrowInsteadOfEndingTheProcess)
{
    // The width is split into two halves and each half into sine and cosine pairs, so it must be
    // divisible by 4. That rules out even widths such as 6, whose halves have 3 channels.
    for (const int d : { 6, 10, 2, 7 })
    {
        SCOPED_TRACE ("d " + std::to_string (d));

        try
        {
            sincos_positional_encoding (d, 2, 3);
            ADD_FAILURE() << "no exception";
        }
        catch (const network_error& e)
        {
            EXPECT_STREQ (e.what(), "Cannot use sin/cos positional encoding with odd dimension");
        }
    }

    EXPECT_THROW (time_positional_encoding (7, 3), network_error);
    // Two channels leave one per half and so zero steps to spread the frequencies over; four leave
    // one step, which is enough.
    EXPECT_THROW (time_positional_encoding (2, 3), network_error);
    EXPECT_NO_THROW (time_positional_encoding (4, 3));
}
