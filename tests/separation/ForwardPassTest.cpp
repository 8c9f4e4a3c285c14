/*
 * Runs single segments through apply_model and checks everything around the network layers, then
 * the whole network. Most tests pass in spy layers that return tensors of the right shapes and
 * record their inputs, which makes the reports, the standardisation, the skips and the output
 * stage checkable against references built here in double precision. The last two tests leave the
 * layers out of the call and so use the real ones with random weights. Every test fills the mix in
 * the fixture's buffers first, runs the pass, and then reads the separated sources and the
 * recorded reports from the fixture.
 */
#include "support/WholeNetwork.h"
#include "separation/forward_pass.h"

#include "RandomModel.h"
#include "Reference.h"
#include "separation/network/gemm.h"
#include "separation/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using demucscpp::tensor3;
using torvex::test::fillNoise;

namespace
{
constexpr int segmentLength = 343980;
// The segment plus its mirrored borders: 1536 + 343980 + 1620 = 347136.
constexpr int paddedLength = 347136;
constexpr int frames = 336;

struct Report
{
    float fraction;
    std::string text;
};

// Output channels by level. The last frequency decoder gives 16, four sources times two channels
// times real and imaginary part; the last time decoder gives 8, four sources times two channels.
const int encoderChannels[] = { 48, 96, 192, 384 };
const int freqDecoderChannels[] = { 192, 96, 48, 16 };
const int timeDecoderChannels[] = { 192, 96, 48, 8 };

/** What the spy layers saw, and the outputs they were told to give. */
struct Spy
{
    tensor3 x;
    tensor3 timeIn;
    // Left empty, it makes encoder 0 answer zeros like the other levels.
    tensor3 freqEncoder0Out;
    tensor3 lastFreqSkip;
    // Grows by one entry per time decoder call and is not cleared between passes, so a test that
    // reads it should run one pass per spy.
    std::vector<int64_t> timeLengths;
    bool identityDecoders = false;
};

tensor3 zeros (Eigen::Index a, Eigen::Index b, Eigen::Index c)
{
    // One memset instead of Eigen's element-wise fill: the thread sanitizer
    // then books one range, not every packet, of these large outputs.
    tensor3 t (a, b, c);
    // Zero bytes are 0.0f in the float format used here, so this equals an element-wise fill.
    std::memset (t.data(), 0, sizeof (float) * (size_t) t.size());
    return t;
}

/** Layers that only give outputs of the network's shapes (zeros unless the
    spy says otherwise) and record what the glue passes them. With identity
    decoders, the last decoders hand back source s as (s + 1) times the
    standardised inputs, so the output stage can be checked exactly. */
demucscpp::segment_layers spyLayers (Spy& spy)
{
    // The lambdas hold the spy by reference, so it must outlive the returned layers.
    demucscpp::segment_layers layers;

    layers.freq_encoder = [&spy] (const demucscpp::demucs_model&, int level, const tensor3& in, tensor3& out)
    {
        if (level == 0)
            spy.x = in;

        // The frequency rows divide evenly on every level: 2048, 512, 128, 32, 8.
        out = level == 0 && spy.freqEncoder0Out.size() > 0
                  ? spy.freqEncoder0Out
                  : zeros (encoderChannels[level], in.dimension (1) / 4, in.dimension (2));
    };

    layers.time_encoder = [&spy] (const demucscpp::demucs_model&, int level, const tensor3& in, tensor3& out)
    {
        if (level == 0)
            spy.timeIn = in;

        // Integer form of a division by 4 rounded up: 85995 gives 85994 / 4 + 1 = 21499, as the
        // real encoder's ceiling rounding does.
        out = zeros (1, encoderChannels[level], (in.dimension (2) - 1) / 4 + 1);
    };

    // Does nothing and reports nothing, so a pass through the spies yields only the reports that
    // apply_model makes itself.
    layers.crosstransformer = [] (const demucscpp::demucs_model&, tensor3&, tensor3&, demucscpp::progress_callback,
                                  float, float) {};

    layers.freq_decoder = [&spy] (const demucscpp::demucs_model&, int level, tensor3&& in, tensor3& out, tensor3&& skip)
    {
        out = zeros (freqDecoderChannels[level], in.dimension (1) * 4, in.dimension (2));

        if (level < 3)
            return;

        // Level 3 runs last and is handed the skip of encoder 0, which by now should include the
        // frequency embedding.
        spy.lastFreqSkip = skip;

        // The four spectrogram rows of source s start at 4 * s. After four upsamplings by 4 the
        // output has 8 * 256 = 2048 rows again, so the recorded input fits without reshaping.
        if (spy.identityDecoders)
            for (int s = 0; s < 4; ++s)
                for (int k = 0; k < 4; ++k)
                    out.chip (4 * s + k, 0) = spy.x.chip (k, 0) * (float) (s + 1);
    };

    layers.time_decoder = [&spy] (const demucscpp::demucs_model&, int level, tensor3&&, tensor3& out, tensor3&&,
                                  int64_t length)
    {
        spy.timeLengths.push_back (length);
        out = zeros (1, timeDecoderChannels[level], length);

        // The first chip drops the leading dimension of 1, the second picks the channel; source s,
        // channel c sits at 2 * s + c.
        if (level == 3 && spy.identityDecoders)
            for (int s = 0; s < 4; ++s)
                for (int c = 0; c < 2; ++c)
                    out.chip (0, 0).chip (2 * s + c, 0) = spy.timeIn.chip (0, 0).chip (c, 0) * (float) (s + 1);
    };

    return layers;
}

/** Noise under two tones, so that every layer sees structure and spread. */
void fillMusic (Eigen::MatrixXf& mix, unsigned seed)
{
    fillNoise (mix, seed, 0.1f);

    for (Eigen::Index t = 0; t < mix.cols(); ++t)
    {
        // The channels get different tones, and the second a phase shift too, so that mixing them
        // up changes the result.
        mix (0, t) += 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) t / 44100.0);
        mix (1, t) += 0.4f * (float) std::sin (2.0 * M_PI * 1250.0 * (double) t / 44100.0 + 1.0);
    }
}

// Results are compared with EXPECT_EQ, so the order of the float operations matters: a rearranged
// formula may differ in the last bit. With base 0.1 and share 0.3, step 8 lies near 0.192.
float expectedFraction (float base, float share, int k)
{
    return share * (float) k / 26.0f + base;
}

/** The 32 reports of one segment, straight from their table. */
std::vector<Report> expectedReports (float base, float share)
{
    std::vector<Report> r {
        { base, "3., apply_model mix shape: (2, 343980)" },
        { base, "buffers.z: 2, 2049, 336" },
        { base, "buffers.x: 4, 2048, 336" },
        { base, "Freq branch: normalized" },
        { base, "Time branch: normalized" },
    };
    const auto at = [&] (int k, const char* text) { r.push_back ({ expectedFraction (base, share, k), text }); };

    at (1, "Time encoder 0");
    at (2, "Freq encoder 0");
    at (2, "Freq branch: applied frequency embedding");
    at (3, "Time encoder 1");
    at (4, "Freq encoder 1");
    at (5, "Time encoder 2");
    at (6, "Freq encoder 2");
    at (7, "Time encoder 3");
    at (8, "Freq encoder 3");
    at (8, "Freq channels upsampled");
    at (8, "Time channels upsampled");
    at (18, "Crosstransformer finished");
    at (18, "Freq channels downsampled");
    at (18, "Time channels downsampled");

    // The branches alternate, frequency before time, and fill steps 19 to 26; the last time
    // decoder therefore reaches the full share.
    for (int i = 0; i < 4; ++i)
    {
        at (19 + 2 * i, ("Freq: decoder " + std::to_string (i)).c_str());
        at (20 + 2 * i, ("Time: decoder " + std::to_string (i)).c_str());
    }

    r.push_back ({ base + share, "Mask + istft" });

    for (int s = 0; s < 4; ++s)
        r.push_back ({ base + share, "mix: 2, 343980" });

    return r;
}

struct Standardisation
{
    double mean, deviation;
};

// Divides by n - 1, the sample deviation, so it needs at least two values. For 1 and 3 the mean is
// 2 and the deviation the root of 2.
Standardisation statistics (const std::vector<double>& v)
{
    double sum = 0.0, squares = 0.0;

    for (const double x : v)
        sum += x;

    const double mean = sum / (double) v.size();

    for (const double x : v)
        squares += (x - mean) * (x - mean);

    return { mean, std::sqrt (squares / (double) (v.size() - 1)) };
}

/** The segment's spectrogram by the text: the mix mirrored by 1536 samples
    in front and 1620 behind (edge sample repeated), its STFT, frames
    2..337 and bins 0..2047 as (4, 2048, 336) in double. */
std::vector<double> referenceFrequencyInput (const Eigen::MatrixXf& mix, demucscpp::stft_workspace& ws)
{
    for (int col = 0; col < paddedLength; ++col)
    {
        int t = col - 1536;
        // Mirrors with the edge sample repeated: t = -1 reads sample 0 and t = -1536 reads 1535,
        // while t = 343980 reads 343979.
        t = t < 0 ? -1 - t : (t >= segmentLength ? 2 * segmentLength - 1 - t : t);
        ws.signal.col (col) = mix.col (t);
    }

    demucscpp::stft (ws);
    std::vector<double> x ((size_t) 4 * 2048 * frames);

    for (int t = 0; t < frames; ++t)
        for (int f = 0; f < 2048; ++f)
            for (int c = 0; c < 2; ++c)
            {
                const auto bin = ws.spec (c, f, t + 2);
                // Follows the column-major layout of a (4, 2048, 336) tensor, so the vector can be
                // compared with the tensor's raw data. The first index runs real and imaginary
                // part of channel 0, then of channel 1.
                x[(size_t) (2 * c + 4 * (f + 2048 * t))] = bin.real();
                x[(size_t) (2 * c + 1 + 4 * (f + 2048 * t))] = bin.imag();
            }

    return x;
}

// Reads as many values as the reference holds, so callers check the tensor's dimensions first.
double worstDifference (const float* actual, const std::vector<double>& expected)
{
    double worst = 0.0;

    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max (worst, std::abs ((double) actual[i] - expected[i]));

    return worst;
}

double peakOf (const std::vector<double>& v)
{
    double peak = 0.0;

    for (const double x : v)
        peak = std::max (peak, std::abs (x));

    return peak;
}

// Each test gets its own buffers, workspace and report list, but the model is shared between tests
// and must not be changed.
class ForwardPassTest : public ::testing::Test
{
protected:
    demucscpp::demucs_model& model = torvex::test::sharedRandomModel();
    demucscpp::demucs_segment_buffers buffers { 2, segmentLength, 4 };
    demucscpp::stft_workspace ws { paddedLength };
    std::vector<Report> reports;

    // Appends to the fixture's list; a test that runs several passes has to clear it in between.
    demucscpp::progress_callback recorder()
    {
        return [this] (float f, const std::string& text) { reports.push_back ({ f, text }); };
    }
};
} // namespace

TEST_F (ForwardPassTest, SegmentGeometry)
{
    EXPECT_EQ (buffers.segment_frames, 336);
    EXPECT_EQ (buffers.pad_left, 1536);
    EXPECT_EQ (buffers.pad_right, 1620);
    EXPECT_EQ (buffers.padded_length, paddedLength);
    EXPECT_EQ (buffers.z_frames, 336);
    EXPECT_EQ (buffers.mix.rows(), 2);
    EXPECT_EQ (buffers.mix.cols(), segmentLength);
    EXPECT_EQ (buffers.sources_out.dimensions(), (std::array<Eigen::Index, 3> { 4, 2, segmentLength }));
    // An unsupported last argument has to be refused on construction, before a pass could use the
    // buffers.
    EXPECT_THROW (demucscpp::demucs_segment_buffers (2, segmentLength, 6), demucscpp::network_error);
}

TEST_F (ForwardPassTest, ReportsItsTextsAtTheirFractions)
{
    // The second case has a share of 0, so all its reports must stay at 0.25; the third starts off
    // zero with a partial share, as one segment among several would.
    const std::pair<float, float> cases[] = { { 0.0f, 1.0f }, { 0.25f, 0.0f }, { 0.1f, 0.3f } };
    Spy spy;
    const auto layers = spyLayers (spy);
    fillNoise (buffers.mix, 1, 0.5f);

    for (const auto& [base, share] : cases)
    {
        reports.clear();
        demucscpp::apply_model (model, buffers, ws, recorder(), base, share, layers);

        const auto expected = expectedReports (base, share);
        ASSERT_EQ (reports.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (reports[i].text, expected[i].text) << "report " << i + 1;
            EXPECT_EQ (reports[i].fraction, expected[i].fraction) << "report " << i + 1 << ", base " << base;

            if (i > 0)
            {
                EXPECT_GE (reports[i].fraction, reports[i - 1].fraction) << "report " << i + 1;
            }
        }
    }
}

TEST_F (ForwardPassTest, AnExceptionFromTheCallbackEndsThePass)
{
    Spy spy;
    const auto layers = spyLayers (spy);
    fillNoise (buffers.mix, 2, 0.5f);

    // Stops at the first report, after the embedding, after the transformer, at the mask and at
    // the very last report, so that each stage of the pass is left by an exception once. The same
    // buffers serve again after every abort.
    for (const size_t stopAt : { 1u, 8u, 17u, 28u, 32u })
    {
        size_t calls = 0;
        const demucscpp::progress_callback cancel = [&] (float, const std::string&)
        {
            if (++calls == stopAt)
                throw std::runtime_error ("cancelled");
        };

        EXPECT_THROW (demucscpp::apply_model (model, buffers, ws, cancel, 0.0f, 1.0f, layers), std::runtime_error);
        // The count shows that no report follows the one that threw.
        EXPECT_EQ (calls, stopAt);
    }
}

// The glue between the layers, checked against a reference built from the
// definitions. The mix is quiet, so that both deviations are near 1e-3 and a
// de-normalisation that kept the 1e-5 would be off by about one percent.
TEST_F (ForwardPassTest, GluesTheBranchesAroundTheLayers)
{
    fillNoise (buffers.mix, 4, 1e-3f);
    Spy spy;
    spy.identityDecoders = true;
    // Random rather than zero, so that the skip check can tell encoder 0's output from the
    // embedding added to it.
    spy.freqEncoder0Out = torvex::test::randomTensor<3> ({ 48, 512, (Eigen::Index) frames }, 5);
    demucscpp::apply_model (model, buffers, ws, recorder(), 0.0f, 1.0f, spyLayers (spy));

    // The frequency input: the standardised STFT frames 2..337, bins 0..2047.
    demucscpp::stft_workspace reference (paddedLength);
    auto x = referenceFrequencyInput (buffers.mix, reference);
    const auto freq = statistics (x);
    // Guards the premise of this test: with a large deviation the 1e-5 would vanish in the
    // tolerance and a wrong de-normalisation would pass.
    ASSERT_LT (freq.deviation, 1e-2);

    for (auto& v : x)
        v = (v - freq.mean) / (freq.deviation + 1e-5);

    ASSERT_EQ (spy.x.dimensions(), (std::array<Eigen::Index, 3> { 4, 2048, frames }));
    EXPECT_LT (worstDifference (spy.x.data(), x), 1e-4 * peakOf (x));

    // The time input: the standardised mix.
    std::vector<double> timeIn (buffers.mix.data(), buffers.mix.data() + buffers.mix.size());
    const auto time = statistics (timeIn);

    for (auto& v : timeIn)
        v = (v - time.mean) / (time.deviation + 1e-5);

    ASSERT_EQ (spy.timeIn.dimensions(), (std::array<Eigen::Index, 3> { 1, 2, segmentLength }));
    EXPECT_LT (worstDifference (spy.timeIn.data(), timeIn), 1e-4 * peakOf (timeIn));

    // The last frequency decoder sees encoder 0's output plus twice the
    // embedding on every frame.
    ASSERT_EQ (spy.lastFreqSkip.dimensions(), spy.freqEncoder0Out.dimensions());
    float worstSkip = 0.0f;

    // Looks at every fifth frame, 68 of the 336. The weight has no frame index, so the same amount
    // must have been added on each.
    for (int t = 0; t < frames; t += 5)
        for (int f = 0; f < 512; ++f)
            for (int c = 0; c < 48; ++c)
                worstSkip = std::max (worstSkip, std::abs (spy.lastFreqSkip (c, f, t) - spy.freqEncoder0Out (c, f, t)
                                                           - 2.0f * model.freq_emb_embedding_weight (f, c)));

    EXPECT_LT (worstSkip, 1e-6f);

    // The time decoders are asked for the lengths of their encoders' inputs.
    EXPECT_EQ (spy.timeLengths, (std::vector<int64_t> { 5375, 21499, 85995, 343980 }));

    // Source s: the ISTFT of (s + 1) times the de-normalised spectrogram,
    // two zero frames at each end and a zero last bin, cropped at 1536, plus
    // (s + 1) times the de-normalised time input; both scaled by the bare
    // deviations.
    for (int s = 0; s < 4; ++s)
    {
        // Needed for every source: the loop below writes only frames 2 to 337 and bins 0 to 2047,
        // and the border frames and the last bin have to be zero for the inverse transform.
        reference.spec.setZero();

        for (int t = 0; t < frames; ++t)
            for (int f = 0; f < 2048; ++f)
                for (int c = 0; c < 2; ++c)
                {
                    const size_t at = (size_t) (2 * c + 4 * (f + 2048 * t));
                    // Real and imaginary parts were standardised together as plain numbers, so the
                    // one mean is added back to both.
                    reference.spec (c, f, t + 2) = { (float) (freq.deviation * (s + 1) * x[at] + freq.mean),
                                                     (float) (freq.deviation * (s + 1) * x[at + 1] + freq.mean) };
                }

        demucscpp::istft (reference);
        double worst = 0.0, peak = 0.0;

        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < segmentLength; ++t)
            {
                // The mean is added once and is not multiplied by s + 1, because the decoder
                // scales only the standardised signal.
                const double expected = reference.signal (c, 1536 + t)
                                        + time.deviation * (s + 1) * timeIn[(size_t) (c + 2 * t)] + time.mean;
                worst = std::max (worst, std::abs (buffers.sources_out (s, c, t) - expected));
                peak = std::max (peak, std::abs (expected));
            }

        EXPECT_LT (worst, 1e-4 * peak) << "source " << s;
    }
}

TEST_F (ForwardPassTest, SilenceGivesSilentSources)
{
    KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS();

    buffers.mix.setZero();
    // A value the pass fails to write stays NaN, which is unequal to zero and fails the loop
    // below.
    buffers.sources_out.setConstant (NAN);

    demucscpp::apply_model (model, buffers, ws, recorder(), 0.0f, 1.0f);

    // Exact zeros are expected although the random network answers something: the deviations of a
    // silent mix are 0, and scaling by them with a zero mean cancels whatever the layers give.
    for (Eigen::Index i = 0; i < buffers.sources_out.size(); ++i)
        ASSERT_EQ (buffers.sources_out.data()[i], 0.0f) << i;

    // With the real transformer, its 13 reports come between the forward
    // pass's own, and still nothing goes back.
    ASSERT_EQ (reports.size(), 45u);

    for (size_t i = 1; i < reports.size(); ++i)
    {
        EXPECT_GE (reports[i].fraction, reports[i - 1].fraction) << reports[i].text;
    }
}

TEST_F (ForwardPassTest, SegmentMatchesThePassWithDoubleProducts)
{
    KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS();

    fillMusic (buffers.mix, 6);
    const auto ignore = [] (float, const std::string&) {};

    // This switch outlives the call, so it has to be turned off on both ways out; otherwise the
    // second pass, and later tests, would use the double products as well.
    demucscpp::route_sgemm_through_dgemm (true);

    try
    {
        demucscpp::apply_model (model, buffers, ws, ignore, 0.0f, 1.0f);
    }
    catch (...)
    {
        demucscpp::route_sgemm_through_dgemm (false);
        throw;
    }

    demucscpp::route_sgemm_through_dgemm (false);
    // A copy, since the second pass writes its result into the same buffer.
    const tensor3 reference = buffers.sources_out;

    // Nothing of the previous segment may leak into this one.
    buffers.sources_out.setConstant (NAN);
    demucscpp::apply_model (model, buffers, ws, ignore, 0.0f, 1.0f);

    double worst = 0.0, peak = 0.0;
    bool finite = true;

    for (Eigen::Index i = 0; i < reference.size(); ++i)
    {
        // Tracked apart from the maxima because std::max keeps its first argument when the second
        // is NaN, so a NaN would leave the worst difference untouched.
        finite = finite && std::isfinite (buffers.sources_out.data()[i]) && std::isfinite (reference.data()[i]);
        worst = std::max (worst, (double) std::abs (buffers.sources_out.data()[i] - reference.data()[i]));
        peak = std::max (peak, (double) std::abs (reference.data()[i]));
    }

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.0);
    // Two identical results would mean that both passes took the same route and the comparison
    // proved nothing.
    EXPECT_GT (worst, 0.0) << "the double-precision products were not used";
    EXPECT_LE (worst, 1e-3 * peak) << "peak " << peak;
}
