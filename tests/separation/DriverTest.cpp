/*
 * Checks the separation driver's shift, split, padding and blending arithmetic with fake passes
 * whose answers can be worked out by hand. The split tests enter at apply_model_split; the shift
 * tests enter one level higher, at apply_model_shift, with the drawn offset fixed through
 * driver_hooks. Captured standard output supplies the printed lines that some of them compare. One
 * test sends the real network with random weights down the same path, and the last pair starts
 * this executable again to see which offset a fresh process draws first.
 */
#include "support/WholeNetwork.h"
#include "FakePass.h"
#include "RandomModel.h"
#include "separation/inference.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using demucscpp::segment_length;
using demucscpp::split_stride;
using demucscpp::tensor3;
using torvex::test::channelRotatingPass;
using torvex::test::randomStereo;
using torvex::test::unreadModel;

namespace
{

const demucscpp::progress_callback ignoreProgress = [] (float, const std::string&) {};

// A trailing newline adds no empty entry and empty text gives an empty vector, so the size of the
// result can be compared directly with the number of lines printed.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream (text);

    for (std::string line; std::getline (stream, line);)
        result.push_back (line);

    return result;
}

/** The largest difference between source s, channel c of `out` and channel
    (c + s) % 2 of `mix`, what the channel-rotating pass must give back. */
float rotatedError (const tensor3& out, const Eigen::MatrixXf& mix)
{
    float worst = 0.0f;

    for (Eigen::Index t = 0; t < mix.cols(); ++t)
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < demucscpp::source_count; ++s)
                worst = std::max (worst, std::abs (out (s, c, t) - mix ((c + s) % 2, t)));

    return worst;
}

// Rounds m / split_stride up, because a segment starts at each multiple of the stride below m.
// With the stride of 257985, m = 257985 gives 1 and m = 257986 gives 2, the second segment holding
// a single sample.
int segmentCount (Eigen::Index m)
{
    return (int) ((m + split_stride - 1) / split_stride);
}

/** The triangular weight of segment position i, worked out in double. */
double triangle (Eigen::Index i)
{
    // The divisor is half the segment length of 343980. Position 0 weighs 1 / 171990, positions
    // 171989 and 171990 both weigh 1, and the last position is back at 1 / 171990. No position
    // weighs zero, so a sum of weights over covering segments can be divided by.
    return (double) std::min<Eigen::Index> (i + 1, segment_length - i) / 171990.0;
}

struct ShiftCase
{
    Eigen::Index n;
    int offset;
};

std::ostream& operator<< (std::ostream& stream, const ShiftCase& c)
{
    return stream << "N " << c.n << ", offset " << c.offset;
}

class DriverShiftTest : public ::testing::TestWithParam<ShiftCase>
{
};

// The pass answers each segment with its own input, channels swapped in the odd sources. Segments
// that overlap therefore agree, their weighted mean is that same value, and undoing the shift and
// standardisation must return the mix.
TEST_P (DriverShiftTest, GivesBackTheInputThroughShiftSplitAndStandardisation)
{
    const auto [n, offset] = GetParam();
    const Eigen::MatrixXf mix = randomStereo (n, 7);
    demucscpp::driver_hooks hooks;
    hooks.pass = channelRotatingPass();
    // The init capture makes a plain copy of offset, since C++17 does not let a lambda capture a
    // structured binding directly.
    hooks.draw_offset = [offset = offset] { return offset; };

    ::testing::internal::CaptureStdout();
    const tensor3 out = demucscpp::apply_model_shift (unreadModel(), mix, ignoreProgress, hooks);
    const std::vector<std::string> printed = lines (::testing::internal::GetCapturedStdout());

    // These are assertions rather than expectations because rotatedError indexes out by the
    // columns of mix and would read past a shorter result.
    ASSERT_EQ (out.dimension (0), 4);
    ASSERT_EQ (out.dimension (1), 2);
    ASSERT_EQ (out.dimension (2), n);
    EXPECT_LT (rotatedError (out, mix), 2e-6f);

    // The split sees the input with max_shift - offset extra columns in front. For N 321930 and
    // offset 0 that is 321930 + 22050 = 343980 columns, hence two segments and three printed
    // lines, counting the one for the shift.
    const Eigen::Index shifted = n + demucscpp::max_shift - offset;
    ASSERT_EQ (printed.size(), (size_t) (1 + segmentCount (shifted)));
    EXPECT_EQ (printed[0], "1., apply model w/ shift, offset: " + std::to_string (offset));
}

INSTANTIATE_TEST_SUITE_P (Offsets, DriverShiftTest,
                          ::testing::Values (ShiftCase { 1000, 0 }, ShiftCase { 1000, 22049 },
                                             ShiftCase { 321930, 0 }, ShiftCase { 321930, 22049 },
                                             ShiftCase { 600000, 0 }, ShiftCase { 600000, 12345 },
                                             ShiftCase { 600000, 22049 }));

// Describes the final segment as the pass receives it: lastLength samples of signal between two
// runs of zeros, the three adding up to 343980.
struct SplitCase
{
    Eigen::Index m;
    int segments;
    int lastLength;
    int lastLeftZeros;
    int lastRightZeros;
};

std::ostream& operator<< (std::ostream& stream, const SplitCase& c)
{
    return stream << "M " << c.m;
}

class DriverSplitTest : public ::testing::TestWithParam<SplitCase>
{
};

// What the spy notes about one segment. An index of -1 means that no sample with both channels
// non-zero was found.
struct SeenSegment
{
    Eigen::Index firstNonZero = -1;
    Eigen::Index lastNonZero = -1;
    float base = 0.0f;
    float share = 0.0f;
};

// The spy runs inside the pass, so it sees each segment after cutting and centring. As the mix has
// no zero samples, zeros at the ends of a segment can come only from the padding.
TEST_P (DriverSplitTest, CutsCentresAndPrintsEverySegment)
{
    const SplitCase expected = GetParam();
    const Eigen::MatrixXf mix = randomStereo (expected.m, 11, 0.3f, 0.5f); // never zero
    std::vector<SeenSegment> seen;

    const auto spy = [&seen] (const Eigen::MatrixXf& segment, const demucscpp::progress_callback&, float base,
                              float share)
    {
        // A failure here leaves just the lambda, not the test. The segment is then missing from
        // seen, and the count check after the call stops the test.
        ASSERT_EQ (segment.cols(), segment_length);
        SeenSegment s { -1, -1, base, share };

        for (Eigen::Index t = 0; t < segment.cols(); ++t)
        {
            if (segment (0, t) != 0.0f && segment (1, t) != 0.0f)
            {
                // The first hit sticks while the last index is overwritten at each hit, so the two
                // end up as the bounds of the signal.
                s.firstNonZero = s.firstNonZero < 0 ? t : s.firstNonZero;
                s.lastNonZero = t;
            }
        }

        seen.push_back (s);
    };

    ::testing::internal::CaptureStdout();
    const tensor3 out = demucscpp::apply_model_split (unreadModel(), mix, ignoreProgress, channelRotatingPass (spy));
    const std::vector<std::string> printed = lines (::testing::internal::GetCapturedStdout());

    // Both counts must hold before the loop indexes the two vectors and before seen.back() is
    // used.
    ASSERT_EQ ((int) seen.size(), expected.segments);
    ASSERT_EQ ((int) printed.size(), expected.segments);

    for (int j = 0; j < expected.segments; ++j)
    {
        const Eigen::Index offset = (Eigen::Index) j * split_stride;
        // All segments but the last hold segment_length samples or whatever remains of the mix,
        // whichever is less. For M 343980 the second starts at 257985 and has 85995 left.
        const Eigen::Index n = std::min<Eigen::Index> (segment_length, expected.m - offset);
        EXPECT_EQ (printed[(size_t) j], "2., apply model w/ split, offset: " + std::to_string (offset)
                                            + ", chunk shape: (2, " + std::to_string (n) + ")");
        // The segments split the progress range evenly: with three, each has a share of 1/3 and
        // the bases are 0, 1/3 and 2/3.
        EXPECT_FLOAT_EQ (seen[(size_t) j].share, 1.0f / (float) expected.segments);
        EXPECT_NEAR (seen[(size_t) j].base, (float) j / (float) expected.segments, 1e-6f);
    }

    const SeenSegment& last = seen.back();
    // The padding is halved with the odd zero on the right. For M 343980 the last segment needs
    // 343980 - 85995 = 257985 zeros, 128992 before the signal and 128993 after it.
    EXPECT_EQ (last.firstNonZero, expected.lastLeftZeros);
    EXPECT_EQ (last.lastNonZero - last.firstNonZero + 1, expected.lastLength);
    EXPECT_EQ (segment_length - 1 - last.lastNonZero, expected.lastRightZeros);

    ASSERT_EQ (out.dimension (2), expected.m);
    EXPECT_LT (rotatedError (out, mix), 1e-6f);
}

// The lengths sit on and just past multiples of the stride, where the segment count changes, plus
// one mix far shorter than a segment.
INSTANTIATE_TEST_SUITE_P (Lengths, DriverSplitTest,
                          ::testing::Values (SplitCase { 343980, 2, 85995, 128992, 128993 },
                                             SplitCase { 257985, 1, 257985, 42997, 42998 },
                                             SplitCase { 2 * 257985, 2, 257985, 42997, 42998 },
                                             SplitCase { 3 * 257985, 3, 257985, 42997, 42998 },
                                             SplitCase { 257985 + 1, 2, 1, 171989, 171990 },
                                             SplitCase { 2 * 257985 + 1, 3, 1, 171989, 171990 },
                                             SplitCase { 1000, 1, 1000, 171490, 171490 }));

TEST (DriverTest, BlendsOverlappingSegmentsByTheirTriangularWeights)
{
    // Segment j answers j + 1 everywhere, so every output sample is the
    // weighted mean of the answers of the segments covering it.
    const Eigen::Index m = 600000;
    int calls = 0;
    const demucscpp::forward_pass numbering = [&calls] (const demucscpp::demucs_model&)
    {
        // The pass returns a reference, so the tensor has to outlive the call. Shared ownership
        // keeps it alive as long as the closure, and copies of the closure refer to the same
        // tensor.
        auto sources = std::make_shared<tensor3> (4, 2, segment_length);
        return demucscpp::segment_pass (
            [sources, &calls] (const Eigen::MatrixXf&, const demucscpp::progress_callback&, float, float)
                -> const tensor3&
            {
                // Each call overwrites the previous answer in place, so a segment's answer holds
                // only until the next segment is run.
                sources->setConstant ((float) ++calls);
                return *sources;
            });
    };

    ::testing::internal::CaptureStdout();
    const tensor3 out = demucscpp::apply_model_split (unreadModel(), Eigen::MatrixXf::Zero (2, m), ignoreProgress,
                                                      numbering);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ (calls, 3);

    for (Eigen::Index t = 0; t < m; ++t)
    {
        double sum = 0.0, weights = 0.0;

        for (int j = 0; j < 3; ++j)
        {
            // The weight goes by the position counted from where the segment was cut, not by the
            // position in the centred input the pass receives. This matters for the short last
            // segment, which starts at 515970 and holds 84030 samples.
            const Eigen::Index l = t - (Eigen::Index) j * split_stride;

            if (l >= 0 && l < segment_length)
            {
                // At t = 300000, segment 0 is at position 300000 with weight 43980 / 171990 and
                // segment 1 at 42015 with weight 42016 / 171990. The expected sample is (43980 + 2
                // * 42016) / 85996, about 1.4886.
                sum += (j + 1) * triangle (l);
                weights += triangle (l);
            }
        }

        ASSERT_NEAR (out (3, 1, t), sum / weights, 1e-5) << "sample " << t;
        // All sources and channels had the same constant and the same weights, so they must agree
        // exactly, without a tolerance.
        ASSERT_EQ (out (0, 0, t), out (3, 1, t));
    }
}

struct FormulaCase
{
    Eigen::Index n;
    int offset;
};

std::ostream& operator<< (std::ostream& stream, const FormulaCase& c)
{
    return stream << "N " << c.n << ", offset " << c.offset;
}

class DriverFormulaTest : public ::testing::TestWithParam<FormulaCase>
{
};

/** What the numbering pass answers for standardised input z at source s,
    channel c of segment k: unlike the network, it depends on the segment, so
    a wrong blend weight, segment or standardisation shows. */
double numberedOffset (int s, int c)
{
    // The eight values are all different, from 0.05 for source 0, channel 1 to 0.4 for source 3,
    // channel 0, so a mixed-up source or channel changes the result.
    return 0.1 * (s + 1) - 0.05 * c;
}

double numberedAnswer (int k, int s, int c, double z)
{
    return (k + 1) * z + numberedOffset (s, c);
}

// Recomputes the whole path in double and compares it sample by sample. Because the answers differ
// between segments, the overlaps no longer cancel out as they do with the channel-rotating pass.
TEST_P (DriverFormulaTest, ShiftBlendsTheStandardisedSegmentsByTheirWeights)
{
    const auto [n, offset] = GetParam();
    const Eigen::MatrixXf mix = randomStereo (n, 17);
    demucscpp::driver_hooks hooks;
    hooks.draw_offset = [offset = offset] { return offset; };
    hooks.pass = torvex::test::answeringPass (
        [] (int k, int s, int c)
        {
            // The numbering pass reads channel (c + s) % 2 of the segment.
            const double slope = k + 1;
            // The slope goes to the one channel that numberedAnswer takes z from, and the other
            // gets 0, so the pass and the reference describe the same function.
            return (c + s) % 2 == 0 ? torvex::test::SegmentWeights { slope, 0.0, numberedOffset (s, c) }
                                    : torvex::test::SegmentWeights { 0.0, slope, numberedOffset (s, c) };
        });

    ::testing::internal::CaptureStdout();
    const tensor3 out = demucscpp::apply_model_shift (unreadModel(), mix, ignoreProgress, hooks);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ (out.dimension (2), n);

    // Standardise by the mono reference, put the window max_shift - offset
    // columns into the split's input, blend every segment covering a column
    // by its triangular weight, and undo the standardisation: all in double.
    double mean = 0.0, squares = 0.0;

    for (Eigen::Index t = 0; t < n; ++t)
        mean += 0.5 * ((double) mix (0, t) + mix (1, t)) / (double) n;

    for (Eigen::Index t = 0; t < n; ++t)
        squares += std::pow (0.5 * ((double) mix (0, t) + mix (1, t)) - mean, 2.0);

    // Divides by n - 1, the sample deviation. Both channels share this one mean and deviation,
    // taken from their average.
    const double deviation = std::sqrt (squares / (double) (n - 1));
    const Eigen::Index crop = demucscpp::max_shift - offset;
    const Eigen::Index m = n + crop;
    double worst = 0.0;

    for (Eigen::Index t = 0; t < n; ++t)
    {
        for (int c = 0; c < 2; ++c)
        {
            for (int s = 0; s < 4; ++s)
            {
                const double z = ((double) mix ((c + s) % 2, t) - mean) / deviation;
                double sum = 0.0, weights = 0.0;

                for (int k = 0; k < segmentCount (m); ++k)
                {
                    // Sample t of the mix sits crop columns further on in the split's input. With
                    // offset 12345, crop is 9705, so sample 0 is at position 9705 of segment 0.
                    const Eigen::Index l = t + crop - (Eigen::Index) k * split_stride;

                    if (l >= 0 && l < segment_length)
                    {
                        sum += triangle (l) * numberedAnswer (k, s, c, z);
                        weights += triangle (l);
                    }
                }

                // The numbered offsets were added in standardised units, so they are scaled by the
                // deviation here along with z.
                worst = std::max (worst, std::abs (out (s, c, t) - (deviation * sum / weights + mean)));
            }
        }
    }

    EXPECT_LT (worst, 2e-6);
}

// Three segments; a last segment of one sample blended with the one before.
INSTANTIATE_TEST_SUITE_P (Offsets, DriverFormulaTest,
                          ::testing::Values (FormulaCase { 600000, 0 }, FormulaCase { 600000, 12345 },
                                             FormulaCase { 600000, 22049 },
                                             FormulaCase { 2 * 257985 + 1 - 22050 + 100, 100 }));

TEST (DriverTest, PadZeroCentredPutsTheOddZeroOnTheRight)
{
    const Eigen::MatrixXf in = randomStereo (5, 3, 0.3f, 1.0f);
    Eigen::MatrixXf out;

    // The pair comes back with the right count first. Seven zeros around five columns give 3 on
    // the left, 4 on the right and 12 columns in all.
    const auto [right, left] = demucscpp::pad_zero_centred (out, in, 7);

    EXPECT_EQ (left, 3);
    EXPECT_EQ (right, 4);
    ASSERT_EQ (out.cols(), 12);
    // A precision of 0 makes isZero demand exact zeros instead of small values.
    EXPECT_TRUE (out.leftCols (3).isZero (0.0f));
    EXPECT_EQ (out.middleCols (3, 5), in);
    EXPECT_TRUE (out.rightCols (4).isZero (0.0f));
}

// The local type cannot be thrown from anywhere else, so catching it shows that the callback's own
// exception came through unchanged, neither swallowed nor replaced.
TEST (DriverTest, ProgressExceptionsLeaveTheDriver)
{
    struct Abandon
    {
    };

    demucscpp::driver_hooks hooks;
    hooks.pass = channelRotatingPass ([] (const Eigen::MatrixXf&, const demucscpp::progress_callback& progress,
                                          float base, float) { progress (base, "segment"); });
    hooks.draw_offset = [] { return 0; };
    const demucscpp::progress_callback abandon = [] (float, const std::string&) { throw Abandon(); };

    ::testing::internal::CaptureStdout();
    EXPECT_THROW (demucscpp::apply_model_shift (unreadModel(), randomStereo (1000, 5), abandon, hooks), Abandon);
    ::testing::internal::GetCapturedStdout();
}

// Random weights give no known answer, so this checks the shape, the number of progress reports, a
// final fraction of 1, and that the output is finite and not constant.
TEST (SeparationEndToEndTest, TheNetworkPassRunsThroughTheDriver)
{
    KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS();

    demucscpp::driver_hooks hooks;
    hooks.draw_offset = [] { return 100; };
    int reports = 0;
    float last = 0.0f;
    const demucscpp::progress_callback progress = [&] (float fraction, const std::string&)
    {
        ++reports;
        last = fraction;
    };

    ::testing::internal::CaptureStdout();
    const tensor3 out = demucscpp::apply_model_shift (torvex::test::sharedRandomModel(), randomStereo (2000, 13),
                                                      progress, hooks);
    ::testing::internal::GetCapturedStdout();

    ASSERT_EQ (out.dimension (0), 4);
    ASSERT_EQ (out.dimension (1), 2);
    ASSERT_EQ (out.dimension (2), 2000);
    EXPECT_EQ (reports, 32 + 13);
    EXPECT_NEAR (last, 1.0f, 1e-6f);

    float low = out (0, 0, 0), high = low;

    for (Eigen::Index i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.data()[i]));
        low = std::min (low, out.data()[i]);
        high = std::max (high, out.data()[i]);
    }

    EXPECT_GT (high - low, 0.0f);
}

const char* const childVariable = "KESTROLIN_DRIVER_OFFSET_CHILD";
const std::string shiftLine = "1., apply model w/ shift, offset: ";

// Leaves draw_offset at its default, unlike the other shift tests, and leaves standard output
// uncaptured so that the parent can read the shift line from the pipe. Without the environment
// variable it skips.
TEST (DriverTest, ChildPrintsItsFirstShift)
{
    if (std::getenv (childVariable) == nullptr)
        GTEST_SKIP() << "runs as the child process of FirstShiftIsTheSameInEveryFreshProcess";

    demucscpp::driver_hooks hooks;
    hooks.pass = channelRotatingPass();
    demucscpp::apply_model_shift (unreadModel(), randomStereo (1000, 5), ignoreProgress, hooks);
}

// Failures come back as text that cannot equal a number, so the caller's comparison fails and
// shows the reason.
std::string firstShiftOfAFreshProcess()
{
    char self[4096] = {};
    // readlink does not terminate the path, so the returned size sets its length when the command
    // is built.
    const ssize_t size = readlink ("/proc/self/exe", self, sizeof (self) - 1);

    if (size <= 0)
        return "no executable";

    // The filter leaves a single test to run, so no other test can draw from the generator before
    // it.
    const std::string command = std::string (childVariable) + "=1 '" + std::string (self, (size_t) size)
                                + "' --gtest_filter=DriverTest.ChildPrintsItsFirstShift 2>/dev/null";
    FILE* child = popen (command.c_str(), "r");

    if (child == nullptr)
        return "no child";

    std::string output;
    char buffer[4096];

    while (const size_t got = fread (buffer, 1, sizeof (buffer), child))
        output.append (buffer, got);

    // Called once the pipe has been read to its end, as it waits for the child to exit.
    pclose (child);

    // The test framework prints to the same stream, so the shift line is picked out by its prefix
    // and the rest of that line is the offset.
    for (const std::string& line : lines (output))
        if (line.rfind (shiftLine, 0) == 0)
            return line.substr (shiftLine.size());

    return "no shift line";
}

TEST (DriverTest, FirstShiftIsTheSameInEveryFreshProcess)
{
    // A fresh process draws the generator's default sequence, the one a seed
    // of 1 starts.
    std::srand (1);
    // Must follow the seeding directly: another draw in between would move on to the sequence's
    // second number.
    const std::string expected = std::to_string (std::rand() % demucscpp::max_shift);

    EXPECT_EQ (firstShiftOfAFreshProcess(), expected);
    EXPECT_EQ (firstShiftOfAFreshProcess(), expected);
}

} // namespace
