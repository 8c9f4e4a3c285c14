// AutoEdit: picker settings from measures, beat snapping and edge dropping,
// "-seg" regions laid end to end with crossfaded joints, and the whole cut as
// one undoable "Auto Edit" step that leaves the document untouched whenever
// it fails. Boundaries come from analysis results stored straight into the
// engine's cache for a generated file; no analysis runs.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AutoEdit.h"
#include "app/UserPrompter.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Beat times from 0 up to but not including the length: a spacing of 0.5 over 20 s gives 40
    // beats, the last at 19.5. The spacing must be positive or the loop never ends.
    std::vector<float> beatsEvery (double spacing, double length)
    {
        std::vector<float> beats;

        for (double t = 0.0; t < length; t += spacing)
            beats.push_back ((float) t);

        return beats;
    }

    /** An engine (no background analysis) with a project folder and one
        track playing a generated mono file of the given length as one clip
        at clock 96. */
    class AutoEditTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine = createEngineWithoutAutoAnalysis (prompter);
        }

        void TearDown() override
        {
            // Lets go of the engine before the fixture's members are destroyed, while the project
            // folder still exists.
            engine.reset();
        }

        /** A track with a group holding the file; a clip of the whole file at
            clock 96 when withClip is set. */
        std::shared_ptr<AudioTrack> addTrackWithFile (double seconds, bool withClip = true, const juce::String& name = "take")
        {
            constexpr double fileRate = 22050.0;
            const auto source = project.folder.get().getChildFile (name + ".wav");

            // Failures come back as an empty pointer because ASSERT macros cannot be used in a
            // function that returns a value. Callers therefore check the result with ASSERT_NE
            // before they go on.
            if (! writeTestAudio (source, 1, seconds, fileRate))
                return {};

            // Each call overwrites the fixture's track, group, resource and audioFile. A test that
            // adds a second track must keep its own pointer to the first.
            track = engine->trackContainer->addTrack (name.toStdString());
            track->ensureNumChannels (1);
            group = track->addResourceGroup();
            int channel = 0;
            const auto resources = track->addFilesAsResources (group, source, channel);

            if (resources.size() != 1)
                return {};

            resource = resources.front();
            // Taken from the resource and not from the generated source, so that results stored in
            // the cache belong to the file the track really refers to.
            audioFile = juce::File (resource->getFilePath());
            engine->trackContainer->updateNumChannels();

            // Without a clip the member keeps whatever it held before, which is null in a fresh
            // fixture.
            if (withClip)
                clip = track->addClipForResource (resource, group, timeunit::clocks, 96.0);

            return track;
        }

        AnalysisProvider& provider() { return *engine->trackContainer->analysisProvider; }

        // Puts both results an edit waits for into the cache, so that it can run at once. The
        // tempo travels as the single value stored beside the beat times; the sbic entry has no
        // such value and gets 0.
        void storeAnalyses (std::vector<float> sbicEvents, std::vector<float> beats, float bpm)
        {
            provider().getCache()->store (audioFile, sbic, std::move (sbicEvents), 0.0f);
            provider().getCache()->store (audioFile, beat_degara, std::move (beats), bpm);
        }

        // Adds to the fixture's current track and group, so both must be fetched again after the
        // document has been restored from text.
        std::shared_ptr<AudioRegion> addRegion (const juce::String& name, double start, double end)
        {
            return group->getRegions()->addRegion (name, track, group, start, end, timeunit::seconds);
        }

        // The whole document as it would be saved. Two equal texts show that an operation left no
        // trace, including in parts a test does not look at one by one.
        std::string documentText()
        {
            juce::MemoryOutputStream stream;
            engine->trackContainer->writeToStream (stream);
            return stream.toString().toStdString();
        }

        // Reads through the fixture's track pointer, which tests renew from the container once an
        // edit has run.
        std::vector<std::shared_ptr<PlayListItem>> clips() const { return track->getPlayList()->getItems(); }

        AutoEditConfig configFor (int trackIndex, int clipIndex) const
        {
            AutoEditConfig config;
            config.mode = 0;
            config.replaceClip = true;
            config.crossfades = true;
            config.crossfadeSeconds = 0.02;
            config.crossfadeExponent = 0.5;
            config.durationSeconds = 120.0;
            // Zero measures select the mode by count, in which numSegments is used as it stands.
            // Tests that want a musical segment length overwrite this field.
            config.segmentMeasures = 0.0;
            config.numSegments = 20;
            config.trackIndex = trackIndex;
            config.clipIndex = clipIndex;
            return config;
        }

        juce::UndoManager& undo() { return *engine->trackContainer->undoManager; }

        // Declared first and so destroyed last: the folder outlives the engine, track and resource
        // pointers below it.
        ScopedTemporaryProject project;
        std::shared_ptr<UserPrompter> prompter;
        std::shared_ptr<TorvexEngine> engine;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
        std::shared_ptr<AudioResource> resource;
        std::shared_ptr<PlayListItem> clip;
        juce::File audioFile;
    };
}

//==============================================================================
TEST (AutoEditArithmetic, BarsSegmentCountsAndHalfSegments)
{
    // Four beats of half a second make a 2 s bar at 120 bpm. A tempo of zero or less gives 0
    // instead of an infinite or negative length.
    EXPECT_DOUBLE_EQ (secondsPerBar (120.0), 2.0);
    EXPECT_DOUBLE_EQ (secondsPerBar (0.0), 0.0);
    EXPECT_DOUBLE_EQ (secondsPerBar (-60.0), 0.0);

    // The count is the length divided by the segment length, rounded: 4 measures at 120 bpm last 8
    // s, and 200 / 8 = 25. Zero means that no count can be derived from the input.
    struct Case { double measures, seconds, bpm; int count; };
    const Case cases[] = {
        { 4.0, 200.0, 120.0, 25 },  // 8 s segments
        { 4.0, 4.0, 120.0, 1 },     // shorter than one segment: still one
        { 3.0, 200.0, 120.0, 33 },  // 33.33 rounds down
        { 1.0, 5.0, 120.0, 3 },     // 2.5 rounds away from zero
        { 0.0, 200.0, 120.0, 0 },
        { -1.0, 200.0, 120.0, 0 },
        { 4.0, 0.0, 120.0, 0 },
        { 4.0, 200.0, 0.0, 0 },     // no tempo
        { 1e-300, 200.0, 120.0, INT_MAX }, // capped, never wrapped
    };

    for (const auto& c : cases)
        EXPECT_EQ (segmentCountForLength (c.measures, c.seconds, c.bpm), c.count)
            << c.measures << " measures, " << c.seconds << " s, " << c.bpm << " bpm";

    // Four bars at 120 bpm last 8 s, half of which is 4 s. Missing measures or a missing tempo
    // give 0 here too.
    EXPECT_DOUBLE_EQ (halfSegmentSeconds (4.0, 120.0), 4.0);
    EXPECT_DOUBLE_EQ (halfSegmentSeconds (0.0, 120.0), 0.0);
    EXPECT_DOUBLE_EQ (halfSegmentSeconds (4.0, 0.0), 0.0);
}

TEST_F (AutoEditTest, PickerCountAndSpacingFollowMeasuresAtTheCachedTempoClampedToTheFileFrames)
{
    ASSERT_NE (addTrackWithFile (1.0), nullptr);
    // The number of analysis frames in 200 s, taken from the picker itself, is the upper limit
    // that the extreme cases below must be clamped to.
    const auto frames200 = BoundaryPickerConfig {}.frameCountFor (200.0);
    ASSERT_GT (frames200, 1000);

    struct Case { const char* what; double measures; bool tempoCached; int count; int distance; };
    // With 4 measures the half segment is 4 s, which is 172 frames at about 43 frames a second.
    // Without a tempo or with no positive measures the picker falls back to the 20 segments of the
    // config and a distance of 43. Huge measures leave one segment, and vanishing ones would ask
    // for INT_MAX segments, so both are held to the frame count.
    const Case cases[] = {
        { "4 measures at 120 bpm", 4.0, true, 25, 172 },
        { "no cached tempo", 4.0, false, 20, 43 },
        { "by count", 0.0, true, 20, 43 },
        { "negative measures", -1.0, true, 20, 43 },
        { "huge measures", 1e300, true, 1, frames200 },
        { "vanishing measures", 1e-300, true, frames200, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The tempo of the previous case would otherwise still be found, and the case without one
        // would not test anything.
        provider().getCache()->clear();

        if (c.tempoCached)
            provider().getCache()->store (audioFile, beat_degara, beatsEvery (0.5, 1.0), 120.0f);

        auto config = configFor (0, 0);
        config.segmentMeasures = c.measures;
        // The length is passed in separately: the picker is set up for 200 s although the
        // generated file lasts 1 s.
        const auto picker = AutoEdit::makePickerConfig (config, provider(), audioFile, 200.0);

        EXPECT_EQ (picker.boundaryCount, c.count);

        // A distance of 0 in the table marks the case whose expected value is computed here, by
        // converting the tiny half segment with the picker's own rounding.
        if (c.distance > 0)
            EXPECT_EQ (picker.minPeakDistance, c.distance);
        else
            EXPECT_EQ (picker.minPeakDistance, BoundaryPickerConfig {}.secondsToFrame ((float) halfSegmentSeconds (c.measures, 120.0)));

        // These settings do not depend on the measures and must be the same in every case.
        EXPECT_EQ (picker.hop, 512);
        EXPECT_EQ (picker.waveletPoints, 250);
        EXPECT_TRUE (picker.dropLastSegmentEvent);
    }
}

//==============================================================================
// A clip at clock 96 (beat 4) playing 10 s to 20 s of its file at 120 bpm:
// 48 clocks a second, half a second a beat; beats 5 to 23 are at least one
// whole beat inside both ends.
TEST (AutoEditBoundaries, SnappingMovesInsideBoundariesToWholeBeatsWellInsideTheClip)
{
    struct Case { const char* what; std::vector<float> in; std::vector<float> out; };
    // A time is turned into a project beat, rounded and turned back. 10.3 s lies 0.6 beats after
    // beat 4, so it goes to beat 5, which is 10.5 s. 10.2 s rounds to beat 4, the clip start, and
    // is dropped. 19.6 s rounds to beat 23 or 19.5 s, while 19.8 s rounds to beat 24, the clip
    // end.
    const std::vector<Case> cases = {
        { "to the nearest beat", { 10.3f }, { 10.5f } },
        { "first beat of the clip dropped", { 10.2f }, {} },
        { "two on one beat give one cut", { 12.1f, 11.9f }, { 12.0f } },
        { "last allowed beat", { 19.6f }, { 19.5f } },
        { "beat at the clip end dropped", { 19.8f }, {} },
        { "outside and edges unchanged, sorted", { 20.0f, 14.24f, 5.0f, 10.0f }, { 5.0f, 10.0f, 14.0f, 20.0f } },
    };

    // Exact comparison works because whole beats at this tempo are multiples of half a second,
    // which a float holds exactly.
    for (const auto& c : cases)
        EXPECT_EQ (snapBoundariesToBeatGrid (c.in, 120.0, 96.0, 10.0, 20.0), c.out) << c.what;
}

TEST (AutoEditBoundaries, WithoutAGridBoundariesWithinABeatOfEitherEndAreDropped)
{
    struct Case { const char* what; std::vector<float> in; std::vector<float> out; };
    // A beat is 0.5 s, so 10.4 is too close to the start at 10 and 10.5 is just far enough.
    // Boundaries on the edges or outside the clip pass through, and unlike snapping this does not
    // sort.
    const std::vector<Case> cases = {
        { "within a beat of the start", { 10.4f }, {} },
        { "exactly a beat inside", { 10.5f, 19.5f }, { 10.5f, 19.5f } },
        { "within a beat of the end", { 19.6f }, {} },
        { "order kept, outside kept", { 25.0f, 13.3f, 10.0f, 4.0f, 20.0f }, { 25.0f, 13.3f, 10.0f, 4.0f, 20.0f } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (dropBoundariesNearClipEdges (c.in, 120.0, 10.0, 20.0), c.out) << c.what;
}

TEST_F (AutoEditTest, ClipBoundariesSnapOnlyWhenTheFileBeatsFitTheProjectTempo)
{
    ASSERT_NE (addTrackWithFile (20.0), nullptr);
    const auto context = resolveClipContext (track, 0);
    ASSERT_TRUE (context.isComplete());
    ASSERT_EQ (context.position, 96.0);
    // On a clip from 0 to 20 s snapping gives 5.5 and 9.0, as 0.2 and 19.8 round to the clip's
    // ends. Dropping edges alone keeps 5.3 and 9.1 as they are.
    const std::vector<float> boundaries { 0.2f, 5.3f, 9.1f, 19.8f };

    struct Case { const char* what; float bpm; double spacing; std::vector<float> expected; };
    const std::vector<Case> cases = {
        { "fits: snapped", 120.0f, 0.5, snapBoundariesToBeatGrid (boundaries, 120.0, 96.0, 0.0, 20.0) },
        { "does not fit: edges dropped", 90.0f, 2.0 / 3.0, dropBoundariesNearClipEdges (boundaries, 120.0, 0.0, 20.0) },
    };

    // If both ways gave the same list, the checks below could not tell which one had been taken.
    ASSERT_NE (cases[0].expected, cases[1].expected);

    for (const auto& c : cases)
    {
        // Replaces the beats of the previous case. At 90 bpm the beats lie two thirds of a second
        // apart and miss the half second grid of the project.
        provider().getCache()->store (audioFile, beat_degara, beatsEvery (c.spacing, 20.0), c.bpm);
        EXPECT_EQ (AutoEdit::selectBoundariesInClip (boundaries, context, provider(), *engine->trackContainer, audioFile),
                   c.expected) << c.what;
    }

    // With no clip there is no position to align with and no edge to keep clear of, so the
    // boundaries come back unchanged.
    auto noClip = context;
    noClip.itemIndex = -1;
    EXPECT_EQ (AutoEdit::selectBoundariesInClip (boundaries, noClip, provider(), *engine->trackContainer, audioFile),
               boundaries);
}

//==============================================================================
TEST_F (AutoEditTest, ClipContextFallsBackToTheFirstClipAndToTheFirstGroup)
{
    ASSERT_NE (addTrackWithFile (4.0), nullptr);
    const auto region = addRegion ("part", 1.0, 3.0);
    const auto second = track->getPlayList()->addRegionAt (region, timeunit::clocks, 960.0);
    ASSERT_NE (second, nullptr);

    struct Case { int index; double start, end, position; };
    // Index 1 is the second clip with its own range and position. Index 7 is past the end and -1
    // is no clip at all; both resolve to the first clip, just as index 0 does.
    const Case cases[] = { { 1, 1.0, 3.0, 960.0 }, { 0, 0.0, 4.0, 96.0 }, { 7, 0.0, 4.0, 96.0 }, { -1, 0.0, 4.0, 96.0 } };

    for (const auto& c : cases)
    {
        const auto context = resolveClipContext (track, c.index);
        ASSERT_TRUE (context.isComplete()) << c.index;
        EXPECT_EQ (context.group, group);
        EXPECT_EQ (context.resource, resource);
        EXPECT_NEAR (context.regionStart, c.start, 1e-9) << c.index;
        EXPECT_NEAR (context.regionEnd, c.end, 1e-9) << c.index;
        EXPECT_EQ (context.position, c.position) << c.index;
        EXPECT_GE (context.itemIndex, 0);
    }

    // A track without any group or clip gives an incomplete context with both indexes at -1, which
    // callers must check before they use its pointers.
    const auto bare = engine->trackContainer->addTrack ("bare");
    const auto empty = resolveClipContext (bare, 0);
    EXPECT_FALSE (empty.isComplete());
    EXPECT_EQ (empty.itemIndex, -1);
    EXPECT_EQ (empty.clipIndex, -1);
}

TEST_F (AutoEditTest, SegmentsAreCutAtInsideBoundariesAndLaidEndToEndFromTheClipPosition)
{
    struct Case { const char* what; std::vector<float> boundaries; std::vector<double> cuts; };
    // The cuts include both ends of the clip, so n boundaries inside it give n + 2 cuts and n + 1
    // segments. An empty list of cuts means that no region may be made.
    const std::vector<Case> cases = {
        { "one boundary", { 4.0f }, { 0.0, 4.0, 10.0 } },
        { "three boundaries", { 2.0f, 5.0f, 7.5f }, { 0.0, 2.0, 5.0, 7.5, 10.0 } },
        { "edges and outside cut nothing", { 0.0f, 10.0f, 12.0f, -1.0f }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts each case with an empty document; the call that follows points the fixture's
        // members at the new track.
        engine->trackContainer->clear();
        ASSERT_NE (addTrackWithFile (10.0), nullptr);
        // Held here because the clip is about to be replaced, and the check at the end needs the
        // region to search for.
        const auto oldRegion = clip->getRegion();
        const auto regions = createSegmentRegions (c.boundaries, track, group, "verse", 0.0, 10.0);

        if (c.cuts.empty())
        {
            EXPECT_TRUE (regions.empty());
            // The one region left is the clip's own.
            EXPECT_EQ (group->getRegions()->getNumRegions(), 1);
            continue;
        }

        ASSERT_EQ (regions.size(), c.cuts.size() - 1);
        // A crossfade of 0 s leaves the segments at their exact cuts, so the ranges can be
        // compared with the table.
        ASSERT_TRUE (replaceClipWithSegments (track, 0, regions, 0.0, 0.5));
        const auto lane = clips();
        ASSERT_EQ (lane.size(), regions.size());
        double position = 96.0;

        for (size_t i = 0; i < lane.size(); ++i)
        {
            const auto range = lane[i]->getRegionRange (timeunit::seconds);
            EXPECT_EQ (lane[i]->getRegion(), regions[i]);
            EXPECT_TRUE (juce::String (regions[i]->getName()).startsWith ("verse-seg")) << regions[i]->getName();
            EXPECT_NEAR (range.first, c.cuts[i], 1e-6);
            EXPECT_NEAR (range.second, c.cuts[i + 1], 1e-6);
            EXPECT_NEAR (lane[i]->getPosition (timeunit::clocks), position, 1e-6);
            // 120 bpm is 48 clocks a second: a first segment of 4 s starts at 96 and puts the next
            // one at 96 + 192 = 288.
            position += (range.second - range.first) * 48.0;
        }

        // Names are distinct, and the old region went with its only clip.
        for (size_t i = 1; i < regions.size(); ++i)
            EXPECT_NE (regions[i]->getName(), regions[i - 1]->getName());

        EXPECT_EQ (group->getRegions()->indexOfRegion (oldRegion), -1);
    }
}

TEST_F (AutoEditTest, TheOldRegionStaysWhileAnotherClipStillPlaysIt)
{
    ASSERT_NE (addTrackWithFile (10.0), nullptr);
    const auto oldRegion = clip->getRegion();
    // The first clip covers clocks 96 to 576, so a second one at 2000 stays clear of the segments
    // that replace it.
    ASSERT_NE (track->getPlayList()->addRegionAt (oldRegion, timeunit::clocks, 2000.0), nullptr);

    const auto regions = createSegmentRegions ({ 5.0f }, track, group, "take", 0.0, 10.0);
    ASSERT_TRUE (replaceClipWithSegments (track, 0, regions, 0.02, 0.5));

    EXPECT_GE (group->getRegions()->indexOfRegion (oldRegion), 0);
    EXPECT_TRUE (track->getPlayList()->usesRegion (oldRegion.get()));
    // One boundary makes two segments, and the untouched second clip is the third.
    EXPECT_EQ (clips().size(), 3u);
}

TEST_F (AutoEditTest, AJointCrossfadeIsCappedAtFortyFivePercentOfTheShorterSegment)
{
    // The file needs 10.5 s because the longest second region runs from 0.5 to 10.5 s.
    ASSERT_NE (addTrackWithFile (10.5, false), nullptr);

    struct Case { double lengthA, lengthB, wanted, exponent, expected; };
    // 45 percent of 0.03 s is 0.0135 s, less than the wanted 0.02 s, so the cap applies whichever
    // side is the short one. With 0.5 s the cap would be 0.225 s and the wanted length stands.
    const Case cases[] = {
        { 0.03, 10.0, 0.02, 0.5, 0.0135 },
        { 0.03, 10.0, 0.02, 1.0, 0.0135 },
        { 10.0, 0.03, 0.02, 0.5, 0.0135 },
        { 0.5, 10.0, 0.02, 0.5, 0.02 },
    };

    for (const auto& c : cases)
    {
        const auto a = track->getPlayList()->addRegionAt (addRegion ("a", 0.0, c.lengthA), timeunit::clocks, 0.0);
        const auto b = track->getPlayList()->addRegionAt (addRegion ("b", 0.5, 0.5 + c.lengthB), timeunit::clocks,
                                                          c.lengthA * 48.0);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);

        applyJointCrossfade ({ a, b }, c.wanted, c.exponent);

        // Negative values reach past the clip's own edge: the first clip goes on sounding after
        // the joint, and the second starts before it by the same amount.
        EXPECT_NEAR (a->clipGain.getFadeOutEnd (timeunit::seconds), -c.expected, 1e-9);
        EXPECT_NEAR (b->clipGain.getFadeInStart (timeunit::seconds), -c.expected, 1e-9);
        // Both ramps span the same interval, c on either side of the joint.
        EXPECT_NEAR (a->clipGain.getFadeOut (timeunit::seconds), c.expected, 1e-9);
        EXPECT_NEAR (b->clipGain.getFadeIn (timeunit::seconds), c.expected, 1e-9);
        // The exponent shapes both curves but does not change the lengths: the first two cases
        // differ in nothing else and expect the same 0.0135 s.
        EXPECT_EQ (a->clipGain.fadeOutCurve, c.exponent);
        EXPECT_EQ (b->clipGain.fadeInCurve, c.exponent);
        // Only the joint is faded: the outer ends keep what they had.
        EXPECT_EQ (a->clipGain.getFadeInStart (timeunit::seconds), 0.0);
        EXPECT_EQ (b->clipGain.getFadeOutEnd (timeunit::seconds), 0.0);

        // Clears the lane so that the clips of the next case, placed at the same clocks, do not
        // meet these.
        track->getPlayList()->removeItem (a.get(), true);
        track->getPlayList()->removeItem (b.get(), true);
    }
}

//==============================================================================
TEST_F (AutoEditTest, AFailedOrThrowingChangeLeavesTheDocumentAndHistoryAsTheyWere)
{
    ASSERT_NE (addTrackWithFile (4.0), nullptr);
    AutoEdit autoEdit (engine);
    const auto before = documentText();
    // Starts from an empty history, so that canUndo being false afterwards proves the failed
    // change left no step behind.
    undo().clearUndoHistory();

    EXPECT_FALSE (autoEdit.applyAsUndoableAction ([&]
    {
        // Makes a real change before reporting failure; without it the comparison of the texts
        // would pass even if nothing were restored.
        createSegmentRegions ({ 2.0f }, track, group, "half", 0.0, 4.0);
        return false;
    }, "Auto Edit"));
    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (undo().canUndo());

    // The restore read the document back into new objects: the old track
    // and group are detached and must not be edited any more.
    track = engine->trackContainer->getTrack (0);
    ASSERT_NE (track, nullptr);
    group = track->resourceGroups->items.front();

    // The exception has to reach the caller, but only after the document was put back. The return
    // type is spelled out because a lambda without a return statement would be deduced as void.
    EXPECT_THROW (autoEdit.applyAsUndoableAction ([&]() -> bool
    {
        createSegmentRegions ({ 1.0f }, track, group, "part", 0.0, 4.0);
        throw std::runtime_error ("part-way");
    }, "Auto Edit"), std::runtime_error);
    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (AutoEditTest, EveryFailureReportsItsTextAndChangesNothing)
{
    ASSERT_NE (addTrackWithFile (20.0), nullptr);
    // Becomes track 1, which the case without audio refers to by its index.
    const auto bare = engine->trackContainer->addTrack ("bare");
    ASSERT_NE (bare, nullptr);
    const auto fileName = audioFile.getFileName();

    struct Case
    {
        const char* what;
        // Runs just before the document text is taken, so changes made here belong to the starting
        // state and not to the edit under test.
        std::function<void()> prepare;
        int trackIndex;
        juce::String text;
    };

    // The order matters, because the cache is not cleared between cases: first it holds nothing,
    // then sbic alone, then both results but empty, and at last real sections. Moving a case would
    // change which message it gets.
    const std::vector<Case> cases = {
        { "no track", [] {}, 5, "Please select a valid track to edit." },
        { "negative track", [] {}, -1, "Please select a valid track to edit." },
        { "no audio", [] {}, 1, "The selected clip has no audio to edit." },
        { "nothing analysed", [] {}, 0,
          "Still analysing " + fileName + " (sbic, beat_degara). Please try again shortly." },
        { "beats missing", [&] { provider().getCache()->store (audioFile, sbic, { 1.0f }, 0.0f); }, 0,
          "Still analysing " + fileName + " (beat_degara). Please try again shortly." },
        { "nothing found", [&] { storeAnalyses ({}, {}, 0.0f); }, 0, "No segment boundaries were found in this audio." },
        // A clip of half a second keeps nothing a whole beat from both ends.
        { "nothing inside", [&]
          {
              storeAnalyses ({ 0.0f, 5.0f, 10.0f, 15.0f, 20.0f }, beatsEvery (0.5, 20.0), 120.0f);
              // Shows that the picker does find boundaries in the file, so that the failure can
              // come from the short clip alone.
              ASSERT_GE (provider().findBoundaries (audioFile, 20.0f).boundaries.size(), 2u);
              clip->getRegion()->setRegionData (timeunit::seconds, 4.8, 5.3);
          }, 0, "No segment boundaries fall inside the selected clip." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();
        // Cleared after the preparation, which may itself have edited a region.
        undo().clearUndoHistory();
        const auto before = documentText();
        juce::StringArray texts;
        AutoEdit autoEdit (engine);
        auto config = configFor (c.trackIndex, 0);

        EXPECT_FALSE (autoEdit.invokeAutoEdit (config, [&] (const juce::String& text) { texts.add (text); }));
        // Joining the texts also checks their number: a second message would add a separator and
        // break the match.
        EXPECT_EQ (texts.joinIntoString ("|"), c.text);
        EXPECT_EQ (documentText(), before);
        EXPECT_FALSE (undo().canUndo());

        // An empty callback only silences the text.
        EXPECT_FALSE (autoEdit.invokeAutoEdit (config, {}));
        EXPECT_EQ (documentText(), before);
    }
}

TEST_F (AutoEditTest, MissingFileAndMissingAnalysisAreReported)
{
    ASSERT_NE (addTrackWithFile (4.0), nullptr);
    undo().clearUndoHistory();
    const auto before = documentText();
    auto config = configFor (0, 0);
    juce::StringArray texts;
    const auto collect = [&] (const juce::String& text) { texts.add (text); };

    // The provider is taken away for one call and then put back, since the second half is about
    // the file and must get past this check.
    const auto providerHeld = engine->trackContainer->analysisProvider;
    engine->trackContainer->analysisProvider = nullptr;
    EXPECT_FALSE (AutoEdit (engine).invokeAutoEdit (config, collect));
    engine->trackContainer->analysisProvider = providerHeld;

    // The resource still names the old path, where there is no file any more. Nothing is in the
    // cache either, so this also shows that the missing file is reported ahead of the missing
    // analyses.
    ASSERT_TRUE (audioFile.moveFileTo (audioFile.getSiblingFile ("gone.wav")));
    AutoEdit autoEdit (engine);
    EXPECT_FALSE (autoEdit.invokeAutoEdit (config, collect));
    // The path is not set by an edit that stops this early.
    EXPECT_TRUE (autoEdit.getCurrentAudioPath().empty());

    EXPECT_EQ (texts.joinIntoString ("|"), "Analysis is unavailable.|The track's audio file could not be found.");
    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (undo().canUndo());
}

//==============================================================================
// Sections of 5 s in a 20 s file at 120 bpm, beats on the project grid.
class AutoEditRunTest : public AutoEditTest
{
protected:
    void SetUp() override
    {
        AutoEditTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // loaded file.
        ASSERT_NE (addTrackWithFile (20.0, withClip), nullptr);
        storeAnalyses ({ 0.0f, 5.0f, 10.0f, 15.0f, 20.0f }, beatsEvery (0.5, 20.0), 120.0f);
        // Forgets the steps that built the document, so that the edit under test is the first one
        // that can be undone.
        undo().clearUndoHistory();
    }

    // Read by SetUp, so a derived fixture has to change it before it calls the base version.
    bool withClip = true;
};

TEST_F (AutoEditRunTest, ACutIsOneAutoEditStepThatUndoesAndRedoesByteForByte)
{
    const auto before = documentText();
    auto config = configFor (0, 0);
    juce::StringArray texts;
    AutoEdit autoEdit (engine);

    ASSERT_TRUE (autoEdit.invokeAutoEdit (config, [&] (const juce::String& text) { texts.add (text); }));
    EXPECT_TRUE (texts.isEmpty());
    EXPECT_EQ (autoEdit.getCurrentAudioPath(), audioFile.getFullPathName().toStdString());

    const auto after = documentText();
    // Fetched from the container again, so that clips() reads the lane the document holds after
    // the edit.
    track = engine->trackContainer->getTrack (0);
    const auto lane = clips();
    ASSERT_GE (lane.size(), 2u);
    double position = 96.0;

    for (const auto& item : lane)
    {
        EXPECT_TRUE (juce::String (item->getRegion()->getName()).startsWith ("take-seg"));
        EXPECT_NEAR (item->getPosition (timeunit::clocks), position, 1e-6);
        // The file's beats fit the project tempo: every cut lies on a beat.
        EXPECT_NEAR (std::remainder (position, 24.0), 0.0, 1e-3) << position;
        // Adding up the lengths checks that there is no gap or overlap: the next clip has to start
        // where this one ends.
        const auto range = item->getRegionRange (timeunit::clocks);
        position += range.second - range.first;
    }

    // The segments together still last the full 20 s, which is 960 clocks, so the lane ends at
    // 1056.
    EXPECT_NEAR (position, 96.0 + 20.0 * 48.0, 1e-3);
    EXPECT_EQ (undo().getUndoDescription(), "Auto Edit");

    // A single undo brings back the old text and empties the history. Had the regions and the
    // clips been separate steps, one of them would still be there to undo.
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (undo().canUndo());

    ASSERT_TRUE (undo().redo());
    // Compares with the text taken right after the cut, so redo has to reproduce the regions,
    // fades and names as they are saved.
    EXPECT_EQ (documentText(), after);
}

TEST_F (AutoEditRunTest, WithoutReplacingOnlyRegionsAreMadeInOneAutoEditStep)
{
    const auto laneBefore = clips();
    auto config = configFor (0, 0);
    config.replaceClip = false;

    ASSERT_TRUE (AutoEdit (engine).invokeAutoEdit (config, {}));
    track = engine->trackContainer->getTrack (0);
    EXPECT_EQ (clips().size(), 1u);
    // More than two, because the clip's own region stays in the group beside at least two new
    // ones.
    EXPECT_GT (track->getFirstResourceGroup()->getRegions()->getNumRegions(), 2);
    EXPECT_EQ (undo().getUndoDescription(), "Auto Edit");
    ASSERT_TRUE (undo().undo());
    EXPECT_FALSE (undo().canUndo());
}

TEST_F (AutoEditRunTest, ARegionWithoutLengthCountsAsTheWholeFile)
{
    // Start and end are both 0, which would leave nothing to cut if the range were taken
    // literally. The segments must run from 0 to 20 s instead.
    clip->getRegion()->setRegionData (timeunit::seconds, 0.0, 0.0);
    ASSERT_TRUE (AutoEdit (engine).invokeAutoEdit (*std::make_unique<AutoEditConfig> (configFor (0, 0)), {}));
    track = engine->trackContainer->getTrack (0);
    const auto lane = clips();
    ASSERT_GE (lane.size(), 2u);
    EXPECT_NEAR (lane.front()->getRegionRange (timeunit::seconds).first, 0.0, 1e-6);
    EXPECT_NEAR (lane.back()->getRegionRange (timeunit::seconds).second, 20.0, 1e-3);
}

// The same file and analyses with no clip on the track, so an edit has to work from the resource
// alone.
class AutoEditTrackWithoutClipsTest : public AutoEditRunTest
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which creates the track and reads the flag.
        withClip = false;
        AutoEditRunTest::SetUp();
    }
};

TEST_F (AutoEditTrackWithoutClipsTest, TheWholeFileBecomesRegionsAndNoClipIsPlaced)
{
    ASSERT_TRUE (AutoEdit (engine).invokeAutoEdit (*std::make_unique<AutoEditConfig> (configFor (0, 0)), {}));
    track = engine->trackContainer->getTrack (0);
    // The config still asks for the clip to be replaced; with no clip to replace, the lane must
    // stay empty.
    EXPECT_TRUE (clips().empty());
    const auto regions = track->getFirstResourceGroup()->getRegions()->getRegions();
    ASSERT_GE (regions.size(), 2u);
    // The first and last region together reach both ends of the file, so no part is lost at the
    // edges.
    EXPECT_NEAR (regions.front()->getRegionData (timeunit::seconds).first, 0.0, 1e-6);
    EXPECT_NEAR (regions.back()->getRegionData (timeunit::seconds).second, 20.0, 1e-3);
    EXPECT_EQ (undo().getUndoDescription(), "Auto Edit");
}

TEST_F (AutoEditRunTest, CountAndPreviewAgreeWithTheCut)
{
    AutoEdit autoEdit (engine);
    auto config = configFor (0, 0);
    // True because the fixture stored both results the edit needs.
    EXPECT_TRUE (autoEdit.hasNoPendingAnalyses (config));

    const auto count = autoEdit.countBoundaries (config);
    ASSERT_TRUE (autoEdit.previewBoundaries (config));
    const auto preview = provider().getBoundaryPreview (audioFile, 0, clip->getIndex());
    // The preview lists cuts and the count is in segments, hence one more: cuts at 5, 10 and 15 s
    // would make four. An empty preview stands for a count of 0, not 1.
    EXPECT_EQ (count, preview.empty() ? 0 : (int) preview.size() + 1);

    ASSERT_TRUE (autoEdit.invokeAutoEdit (config, {}));
    // The number promised before the edit must be the number of clips found after it.
    EXPECT_EQ ((int) engine->trackContainer->getTrack (0)->getPlayList()->getItems().size(), count);

    // Before analysis the count is the picker's, and nothing is previewed.
    provider().getCache()->clear();
    EXPECT_FALSE (autoEdit.hasNoPendingAnalyses (config));
    // 20 is numSegments from the config, returned as long as there are no boundaries to count. A
    // track that does not exist gives the same number below.
    EXPECT_EQ (autoEdit.countBoundaries (config), 20);
    EXPECT_FALSE (autoEdit.previewBoundaries (config));
    config.trackIndex = 9;
    EXPECT_EQ (autoEdit.countBoundaries (config), 20);
}

//==============================================================================
TEST_F (AutoEditTest, FindersTakeTheSelectedClipElseTheSelectedTracksFirstClipOfASecondOrMore)
{
    ASSERT_NE (addTrackWithFile (4.0, true, "first"), nullptr);
    // The second call replaces the fixture's track, so the first one is kept here.
    const auto first = track;
    ASSERT_NE (addTrackWithFile (4.0, false, "second"), nullptr);
    const auto second = track;
    // Half a second is below the length the finder accepts and sits ahead of the 2 s clip, so
    // taking simply the first clip would be noticed.
    const auto shortClip = second->getPlayList()->addRegionAt (addRegion ("short", 0.0, 0.5), timeunit::clocks, 0.0);
    const auto longClip = second->getPlayList()->addRegionAt (addRegion ("long", 1.0, 3.0), timeunit::clocks, 480.0);
    ASSERT_NE (shortClip, nullptr);
    ASSERT_NE (longClip, nullptr);
    engine->trackContainer->selectionManager->deselectAll();

    AutoEdit autoEdit (engine);
    // Indexes that fit no track or clip, so it shows whether a finder wrote to the config or left
    // it alone.
    auto config = configFor (7, 7);
    AssembleConfig assemble;
    assemble.trackIndex = 7;

    // Nothing selected: the first track, its first clip.
    EXPECT_FALSE (autoEdit.findSelectedClip (config));
    // A finder that fails must not touch the config it was given.
    EXPECT_EQ (config.trackIndex, 7);
    autoEdit.findClipToEdit (config);
    EXPECT_EQ (std::make_pair (config.trackIndex, config.clipIndex), std::make_pair (0, 0));
    autoEdit.findTrackToAssemble (assemble);
    EXPECT_EQ (assemble.trackIndex, 0);

    // A selected track: its first clip that is a second or longer.
    second->setSelected (true);
    autoEdit.findClipToEdit (config);
    EXPECT_EQ (std::make_pair (config.trackIndex, config.clipIndex), std::make_pair (1, longClip->getIndex()));
    autoEdit.findTrackToAssemble (assemble);
    EXPECT_EQ (assemble.trackIndex, 1);

    // A selected clip wins over the selected track.
    engine->trackContainer->selectionManager->deselectAll();
    // Both selections are made at once, on different tracks, so the result shows which of them
    // comes first.
    second->setSelected (true);
    first->getPlayList()->getItem (0)->setSelected (true);
    EXPECT_TRUE (autoEdit.findSelectedClip (config));
    EXPECT_EQ (std::make_pair (config.trackIndex, config.clipIndex), std::make_pair (0, 0));
    autoEdit.findTrackToAssemble (assemble);
    EXPECT_EQ (assemble.trackIndex, 0);

    // Only short clips: nothing to edit.
    engine->trackContainer->selectionManager->deselectAll();
    // Leaves the half second clip alone on the selected track. The finder then reports -1 for both
    // indexes and does not fall back to the first track, although that one has a clip long enough.
    second->getPlayList()->removeItem (longClip.get(), false);
    second->setSelected (true);
    autoEdit.findClipToEdit (config);
    EXPECT_EQ (std::make_pair (config.trackIndex, config.clipIndex), std::make_pair (-1, -1));
}

TEST_F (AutoEditTest, SwitchedOffTypesAreTheMissingOnesNothingWillAnalyse)
{
    ASSERT_NE (addTrackWithFile (4.0), nullptr);
    const auto worker = engine->resourceContainer->getAnalysisWorker();
    AutoEdit autoEdit (engine);
    const auto config = configFor (0, 0);

    struct Case { const char* what; bool automatic; std::vector<int> enabled; bool sbicCached; std::vector<int> expected; };
    // A type is listed when its result is missing and nothing will produce it. With automatic
    // analysis off that is every missing type; with it on, a missing type is left out if it is
    // enabled. The last case enables onset, which the edit does not need, so it does not make up
    // for the beats.
    const std::vector<Case> cases = {
        { "automatic analysis off", false, { sbic, beat_degara }, false, { sbic, beat_degara } },
        { "off, one cached", false, { sbic, beat_degara }, true, { beat_degara } },
        { "on with both enabled", true, { sbic, beat_degara }, false, {} },
        { "on without beats", true, { sbic, onset }, false, { beat_degara } },
    };

    for (const auto& c : cases)
    {
        provider().getCache()->clear();

        if (c.sbicCached)
            provider().getCache()->store (audioFile, sbic, { 1.0f }, 0.0f);

        worker->setAnalysisTypes (c.enabled);
        worker->autoAnalysisEnabled = c.automatic;
        EXPECT_EQ (autoEdit.getSwitchedOffTypes (config), c.expected) << c.what;
        // Each case lacks at least one result, so the edit still has to wait, even where nothing
        // is switched off.
        EXPECT_FALSE (autoEdit.hasNoPendingAnalyses (config)) << c.what;
        // Automatic analysis is on for no longer than the two checks, so the next case can change
        // the cache and the types with it off.
        worker->autoAnalysisEnabled = false;
    }

    // A track that does not exist needs no analysis: nothing is listed and nothing is pending.
    EXPECT_TRUE (autoEdit.getSwitchedOffTypes (configFor (5, 0)).empty());
    EXPECT_TRUE (autoEdit.hasNoPendingAnalyses (configFor (5, 0)));
}
