// The encoder and decoder layers of both branches against their
// double-precision definitions at the real channel counts and small
// spatial sizes, under both product variants; the full-segment shape chains
// by the size arithmetic; untouched inputs and skips; the refusals.

#include "separation/network/decoders.h"
#include "separation/network/encoders.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"

#include "GemmVariants.h"
#include "RandomModel.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <functional>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    // Tests on this fixture run once for each parameter that the instantiation near the end
    // supplies, so a bound or an exact comparison here has to hold whichever product variant is
    // active.
    class EncoderDecoder : public GemmVariantTest
    {
    protected:
        // Only the pointer is const. The weights behind it are shared and writable, so a test that
        // changes one must put it back before it ends, or later tests compute with the altered
        // model.
        demucs_model* const model = &sharedRandomModel();
    };

    constexpr double layerBound = 1e-3;

    // Compares bit for bit in effect, without a tolerance, so the smallest write to a tensor is
    // caught. The assertions end only this helper at the first difference; the calling test goes
    // on.
    void expectUnchanged (const tensor3& actual, const tensor3& before, const char* what)
    {
        // The loop indexes both tensors by the size of the first, so the shapes have to agree
        // before any element is read.
        ASSERT_EQ (actual.dimensions(), before.dimensions()) << what;

        for (Eigen::Index i = 0; i < actual.size(); ++i)
            ASSERT_EQ (actual.data()[i], before.data()[i]) << what << " changed at " << i;
    }

    /** Small spatial sizes per level: frequency rows and frames, samples. */
    struct Sizes
    {
        // The frequency branch uses rows and frames, the time branch uses samples; each test reads
        // only its own part of an entry.
        Eigen::Index rows, frames, samples;
    };

    // Lengths that divide by the stride of 4 stand beside lengths that do not: 12 rows become 3,
    // while 13 rows round up to 4. Level 2 also covers a single frame.
    const Sizes encoderSizes[4] = { { 13, 3, 40 }, { 12, 2, 17 }, { 9, 1, 8 }, { 5, 2, 6 } };
    // Includes a single row at level 2 and a single frame at level 3, where an upsampling step
    // that assumed a neighbour would go wrong.
    const Sizes decoderSizes[4] = { { 2, 3, 7 }, { 3, 2, 10 }, { 1, 4, 4 }, { 2, 1, 5 } };
}

TEST_P (EncoderDecoder, FrequencyEncodersMatchTheDefinition)
{
    for (int level = 0; level < 4; ++level)
    {
        SCOPED_TRACE ("level " + std::to_string (level));
        const auto& s = encoderSizes[level];
        // The layout is channels, rows, frames. Size and seed depend on the level alone, which the
        // reference below relies on: its key names only the level, so every variant must present
        // the same input.
        const auto x = randomTensor<3> ({ conv::freq_encoder[level].in_channels, s.rows, s.frames }, 40 + level);
        const auto before = x;
        tensor3 y;
        apply_freq_encoder (*model, level, x, y);

        EXPECT_EQ (y.dimension (0), conv::freq_encoder[level].out_channels);
        // Kernel 8, stride 4 and padding 2 act along the rows only, which is why the frame count
        // comes out as it went in.
        EXPECT_EQ (y.dimension (1), conv_output_size (s.rows, 8, 4, 2, 1));
        EXPECT_EQ (y.dimension (2), s.frames);
        const auto& reference = memoisedReference ("level " + std::to_string (level), [&]
                                                 { return freqEncoderReference (*model, level, toDouble (x)); });
        EXPECT_LE (relativeError (y, reference), layerBound);
        expectUnchanged (x, before, "the input");
    }
}

TEST_P (EncoderDecoder, TimeEncodersMatchTheDefinition)
{
    for (int level = 0; level < 4; ++level)
    {
        SCOPED_TRACE ("level " + std::to_string (level));
        const auto& s = encoderSizes[level];
        // The time branch keeps a leading dimension of 1, so channels move to dimension 1 and
        // samples to dimension 2.
        const auto x = randomTensor<3> ({ 1, conv::time_encoder[level].in_channels, s.samples }, 50 + level);
        const auto before = x;
        tensor3 y;
        apply_time_encoder (*model, level, x, y);

        EXPECT_EQ (y.dimension (1), conv::time_encoder[level].out_channels);
        // Rounded up like the rows: 17 samples at level 1 give 5, and 40 at level 0 give 10.
        EXPECT_EQ (y.dimension (2), conv_output_size (s.samples, 8, 4, 2, 1));
        const auto& reference = memoisedReference ("level " + std::to_string (level), [&]
                                                 { return timeEncoderReference (*model, level, toDouble (x)); });
        EXPECT_LE (relativeError (y, reference), layerBound);
        expectUnchanged (x, before, "the input");
    }
}

TEST_P (EncoderDecoder, FrequencyDecodersMatchTheDefinition)
{
    for (int level = 0; level < 4; ++level)
    {
        SCOPED_TRACE ("level " + std::to_string (level));
        const auto& s = decoderSizes[level];
        const auto channels = conv::freq_decoder_rewrite[level].in_channels;
        const auto x = randomTensor<3> ({ channels, s.rows, s.frames }, 60 + level);
        // The skip has the input's shape but its own seed, so a decoder that read one in place of
        // the other would miss the reference.
        const auto skip = randomTensor<3> ({ channels, s.rows, s.frames }, 70 + level);
        const auto xBefore = x, skipBefore = skip;
        tensor3 y;
        apply_freq_decoder (*model, level, x, y, skip);

        EXPECT_EQ (y.dimension (0), conv::freq_decoder_tr[level].out_channels);
        // Two rows at level 0 give a transposed output of (2 - 1) * 4 + 8 = 12 rows; dropping 2 at
        // each end leaves 8, four times the input.
        EXPECT_EQ (y.dimension (1), 4 * s.rows);
        EXPECT_EQ (y.dimension (2), s.frames);
        const auto& reference = memoisedReference ("level " + std::to_string (level), [&]
                                                 { return freqDecoderReference (*model, level, toDouble (x), toDouble (skip)); });
        EXPECT_LE (relativeError (y, reference), layerBound);
        expectUnchanged (x, xBefore, "the input");
        expectUnchanged (skip, skipBefore, "the skip");
    }
}

TEST_P (EncoderDecoder, TimeDecodersMatchTheDefinition)
{
    for (int level = 0; level < 4; ++level)
    {
        SCOPED_TRACE ("level " + std::to_string (level));
        const auto& s = decoderSizes[level];
        const auto channels = conv::time_decoder_rewrite[level].in_channels;
        const auto x = randomTensor<3> ({ 1, channels, s.samples }, 80 + level);
        const auto skip = randomTensor<3> ({ 1, channels, s.samples }, 90 + level);
        const auto xBefore = x, skipBefore = skip;
        // Like the forward pass: one sample less than four times the input
        // on the first three levels (5375 from 1344), exactly four times on
        // the last (343980 from 85995).
        const auto outLength = level < 3 ? 4 * s.samples - 1 : 4 * s.samples;
        tensor3 y;
        // The caller has to name the length, because encoders of different input lengths share one
        // output length. Level 0 turns 7 samples into 32 transposed ones, of which 27 are kept
        // from offset 2.
        apply_time_decoder (*model, level, x, y, skip, outLength);

        EXPECT_EQ (y.dimension (1), conv::time_decoder_tr[level].out_channels);
        EXPECT_EQ (y.dimension (2), outLength);
        const auto& reference = memoisedReference ("level " + std::to_string (level), [&]
                                                 { return timeDecoderReference (*model, level, toDouble (x), toDouble (skip), outLength); });
        EXPECT_LE (relativeError (y, reference), layerBound);
        expectUnchanged (x, xBefore, "the input");
        expectUnchanged (skip, skipBefore, "the skip");
    }
}

// The forms that consume their input and skip compute exactly what the
// const forms do, and leave both empty.
TEST_P (EncoderDecoder, ConsumingDecodersGiveTheSameOutputAndReleaseTheirArguments)
{
    for (int level = 0; level < 4; ++level)
        for (const bool time : { false, true })
        {
            SCOPED_TRACE (std::string (time ? "time" : "frequency") + " level " + std::to_string (level));
            const auto& s = decoderSizes[level];
            // Halves from level to level: 384, 192, 96, 48. These are the input channels of both
            // branches, so one expression serves the two kinds.
            const auto channels = int64_t { 384 } >> level;
            const auto dims = time ? std::array<Eigen::Index, 3> { 1, channels, s.samples }
                                   : std::array<Eigen::Index, 3> { channels, s.rows, s.frames };
            const auto x = randomTensor<3> (dims, 110 + level), skip = randomTensor<3> (dims, 120 + level);
            // One less than four times the input on all levels, the last included; the two forms
            // only have to agree with each other here, so the length of the real pass does not
            // matter.
            const auto outLength = 4 * s.samples - 1;
            // The consuming call gets copies, so that x and skip stay whole for the const call.
            tensor3 kept, consumed, xOwned = x, skipOwned = skip;

            if (time)
            {
                apply_time_decoder (*model, level, x, kept, skip, outLength);
                apply_time_decoder (*model, level, std::move (xOwned), consumed, std::move (skipOwned), outLength);
            }
            else
            {
                apply_freq_decoder (*model, level, x, kept, skip);
                apply_freq_decoder (*model, level, std::move (xOwned), consumed, std::move (skipOwned));
            }

            // Exact equality, not a bound: both forms must do the same arithmetic in the same
            // order.
            expectUnchanged (consumed, kept, "the output");
            // Reading the moved-from tensors is intended, since being empty afterwards is part of
            // what the consuming form promises.
            EXPECT_EQ (xOwned.size(), 0);
            EXPECT_EQ (skipOwned.size(), 0);
        }
}

TEST_P (EncoderDecoder, DecoderUsesTheResidualWeightsOfSlotThreeMinusItsLevel)
{
    // Perturbing the decoder family's slot 3 - level changes the output;
    // perturbing the slot with the level's own index does not.
    for (int level = 0; level < 4; ++level)
    {
        SCOPED_TRACE ("level " + std::to_string (level));
        const auto channels = conv::time_decoder_rewrite[level].in_channels;
        const auto x = randomTensor<3> ({ 1, channels, 3 }, 100 + level);
        const auto skip = randomTensor<3> ({ 1, channels, 3 }, 110 + level);
        tensor3 plain, perturbed;
        apply_time_decoder (*model, level, x, plain, skip, 12);

        // Scales one residual weight by 3 in the shared model, decodes again and reports whether
        // the output moved by more than 1e-3 relative to the plain run. The old weight is a copy,
        // and it goes back before the comparison so that the next call starts from the original
        // model.
        auto differsAfterScaling = [&] (int slot)
        {
            auto& scale = model->dconv_layers_6_scale[3][slot][0];
            const auto saved = scale;
            scale = scale * 3.0f;
            apply_time_decoder (*model, level, x, perturbed, skip, 12);
            scale = saved;
            return relativeError (perturbed, toDouble (plain)) > 1e-3;
        };

        // Level 0 must react to slot 3, level 1 to slot 2, and so on down to level 3 and slot 0.
        EXPECT_TRUE (differsAfterScaling (3 - level));

        if (level != 3 - level)
        {
            EXPECT_FALSE (differsAfterScaling (level));
        }
    }
}

TEST_P (EncoderDecoder, RefusesBadArgumentsAndLeavesTheOutputAlone)
{
    // Its shape, 1 by 2 by 3, is unlike what the layers produce, so even a resize before the
    // refusal would show.
    const auto sentinel = randomTensor<3> ({ 1, 2, 3 }, 120);
    const auto freqIn = randomTensor<3> ({ 48, 4, 2 }, 121);
    // 96 channels is what time decoder 2 expects, so the two output-length cases below can fail on
    // the length alone.
    const auto timeIn = randomTensor<3> ({ 1, 96, 6 }, 122);
    const auto timeSkip = randomTensor<3> ({ 1, 96, 6 }, 123);

    struct Refusal
    {
        const char* what;
        std::function<void (tensor3&)> call;
    };

    // Each call breaks one condition. For the output past the end, 6 samples give 28 transposed
    // ones and 26 after the offset of 2, so the requested 27 is one too many.
    const Refusal refusals[] = {
        { "frequency encoder -1", [&] (tensor3& out) { apply_freq_encoder (*model, -1, freqIn, out); } },
        { "frequency encoder 4", [&] (tensor3& out) { apply_freq_encoder (*model, 4, freqIn, out); } },
        { "frequency encoder 0 on 48 channels", [&] (tensor3& out) { apply_freq_encoder (*model, 0, freqIn, out); } },
        { "time encoder 3 on 96 channels", [&] (tensor3& out) { apply_time_encoder (*model, 3, timeIn, out); } },
        { "time encoder 4", [&] (tensor3& out) { apply_time_encoder (*model, 4, timeIn, out); } },
        { "frequency decoder 2 with a short skip",
          [&] (tensor3& out) { apply_freq_decoder (*model, 2, randomTensor<3> ({ 96, 4, 2 }, 1), out, randomTensor<3> ({ 96, 3, 2 }, 2)); } },
        { "frequency decoder 0 on 96 channels",
          [&] (tensor3& out) { apply_freq_decoder (*model, 0, randomTensor<3> ({ 96, 4, 2 }, 1), out, randomTensor<3> ({ 96, 4, 2 }, 2)); } },
        { "time decoder 4", [&] (tensor3& out) { apply_time_decoder (*model, 4, timeIn, out, timeSkip, 20); } },
        { "time decoder 1 on 96 channels", [&] (tensor3& out) { apply_time_decoder (*model, 1, timeIn, out, timeSkip, 20); } },
        { "time decoder output past the transposed end",
          [&] (tensor3& out) { apply_time_decoder (*model, 2, timeIn, out, timeSkip, 4 * 6 + 3); } },
        { "time decoder output length 0", [&] (tensor3& out) { apply_time_decoder (*model, 2, timeIn, out, timeSkip, 0); } },
    };

    for (const auto& r : refusals)
    {
        // A new copy for each case, so that damage done by one call cannot be blamed on the next.
        auto out = sentinel;
        EXPECT_THROW (r.call (out), network_error) << r.what;
        expectUnchanged (out, sentinel, r.what);
    }
}

TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (EncoderDecoder);

TEST (EncoderDecoderShapes, FullSegmentChains)
{
    // Encoders: kernel 8, stride 4, padding 2, ceiling rounding.
    const int64_t rows[] = { 2048, 512, 128, 32, 8 };
    // Only the first step divides evenly: 343980 / 4 is 85995, while 85995 / 4 is 21498.75 and
    // rounds up to 21499.
    const int64_t samples[] = { 343980, 85995, 21499, 5375, 1344 };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (conv_output_size (rows[i], 8, 4, 2, 1), rows[i + 1]) << "frequency encoder " << i;
        EXPECT_EQ (conv_output_size (samples[i], 8, 4, 2, 1), samples[i + 1]) << "time encoder " << i;
    }

    // Decoders: the transposed output (L - 1) 4 + 8 = 4 L + 4, cut at
    // offset 2 to 4 F rows, or to the matching encoder's input length,
    // which must fit after the offset.
    const int64_t tails[] = { 3, 3, 3, 2 };

    // Decoder i undoes encoder 3 - i, so it starts from entry 4 - i and must reach entry 3 - i.
    // For i = 0 in time, 1343 * 4 + 8 - 2 - 5375 leaves a tail of 3.
    for (int i = 0; i < 4; ++i)
    {
        const auto f = rows[4 - i], l = samples[4 - i];
        EXPECT_EQ ((f - 1) * 4 + 8 - 4, rows[3 - i]) << "frequency decoder " << i;
        EXPECT_EQ ((l - 1) * 4 + 8 - 2 - samples[3 - i], tails[i]) << "time decoder " << i;
    }
}
