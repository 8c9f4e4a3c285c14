/*
 * Tests the steps that turn lists of event times into segment boundaries, first one by one and
 * then joined in pickSegmentBoundaries. Times are rounded to frames, each stream with two or more
 * events becomes an impulse curve with a mean spacing, and each curve is convolved with a wavelet
 * whose width follows from that spacing. The responses are summed, the highest frames are taken
 * and shifted, and those too close to the candidate before them are dropped. Many expected values
 * hold only for the default grid of 512-sample frames at 22050 Hz, where ten seconds make 430
 * frames.
 */
#include "analysis/BoundaryPicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace torvex;

namespace
{
    /** The frames at which a curve holds a non-zero value. */
    std::vector<int> nonZeroFrames (const std::vector<float>& curve)
    {
        // Filled in rising order, so tests can compare it with a sorted list or take its ends as
        // the first and last frame.
        std::vector<int> frames;

        for (size_t i = 0; i < curve.size(); ++i)
            if (curve[i] != 0.0f)
                frames.push_back ((int) i);

        return frames;
    }

    /** Reproducible values in [-1, 1). */
    std::vector<float> randomValues (size_t count, unsigned seed)
    {
        // The standard fixes this generator's sequence but not the results of its distributions,
        // so the values are scaled by hand to be the same with each library.
        std::mt19937 generator (seed);
        std::vector<float> values (count);

        for (auto& value : values)
            value = (float) ((double) generator() / 2147483648.0 - 1.0);

        return values;
    }

    /** The full convolution (every product added to its output index),
        then the middle part of the longer input's length. */
    std::vector<float> fullConvolutionCutToLonger (const std::vector<float>& x, const std::vector<float>& k)
    {
        // Both inputs must be non-empty, or the unsigned sizes here and below wrap around. The
        // test checks empty inputs without this helper.
        std::vector<double> full (x.size() + k.size() - 1, 0.0);

        for (size_t i = 0; i < x.size(); ++i)
            for (size_t j = 0; j < k.size(); ++j)
                full[i + j] += (double) x[i] * (double) k[j];

        const auto length = std::max (x.size(), k.size());
        // Rounds down, so an odd surplus loses one value more at the end than at the start.
        // Lengths 5 and 3 give 7 values and start at 1; lengths 6 and 2 also give 7 but start at
        // 0.
        const auto start = (full.size() - length) / 2;
        return { full.begin() + (std::ptrdiff_t) start, full.begin() + (std::ptrdiff_t) (start + length) };
    }

    // On the default grid these times fall on frames 0, 108, 215, 323 and 431, a mean spacing of
    // 431 / 4 = 107.75. Frame 431 lies past the last of the 430 frames in ten seconds.
    const EventStream workedStream { "sbic", 0, { 0.0f, 2.5f, 5.0f, 7.5f, 10.0f } };

    /** One frame at the defaults lasts 512 / 22050 s. */
    float secondsOfFrame (int frame)
    {
        // Computed in double and rounded once at the end, so that tests can compare the picker's
        // boundaries exactly.
        return (float) ((double) frame * 512.0 / 22050.0);
    }
}

//==============================================================================
TEST (BoundaryPickerConfig, ConvertsBetweenSecondsAndFrames)
{
    struct Case
    {
        const char* what;
        int hop;
        float sampleRate;
        double seconds;
        int frame;
        int frameCount;
    };

    // A time is rounded to the nearest frame, but a duration counts only whole frames: 2.5 s is
    // 107.67 frames, which gives frame 108 and a count of 107. Counts do not go below 0, while
    // frames may. A hop or rate that is not positive gives 0 for both.
    const Case cases[] = {
        { "start", 512, 22050.0f, 0.0, 0, 0 },
        { "2.5 s rounds up", 512, 22050.0f, 2.5, 108, 107 },
        { "5 s rounds down", 512, 22050.0f, 5.0, 215, 215 },
        { "7.5 s", 512, 22050.0f, 7.5, 323, 322 },
        { "10 s", 512, 22050.0f, 10.0, 431, 430 },
        { "negative time", 512, 22050.0f, -2.5, -108, 0 },
        { "shorter than a frame", 512, 22050.0f, 0.02, 1, 0 },
        { "half rounds away from zero", 2, 1.0f, 5.0, 3, 2 },
        { "negative half rounds away from zero", 2, 1.0f, -5.0, -3, 0 },
        { "half below rounds up", 2, 1.0f, 3.0, 2, 1 },
        { "no hop", 0, 22050.0f, 10.0, 0, 0 },
        { "negative hop", -512, 22050.0f, 10.0, 0, 0 },
        { "no sample rate", 512, 0.0f, 10.0, 0, 0 },
        { "negative sample rate", 512, -22050.0f, 10.0, 0, 0 },
        { "huge time saturates", 512, 22050.0f, 1.0e300, std::numeric_limits<int>::max(),
          std::numeric_limits<int>::max() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.hop = c.hop;
        config.sampleRate = c.sampleRate;

        EXPECT_EQ (config.secondsToFrame (c.seconds), c.frame);
        EXPECT_EQ (config.frameCountFor (c.seconds), c.frameCount);
    }
}

TEST (BoundaryPickerConfig, FrameToSecondsIsZeroOnlyForAnUnusableGrid)
{
    BoundaryPickerConfig config;
    EXPECT_NEAR (config.frameToSeconds (430), 9.9845805f, 1.0e-6f);
    // Negative frames convert like others; they do occur, since the peak offset can shift a
    // candidate below 0.
    EXPECT_NEAR (config.frameToSeconds (-2), -0.0464399f, 1.0e-6f);

    config.hop = 0;
    EXPECT_EQ (config.frameToSeconds (430), 0.0f);

    config.hop = 512;
    config.sampleRate = 0.0f;
    EXPECT_EQ (config.frameToSeconds (430), 0.0f);
}

//==============================================================================
TEST (BoundaryPicker, StreamCurvesHoldSpacingAndImpulsesOfEveryStreamWithTwoEvents)
{
    struct Case
    {
        const char* what;
        EventStream stream;
        bool dropLastSegmentEvent;
        std::vector<float> spacings;
        std::vector<int> impulses;
    };

    // The spacing is taken over all events, even those that leave no impulse. Times of -1, 1 and
    // 20 s fall on frames -43, 43 and 861, so the spacing is (861 + 43) / 2 = 452, though only
    // frame 43 is on the grid. Dropping the last event of a segment stream likewise removes an
    // impulse and leaves the spacing alone.
    const Case cases[] = {
        { "ten seconds, last event dropped", workedStream, true, { 107.75f }, { 0, 108, 215, 323 } },
        { "ten seconds, frame 431 lies outside the grid", workedStream, false, { 107.75f }, { 0, 108, 215, 323 } },
        { "two boundaries, last dropped", { "sbic", 0, { 1.0f, 2.0f } }, true, { 43.0f }, { 43 } },
        { "two boundaries, both kept", { "sbic", 0, { 1.0f, 2.0f } }, false, { 43.0f }, { 43, 86 } },
        { "beats keep their last event", { "beats_degara", 1, { 1.0f, 2.0f } }, true, { 43.0f }, { 43, 86 } },
        { "events off the grid count for the spacing only", { "sbic", 0, { -1.0f, 1.0f, 20.0f } }, false,
          { 452.0f }, { 43 } },
        { "one event gives no stream", { "sbic", 0, { 1.0f } }, false, {}, {} },
        { "no events give no stream", { "beats_degara", 1, {} }, false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.dropLastSegmentEvent = c.dropLastSegmentEvent;
        const auto numFrames = config.frameCountFor (10.0);
        // The expected impulses hold only for this grid, so another default ends the test here.
        ASSERT_EQ (numFrames, 430);

        const auto set = buildStreamCurves ({ c.stream }, numFrames, config);

        EXPECT_EQ (set.numFrames, 430);
        EXPECT_EQ (set.meanSpacings, c.spacings);
        // Guards the index below: a stream with fewer than two events has neither spacing nor
        // curve.
        ASSERT_EQ (set.impulseCurves.size(), c.spacings.size());

        if (! c.impulses.empty())
        {
            ASSERT_EQ (set.impulseCurves[0].size(), 430u);
            EXPECT_EQ (nonZeroFrames (set.impulseCurves[0]), c.impulses);
            EXPECT_EQ (*std::max_element (set.impulseCurves[0].begin(), set.impulseCurves[0].end()), 1.0f);
        }
    }
}

TEST (BoundaryPicker, WaveletWidthOfTheTenSecondStreamIsItsSpacingOverTheDivisor)
{
    const BoundaryPickerConfig config;
    const auto set = buildStreamCurves ({ workedStream }, 430, config);
    ASSERT_EQ (set.meanSpacings.size(), 1u);
    // 107.75 / 10.775 is 10, so this also pins the default divisor.
    EXPECT_FLOAT_EQ (set.meanSpacings[0] / config.widthDivisor, 10.775f);
}

TEST (BoundaryPicker, SegmentStreamsComeBeforeBeatStreamsInInputOrder)
{
    // Kind 0 marks a segment stream; 1 and 7 are both treated as beats. The stream with a single
    // event disappears without leaving a gap in the order.
    const std::vector<EventStream> streams {
        { "beats_degara", 1, { 1.0f, 2.0f } },      // frames 43, 86
        { "sbic", 0, { 1.0f, 3.0f, 5.0f } },        // frames 43, 129, 215
        { "other beats", 7, { 0.5f, 1.0f } },       // frames 22, 43
        { "lonely boundary", 0, { 4.0f } },
    };

    const auto set = buildStreamCurves (streams, 430, BoundaryPickerConfig {});

    // The spacings must stay in step with the curves, since they are matched by index. For the
    // segment stream, (215 - 43) / 2 = 86 still counts frame 215.
    EXPECT_EQ (set.meanSpacings, (std::vector<float> { 86.0f, 43.0f, 21.0f }));
    ASSERT_EQ (set.impulseCurves.size(), 3u);
    // By default the last segment event is dropped, so frame 215 has no impulse.
    EXPECT_EQ (nonZeroFrames (set.impulseCurves[0]), (std::vector<int> { 43, 129 }));
    EXPECT_EQ (nonZeroFrames (set.impulseCurves[1]), (std::vector<int> { 43, 86 }));
    EXPECT_EQ (nonZeroFrames (set.impulseCurves[2]), (std::vector<int> { 22, 43 }));
}

TEST (BoundaryPicker, ImpulseCurveMarksEachUsedFrameOnTheGridOnce)
{
    struct Case
    {
        const char* what;
        std::vector<int> frames;
        int count;
        int numFrames;
        std::vector<float> curve;
    };

    // The count refers to entries of the list, not to marks: the first two entries are 3 and 3,
    // which leave one mark. Frame 6 is already outside a grid of six frames, and a count beyond
    // the list uses the whole list.
    const Case cases[] = {
        { "all frames; repeats and off-grid ignored", { 3, 3, -1, 5, 6, 9 }, 6, 6, { 0, 0, 0, 1, 0, 1 } },
        { "only the first two", { 3, 3, -1, 5, 6, 9 }, 2, 6, { 0, 0, 0, 1, 0, 0 } },
        { "none used", { 3, 5 }, 0, 6, { 0, 0, 0, 0, 0, 0 } },
        { "count beyond the list", { 0, 5 }, 9, 6, { 1, 0, 0, 0, 0, 1 } },
        { "no grid", { 0, 1 }, 2, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (makeImpulseCurve (c.frames, c.count, c.numFrames), c.curve);
    }
}

//==============================================================================
TEST (BoundaryPicker, RickerWaveletIsTheSymmetricMexicanHat)
{
    // 2 / (sqrt (3) * pi^(1/4)): the peak of the unit-width wavelet.
    const auto unitPeak = 0.8673250705840776;

    const auto wavelet = rickerWavelet (9, 1.0f);
    ASSERT_EQ (wavelet.size(), 9u);
    EXPECT_NEAR (wavelet[4], unitPeak, 1.0e-7);
    EXPECT_NEAR (wavelet[3], 0.0, 1.0e-7); // one width from the middle
    EXPECT_NEAR (wavelet[5], 0.0, 1.0e-7);
    // Two widths from the middle the factor 1 - x * x is -3 and the bell is exp (-2), which gives
    // about -0.352.
    EXPECT_NEAR (wavelet[6], unitPeak * -3.0 * std::exp (-2.0), 1.0e-7);

    for (const auto& [points, width] : { std::pair { 9, 1.0f }, { 250, 10.775f }, { 86, 17.5f }, { 2, 3.0f } })
    {
        SCOPED_TRACE (points);
        const auto w = rickerWavelet (points, width);
        ASSERT_EQ (w.size(), (size_t) points);
        EXPECT_TRUE (std::equal (w.begin(), w.end(), w.rbegin()));
        // An even length has its middle between two samples, which are then equally high, and
        // max_element returns the first: index 124 of 250 points, or 0 of 2.
        EXPECT_EQ (std::max_element (w.begin(), w.end()) - w.begin(), (points - 1) / 2);
    }

    // A wavelet without points or without a positive width is empty rather than an error.
    for (const auto& [points, width] : { std::pair { 0, 1.0f }, { -3, 1.0f }, { 9, 0.0f }, { 9, -1.0f } })
        EXPECT_TRUE (rickerWavelet (points, width).empty()) << points << " points of width " << width;
}

TEST (BoundaryPicker, ConvolveSameIsTheFullConvolutionCutSymmetrically)
{
    // Covers either input being the longer, equal lengths, single values, and odd and even
    // surpluses. 430 by 250 and 86 by 86 are the sizes met with ten and two seconds of audio.
    const std::pair<size_t, size_t> lengths[] = { { 5, 3 }, { 3, 5 }, { 4, 4 }, { 1, 7 },  { 7, 1 },
                                                  { 6, 2 }, { 2, 6 }, { 9, 4 }, { 430, 250 }, { 86, 86 } };

    // Raised for each input, so that no two hold the same values.
    unsigned seed = 1;

    for (const auto& [n, m] : lengths)
    {
        SCOPED_TRACE (std::to_string (n) + " by " + std::to_string (m));
        const auto x = randomValues (n, seed++);
        const auto k = randomValues (m, seed++);

        const auto expected = fullConvolutionCutToLonger (x, k);
        const auto actual = convolveSame (x, k);

        ASSERT_EQ (actual.size(), expected.size());

        // The allowance grows with the expected value and stays at 1.0e-5 near zero, where a
        // purely relative one would shrink to nothing.
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-5 * (1.0 + std::abs (expected[i]))) << "at " << i;
    }

    EXPECT_TRUE (convolveSame ({}, { 1.0f }).empty());
    EXPECT_TRUE (convolveSame ({ 1.0f }, {}).empty());
}

//==============================================================================
TEST (BoundaryPicker, TopPeakFramesRankByValueThenByLowerFrame)
{
    struct Case
    {
        const char* what;
        std::vector<float> curve;
        int count;
        int peakOffset;
        std::vector<int> frames;
    };

    // Frames are ranked by height alone, without looking for local peaks: in the broad peak,
    // frames 2 and 4 at height 4 beat the separate peak of 3 at frame 7. The result is in rising
    // frame order, not in order of height. The offset is added after the ranking and is not
    // clamped, so frames 1 and 2 shifted by -2 become -1 and 0.
    const Case cases[] = {
        { "ties go to the lower frames", { 1, 3, 3, 2, 3 }, 2, 0, { 1, 2 } },
        { "all of a tie", { 1, 3, 3, 2, 3 }, 3, 0, { 1, 2, 4 } },
        { "then the next value", { 1, 3, 3, 2, 3 }, 4, 0, { 1, 2, 3, 4 } },
        { "more asked than frames", { 1, 3, 3, 2, 3 }, 10, 0, { 0, 1, 2, 3, 4 } },
        { "offset may go below zero", { 1, 3, 3, 2, 3 }, 2, -2, { -1, 0 } },
        { "neighbours of one broad peak", { 0, 1, 4, 5, 4, 1, 0, 3 }, 3, 0, { 2, 3, 4 } },
        { "flat curve", { 0, 0, 0, 0, 0, 0 }, 3, -2, { -2, -1, 0 } },
        { "negative values", { -3, -1, -2 }, 1, 0, { 1 } },
        { "nothing asked", { 1, 2 }, 0, 0, {} },
        { "negative count", { 1, 2 }, -4, 0, {} },
        { "empty curve", {}, 3, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.peakOffset = c.peakOffset;
        EXPECT_EQ (topPeakFrames (c.curve, c.count, config), c.frames);
    }
}

TEST (BoundaryPicker, TopPeakFramesMatchAStableRankingOfACurveFullOfTies)
{
    // Five levels over 500 frames: every level is a tie of about 100 frames.
    std::mt19937 generator (20);
    // With so few levels, a count such as 37 or 120 is likely to end inside a tie, where only the
    // rule of the lower frame decides.
    std::vector<float> curve (500);

    for (auto& value : curve)
        value = (float) (generator() % 5) * 0.25f;

    for (const int count : { 1, 37, 120, 499, 500 })
    {
        SCOPED_TRACE (count);
        std::vector<int> ranked (curve.size());
        std::iota (ranked.begin(), ranked.end(), 0);
        // The indices start in rising order and a stable sort keeps that order among equals, so
        // lower frames come first in a tie.
        std::stable_sort (ranked.begin(), ranked.end(), [&] (int a, int b) { return curve[(size_t) a] > curve[(size_t) b]; });
        ranked.resize ((size_t) count);

        // The default peak offset, applied by hand because the reference ranking knows nothing of
        // it.
        for (auto& frame : ranked)
            frame -= 2;

        // Back to frame order, since resize kept the best frames in order of height.
        std::sort (ranked.begin(), ranked.end());

        EXPECT_EQ (topPeakFrames (curve, count, BoundaryPickerConfig {}), ranked);
    }
}

//==============================================================================
TEST (BoundaryPicker, SpacedBoundariesKeepEntriesFarFromTheEntryBeforeThem)
{
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();

    struct Case
    {
        const char* what;
        std::vector<int> candidates;
        int numFrames;
        int minPeakDistance;
        std::vector<int> chosen;
    };

    // Each candidate is measured against the one before it, even if that one was dropped: with
    // 100, 140 and 180 both gaps are 40, so 180 goes although it lies 80 from 100. The first is
    // measured from frame 0, and a gap must exceed the distance. The last frame is added only if
    // it is far enough from the highest candidate: 429 - 386 = 43 fails, 429 - 385 = 44 passes.
    // Candidates are not limited to the grid. The gap between the int limits needs a wider type,
    // as in 32 bits it would wrap to -1.
    const Case cases[] = {
        { "gaps measured to dropped candidates", { 100, 140, 180 }, 430, 43, { 0, 100, 429 } },
        { "candidates are sorted first", { 180, 100, 140 }, 430, 43, { 0, 100, 429 } },
        { "a gap of exactly the distance drops", { 100, 143 }, 430, 43, { 0, 100, 429 } },
        { "one frame more keeps", { 100, 144 }, 430, 43, { 0, 100, 144, 429 } },
        { "first candidate near 0 drops", { 43 }, 430, 43, { 0, 429 } },
        { "first candidate far from 0 keeps", { 44 }, 430, 43, { 0, 44, 429 } },
        { "last frame too near the highest candidate", { 386 }, 430, 43, { 0, 386 } },
        { "last frame just far enough", { 385 }, 430, 43, { 0, 385, 429 } },
        { "negative candidates", { -2, -1, 0, 1 }, 430, 43, { 0, 429 } },
        { "no candidates", {}, 430, 43, { 0, 429 } },
        { "short grid", {}, 40, 43, { 0 } },
        { "distance zero drops only repeats", { 5, 5, 6 }, 8, 0, { 0, 5, 6, 7 } },
        { "gaps at the int limits do not wrap", { intMin, intMax }, 430, 43, { 0, intMax } },
        { "huge distance", { 100, 300 }, 430, intMax, { 0 } },
        { "no grid", { 100 }, 0, 43, {} },
        { "negative grid", { 100 }, -5, 43, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.minPeakDistance = c.minPeakDistance;
        EXPECT_EQ (selectSpacedBoundaries (c.candidates, c.numFrames, config), c.chosen);
    }
}

//==============================================================================
TEST (BoundaryPicker, CombinedCurveSumsWeightedResponsesAndSkipsStreamsWithoutWidth)
{
    const auto impulseAt = [] (int frame) { return makeImpulseCurve ({ frame }, 1, 430); };
    const BoundaryPickerConfig plain;

    // The reference comes from the tested function itself, so this test shows how responses are
    // weighted and added, not their shape. With a single stream the weight is 1 whether or not
    // streams are weighted.
    const auto responseOf = [&] (float spacing, int frame)
    {
        StreamCurveSet single;
        single.numFrames = 430;
        single.meanSpacings = { spacing };
        single.impulseCurves = { impulseAt (frame) };
        return combineStreamResponses (single, plain);
    };

    const auto first = responseOf (80.0f, 100);
    const auto second = responseOf (200.0f, 300);
    const std::vector<float> none (430, 0.0f);

    struct Case
    {
        const char* what;
        std::vector<float> spacings;
        bool weightByStream;
        float firstWeight;
        float secondWeight;
    };

    // The weight is the position counted from 1. A stream whose spacing is not positive adds
    // nothing but still takes up its position, so the second one keeps the weight 2.
    const Case cases[] = {
        { "plain sum", { 80.0f, 200.0f }, false, 1.0f, 1.0f },
        { "weighted by position", { 80.0f, 200.0f }, true, 1.0f, 2.0f },
        { "a skipped stream keeps its position", { 0.0f, 200.0f }, true, 0.0f, 2.0f },
        { "negative spacing skipped", { -80.0f, 200.0f }, false, 0.0f, 1.0f },
        { "no stream has width", { 0.0f, 0.0f }, true, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.weightByStream = c.weightByStream;

        StreamCurveSet set;
        set.numFrames = 430;
        set.meanSpacings = c.spacings;
        set.impulseCurves = { impulseAt (100), impulseAt (300) };

        const auto curve = combineStreamResponses (set, config);
        ASSERT_EQ (curve.size(), 430u);

        // ASSERT stops at the first difference instead of reporting up to 430 of them.
        for (size_t j = 0; j < curve.size(); ++j)
            ASSERT_NEAR (curve[j], first[j] * c.firstWeight + second[j] * c.secondWeight, 1.0e-6) << "at " << j;
    }

    // If both references were all zero, the comparisons above would hold for a function that does
    // nothing.
    EXPECT_NE (first, none);
    EXPECT_NE (second, none);
}

TEST (BoundaryPicker, WaveletIsCutToTheFrameCount)
{
    // One impulse at frame 40 (a beat at 0.9288 s; the second beat lies past
    // every grid below); the response is non-zero exactly where the wavelet
    // of the expected length overlaps the grid.
    struct Case
    {
        const char* what;
        float durationSeconds;
        int waveletPoints;
        int firstNonZero;
        int lastNonZero;
    };

    // The second beat, at 40 s, falls on frame 1723, which makes the spacing 1683 and the width
    // 168.3. That is wider than half of any wavelet here, so no point inside it is zero. For 250
    // points the full convolution is non-zero from 40 to 289; the cut starts at 124, which leaves
    // frames 0 to 165. For 21 points the cut starts at 10 and leaves 30 to 50.
    const Case cases[] = {
        { "86 frames take an 86-point wavelet", 2.0f, 250, 0, 83 },
        { "430 frames take all 250 points", 10.0f, 250, 0, 165 },
        { "a short wavelet", 10.0f, 21, 30, 50 },
        { "one point", 10.0f, 1, 40, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.waveletPoints = c.waveletPoints;
        // Only the curve is examined here, but a count of 0 would leave it empty.
        config.boundaryCount = 1;

        const auto result = pickSegmentBoundaries ({ { "beats_degara", 1, { 0.9288f, 40.0f } } }, config,
                                                   c.durationSeconds);
        const auto nonZero = nonZeroFrames (result.curve);

        ASSERT_EQ ((int) result.curve.size(), config.frameCountFor (c.durationSeconds));
        ASSERT_FALSE (nonZero.empty());
        EXPECT_EQ (nonZero.front(), c.firstNonZero);
        EXPECT_EQ (nonZero.back(), c.lastNonZero);
        // Even lengths peak equally at frames 40 and 41, of which max_element gives the first.
        EXPECT_EQ (std::max_element (result.curve.begin(), result.curve.end()) - result.curve.begin(), 40);
    }
}

//==============================================================================
TEST (BoundaryPicker, TenSecondStreamGivesOneBoundaryBeforeEachInnerEvent)
{
    // Peaks of the even-length wavelet lie on an impulse's frame and the
    // next; the 20 highest frames are the four peaks' cores, shifted by -2.
    const auto result = pickSegmentBoundaries ({ workedStream }, 10.0f);

    ASSERT_EQ (result.curve.size(), 430u);
    // Each group of neighbouring candidates keeps only its lowest frame, because the others follow
    // one frame apart. Frame 104 is frame 106 of the curve before the shift, just ahead of the
    // impulse at 108. The group around the impulse at 0 is too near the fixed first boundary, and
    // frame 429 is added as the last.
    const std::vector<float> expected { 0.0f, secondsOfFrame (104), secondsOfFrame (211), secondsOfFrame (320),
                                        secondsOfFrame (429) };
    EXPECT_EQ (result.boundaries, expected);

    // Equal despite the other impulses, which are over 100 frames away; at ten widths the wavelet
    // is too small to change a float.
    for (const auto frame : { 0, 108, 215, 323 })
        EXPECT_EQ (result.curve[(size_t) frame], result.curve[(size_t) frame + 1]) << frame;
}

TEST (BoundaryPicker, FlatCurveTakesTheFirstFramesAndKeepsTheLastFrameWhenFarEnough)
{
    // Both events on frame 43: no spacing, so the stream adds nothing.
    const EventStream sameFrame { "sbic", 0, { 1.0f, 1.001f } };

    struct Case
    {
        const char* what;
        int boundaryCount;
        int minPeakDistance;
        std::vector<float> boundaries;
    };

    constexpr auto intMax = std::numeric_limits<int>::max();

    // On a flat curve the lowest frames win, so a count of 388 takes 0 to 387, shifted to -2 to
    // 385. From there the last frame is 44 away and stays; one candidate more makes it 43 and it
    // goes. The candidates themselves follow each other by one frame and are dropped. A huge count
    // is limited to the 430 frames, whose highest candidate is 427.
    const Case cases[] = {
        { "default count", 20, 43, { 0.0f, secondsOfFrame (429) } },
        { "highest candidate 385", 388, 43, { 0.0f, secondsOfFrame (429) } },
        { "highest candidate 386", 389, 43, { 0.0f } },
        { "huge count and distance", intMax, intMax, { 0.0f } },
        { "huge count", intMax, 43, { 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        config.boundaryCount = c.boundaryCount;
        config.minPeakDistance = c.minPeakDistance;

        const auto result = pickSegmentBoundaries ({ sameFrame }, config, 10.0f);

        // A stream without width still gives a curve of full length, unlike the cases of the next
        // test, which give none.
        EXPECT_EQ (result.curve, std::vector<float> (430, 0.0f));
        EXPECT_EQ (result.boundaries, c.boundaries);
    }
}

TEST (BoundaryPicker, NothingToPickGivesAnEmptyResult)
{
    struct Case
    {
        const char* what;
        std::vector<EventStream> streams;
        float durationSeconds;
        // A plain function pointer, which lambdas without captures convert to, so each case can
        // spoil one setting of a default configuration.
        void (*adjust) (BoundaryPickerConfig&);
    };

    const auto keep = [] (BoundaryPickerConfig&) {};

    // 0.02 s is 0.86 of a frame and counts as none. The other durations and settings likewise
    // leave no grid, no wavelet or nothing to choose, and the last case has no stream with a
    // spacing.
    const Case cases[] = {
        { "no streams", {}, 10.0f, keep },
        { "no boundaries asked", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.boundaryCount = 0; } },
        { "negative count", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.boundaryCount = -1; } },
        { "no hop", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.hop = 0; } },
        { "negative hop", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.hop = -512; } },
        { "no sample rate", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.sampleRate = 0.0f; } },
        { "negative sample rate", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.sampleRate = -1.0f; } },
        { "no wavelet", { workedStream }, 10.0f, [] (BoundaryPickerConfig& c) { c.waveletPoints = 0; } },
        { "zero duration", { workedStream }, 0.0f, keep },
        { "negative duration", { workedStream }, -10.0f, keep },
        { "shorter than one frame", { workedStream }, 0.02f, keep },
        { "no stream with two events", { { "sbic", 0, { 1.0f } }, { "beats_degara", 1, {} } }, 10.0f, keep },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BoundaryPickerConfig config;
        c.adjust (config);

        const auto result = pickSegmentBoundaries (c.streams, config, c.durationSeconds);
        EXPECT_TRUE (result.boundaries.empty());
        EXPECT_TRUE (result.curve.empty());
    }
}

TEST (BoundaryPicker, EventStreamsAreMadeOnlyForNonEmptyLists)
{
    struct Case
    {
        const char* what;
        std::vector<float> sbic;
        std::vector<float> beats;
        std::vector<std::string> names;
        std::vector<int> kinds;
    };

    // Boundaries come first with kind 0 and beats second with kind 1. An empty list gives no
    // stream at all, so beats may be at index 0.
    const Case cases[] = {
        { "both", { 1.0f, 2.0f }, { 0.5f }, { "sbic", "beats_degara" }, { 0, 1 } },
        { "boundaries only", { 1.0f }, {}, { "sbic" }, { 0 } },
        { "beats only", {}, { 0.5f, 1.0f }, { "beats_degara" }, { 1 } },
        { "neither", {}, {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto streams = makeEventStreams (c.sbic, c.beats);

        // Guards the indexing of names and kinds in the loop.
        ASSERT_EQ (streams.size(), c.names.size());

        for (size_t i = 0; i < streams.size(); ++i)
        {
            EXPECT_EQ (streams[i].name, c.names[i]);
            EXPECT_EQ (streams[i].kind, c.kinds[i]);
            // The kind tells which input the times must have come from, as the index alone does
            // not.
            EXPECT_EQ (streams[i].times, c.kinds[i] == 0 ? c.sbic : c.beats);
        }
    }
}
