// The convolution family against double-precision references written from
// the definitions: every named shape at its real channel counts, random
// shapes, tiles that split the positions, the sizes the network relies on,
// and the refusal of mismatched arguments. The product-dependent cases run
// once per GEMM variant the CPU has.

#include "GemmVariants.h"
#include "Reference.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    // Limit on the largest error divided by the largest reference value, so one wrong element
    // fails a case even when the rest match, while tiny elements are not judged on their own
    // scale.
    constexpr double bound = 1e-4;

    // The numeric values matter: randomCases() casts a draw from 0 to 3 to this type and runCase()
    // writes the number into its reference key. A new entry needs the draw's range widened and a
    // branch in each switch.
    enum class entry
    {
        conv2d,
        conv1d,
        conv2d_tr,
        conv1d_tr
    };

    /** One call: the 2-D entries take (C_in, H, W), the 1-D ones (N = W, C_in, L = H). */
    struct Case
    {
        std::string name;
        conv_shape shape;
        entry kind;
        // For the 1-D entries h is the length L and w the number of rows N, so { 23, 3 } means
        // three rows of 23 samples.
        int64_t h, w;
    };

    // Besides failure messages, this text is part of the key under which runCase() keeps its
    // reference. It has to spell out every shape field and both sizes, because two cases with
    // equal text, kind and seed would share one reference. The kind is not in it; runCase() adds
    // that itself.
    std::string describe (const Case& c)
    {
        const auto& s = c.shape;
        return c.name + " " + std::to_string (s.in_channels) + "->" + std::to_string (s.out_channels) + " k "
             + std::to_string (s.kernel_h) + "x" + std::to_string (s.kernel_w) + " s " + std::to_string (s.stride_h) + "x"
             + std::to_string (s.stride_w) + " p " + std::to_string (s.pad_h) + "," + std::to_string (s.pad_w) + " d "
             + std::to_string (s.dilation_h) + "x" + std::to_string (s.dilation_w) + (s.gelu ? " gelu" : "") + " on "
             + std::to_string (c.h) + "x" + std::to_string (c.w);
    }

    /** Runs the case on seeded random input, weight and bias; returns max
        |y - ref| / max |ref|, infinite when the shapes differ. */
    double runCase (const Case& c, unsigned seed)
    {
        // Input, weight and bias use seed, seed + 1 and seed + 2, which is why the callers advance
        // the seed by 3 from case to case.
        const auto& s = c.shape;
        const auto bias = randomTensor<1> ({ s.out_channels }, seed + 2);
        // Names everything the reference depends on and nothing else. The GEMM variant and the
        // tile size stay out, since the expected values must be the same for all of them.
        const auto key = "case " + std::to_string ((int) c.kind) + " " + describe (c) + " seed " + std::to_string (seed);

        switch (c.kind)
        {
            case entry::conv2d:
            {
                const auto x = randomTensor<3> ({ s.in_channels, c.h, c.w }, seed);
                const auto w = randomTensor<4> ({ s.out_channels, s.in_channels, s.kernel_h, s.kernel_w }, seed + 1);
                return relativeError (conv2d (s, x, w, bias), memoisedReference (key, [&]
                                      { return conv2dReference (s, toDouble (x), toDouble (w), toDouble (bias)); }));
            }
            case entry::conv1d:
            {
                // The 1-D entries put the rows first: (N, C_in, L), with N taken from w and L from
                // h.
                const auto x = randomTensor<3> ({ c.w, s.in_channels, c.h }, seed);
                const auto w = randomTensor<3> ({ s.out_channels, s.in_channels, s.kernel_h }, seed + 1);
                return relativeError (conv1d (s, x, w, bias), memoisedReference (key, [&]
                                      { return conv1dReference (s, toDouble (x), toDouble (w), toDouble (bias)); }));
            }
            case entry::conv2d_tr:
            {
                const auto x = randomTensor<3> ({ s.in_channels, c.h, c.w }, seed);
                // Transposed weights lead with the input channels, the reverse of the regular
                // ones, and their last axis is 1 because these shapes stretch H alone and leave W
                // as it is.
                const auto w = randomTensor<4> ({ s.in_channels, s.out_channels, s.kernel_h, 1 }, seed + 1);
                return relativeError (conv2d_tr (s, x, w, bias), memoisedReference (key, [&]
                                      { return conv2dTrReference (s, toDouble (x), toDouble (w), toDouble (bias)); }));
            }
            case entry::conv1d_tr:
            {
                const auto x = randomTensor<3> ({ c.w, s.in_channels, c.h }, seed);
                const auto w = randomTensor<3> ({ s.in_channels, s.out_channels, s.kernel_h }, seed + 1);
                // The trailing true turns the shared 1-D reference into its transposed form;
                // without it the weight would be read with its channel axes the wrong way round.
                return relativeError (conv1d_tr (s, x, w, bias), memoisedReference (key, [&]
                                      { return conv1dReference (s, toDouble (x), toDouble (w), toDouble (bias), true); }));
            }
        }

        // Each enumerator returns inside the switch, so only a value outside the enum gets here,
        // and infinity then fails the bound.
        return INFINITY;
    }

    /** Every named shape at its real channel counts, called as the layers
        call it, on small spatial sizes; 1-D shapes also with several rows. */
    std::vector<Case> namedCases()
    {
        // Yields 13 cases for each of the four layers plus four single shapes, 56 in all. Heights
        // stay small because the channel counts are the real, large ones.
        std::vector<Case> cases;

        for (int i = 0; i < 4; ++i)
        {
            const auto layer = std::to_string (i);
            cases.push_back ({ "freq_encoder " + layer, conv::freq_encoder[i], entry::conv1d, 23, 3 });
            cases.push_back ({ "time_encoder " + layer, conv::time_encoder[i], entry::conv1d, 37, 1 });
            cases.push_back ({ "encoder_rewrite " + layer, conv::encoder_rewrite[i], entry::conv1d, 6, 1 });
            cases.push_back ({ "encoder_rewrite rows " + layer, conv::encoder_rewrite[i], entry::conv1d, 4, 3 });
            cases.push_back ({ "freq_decoder_rewrite " + layer, conv::freq_decoder_rewrite[i], entry::conv2d, 5, 4 });
            cases.push_back ({ "time_decoder_rewrite " + layer, conv::time_decoder_rewrite[i], entry::conv1d, 9, 1 });
            cases.push_back ({ "freq_decoder_tr " + layer, conv::freq_decoder_tr[i], entry::conv2d_tr, 4, 3 });
            cases.push_back ({ "time_decoder_tr " + layer, conv::time_decoder_tr[i], entry::conv1d_tr, 6, 1 });
            cases.push_back ({ "dconv_widen " + layer, conv::dconv_widen[i], entry::conv1d, 7, 2 });

            // The table is indexed by squeeze first and layer second, so j runs over 2 and i over
            // 4; swapping them would run past the first axis. Both squeezes run with one row and
            // with three.
            for (int j = 0; j < 2; ++j)
            {
                const auto name = "dconv_squeeze " + std::to_string (j) + " " + layer;
                cases.push_back ({ name, conv::dconv_squeeze[j][i], entry::conv1d, 11, 1 });
                cases.push_back ({ name + " rows", conv::dconv_squeeze[j][i], entry::conv1d, 11, 3 });
            }
        }

        // These shapes exist once rather than per layer, hence outside the loop.
        cases.push_back ({ "freq_decoder_tr_6s", conv::freq_decoder_tr_6s, entry::conv2d_tr, 4, 2 });
        cases.push_back ({ "time_decoder_tr_6s", conv::time_decoder_tr_6s, entry::conv1d_tr, 5, 1 });
        cases.push_back ({ "channel_upsampler", conv::channel_upsampler, entry::conv1d, 5, 1 });
        cases.push_back ({ "channel_downsampler", conv::channel_downsampler, entry::conv1d, 5, 1 });
        return cases;
    }

    /** Random shapes, kernels, strides, paddings and dilations of every entry,
        drawn from a fixed seed; sizes too small for the kernel are redrawn. */
    std::vector<Case> randomCases (unsigned seed, int count)
    {
        // The generator's sequence is fixed by the standard, but uniform_int_distribution is not,
        // so another standard library may produce other cases from the same seed. Within one build
        // the list repeats exactly, which the tile tests rely on.
        std::mt19937 generator (seed);
        auto draw = [&generator] (int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t> (low, high) (generator); };
        std::vector<Case> cases;

        while ((int) cases.size() < count)
        {
            const auto kind = (entry) draw (0, 3);
            // flat marks the 1-D entries, whose width fields must stay neutral: kernel, stride and
            // dilation 1, padding 0. tr marks the transposed ones, which are drawn without padding
            // or dilation and with neutral width fields too.
            const bool flat = kind == entry::conv1d || kind == entry::conv1d_tr;
            const bool tr = kind == entry::conv2d_tr || kind == entry::conv1d_tr;
            // Braces evaluate their elements from left to right, so the draws happen in a fixed
            // order; a parenthesised call would leave that order open and change the cases between
            // compilers. Any added or removed draw shifts all cases after it.
            conv_shape s { draw (1, 9), draw (1, 9), draw (1, tr ? 8 : 5), flat || tr ? 1 : draw (1, 3), draw (1, 4), flat || tr ? 1 : draw (1, 3),
                           tr ? 0 : draw (0, 2), flat || tr ? 0 : draw (0, 2), tr ? 1 : draw (1, 3), flat || tr ? 1 : draw (1, 2), draw (0, 1) == 1 };
            // The number comes from the accepted cases, so a redrawn case reuses it and the names
            // run without gaps.
            const Case c { "random " + std::to_string (cases.size()), s, kind, draw (1, 12), draw (1, 5) };

            // A transposed result has at least as many rows as the kernel, so those cases are
            // always kept. A regular one needs at least one output position on each axis it
            // convolves: kernel 5 with dilation 3 reaches over (5 - 1) * 3 + 1 = 13 rows, more
            // than the largest height of 12, so with stride 1 and no padding it is redrawn.
            if (tr || (conv_output_size (c.h, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h) > 0
                       && (flat || conv_output_size (c.w, s.kernel_w, s.stride_w, s.pad_w, s.dilation_w) > 0)))
                cases.push_back (c);
        }

        return cases;
    }

    /** Forces a GEMM variant (skipping those the CPU lacks) and restores the
        variant and the tile size afterwards. */
    class ConvVariantTest : public GemmVariantTest
    {
    protected:
        void TearDown() override
        {
            // Zero brings back the default tile size. The setting outlives a test, so without this
            // the next one would run with the last forced tile. It happens here rather than at the
            // end of a test body so that a failed ASSERT cannot skip it.
            force_conv_tile_positions (0);
            GemmVariantTest::TearDown();
        }
    };
}

TEST_P (ConvVariantTest, EveryNamedShapeMatchesTheReference)
{
    // The seed is advanced before each use, so the first case runs on 103 to 105, the next on 106
    // to 108, and no two cases share random data.
    unsigned seed = 100;

    for (const auto& c : namedCases())
        EXPECT_LE (runCase (c, seed += 3), bound) << describe (c);
}

TEST_P (ConvVariantTest, RandomShapesMatchTheReference)
{
    unsigned seed = 500;

    // The same 150 cases come back for each GEMM variant, since the list depends only on the seed
    // 17.
    for (const auto& c : randomCases (17, 150))
        EXPECT_LE (runCase (c, seed += 3), bound) << describe (c);
}

// Tiles of a few positions: patch tiles that start mid-column of a 2-D
// output, and transposed tiles whose first output rows need the positions
// before the tile.
TEST_P (ConvVariantTest, TilesSmallerThanTheOutputGiveTheSameResult)
{
    // The last entry has the widest overlap: with kernel 9 and stride 2, output row 8 collects
    // input positions 0 to 4, so a tile that starts there must still reach four positions back.
    // The first one has 5 x 4 = 20 output positions, which tiles of 3 and 7 cannot cut along whole
    // rows or columns.
    const Case cases[] = {
        { "freq_decoder_rewrite 3", conv::freq_decoder_rewrite[3], entry::conv2d, 5, 4 },
        { "time_encoder 1", conv::time_encoder[1], entry::conv1d, 40, 1 },
        { "encoder_rewrite 0", conv::encoder_rewrite[0], entry::conv1d, 10, 1 },
        { "freq_decoder_tr 2", conv::freq_decoder_tr[2], entry::conv2d_tr, 5, 3 },
        { "time_decoder_tr 1", conv::time_decoder_tr[1], entry::conv1d_tr, 10, 1 },
        { "kernel 9 stride 2", { 3, 4, 9, 1, 2, 1, 0, 0, 1, 1, true }, entry::conv1d_tr, 9, 1 },
    };

    // A tile of 1 makes each position its own tile; 3 and 7 leave a shorter tile at the end of
    // most outputs.
    for (int64_t tile : { 1, 3, 7 })
    {
        force_conv_tile_positions (tile);
        // Starting again for each tile size gives each case the same data as before, so its
        // reference key matches and only the tiling differs between rounds.
        unsigned seed = 900;

        for (const auto& c : cases)
            EXPECT_LE (runCase (c, seed += 3), bound) << describe (c) << " tile " << tile;

        for (const auto& c : randomCases (29, 30))
            EXPECT_LE (runCase (c, seed += 3), bound) << describe (c) << " tile " << tile;
    }
}

namespace
{
    /** A regular 2-D call with its planes in the given orders, gated or not. */
    struct PlaneCase
    {
        // Together with the seed this is the whole reference key. Unlike in runCase() the shape is
        // not part of it, so a name must stand for one shape and size within the tests.
        const char* name;
        conv_shape shape;
        plane_order in, out;
        // A gated call passes its result through a GLU, which halves the output channels;
        // shape.out_channels is the count before that and has to be even.
        bool gate;
        int64_t h, w;
    };

    /** (C, H, W) as the order's tensor, and back: rows-first swaps the first two axes. */
    tensor3 inOrder (const tensor3& x, plane_order order)
    {
        if (order == plane_order::channels_first)
            return x;

        // Swapping the first two axes undoes itself, so one function converts in both directions.
        // The shuffle is a lazy expression, and assigning it to y is what carries it out.
        tensor3 y = x.shuffle (Eigen::array<Eigen::Index, 3> { 1, 0, 2 });
        return y;
    }

    dtensor3 inOrder (const dtensor3& x, plane_order order)
    {
        return order == plane_order::channels_first ? x : reorder (x, { 1, 0, 2 });
    }

    // The reference is always computed with channels first; only the input handed to the call and
    // the expected result are reordered. The plane orders therefore cannot influence the expected
    // values, just their arrangement.
    double runPlaneCase (const PlaneCase& c, unsigned seed)
    {
        const auto& s = c.shape;
        const auto x = randomTensor<3> ({ s.in_channels, c.h, c.w }, seed);
        const auto w = randomTensor<4> ({ s.out_channels, s.in_channels, s.kernel_h, s.kernel_w }, seed + 1);
        const auto bias = randomTensor<1> ({ s.out_channels }, seed + 2);
        const auto& expected = memoisedReference (std::string ("plane ") + c.name + " seed " + std::to_string (seed), [&]
        {
            const dtensor3 full = conv2dReference (s, toDouble (x), toDouble (w), toDouble (bias));
            // The gate splits axis 0, the channels, so it has to come before the reordering below:
            // in rows-first form that axis would be H.
            return c.gate ? gluReference (full, 0) : full;
        });

        const auto input = inOrder (x, c.in);
        const auto actual = c.gate ? conv2d_glu (s, input, w, bias, c.in, c.out) : conv2d (s, input, w, bias, c.in, c.out);
        return relativeError (actual, inOrder (expected, c.out));
    }

    /** A transposed call keeping rows first .. first + rows - 1; 1-D cases
        (kind conv1d_tr) take (N = w, C_in, L = h). */
    struct WindowCase
    {
        const char* name;
        conv_shape shape;
        entry kind;
        // Order of the input planes for the 2-D entry; the result is compared with channels first
        // in either case. The 1-D branch does not read it.
        plane_order in;
        // first counts from zero on the stretched axis, and first + rows may be at most the full
        // size (h - 1) * stride + kernel.
        int64_t h, w, first, rows;
    };

    // The call computes only the window, while the reference computes the full result and is then
    // cut. A call that misses contributions from input positions before the window would differ in
    // its first rows.
    double runWindowCase (const WindowCase& c, unsigned seed)
    {
        const auto& s = c.shape;
        const auto bias = randomTensor<1> ({ s.out_channels }, seed + 2);

        if (c.kind == entry::conv1d_tr)
        {
            const auto x = randomTensor<3> ({ c.w, s.in_channels, c.h }, seed);
            const auto w = randomTensor<3> ({ s.in_channels, s.out_channels, s.kernel_h }, seed + 1);
            // Holds the full result, so the key needs no window; a case with another window but
            // the same name and seed could share it.
            const auto& full = memoisedReference (std::string ("window ") + c.name + " seed " + std::to_string (seed), [&]
                                         { return conv1dReference (s, toDouble (x), toDouble (w), toDouble (bias), true); });
            // Axis 2 is the stretched length in (N, C, L); the 2-D branch below cuts axis 1, the H
            // of (C, H, W).
            return relativeError (conv1d_tr (s, x, w, bias, c.first, c.rows), sliceAxis (full, 2, c.first, c.rows));
        }

        const auto x = randomTensor<3> ({ s.in_channels, c.h, c.w }, seed);
        const auto w = randomTensor<4> ({ s.in_channels, s.out_channels, s.kernel_h, 1 }, seed + 1);
        const auto& full = memoisedReference (std::string ("window ") + c.name + " seed " + std::to_string (seed), [&]
                                     { return conv2dTrReference (s, toDouble (x), toDouble (w), toDouble (bias)); });
        return relativeError (conv2d_tr (s, inOrder (x, c.in), w, bias, c.in, c.first, c.rows),
                              sliceAxis (full, 1, c.first, c.rows));
    }

    /** Runs every case at the default tile size and at tiles of a few
        positions, which split frames and gated tiles mid-column. */
    template <typename Case, typename Run>
    void expectEveryTile (const std::vector<Case>& cases, Run run)
    {
        // Zero stands for the default size and comes first; the last forced size stays set until
        // TearDown() clears it.
        for (int64_t tile : { 0, 1, 3, 7 })
        {
            force_conv_tile_positions (tile);
            // Reset for each tile size so that a case meets the same data, and so the same
            // reference, in all four rounds. The run function receives this seed and uses the two
            // after it as well.
            unsigned seed = 1300;

            for (const auto& c : cases)
                EXPECT_LE (run (c, seed += 3), bound) << c.name << " tile " << tile;
        }
    }
}

// The encoder's strided convolution writes rows-first for the DConv branch
// and its rewrite reads that form back; the decoder's 3x3 rewrite gates
// straight into it. Rows-first input of a patch convolution, dilated, is
// covered too.
TEST_P (ConvVariantTest, GatedAndRowsFirstPlanesMatchTheReference)
{
    using enum plane_order;
    // The last two use shapes chosen to mix features. The dilated one turns 7 x 3 into 5 x 4: its
    // kernel of 3 spans 5 rows, and 7 + 2 - 5 + 1 = 5. Gating then leaves 3 of its 6 channels,
    // giving (5, 3, 4) with rows first. The strided one turns 9 x 5 into 5 x 2.
    const std::vector<PlaneCase> cases = {
        { "freq_encoder 1 to rows", conv::freq_encoder[1], channels_first, rows_first, false, 23, 3 },
        { "freq_encoder 0 to rows", conv::freq_encoder[0], channels_first, rows_first, false, 17, 2 },
        { "encoder_rewrite 0 gated from rows", conv::encoder_rewrite[0], rows_first, channels_first, true, 5, 3 },
        { "encoder_rewrite 3 gated from rows", conv::encoder_rewrite[3], rows_first, channels_first, true, 2, 4 },
        { "freq_decoder_rewrite 3 gated to rows", conv::freq_decoder_rewrite[3], channels_first, rows_first, true, 5, 4 },
        { "freq_decoder_rewrite 1 gated to rows", conv::freq_decoder_rewrite[1], channels_first, rows_first, true, 3, 2 },
        { "freq_decoder_rewrite 2 gated", conv::freq_decoder_rewrite[2], channels_first, channels_first, true, 4, 3 },
        { "dilated gelu rows to rows gated", { 3, 6, 3, 2, 1, 1, 1, 1, 2, 1, true }, rows_first, rows_first, true, 7, 3 },
        { "strided 3x3 rows to channels", { 5, 4, 3, 3, 2, 2, 1, 0, 1, 1, false }, rows_first, channels_first, false, 9, 5 },
    };

    expectEveryTile (cases, runPlaneCase);
}

TEST_P (ConvVariantTest, GatedRowsMatchConvolutionThenGlu)
{
    struct RowsCase
    {
        const char* name;
        conv_shape shape;
        int64_t rows, length;
    };
    // Covers a single row as well as several, as the rows could be mixed up only in the latter.
    // The strided shape maps 11 samples to (11 + 4 - 5) / 2 + 1 = 6 positions and 6 channels to 3
    // after the gate, so its result is (2, 3, 6).
    const std::vector<RowsCase> cases = {
        { "time_decoder_rewrite 3", conv::time_decoder_rewrite[3], 1, 13 },
        { "time_decoder_rewrite 0", conv::time_decoder_rewrite[0], 1, 6 },
        { "encoder_rewrite 1", conv::encoder_rewrite[1], 1, 9 },
        { "encoder_rewrite 1 rows", conv::encoder_rewrite[1], 3, 5 },
        { "strided gelu rows", { 4, 6, 5, 1, 2, 1, 2, 0, 1, 1, true }, 2, 11 },
    };

    expectEveryTile (cases, [] (const RowsCase& c, unsigned seed)
    {
        const auto& s = c.shape;
        const auto x = randomTensor<3> ({ c.rows, s.in_channels, c.length }, seed);
        const auto w = randomTensor<3> ({ s.out_channels, s.in_channels, s.kernel_h }, seed + 1);
        const auto bias = randomTensor<1> ({ s.out_channels }, seed + 2);
        // The gate works on axis 1 here, because the 1-D layout (N, C, L) has its channels second.
        const auto& expected = memoisedReference (std::string ("rows ") + c.name + " seed " + std::to_string (seed), [&]
                                         { return gluReference (conv1dReference (s, toDouble (x), toDouble (w), toDouble (bias)), 1); });
        return relativeError (conv1d_glu (s, x, w, bias), expected);
    });
}

// The decoders keep rows 2 .. 4 F + 1 (frequency) and the encoder input's
// length from sample 2 (time); windows at either end and inside too, with
// tiles whose rows fall partly outside the window.
TEST_P (ConvVariantTest, TransposedWindowsMatchTheCropOfTheFullResult)
{
    using enum plane_order;
    // Kernel 9 is not a multiple of stride 2, so the number of input positions behind an output
    // row alternates between 5 and 4 in the interior.
    const conv_shape kernel9 { 3, 4, 9, 1, 2, 1, 0, 0, 1, 1, true };
    // Windows are chosen by where they end in the full result. The first case has (4 - 1) * 4 + 8
    // = 20 rows and keeps 2 to 17, dropping two at each end. Kernel 9 on 5 rows gives (5 - 1) * 2
    // + 9 = 17, so the window at 16 with one row is exactly the last row.
    const std::vector<WindowCase> cases = {
        { "freq_decoder_tr 3 rows-first crop", conv::freq_decoder_tr[3], entry::conv2d_tr, rows_first, 4, 3, 2, 16 },
        { "freq_decoder_tr 0 rows-first crop", conv::freq_decoder_tr[0], entry::conv2d_tr, rows_first, 2, 2, 2, 8 },
        { "freq_decoder_tr 1 head", conv::freq_decoder_tr[1], entry::conv2d_tr, channels_first, 3, 2, 0, 5 },
        { "freq_decoder_tr_6s tail", conv::freq_decoder_tr_6s, entry::conv2d_tr, rows_first, 3, 2, 9, 7 },
        { "kernel 9 inside", kernel9, entry::conv2d_tr, rows_first, 5, 3, 3, 6 },
        { "kernel 9 one row", kernel9, entry::conv2d_tr, channels_first, 5, 2, 16, 1 },
        { "time_decoder_tr 0 crop", conv::time_decoder_tr[0], entry::conv1d_tr, channels_first, 6, 1, 2, 25 },
        { "time_decoder_tr 3 crop", conv::time_decoder_tr[3], entry::conv1d_tr, channels_first, 9, 1, 2, 38 },
        { "kernel 9 rows", kernel9, entry::conv1d_tr, channels_first, 6, 3, 1, 12 },
    };

    expectEveryTile (cases, runWindowCase);
}

TORVEX_INSTANTIATE_FOR_GEMM_VARIANTS (ConvVariantTest);

TEST (ConvSizes, OutputSizesOfTheNetwork)
{
    struct Row
    {
        const char* what;
        conv_shape shape;
        int64_t size, expected;
    };

    // Kernel 8, stride 4, padding 2 on either side. The same shape serves for the frequency rows
    // below, since only these numbers enter the size.
    const auto strided = conv::time_encoder[1];
    const auto decoder = conv::time_decoder_rewrite[0];
    // The time sizes form a chain, each result being the next input. Where the stride does not
    // divide evenly the size is rounded up: 85995 gives (85995 + 4 - 8) / 4 = 21497.75, so 21498 +
    // 1 = 21499. Rounding down would lose the last position.
    const Row rows[] = {
        { "time 343980", strided, 343980, 85995 },
        { "time 85995, ceiling", strided, 85995, 21499 },
        { "time 21499", strided, 21499, 5375 },
        { "time 5375", strided, 5375, 1344 },
        { "frequency 2048", strided, 2048, 512 },
        { "frequency 512", strided, 512, 128 },
        { "frequency 128", strided, 128, 32 },
        { "frequency 32", strided, 32, 8 },
        { "3-tap rewrite", decoder, 5375, 5375 },
        { "dilated squeeze", conv::dconv_squeeze[1][0], 21499, 21499 },
        { "1x1", conv::encoder_rewrite[0], 85995, 85995 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (conv_output_size (r.size, r.shape.kernel_h, r.shape.stride_h, r.shape.pad_h, r.shape.dilation_h), r.expected) << r.what;

    for (int64_t size = 1; size <= 40; ++size)
    {
        // Adding 3 before the integer division by 4 rounds up: size 12 gives 11 / 4 + 1 = 3 and
        // size 13 gives 12 / 4 + 1 = 4. Sizes up to 8 are written out as plain values.
        const auto expected = size <= 4 ? 1 : size <= 8 ? 2 : (size - 4 + 3) / 4 + 1;
        EXPECT_EQ (conv_output_size (size, 8, 4, 2, 1), expected) << size;
    }
}

TEST (ConvSizes, RunsKeepOrStretchTheAxes)
{
    // Returns the sizes by value, copied out of the temporary result before it is destroyed. The
    // values of the result are not looked at, so the seeds can be the same for all cases.
    const auto run = [] (const Case& c) {
        const auto& s = c.shape;
        const tensor1 bias = randomTensor<1> ({ s.out_channels }, 3);

        switch (c.kind)
        {
            case entry::conv2d:
                return conv2d (s, randomTensor<3> ({ s.in_channels, c.h, c.w }, 1), randomTensor<4> ({ s.out_channels, s.in_channels, s.kernel_h, s.kernel_w }, 2), bias).dimensions();
            case entry::conv1d:
                return conv1d (s, randomTensor<3> ({ c.w, s.in_channels, c.h }, 1), randomTensor<3> ({ s.out_channels, s.in_channels, s.kernel_h }, 2), bias).dimensions();
            case entry::conv2d_tr:
                return conv2d_tr (s, randomTensor<3> ({ s.in_channels, c.h, c.w }, 1), randomTensor<4> ({ s.in_channels, s.out_channels, s.kernel_h, 1 }, 2), bias).dimensions();
            // Leaves the switch for the return below, which gives the lambda a return on all
            // paths.
            case entry::conv1d_tr:
                break;
        }

        return conv1d_tr (s, randomTensor<3> ({ c.w, s.in_channels, c.h }, 1), randomTensor<3> ({ s.in_channels, s.out_channels, s.kernel_h }, 2), bias).dimensions();
    };

    using sizes = Eigen::DSizes<Eigen::Index, 3>;
    // The transposed entries give (size - 1) * 4 + 8: 1344 becomes 5380 and 8 becomes 36. The
    // others must keep their positions. Expected sizes follow the layout of the entry, (N, C, L)
    // or (C, H, W).
    const std::pair<Case, sizes> rows[] = {
        { { "time decoder 3 stretches 1344", conv::time_decoder_tr[3], entry::conv1d_tr, 1344, 1 }, sizes (1, 8, 5380) },
        { { "frequency decoder 0 stretches 8", conv::freq_decoder_tr[0], entry::conv2d_tr, 8, 2 }, sizes (192, 36, 2) },
        { { "1x1 keeps the positions", conv::encoder_rewrite[1], entry::conv1d, 13, 2 }, sizes (2, 192, 13) },
        { { "3x3 keeps H and W", conv::freq_decoder_rewrite[3], entry::conv2d, 6, 5 }, sizes (96, 6, 5) },
        { { "3-tap keeps L", conv::time_decoder_rewrite[3], entry::conv1d, 17, 1 }, sizes (1, 96, 17) },
        { { "dilated squeeze keeps L", conv::dconv_squeeze[1][0], entry::conv1d, 4, 3 }, sizes (3, 6, 4) },
    };

    for (const auto& [c, expected] : rows)
        EXPECT_EQ (run (c), expected) << c.name;
}

// The last output of 85995 -> 21499 reads rows 85990 .. 85997: rows past the
// end count as zero, which the reference states explicitly.
TEST (ConvSizes, TheLastWindowReadsZerosPastTheEnd)
{
    // One channel in and out and no GELU, so an output is just the bias plus the weighted samples
    // and can be summed by hand.
    const conv_shape single { 1, 1, 8, 1, 4, 1, 2, 0, 1, 1, false };
    const auto x = randomTensor<3> ({ 1, 1, 85995 }, 41);
    const auto w = randomTensor<3> ({ 1, 1, 8 }, 42);
    const auto bias = randomTensor<1> ({ 1 }, 43);
    const auto y = conv1d (single, x, w, bias);
    ASSERT_EQ (y.dimension (2), 21499);

    double last = bias (0);

    // Output 21498 starts at 21498 * 4 - 2 = 85990 and the input ends at 85994, so only the first
    // five of the eight taps meet a sample; taps 5 to 7 add nothing.
    for (int k = 0; k < 5; ++k)
        last += (double) w (0, 0, k) * x (0, 0, 85990 + k);

    EXPECT_NEAR (y (0, 0, 21498), last, 1e-5);
    EXPECT_LE (relativeError (y, conv1dReference (single, toDouble (x), toDouble (w), toDouble (bias))), bound);

    // The same at the real channel counts on a short input: 11 samples give
    // 3 positions, the last reading samples 6 .. 13.
    const auto& s = conv::time_encoder[1];
    const auto xs = randomTensor<3> ({ 1, s.in_channels, 11 }, 44);
    // Three zero samples take the length from 11 to 14, which puts the whole window 6 to 13 of the
    // third position inside the input. Its output must then agree with the one computed from the
    // short input.
    tensor3 padded (1, s.in_channels, 14);
    padded.setZero();
    padded.slice (Eigen::DSizes<Eigen::Index, 3> (0, 0, 0), xs.dimensions()) = xs;
    const auto ws = randomTensor<3> ({ s.out_channels, s.in_channels, 8 }, 45);
    const auto bs = randomTensor<1> ({ s.out_channels }, 46);
    const auto cut = conv1d (s, xs, ws, bs);
    const auto extended = conv1d (s, padded, ws, bs);
    ASSERT_EQ (cut.dimension (2), 3);

    // The tolerance is absolute for values up to 1 and relative above that, so outputs near zero
    // do not demand more than float can give.
    for (int64_t o = 0; o < s.out_channels; ++o)
        EXPECT_NEAR (cut (0, o, 2), extended (0, o, 2), 1e-5f * std::max (1.0f, std::abs (extended (0, o, 2)))) << o;
}

TEST (ConvRefusals, MismatchedArgumentsThrowAndLeaveTheProcessRunning)
{
    const auto& s = conv::freq_encoder[1];
    const auto& t = conv::freq_decoder_tr[1];
    // Without padding, seven samples cannot fill a kernel of eight. The padded shape s would not
    // show this, as its padding adds four rows.
    const conv_shape unpadded { 48, 96, 8, 1, 1, 1, 0, 0, 1, 1, false };
    // These arguments fit together; each row below replaces one of them, so a throw can be traced
    // to that argument.
    const tensor3 x1 = randomTensor<3> ({ 2, 48, 12 }, 1), x2 = randomTensor<3> ({ 48, 12, 2 }, 1);
    const tensor3 w1 = randomTensor<3> ({ 96, 48, 8 }, 2), wt1 = randomTensor<3> ({ 192, 96, 8 }, 2);
    const tensor4 w2 = randomTensor<4> ({ 96, 48, 8, 1 }, 2), wt2 = randomTensor<4> ({ 192, 96, 8, 1 }, 2);
    const tensor1 b = randomTensor<1> ({ 96 }, 3);
    const tensor3 xt1 = randomTensor<3> ({ 1, 192, 4 }, 4), xt2 = randomTensor<3> ({ 192, 4, 2 }, 4);

    // Some wrong arguments are picked to get past weak checks: the weight { 96, 192, 8, 1 } has as
    // many elements as the right one with its channel axes swapped, and the bias of 192 matches
    // the input channels instead of the output channels.
    const std::pair<const char*, std::function<void()>> rows[] = {
        { "conv1d channels", [&] { conv1d (s, randomTensor<3> ({ 2, 47, 12 }, 1), w1, b); } },
        { "conv1d weight", [&] { conv1d (s, x1, randomTensor<3> ({ 96, 48, 7 }, 2), b); } },
        { "conv1d bias", [&] { conv1d (s, x1, w1, randomTensor<1> ({ 95 }, 3)); } },
        { "conv1d shorter than an unpadded kernel", [&] { conv1d (unpadded, randomTensor<3> ({ 2, 48, 7 }, 1), w1, b); } },
        { "conv2d channels", [&] { conv2d (s, randomTensor<3> ({ 49, 12, 2 }, 1), w2, b); } },
        { "conv2d weight", [&] { conv2d (s, x2, randomTensor<4> ({ 96, 48, 8, 2 }, 2), b); } },
        { "conv2d bias", [&] { conv2d (s, x2, w2, randomTensor<1> ({ 97 }, 3)); } },
        { "conv2d_tr channels", [&] { conv2d_tr (t, randomTensor<3> ({ 96, 4, 2 }, 4), wt2, randomTensor<1> ({ 96 }, 3)); } },
        { "conv2d_tr weight", [&] { conv2d_tr (t, xt2, randomTensor<4> ({ 96, 192, 8, 1 }, 2), randomTensor<1> ({ 96 }, 3)); } },
        { "conv2d_tr bias", [&] { conv2d_tr (t, xt2, wt2, b.slice (Eigen::DSizes<Eigen::Index, 1> (0), Eigen::DSizes<Eigen::Index, 1> (48))); } },
        { "conv1d_tr channels", [&] { conv1d_tr (t, randomTensor<3> ({ 1, 191, 4 }, 4), wt1, randomTensor<1> ({ 96 }, 3)); } },
        { "conv1d_tr weight", [&] { conv1d_tr (t, xt1, randomTensor<3> ({ 192, 96, 4 }, 2), randomTensor<1> ({ 96 }, 3)); } },
        { "conv1d_tr bias", [&] { conv1d_tr (t, xt1, wt1, randomTensor<1> ({ 192 }, 3)); } },
    };

    for (const auto& [what, call] : rows)
        EXPECT_THROW (call(), network_error) << what;

    // Valid calls still work after the refusals, with 12 samples giving (12 + 4 - 8) / 4 + 1 = 3
    // positions and 4 giving 3 * 4 + 8 = 20.
    EXPECT_EQ (conv1d (s, x1, w1, b).dimension (2), 3);
    EXPECT_EQ (conv1d_tr (t, xt1, wt1, randomTensor<1> ({ 96 }, 3)).dimension (2), 20);
}

TEST (ConvRefusals, WindowsOutsideTheResultAndOddGatesThrow)
{
    using enum plane_order;
    const auto& t = conv::freq_decoder_tr[1];
    const tensor3 xt1 = randomTensor<3> ({ 1, 192, 4 }, 4), xt2 = randomTensor<3> ({ 192, 4, 2 }, 4);
    const tensor3 wt1 = randomTensor<3> ({ 192, 96, 8 }, 2);
    const tensor4 wt2 = randomTensor<4> ({ 192, 96, 8, 1 }, 2);
    const tensor1 bt = randomTensor<1> ({ 96 }, 3);
    // A 1x1 shape with five output channels, valid as a plain convolution but impossible to split
    // into two equal halves for the gate.
    const conv_shape odd { 4, 5, 1, 1, 1, 1, 0, 0, 1, 1, false };
    const tensor3 x = randomTensor<3> ({ 4, 3, 2 }, 5);
    // Fits the first encoder rewrite, so in the rows-first case below only the input is at fault:
    // read that way, xt2 has 4 channels.
    const tensor4 w96 = randomTensor<4> ({ 96, 48, 1, 1 }, 6);
    const tensor1 b96 = randomTensor<1> ({ 96 }, 7);

    // The full results have 20 rows (conv2d_tr) and 20 positions (conv1d_tr).
    const std::pair<const char*, std::function<void()>> rows[] = {
        { "conv2d_tr window past the end", [&] { conv2d_tr (t, xt2, wt2, bt, channels_first, 2, 19); } },
        { "conv2d_tr window before the start", [&] { conv2d_tr (t, xt2, wt2, bt, channels_first, -1, 4); } },
        { "conv2d_tr empty window", [&] { conv2d_tr (t, xt2, wt2, bt, channels_first, 3, 0); } },
        { "conv2d_tr rows-first channels", [&] { conv2d_tr (t, xt2, wt2, bt, rows_first, 0, 4); } },
        { "conv1d_tr window past the end", [&] { conv1d_tr (t, xt1, wt1, bt, 20, 1); } },
        { "conv2d_glu rows-first channels", [&] { conv2d_glu (conv::encoder_rewrite[0], xt2, w96, b96, rows_first, channels_first); } },
    };

    for (const auto& [what, call] : rows)
        EXPECT_THROW (call(), network_error) << what;

    // EXPECT_THROW checks the type alone, so this hands back the message. Another exception type
    // passes through and fails the test, and the fallback text equals no expected message.
    const auto thrownText = [] (const std::function<void()>& call) -> std::string
    {
        try
        {
            call();
        }
        catch (const network_error& e)
        {
            return e.what();
        }

        return "nothing thrown";
    };
    const auto w4 = randomTensor<4> ({ 5, 4, 1, 1 }, 6);
    const auto w3 = randomTensor<3> ({ 5, 4, 1 }, 6);
    const auto b5 = randomTensor<1> ({ 5 }, 7);
    const std::string odd_gate = "Dimension size must be evenly divisible by 2";
    EXPECT_EQ (thrownText ([&] { conv2d_glu (odd, x, w4, b5, channels_first, rows_first); }), odd_gate);
    EXPECT_EQ (thrownText ([&] { conv1d_glu (odd, randomTensor<3> ({ 1, 4, 3 }, 8), w3, b5); }), odd_gate);
    // The refusal is checked for one row and for two, so it must not depend on the number of rows.
    EXPECT_EQ (thrownText ([&] { conv1d_glu (odd, randomTensor<3> ({ 2, 4, 3 }, 8), w3, b5); }), odd_gate);
    // The largest windows still allowed: the last row alone, 19 + 1 = 20, and the whole result
    // from 0. They guard against a range check that is one too strict.
    EXPECT_EQ (conv2d_tr (t, xt2, wt2, bt, channels_first, 19, 1).dimension (1), 1);
    EXPECT_EQ (conv1d_tr (t, xt1, wt1, bt, 0, 20).dimension (2), 20);
}
