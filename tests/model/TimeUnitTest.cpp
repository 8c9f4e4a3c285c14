/*
 * Checks the arithmetic that links clocks to seconds and the timeline to a clip's source. A beat
 * has 24 clocks, so a second has bpm * 24 / 60 of them. The conversion tests apply that rule
 * through free functions and TempoProvider, while the later tests drive the mapping in
 * PositionableBase through a small clip with fixed numbers.
 */
#include "engine/TempoProvider.h"
#include "model/PositionableBase.h"
#include "model/TimeUnit.h"

#include <gtest/gtest.h>

using namespace torvex;

struct ConversionCase
{
    double bpm, clocks, seconds;
};

class ClockConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P (ClockConversion, ClocksAndSecondsRoundTrip)
{
    // Each row is checked in both directions, through the free functions and through
    // TempoProvider, so the two cannot drift apart unnoticed.
    const auto c = GetParam();
    EXPECT_DOUBLE_EQ (clocksToSeconds (c.clocks, c.bpm), c.seconds);
    EXPECT_DOUBLE_EQ (secondsToClocks (c.seconds, c.bpm), c.clocks);

    TempoProvider tempo;
    tempo.tempo = c.bpm;
    EXPECT_DOUBLE_EQ (tempo.toSeconds (c.clocks), c.seconds);
    EXPECT_DOUBLE_EQ (tempo.toClocks (c.seconds), c.clocks);
}

// At 90 bpm a second has 36 clocks, and at 150 bpm it has 60, so -30 clocks give -0.5 s: negative
// times are converted, not clamped.
INSTANTIATE_TEST_SUITE_P (Tempi, ClockConversion, ::testing::Values (
    ConversionCase { 120.0, 48.0, 1.0 },    // half a bar at 120
    ConversionCase { 120.0, 72.0, 1.5 },
    ConversionCase { 120.0, 96.0, 2.0 },    // one bar at 120 is two seconds
    ConversionCase { 60.0, 24.0, 1.0 },     // one beat at 60 is one second
    ConversionCase { 90.0, 96.0, 96.0 / 36.0 },
    ConversionCase { 174.0, 0.0, 0.0 },
    ConversionCase { 150.0, -30.0, -0.5 }));

TEST (TempoProvider, ReadsTheTempoAtEveryConversion)
{
    TempoProvider tempo;
    // No tempo has been set yet, so this also pins the default of 120 bpm: 96 / 48 = 2.
    EXPECT_DOUBLE_EQ (tempo.toSeconds (96.0), 2.0);
    tempo.tempo = 60.0;
    EXPECT_DOUBLE_EQ (tempo.toSeconds (96.0), 4.0);
}

namespace
{
    /** A clip with fixed timing, in clocks, and the tempo of 120. */
    struct FixedClip : PositionableBase
    {
        double position = 0, regionStart = 0, regionEnd = 0, ratio = 1.0;

        static double convert (TimeUnit unit, double clocks)
        {
            if (unit == timeunit::clocks) return clocks;
            if (unit == timeunit::seconds) return clocksToSeconds (clocks, 120.0);
            return 0.0;
        }

        TimeRange getRegionRange (TimeUnit unit) const override { return { convert (unit, regionStart), convert (unit, regionEnd) }; }
        // The setters ignore their input; tests write the fields directly.
        void setRegionRange (TimeUnit, double, double) override {}
        double getPosition (TimeUnit unit) const override { return convert (unit, position); }
        void setPosition (TimeUnit, double) override {}
        double getSpeedRatio() const override { return ratio; }
    };
}

TEST (PositionableBase, TimelineExtentFollowsTheSpeedRatio)
{
    FixedClip clip;
    clip.position = 96;
    clip.regionEnd = 192;
    clip.ratio = 2.0;
    // 192 clocks of source at ratio 2 last 96 clocks on the timeline, so the extent ends at 96 +
    // 96.
    EXPECT_EQ (clip.getTimelineExtent(), TimeRange (96.0, 192.0));

    clip.regionEnd = clip.regionStart; // empty region: the extent is empty too
    EXPECT_EQ (clip.getTimelineExtent(), TimeRange (96.0, 96.0));
}

TEST (PositionableBase, TimelineToSourceMapsThroughPositionAndRatio)
{
    FixedClip clip;
    clip.position = 96;
    clip.regionStart = 48;
    clip.regionEnd = 240;
    clip.ratio = 2.0;

    EXPECT_DOUBLE_EQ (clip.timelineToSourcePosition (timeunit::clocks, 96 + 24), 48 + 48);
    // In seconds the clip sits at 2.0 and its region starts at 1.0, so 2.5 lies 0.5 s into the
    // clip and maps to 2.0.
    EXPECT_DOUBLE_EQ (clip.timelineToSourcePosition (timeunit::seconds, 2.5), 1.0 + 0.5 * 2.0);

    // A reversed range gives an empty range at the source position of its start.
    EXPECT_EQ (clip.timelineToSourceRange (timeunit::clocks, 120, 100), TimeRange (96.0, 96.0));
    EXPECT_EQ (clip.timelineToSourceRange (timeunit::clocks, 100, 120), TimeRange (56.0, 96.0));
}
