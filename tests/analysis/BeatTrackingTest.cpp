/*
 * Tests the steps of beat tracking on signals and lists in memory, without files.
 * complexSpectralDifference turns samples into an onset function, trackBeatsDegara turns that into
 * tick times within a tempo range, and tempoFromTicks reduces the ticks to one tempo; the range
 * test runs all three in a row. The first two return an optional that is empty only when the run
 * was abandoned in these tests, so a result that holds no values means something else and is
 * checked separately. Unusable arguments to the tracker throw.
 */
#include "analysis/BeatTracking.h"
#include "support/ClickTracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace torvex;
using namespace torvex::test;

namespace
{
// An abandoned run would show up as the single value -1, which fails both the size check and the
// all-zero check below, as sizes there are even and values must be 0.
std::vector<float> onsetsOf (const std::vector<float>& signal)
{
    auto onsets = complexSpectralDifference (signal, nullptr);
    return onsets.has_value() ? *onsets : std::vector<float> { -1.0f };
}
} // namespace

TEST (TempoFromTicks, ShowsTheTempoOfTheCommonInterval)
{
    struct Case
    {
        const char* name;
        std::vector<float> ticks;
        float bpm;
    };

    // The tempo follows the common interval, not the plain mean. With one tick missing the
    // intervals are 0.6, 0.6, 1.2, 0.6 and 0.6 s: the mean of 0.72 s would give 83 bpm, the common
    // 0.6 s gives 100. With one extra, 0.2 and 0.3 s join four intervals of 0.5 s, and the tempo
    // stays 120 instead of 144.
    const Case cases[] = {
        { "no ticks", {}, 0.0f },
        { "one tick", { 1.0f }, 0.0f },
        { "ticks at one time", { 1.0f, 1.0f, 1.0f }, 0.0f },
        { "two ticks", { 1.0f, 1.5f }, 120.0f },
        { "regular", { 0.2f, 0.8f, 1.4f, 2.0f, 2.6f, 3.2f }, 100.0f },
        { "one tick missing", { 0.2f, 0.8f, 1.4f, 2.6f, 3.2f, 3.8f }, 100.0f },
        { "one tick extra", { 0.5f, 1.0f, 1.5f, 1.7f, 2.0f, 2.5f, 3.0f }, 120.0f },
        // On a grid of whole frames the intervals alternate; their mean is the tempo.
        { "alternating intervals", { 0.0f, 0.39f, 0.80f, 1.19f, 1.60f, 1.99f, 2.40f }, 150.0f },
    };

    for (const auto& test : cases)
        EXPECT_NEAR (tempoFromTicks (test.ticks), test.bpm, 0.01f) << test.name;
}

TEST (ComplexSpectralDifference, PeaksAtTheFrameNearestAClick)
{
    // Clicks at several offsets from the spectrum frames' centres (every
    // 1024 samples): the peak is never further than half a frame step, plus
    // the few milliseconds the click's energy lasts.
    const double frameStep = 1024.0 / 44100.0;

    // The offsets cover one frame step. Between 511 and 600 the click passes the midpoint of two
    // centres, so the nearest frame changes.
    for (const auto offset : { 0, 200, 511, 600, 900, 1023 })
    {
        std::vector<float> signal (44100 * 2, 0.0f);
        // Forty steps in, about 0.93 s, so the click has silence on both sides.
        const auto start = 40 * 1024 + offset;

        // The sine shrinks by a factor of e every 40 samples. After 400 samples, about 9 ms, it is
        // down to e^-10, so cutting it off there adds no onset worth noting.
        for (int i = 0; i < 400; ++i)
            signal[(size_t) (start + i)] = (float) (std::sin (0.7 * i) * std::exp (-i / 40.0));

        const auto onsets = onsetsOf (signal);
        // Of equal peaks max_element takes the first.
        const auto peak = std::max_element (onsets.begin(), onsets.end()) - onsets.begin();
        const auto peakTime = (double) peak / beatOnsetFrameRate;
        // The click's energy follows its start, hence the 1 ms. A step lasts 23.2 ms, so the peak
        // may miss by 11.6 + 2 = 13.6 ms.
        EXPECT_NEAR (peakTime, start / 44100.0 + 0.001, frameStep / 2.0 + 0.002) << "offset " << offset;
    }
}

TEST (ComplexSpectralDifference, TwoValuesPerSpectrumFrameAndNoneForSilence)
{
    for (const auto length : { 0, 1, 1024, 1025, 44100 })
    {
        const std::vector<float> silence ((size_t) length, 0.0f);
        const auto onsets = onsetsOf (silence);
        // Rounds (length + 1024) / 1024 up: 1 and 1024 samples give 2 frames, 1025 give 3 and
        // 44100 give 45, which makes 90 values. No samples give no frames.
        const auto spectrumFrames = length == 0 ? 0 : (length + 1024 + 1023) / 1024;
        EXPECT_EQ (onsets.size(), (size_t) (2 * spectrumFrames)) << length;
        // all_of is also true for an empty list, so for length 0 the size check above does the
        // work.
        EXPECT_TRUE (std::all_of (onsets.begin(), onsets.end(), [] (float v) { return v == 0.0f; })) << length;
    }

    const std::atomic<bool> abandoned { true };
    // Abandoning gives no value at all, whereas an empty signal gives a value that is an empty
    // list.
    EXPECT_FALSE (complexSpectralDifference (std::vector<float> (44100, 0.1f), &abandoned).has_value());
}

TEST (TrackBeatsDegara, OnsetFunctionsWithoutPulseHoldNoBeats)
{
    struct Case
    {
        const char* name;
        std::vector<float> onsets;
    };

    // A single onset has no second one to form an interval with, however strong it is.
    std::vector<float> oneSpike (2000, 0.0f);
    oneSpike[700] = 5.0f;

    const Case cases[] = {
        { "empty", {} },
        { "zeros", std::vector<float> (2000, 0.0f) },
        { "constant", std::vector<float> (2000, 3.0f) },
        { "one spike", oneSpike },
        { "a constant signal's onsets", onsetsOf (std::vector<float> (5 * 44100, 0.5f)) },
    };

    for (const auto& test : cases)
    {
        const auto ticks = trackBeatsDegara (test.onsets, 40, 208, nullptr);
        // Finding no beats is a finished run, so the optional must hold a list, and that list must
        // be empty.
        ASSERT_TRUE (ticks.has_value()) << test.name;
        EXPECT_TRUE (ticks->empty()) << test.name;
    }
}

TEST (TrackBeatsDegara, ChoosesTempiOnlyInsideTheRange)
{
    // Clicks outside the range are tracked at a multiple or fraction that fits: 60 bpm in 100 to
    // 208 becomes 120, and 150 bpm in 40 to 100 becomes 75. A trackedBpm of 0 stands for no beats,
    // since tempoFromTicks gives 0 for an empty list.
    struct Case
    {
        double clickBpm;
        int minTempo, maxTempo;
        double trackedBpm;
    };

    // A range of one tempo still tracks; tempi slower than a tempo window
    // can show give no beats.
    for (const auto& test : { Case { 60.0, 40, 208, 60.0 }, Case { 60.0, 100, 208, 120.0 }, Case { 150.0, 40, 208, 150.0 },
                              Case { 150.0, 40, 100, 75.0 }, Case { 120.0, 120, 120, 120.0 }, Case { 60.0, 1, 15, 0.0 } })
    {
        ClickTrack track;
        track.bpm = test.clickBpm;
        const auto ticks = trackBeatsDegara (onsetsOf (track.render (44100.0)), test.minTempo, test.maxTempo, nullptr);
        ASSERT_TRUE (ticks.has_value());
        EXPECT_NEAR (tempoFromTicks (*ticks), test.trackedBpm, 0.5)
            << test.clickBpm << " bpm clicks in [" << test.minTempo << ", " << test.maxTempo << "]";
    }
}

TEST (TrackBeatsDegara, RefusesBadInputAndStopsWhenAbandoned)
{
    // Good onsets, so that the limits or the flag alone decide each outcome below.
    const auto onsets = onsetsOf (ClickTrack().render (44100.0));

    EXPECT_THROW (trackBeatsDegara (onsets, 0, 208, nullptr), std::invalid_argument);
    // Only a minimum above the maximum is refused; equal limits track, as the case of 120 to 120
    // shows.
    EXPECT_THROW (trackBeatsDegara (onsets, 120, 100, nullptr), std::invalid_argument);
    // One value that is not a number spoils the whole list, even when its neighbours are fine.
    EXPECT_THROW (trackBeatsDegara ({ 0.0f, NAN, 1.0f }, 40, 208, nullptr), std::invalid_argument);

    const std::atomic<bool> abandoned { true };
    EXPECT_FALSE (trackBeatsDegara (onsets, 40, 208, &abandoned).has_value());
}
