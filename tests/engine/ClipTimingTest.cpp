/*
 * Checks the timing that a DspClip works out from a schedule entry and the current tempo, in
 * clocks and in seconds, and that it agrees with the document clip the entry was collected from.
 * The first half builds entries by hand and compares the answers with worked numbers. The second
 * half puts a clip over a stereo file on a track, collects the schedule and reads the same
 * parameters from both sides. Positions are held in clocks and regions in source seconds, so
 * several tests change the provider's tempo after an entry exists to show that conversions use the
 * tempo of the moment.
 */
#include "engine/ClipDspParameters.h"
#include "engine/DspClip.h"
#include "engine/TempoProvider.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The units are mixed on purpose: the position is in timeline clocks, the region in seconds of
    // source material. The ratio divides the region's length on the timeline, so 2 to 6 s at ratio
    // 2 lasts 2 s. Fields not set here keep the entry's defaults.
    ClipScheduleEntry entryAt (double positionClocks, double regionStart, double regionEnd, double ratio = 1.0)
    {
        ClipScheduleEntry e;
        e.positionClocks = positionClocks;
        e.regionStartSeconds = regionStart;
        e.regionEndSeconds = regionEnd;
        e.hasSource = true;
        e.speedRatio = ratio;
        return e;
    }

    // A locked entry plays at tempo / clipTempo, held within 0.25 to 4, and ignores storedRatio.
    // With clipTempo 100, 30 bpm gives 0.3, while 20 bpm would give 0.2 and is raised to 0.25. A
    // clipTempo of 0 gives ratio 1, even with 3.0 stored.
    ClipScheduleEntry locked (double clipTempo, double storedRatio = 1.0)
    {
        auto e = entryAt (960, 2.0, 6.0, storedRatio);
        e.tempoLocked = true;
        e.clipTempo = clipTempo;
        return e;
    }

    // Signs matter: a negative fade-in start reaches before the clip's start, and a negative
    // fade-out end reaches past its end. Positive values lie inside the clip and add neither
    // lead-in nor tail. The entry is taken by value, so the caller's copy is untouched.
    ClipScheduleEntry withFades (ClipScheduleEntry e, double fadeInStartClocks, double fadeOutEndClocks)
    {
        e.fadeInStartClocks = fadeInStartClocks;
        e.fadeOutEndClocks = fadeOutEndClocks;
        return e;
    }

    // One worked row: an entry, the tempo to play it at and the answers expected. Lead-in and tail
    // are in timeline seconds, after division by the ratio: -96 clocks at 120 bpm is 2 s of
    // source, which lasts 1 s at ratio 2. The lead-in also cannot use more source than lies before
    // the region, so -480 clocks with a region start of 1 s gives 1 / 2 = 0.5 s.
    struct TimingCase
    {
        const char* name;
        ClipScheduleEntry entry;
        double tempo;
        double ratio;
        double leadInSeconds;
        double tailSeconds;
        TimeRange extentSeconds;
        TimeRange extentClocks;
    };

    // Lets GoogleTest print a failing row by its name instead of as raw bytes. It has to stay in
    // the namespace of TimingCase to be found.
    std::ostream& operator<< (std::ostream& out, const TimingCase& c) { return out << c.name; }

    struct DspClipTiming : ::testing::TestWithParam<TimingCase> {};
}

TEST_P (DspClipTiming, AnswersRatioLeadInTailAndAudibleExtentInBothUnits)
{
    const auto& c = GetParam();
    TempoProvider tempo;
    tempo.tempo = c.tempo;
    const DspClip clip (c.entry, &tempo);
    // Clocks per second: 24 clocks to the beat and tempo / 60 beats per second make tempo * 0.4,
    // so 48 at 120 bpm.
    const auto k = c.tempo * 0.4;

    EXPECT_NEAR (clip.getSpeedRatio(), c.ratio, 1e-12);
    EXPECT_NEAR (clip.getLeadIn (seconds), c.leadInSeconds, 1e-9);
    EXPECT_NEAR (clip.getLeadIn (clocks), c.leadInSeconds * k, 1e-9);
    EXPECT_NEAR (clip.getTail (seconds), c.tailSeconds, 1e-9);
    EXPECT_NEAR (clip.getTail (clocks), c.tailSeconds * k, 1e-9);

    // The extent runs from the position less the lead-in to the end of the region plus the tail.
    // At 120 bpm a start at 20 s with 1 s of lead-in and 4 s of source at ratio 2 gives 19 to 22
    // s.
    const auto inSeconds = clip.getAudibleExtent (seconds);
    EXPECT_NEAR (inSeconds.first, c.extentSeconds.first, 1e-9);
    EXPECT_NEAR (inSeconds.second, c.extentSeconds.second, 1e-9);

    const auto inClocks = clip.getAudibleExtent (clocks);
    EXPECT_NEAR (inClocks.first, c.extentClocks.first, 1e-9);
    EXPECT_NEAR (inClocks.second, c.extentClocks.second, 1e-9);

    // Any other unit reads nothing.
    EXPECT_EQ (clip.getLeadIn (2), 0.0);
    EXPECT_EQ (clip.getTail (-1), 0.0);
    EXPECT_EQ (clip.getAudibleExtent (2), TimeRange (0.0, 0.0));
}

// Position 960 clocks is 20 s at 120 bpm (k = 48); at 30 bpm (k = 12) it is 80 s.
INSTANTIATE_TEST_SUITE_P (WorkedExamples, DspClipTiming, ::testing::Values (
    TimingCase { "locked at 30 bpm plays at 0.3",      locked (100), 30, 0.3, 0, 0, { 80, 80 + 4 / 0.3 }, { 960, 960 + 48 / 0.3 } },
    TimingCase { "locked at 20 bpm is held at 0.25",   locked (100), 20, 0.25, 0, 0, { 120, 136 }, { 960, 1088 } },
    TimingCase { "locked at 500 bpm is held at 4",     locked (100), 500, 4.0, 0, 0, { 4.8, 5.8 }, { 960, 1160 } },
    TimingCase { "locked without clip tempo plays at 1", locked (0, 3.0), 77, 1.0, 0, 0, { 960 / 30.8, 960 / 30.8 + 4 }, { 960, 960 + 4 * 30.8 } },
    TimingCase { "unlocked uses the stored ratio",     entryAt (960, 2, 6, 2), 120, 2.0, 0, 0, { 20, 22 }, { 960, 1056 } },
    TimingCase { "fade-in starting before the clip",   withFades (entryAt (960, 2, 6, 2), -96, 0), 120, 2.0, 1.0, 0, { 19, 22 }, { 912, 1056 } },
    TimingCase { "lead-in limited by the region start", withFades (entryAt (960, 1, 6, 2), -480, 0), 120, 2.0, 0.5, 0, { 19.5, 22.5 }, { 936, 1080 } },
    TimingCase { "fade-out ending after the clip",     withFades (entryAt (960, 2, 6, 2), 0, -96), 120, 2.0, 0, 1.0, { 20, 23 }, { 960, 1104 } },
    TimingCase { "fades inside the clip reach nothing", withFades (entryAt (960, 2, 6, 2), 96, 96), 120, 2.0, 0, 0, { 20, 22 }, { 960, 1056 } },
    TimingCase { "empty region: lead-in and tail only", withFades (entryAt (960, 3, 3), -96, -96), 120, 1.0, 2.0, 2.0, { 18, 22 }, { 864, 1056 } },
    TimingCase { "locked without clip tempo: lead-in and tail undivided", withFades (locked (0, 3.0), -96, -96), 120, 1.0, 2.0, 2.0, { 18, 26 }, { 864, 1248 } }));

// The clip stores its position in clocks and its region in seconds, so a tempo change moves only
// the converted readings. Halving 120 bpm to 60 moves the position from 20 s to 40 s, and the
// region from 96..288 clocks to 48..144.
TEST (DspClip, RegionAndPositionFollowTheTempoAtEveryCall)
{
    TempoProvider tempo;
    DspClip clip (entryAt (960, 2.0, 6.0), &tempo);

    EXPECT_EQ (clip.getRegionRange (clocks), TimeRange (96.0, 288.0));
    EXPECT_DOUBLE_EQ (clip.getPosition (seconds), 20.0);

    tempo.tempo = 60.0;
    EXPECT_EQ (clip.getRegionRange (clocks), TimeRange (48.0, 144.0));
    EXPECT_DOUBLE_EQ (clip.getPosition (seconds), 40.0);
    EXPECT_EQ (clip.getRegionRange (seconds), TimeRange (2.0, 6.0));
    EXPECT_EQ (clip.getPosition (3), 0.0);
    EXPECT_EQ (clip.getRegionRange (3), TimeRange (0.0, 0.0));

    // At 60 bpm there are 24 clocks per second, so 10 s is stored as 240 clocks. Unit 7 is neither
    // seconds nor clocks and leaves the position alone.
    clip.setPosition (seconds, 10.0);
    EXPECT_DOUBLE_EQ (clip.getPosition (clocks), 240.0);
    clip.setPosition (clocks, 12.0);
    EXPECT_DOUBLE_EQ (clip.getPosition (clocks), 12.0);
    clip.setPosition (7, 99.0);
    EXPECT_DOUBLE_EQ (clip.getPosition (clocks), 12.0);

    // No tempo, no conversion: seconds read 0 and setting in seconds changes nothing.
    tempo.tempo = 0.0;
    EXPECT_EQ (clip.getPosition (seconds), 0.0);
    // Without a tempo a locked clip falls back to ratio 1, not to the lower limit of 0.25 that 0 /
    // 100 would otherwise be raised to.
    EXPECT_EQ (DspClip (locked (100), &tempo).getSpeedRatio(), 1.0);
    clip.setPosition (seconds, 5.0);
    EXPECT_DOUBLE_EQ (clip.getPosition (clocks), 12.0);
}

// The two units treat a reversed range differently: seconds keep an end before the start, clocks
// raise the end to the start. At 48 clocks per second, 192..96 becomes 4..4 s. A negative start is
// cut to 0 in both.
TEST (DspClip, SetRegionRangeTable)
{
    struct Case { const char* name; TimeUnit unit; double start, end; TimeRange expectedSeconds; };
    const Case cases[] = {
        { "seconds stored as passed",         seconds, 1.5, 0.5,   { 1.5, 0.5 } },
        { "clocks at 48 per second",          clocks, 96, 192,     { 2.0, 4.0 } },
        { "clocks end never before start",    clocks, 192, 96,     { 4.0, 4.0 } },
        { "negative start is cut to 0",       seconds, -1.0, 3.0,  { 0.0, 3.0 } },
        { "both negative become 0",           clocks, -96, -48,    { 0.0, 0.0 } },
        { "negative end alone is kept",       seconds, 1.0, -2.0,  { 1.0, -2.0 } },
        { "other unit changes nothing",       2, 10, 20,           { 7.0, 8.0 } },
    };

    TempoProvider tempo; // 120 bpm
    for (const auto& c : cases)
    {
        // A fresh clip for each row keeps rows independent. Its region of 7 to 8 s is expected by
        // no row except the one whose unit must change nothing.
        DspClip clip (entryAt (0, 7.0, 8.0), &tempo);
        clip.setRegionRange (c.unit, c.start, c.end);
        EXPECT_EQ (clip.getRegionRange (seconds), c.expectedSeconds) << c.name;
    }
}

TEST (DspClip, AnswersThroughTheBaseLikeItsEntry)
{
    TempoProvider tempo;
    const DspClip dsp (entryAt (960, 2.0, 6.0, 2.0), &tempo);
    const PositionableBase& clip = dsp;

    EXPECT_EQ (clip.getTimelineExtent(), TimeRange (960.0, 1056.0));
    // The clip starts at 20 s, so 21 s is 1 s in; at ratio 2 that is 2 s of source past the region
    // start at 2 s, hence 4.
    EXPECT_DOUBLE_EQ (clip.timelineToSourcePosition (seconds, 21.0), 4.0);
    // The reversed end, 20.5 s, would map to 3 s of source and is raised to the start's 4.
    EXPECT_EQ (clip.timelineToSourceRange (seconds, 21.0, 20.5), TimeRange (4.0, 4.0));
}

//==============================================================================
namespace
{
    /** A track with one stereo clip whose sources the schedule lists. */
    struct ScheduledClip : ::testing::Test
    {
        ScheduledClip()
        {
            track = doc.container->addTrack ("");
            const auto file = sources / "pair.wav";
            EXPECT_TRUE (writeTestAudio (file, 2, 8.0));
            int channel = 0;
            const auto group = track->addResourceGroup();
            const auto resources = track->addFilesAsResources (group, file, channel);
            EXPECT_EQ (resources.size(), 2u);
            // A failed expectation in the constructor does not stop the test, so clip can remain
            // null. Tests using this fixture must assert it before dereferencing.
            if (! resources.empty())
                clip = track->addClipForResource (resources[0], group, clocks, 480.0);
        }

        // Declaration order matters: members are destroyed in reverse, so the clip and track
        // handles are let go before the document, and the document before the folder that holds
        // its audio file.
        ScopedTemporaryProject project;
        TemporaryFolder sources;
        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<PlayListItem> clip;
    };

    // Values that may have passed through a clocks-to-seconds conversion or a division are
    // compared within 1e-12, since the two sides may round differently. Curves and stretch mode
    // must match exactly.
    void expectSameParameters (const ClipDspParameters& a, const ClipDspParameters& b)
    {
        EXPECT_NEAR (a.regionStart, b.regionStart, 1e-12);
        EXPECT_NEAR (a.regionEnd, b.regionEnd, 1e-12);
        EXPECT_NEAR (a.fadeIn, b.fadeIn, 1e-12);
        EXPECT_NEAR (a.fadeOut, b.fadeOut, 1e-12);
        EXPECT_NEAR (a.fadeInStart, b.fadeInStart, 1e-12);
        EXPECT_NEAR (a.fadeOutEnd, b.fadeOutEnd, 1e-12);
        EXPECT_EQ (a.fadeInCurve, b.fadeInCurve);
        EXPECT_EQ (a.fadeOutCurve, b.fadeOutCurve);
        EXPECT_NEAR (a.speedRatio, b.speedRatio, 1e-12);
        EXPECT_EQ (a.stretchMode, b.stretchMode);
    }
}

TEST_F (ScheduledClip, ParametersFromTheClipAndFromEveryScheduleEntryAgree)
{
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (seconds, 1.0, 5.0);
    clip->clipGain.fadeIn = 48.0;        // clocks: 1 s at 120 bpm
    clip->clipGain.fadeOut = 96.0;
    clip->clipGain.fadeInStart = -24.0;
    clip->clipGain.fadeOutEnd = -72.0;
    clip->clipGain.setFadeInCurve (2.0);
    clip->clipGain.setFadeOutCurve (0.25);
    clip->setStretchMode (1);
    clip->setClipTempo (100.0);
    clip->setTempoLocked (true);

    // Absolute values are checked on the document clip first, so that the later comparison cannot
    // pass with both sides wrong alike. At 48 clocks per second, -24 clocks is -0.5 s and -72 is
    // -1.5 s; the locked ratio is 120 / 100 = 1.2.
    const auto fromClip = readClipDspParameters (*clip);
    EXPECT_DOUBLE_EQ (fromClip.regionStart, 1.0);
    EXPECT_DOUBLE_EQ (fromClip.regionEnd, 5.0);
    EXPECT_DOUBLE_EQ (fromClip.fadeIn, 1.0);
    EXPECT_DOUBLE_EQ (fromClip.fadeOut, 2.0);
    EXPECT_DOUBLE_EQ (fromClip.fadeInStart, -0.5);
    EXPECT_DOUBLE_EQ (fromClip.fadeOutEnd, -1.5);
    EXPECT_EQ (fromClip.fadeInCurve, 2.0);
    EXPECT_EQ (fromClip.fadeOutCurve, 0.25);
    EXPECT_DOUBLE_EQ (fromClip.speedRatio, 1.2);
    EXPECT_EQ (fromClip.stretchMode, 1);

    const auto schedule = track->collectClipSchedule();
    // The one clip yields two entries, matching the two resources made from the stereo file.
    ASSERT_EQ (schedule.size(), 2u);
    for (const auto& entry : schedule)
    {
        const DspClip dsp (entry, doc.tempoProvider.get());
        expectSameParameters (readClipDspParameters (dsp, *doc.tempoProvider), fromClip);

        // The audio-side twin answers the clip's own timing.
        EXPECT_EQ (dsp.getPosition (clocks), clip->getPosition (clocks));
        EXPECT_NEAR (dsp.getPosition (seconds), clip->getPosition (seconds), 1e-12);
        EXPECT_EQ (dsp.getTimelineExtent(), clip->getTimelineExtent());
    }

    // A tempo change after collection reaches the scheduled clip at once,
    // as it reaches the document clip.
    doc.tempoProvider->tempo = 150.0;
    // The entry was collected at 120 bpm and is reused as it is. At 150 bpm there are 60 clocks
    // per second, so the 48-clock fade-in now reads 0.8 s and the ratio becomes 150 / 100.
    const DspClip dsp (schedule[0], doc.tempoProvider.get());
    const auto later = readClipDspParameters (*clip);
    EXPECT_DOUBLE_EQ (later.speedRatio, 1.5);
    EXPECT_DOUBLE_EQ (later.fadeIn, 0.8);
    expectSameParameters (readClipDspParameters (dsp, *doc.tempoProvider), later);
    EXPECT_NEAR (dsp.getTimelineExtent().second, clip->getTimelineExtent().second, 1e-9);
}

// The counterpart without a tempo lock: the stored 0.5 must come through unchanged on both sides.
// It also pins the defaults of a new clip: no fade-in, curves of 0.5, stretch mode 0 and a region
// covering the whole 8 s file.
TEST_F (ScheduledClip, UnlockedClipKeepsItsStoredRatioAndDefaults)
{
    ASSERT_NE (clip, nullptr);
    clip->setSpeedRatio (0.5);

    const auto fromClip = readClipDspParameters (*clip);
    EXPECT_EQ (fromClip.speedRatio, 0.5);
    EXPECT_EQ (fromClip.stretchMode, 0);
    EXPECT_EQ (fromClip.fadeIn, 0.0);
    EXPECT_EQ (fromClip.fadeInCurve, 0.5);
    EXPECT_EQ (fromClip.fadeOutCurve, 0.5);
    EXPECT_DOUBLE_EQ (fromClip.regionEnd - fromClip.regionStart, 8.0);

    const auto schedule = track->collectClipSchedule();
    ASSERT_FALSE (schedule.empty());
    const DspClip dsp (schedule[0], doc.tempoProvider.get());
    expectSameParameters (readClipDspParameters (dsp, *doc.tempoProvider), fromClip);
}
