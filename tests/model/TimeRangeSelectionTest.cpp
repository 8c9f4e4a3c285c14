/*
 * Checks the time range a document keeps for editing: its conversion between clocks and seconds,
 * the clips it cuts, and the regions it creates and selects. Tests build tracks and clips, act
 * through the document's range object, then read back lanes, region lists, undo history and
 * messages. Expected values assume 120 bpm unless a test changes the tempo, so one second is 48
 * clocks. A cut maps into a clip's source as the cut position minus the clip position, times the
 * speed ratio, plus the region start.
 */
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/TimeRangeSelection.h"
#include "support/TestDocument.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** What a test needs to know of a clip: where it sits and what it plays. */
    struct Piece
    {
        double position;     // clocks
        double regionStart;  // clocks
        double regionEnd;    // clocks
        std::string name {}; // empty: not checked
    };

    // Sits in the same namespace as Piece so that argument-dependent lookup finds it from inside
    // GoogleTest's templates, which expectPieces needs for its trace.
    std::ostream& operator<< (std::ostream& out, const Piece& p)
    {
        return out << "{" << p.position << ", [" << p.regionStart << ", " << p.regionEnd << "], '" << p.name << "'}";
    }

    // Turns single rows into the half-open ranges a SparseSet stores. Neighbours merge and repeats
    // have no effect, so { 1, 2 } becomes the one range [1, 3).
    juce::SparseSet<int> rowSet (std::initializer_list<int> rows)
    {
        juce::SparseSet<int> set;
        for (auto row : rows)
            set.addRange ({ row, row + 1 });
        return set;
    }

    // The listeners are attached for the whole life of a test, so messages from set-up are
    // recorded too. Tests that check messages first drain those with deliveredActions or
    // deliveredChanges.
    struct TimeRangeTest : ::testing::Test
    {
        TimeRangeTest()
        {
            doc.container->juce::ActionBroadcaster::addActionListener (&actions);
            doc.container->juce::ChangeBroadcaster::addChangeListener (&changes);
        }

        // Runs before the members are destroyed. They die in reverse order, listeners before the
        // document, so the container would otherwise be left with pointers to dead listeners.
        ~TimeRangeTest() override
        {
            doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
            doc.container->juce::ChangeBroadcaster::removeChangeListener (&changes);
        }

        TimeRangeSelection& range() { return doc.container->timeRange; }

        std::shared_ptr<AudioTrack> addTrack()
        {
            auto track = doc.container->addTrack ("");
            track->addResourceGroup();
            return track;
        }

        /** A clip at the position (clocks) playing a new region of the track's
            first group over [startClocks, endClocks]. */
        std::shared_ptr<PlayListItem> addClip (const std::shared_ptr<AudioTrack>& track, double position,
                                               double startClocks, double endClocks, const juce::String& name = "Kick")
        {
            // The region goes into the group and the clip into the play list, so one call adds an
            // entry to both regionNames and piecesOf. The group must exist already, which addTrack
            // sees to.
            auto group = track->getFirstResourceGroup();
            auto region = group->regions->addRegion (name, track, group, startClocks, endClocks, clocks);
            return track->playList->addRegionAt (region, clocks, position);
        }

        /** The lane's clips in lane order. */
        static std::vector<Piece> piecesOf (const std::shared_ptr<AudioTrack>& track)
        {
            std::vector<Piece> result;
            for (const auto& item : track->playList->getItems())
            {
                const auto [s, e] = item->getRegionRange (clocks);
                result.push_back ({ item->getPosition (clocks), s, e, item->getRegion()->getName() });
            }
            return result;
        }

        static void expectPieces (const std::shared_ptr<AudioTrack>& track, const std::vector<Piece>& expected)
        {
            const auto actual = piecesOf (track);
            // Stops before the loop indexes lists of different length. A failed ASSERT only leaves
            // this helper, so a test that goes on to index the lane needs a check of its own.
            ASSERT_EQ (actual.size(), expected.size()) << "track " << track->getName();

            for (size_t i = 0; i < expected.size(); ++i)
            {
                SCOPED_TRACE (::testing::Message() << "clip " << i << " is " << actual[i]);
                EXPECT_NEAR (actual[i].position, expected[i].position, 1e-9);
                EXPECT_NEAR (actual[i].regionStart, expected[i].regionStart, 1e-9);
                EXPECT_NEAR (actual[i].regionEnd, expected[i].regionEnd, 1e-9);
                if (! expected[i].name.empty())
                {
                    EXPECT_EQ (actual[i].name, expected[i].name);
                }
            }
        }

        // Lists regions whether or not a clip plays them, which shows that a split keeps the old
        // region and that createRegions adds one without a clip.
        static std::vector<std::string> regionNames (const std::shared_ptr<AudioTrack>& track)
        {
            std::vector<std::string> names;
            for (const auto& region : track->getAudioRegions())
                names.push_back (region->getName());
            return names;
        }

        // Pumps the queue first because the broadcasts are asynchronous, then empties the
        // recorder, so a call reports just what came since the one before. Change messages that
        // arrive meanwhile stay counted until deliveredChanges is called.
        std::vector<std::string> deliveredActions()
        {
            deliverMessages();
            auto result = actions.messages;
            actions.messages.clear();
            return result;
        }

        // JUCE merges change messages that are still pending, so the count can be lower than the
        // number of edits. Compare it with zero or a lower bound.
        int deliveredChanges()
        {
            deliverMessages();
            const auto count = changes.count;
            changes.count = 0;
            return count;
        }

        TestDocument doc;
        ActionRecorder actions;
        ChangeCounter changes;
    };
}

//==============================================================================
TEST_F (TimeRangeTest, RangeIsStoredInClocksAndConvertedWithTheTempo)
{
    EXPECT_EQ (range().container, doc.container.get());
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 0, 0 }));
    EXPECT_FALSE (range().hasRange());

    // A reversed range is kept as given and counts as a range, but reading it in seconds raises
    // the end to the start: 300 / 48 = 6.25 for both.
    range().setRange (clocks, 300, 100);
    EXPECT_TRUE (range().hasRange());
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 300, 100 }));
    EXPECT_EQ (range().getRange (seconds), (TimeRange { 6.25, 6.25 }));

    // Writing in seconds evens out a reversed range on the way in: both ends become 2 * 48 = 96
    // clocks, so hasRange turns false.
    range().setRange (seconds, 2, 1);
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 96, 96 }));
    EXPECT_FALSE (range().hasRange());

    range().setRange (seconds, 1, 2);
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 48, 96 }));

    range().setRange (2, 500, 600);
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 48, 96 })) << "unknown unit writes nothing";
    EXPECT_EQ (range().getRange (2), (TimeRange { 0, 0 }));

    // The stored clocks do not change. At 60 bpm a second has 24 clocks, so 48 to 96 now reads as
    // 2 to 4.
    doc.tempoProvider->tempo = 60.0;
    EXPECT_EQ (range().getRange (seconds), (TimeRange { 2, 4 })) << "the tempo is read at each call";

    doc.container->clear();
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 48, 96 })) << "clearing the document keeps the range";
}

// One clip must hold both ends, on whichever track it lies. 150 to 200 begins inside the first
// clip but runs past its end at 196, so it fails.
TEST_F (TimeRangeTest, ClipInRangeNeedsAClipHoldingTheWholeNonEmptyRange)
{
    auto first = addTrack();
    auto second = addTrack();
    addClip (first, 100, 0, 96);   // [100, 196)
    addClip (second, 300, 0, 96);  // [300, 396)

    struct Case { double start, end; bool expected; };
    const Case cases[] = {
        { 150, 150, false }, // empty, although inside a clip
        { 120, 150, true },
        { 100, 196, true },  // the whole clip, closed at both ends
        { 90, 150, false },
        { 150, 200, false },
        { 320, 390, true },  // on the second track
        { 200, 290, false },
    };

    for (const auto& c : cases)
    {
        range().setRange (clocks, c.start, c.end);
        EXPECT_EQ (range().hasClipInRange(), c.expected) << c.start << " to " << c.end;
    }
}

// Both edges are excluded, as a cut there would leave a piece of zero length. An unknown unit
// counts as outside, although 150 would be inside if read as clocks.
TEST_F (TimeRangeTest, InsideClipMeansStrictlyAfterTheClipStart)
{
    auto first = addTrack();
    auto second = addTrack();
    addClip (first, 100, 0, 96);   // [100, 196)
    addClip (second, 300, 0, 96);  // [300, 396)

    struct Case { TimeUnit unit; double x; bool expected; };
    const Case cases[] = {
        { clocks, 100, false },
        { clocks, 101, true },
        { clocks, 195.5, true },
        { clocks, 196, false },
        { clocks, 250, false },
        { clocks, 301, true },    // only the second track has a clip there
        { seconds, 2.5, true },   // 120 clocks
        { seconds, 100.0 / 48.0, false },
        { 2, 150, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (range().isInsideClip (c.unit, c.x), c.expected) << "unit " << c.unit << " at " << c.x;
}

//==============================================================================
TEST_F (TimeRangeTest, SplitAtAPositionMakesHeadAndTailOverNewRegions)
{
    // A clip at 100 playing 0 to 2 s at 120 bpm: 96 clocks long.
    struct Case { TimeUnit unit; double position; };
    // Both cases name the same point, as 150 / 48 = 3.125 s. The clip starts at 100, so the cut
    // falls 50 clocks into the source.
    const Case cases[] = { { clocks, 150 }, { seconds, 150.0 / 48.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "unit " << c.unit);
        // A new document for each case, so that region numbering and undo history start afresh.
        TestDocument fresh;
        auto track = fresh.container->addTrack ("");
        auto group = track->addResourceGroup();
        auto region = group->regions->addRegion ("Kick", track, group, 0.0, 2.0, seconds);
        auto original = track->playList->addRegionAt (region, clocks, 100);
        // Selected to show that the state is not handed on: afterwards the manager still holds the
        // removed clip, and neither new piece is selected.
        original->setSelected (true);

        fresh.container->timeRange.splitClips (c.unit, c.position);

        expectPieces (track, { { 100, 0, 50, "Kick-01" }, { 150, 50, 96, "Kick-02" } });
        EXPECT_NEAR (track->playList->getItem (0)->getRegionRange (seconds).second, 50.0 / 48.0, 1e-12);
        EXPECT_EQ (track->playList->indexOfItem (original.get()), -1) << "the split clip is gone";
        EXPECT_EQ (regionNames (track), (std::vector<std::string> { "Kick", "Kick-01", "Kick-02" }))
            << "its region stays";
        EXPECT_EQ (fresh.selectionManager->selected, (std::vector<std::shared_ptr<Selectable>> { original }))
            << "the split leaves the selection alone";
        EXPECT_FALSE (track->playList->getItem (0)->isSelected());
        EXPECT_FALSE (track->playList->getItem (1)->isSelected());
        EXPECT_EQ (fresh.undoManager->getUndoDescription(), "Split Region(s)");
    }
}

TEST_F (TimeRangeTest, SplitWithARangeMakesThreePiecesAndHandsOnFadesAndGains)
{
    auto track = addTrack();
    auto original = addClip (track, 100, 0, 96);
    original->clipGain.setGain (1, false, 0.5);
    original->clipGain.fadeIn = 10;
    original->clipGain.fadeInStart = -2;
    original->clipGain.fadeInCurve = 2.0;
    original->clipGain.fadeOut = 12;
    original->clipGain.fadeOutEnd = -4;
    original->clipGain.fadeOutCurve = 0.25;

    // The two ends become two cuts, 20 and 50 clocks into the source. The position 999 lies
    // outside the clip, so using it by mistake would cut nothing.
    range().setRange (clocks, 120, 150);
    range().splitClips (clocks, 999); // a non-empty range ignores the position

    expectPieces (track, { { 100, 0, 20 }, { 120, 20, 50 }, { 150, 50, 96 } });
    ASSERT_EQ (track->playList->getNumItems(), 3u);
    const auto& head = track->playList->getItem (0)->clipGain;
    const auto& middle = track->playList->getItem (1)->clipGain;
    const auto& tail = track->playList->getItem (2)->clipGain;

    for (const auto* gain : { &head, &middle, &tail })
        EXPECT_EQ (gain->gains, (std::vector<double> { 1.0, 0.5 }));

    // The fade-in goes with its start offset and curve to the piece that holds the clip's start,
    // the fade-out likewise to the piece with its end. The middle piece has neither edge and gets
    // no fades, while the gains go to all three.
    EXPECT_EQ (head.fadeIn, 10);
    EXPECT_EQ (head.fadeInStart, -2);
    EXPECT_EQ (head.fadeInCurve, 2.0);
    EXPECT_EQ (head.fadeOut, 0);

    EXPECT_EQ (middle.fadeIn, 0);
    EXPECT_EQ (middle.fadeOut, 0);
    EXPECT_EQ (middle.fadeOutEnd, 0);

    EXPECT_EQ (tail.fadeIn, 0);
    EXPECT_EQ (tail.fadeOut, 12);
    EXPECT_EQ (tail.fadeOutEnd, -4);
    EXPECT_EQ (tail.fadeOutCurve, 0.25);

    EXPECT_EQ (range().getRange (clocks), (TimeRange { 120, 150 })) << "the range stays";
}

// With ratio 2 the cut maps to 48 * 2 = 96 in the source, so each half lasts 48 clocks on the
// timeline but plays 96. The second piece sits at the cut itself, not at its source start.
TEST_F (TimeRangeTest, SplitMapsThroughTheSpeedRatioAndCopiesStretchSettings)
{
    auto track = addTrack();
    auto original = addClip (track, 0, 0, 192); // ratio 2: [0, 96) on the timeline
    original->setSpeedRatio (2.0);
    original->setStretchMode (1);
    original->setClipTempo (90);

    range().splitClips (clocks, 48);

    expectPieces (track, { { 0, 0, 96 }, { 48, 96, 192 } });
    for (const auto& piece : track->playList->getItems())
    {
        EXPECT_EQ (piece->getStoredSpeedRatio(), 2.0);
        EXPECT_EQ (piece->getStretchMode(), 1);
        EXPECT_EQ (piece->getClipTempo(), 90);
        EXPECT_FALSE (piece->isTempoLocked());
    }
}

TEST_F (TimeRangeTest, CutRangeReachingPastAClipOnlyTakesTheClipsOwnPart)
{
    // The range 120 to 150 lies inside the first track's clip; on the other
    // tracks it begins before the clip or ends after it.
    auto holder = addTrack();
    auto startsInside = addTrack();
    auto endsInside = addTrack();
    addClip (holder, 100, 0, 96);        // [100, 196)
    auto late = addClip (startsInside, 140, 0, 96); // [140, 236)
    late->clipGain.fadeIn = 6;
    auto early = addClip (endsInside, 40, 0, 96);   // [40, 136)
    early->clipGain.fadeOut = 8;

    range().setRange (clocks, 120, 150);
    range().splitClips (clocks, 0);

    // Each end of the range cuts only where it falls inside a clip. On the second track just 150
    // does, at 150 - 140 = 10; on the third just 120 does, at 120 - 40 = 80.
    expectPieces (holder, { { 100, 0, 20 }, { 120, 20, 50 }, { 150, 50, 96 } });
    expectPieces (startsInside, { { 140, 0, 10 }, { 150, 10, 96 } });
    expectPieces (endsInside, { { 40, 0, 80 }, { 120, 80, 96 } });

    EXPECT_EQ (startsInside->playList->getItem (0)->clipGain.fadeIn, 6) << "the first piece takes the fade-in";
    EXPECT_EQ (endsInside->playList->getItem (1)->clipGain.fadeOut, 8) << "the last piece takes the fade-out";

    EXPECT_EQ (doc.undoManager->getUndoDescriptions(), juce::StringArray { "Split Region(s)" })
        << "all tracks in one step";
}

// Both clips hold 140 to 150, but a split takes one clip per lane, here A. The lane is ordered by
// position, so the untouched B ends up between A's first and second piece.
TEST_F (TimeRangeTest, OnlyTheFirstClipUnderTheCutIsSplit)
{
    auto track = addTrack();
    addClip (track, 100, 0, 96, "A"); // [100, 196)
    addClip (track, 130, 0, 96, "B"); // [130, 226)

    range().setRange (clocks, 140, 150);
    range().splitClips (clocks, 0);

    expectPieces (track, { { 100, 0, 40, "A-01" }, { 130, 0, 96, "B" }, { 140, 40, 50, "A-02" }, { 150, 50, 96, "A-03" } });
}

TEST_F (TimeRangeTest, NothingUnderTheCutRecordsNoStep)
{
    auto track = addTrack();
    addClip (track, 100, 0, 96); // [100, 196)
    deliveredActions();
    deliveredChanges();

    // With equal ends the range is empty and the position decides; a non-empty range makes the
    // position irrelevant. That is why 150, inside the clip, appears beside the range 196 to 300
    // and must still cut nothing. The unit applies to the position alone, as the range is set in
    // clocks.
    struct Case { const char* what; double start, end; TimeUnit unit; double position; };
    const Case cases[] = {
        { "at the clip start", 0, 0, clocks, 100 },
        { "at the clip end", 0, 0, clocks, 196 },
        { "in empty space", 0, 0, clocks, 300 },
        { "range touching the clip end", 196, 300, clocks, 150 },
        { "range before the clip in seconds", 0, 50, seconds, 150 },
        { "reversed range, position outside", 150, 120, clocks, 300 },
        { "unknown unit", 0, 0, 2, 150 },
    };

    for (const auto& c : cases)
    {
        range().setRange (clocks, c.start, c.end);
        range().splitClips (c.unit, c.position);

        // Building the lane records no undo step, so a step seen here can only come from a split
        // attempt.
        EXPECT_FALSE (doc.undoManager->canUndo()) << c.what;
        expectPieces (track, { { 100, 0, 96, "Kick" } });
        EXPECT_EQ (regionNames (track), std::vector<std::string> { "Kick" }) << c.what;
    }

    EXPECT_TRUE (deliveredActions().empty());
    EXPECT_EQ (deliveredChanges(), 0);
}

TEST_F (TimeRangeTest, SplitIsOneUndoStepThatUpdatesTheViews)
{
    auto first = addTrack();
    auto second = addTrack();
    addClip (first, 100, 0, 96);
    addClip (second, 130, 0, 96, "Snare");
    deliveredActions();
    deliveredChanges();

    range().setRange (clocks, 120, 150);
    range().splitClips (clocks, 0);

    // One message covers both tracks: the views are told once per split, not once per clip.
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update all" });
    EXPECT_GE (deliveredChanges(), 1);
    EXPECT_EQ (doc.undoManager->getUndoDescriptions(), juce::StringArray { "Split Region(s)" });

    const std::vector<Piece> splitFirst { { 100, 0, 20, "Kick-01" }, { 120, 20, 50, "Kick-02" }, { 150, 50, 96, "Kick-03" } };
    const std::vector<Piece> splitSecond { { 130, 0, 20, "Snare-01" }, { 150, 20, 96, "Snare-02" } };
    expectPieces (first, splitFirst);
    expectPieces (second, splitSecond);

    // A single undo restores the old clips and takes away the numbered regions on both tracks. It
    // works on the existing track objects, so pointers taken during set-up stay valid for the
    // checks.
    ASSERT_TRUE (doc.undoManager->undo());
    expectPieces (first, { { 100, 0, 96, "Kick" } });
    expectPieces (second, { { 130, 0, 96, "Snare" } });
    EXPECT_EQ (regionNames (first), std::vector<std::string> { "Kick" });
    EXPECT_EQ (regionNames (second), std::vector<std::string> { "Snare" });
    EXPECT_EQ (doc.container->getTrack (0), first) << "tracks are updated in place";
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update all" });
    EXPECT_FALSE (doc.undoManager->canUndo());
    EXPECT_EQ (range().getRange (clocks), (TimeRange { 120, 150 })) << "undo does not touch the range";

    ASSERT_TRUE (doc.undoManager->redo());
    expectPieces (first, splitFirst);
    expectPieces (second, splitSecond);
    EXPECT_EQ (regionNames (first), (std::vector<std::string> { "Kick", "Kick-01", "Kick-02", "Kick-03" }));
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update all" });
}

//==============================================================================
TEST_F (TimeRangeTest, CreateRegionsAddsANamedRegionWhereAClipHoldsTheRange)
{
    auto plain = addTrack();
    auto elsewhere = addTrack();
    auto faster = addTrack();
    addClip (plain, 100, 0, 96);                 // [100, 196)
    addClip (elsewhere, 300, 0, 96);             // not under the range
    auto fast = addClip (faster, 96, 0, 192);   // ratio 2: [96, 192)
    fast->setSpeedRatio (2.0);
    deliveredActions();

    range().setRange (clocks, 120, 150);
    range().createRegions ("Verse");

    EXPECT_EQ (regionNames (plain), (std::vector<std::string> { "Kick", "Verse" }));
    EXPECT_EQ (regionNames (elsewhere), std::vector<std::string> { "Kick" });
    EXPECT_EQ (regionNames (faster), (std::vector<std::string> { "Kick", "Verse" }));

    const auto plainRegion = plain->getAudioRegion (1)->getRegionData (seconds);
    EXPECT_NEAR (plainRegion.first, 20.0 / 48.0, 1e-12);
    EXPECT_NEAR (plainRegion.second, 50.0 / 48.0, 1e-12);
    // The ratio applies to the offset from the clip's start: (120 - 96) * 2 = 48 clocks is 1 s,
    // and (150 - 96) * 2 = 108 clocks is 2.25 s.
    const auto fastRegion = faster->getAudioRegion (1)->getRegionData (seconds);
    EXPECT_NEAR (fastRegion.first, 1.0, 1e-12);
    EXPECT_NEAR (fastRegion.second, 2.25, 1e-12);
    EXPECT_EQ (faster->getAudioRegion (1)->getResourceGroup(), faster->getFirstResourceGroup());

    for (const auto& track : { plain, elsewhere, faster })
        EXPECT_EQ (track->playList->getNumItems(), 1u) << "no clip is added";

    EXPECT_EQ (doc.undoManager->getUndoDescriptions(), juce::StringArray { "Create Region(s)" });
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update all" });

    // A repeated name gives a second region with an equal name, so a name does not identify a
    // region. Each call is an undo step of its own, hence the two undo calls below.
    range().createRegions ("Verse");
    EXPECT_EQ (regionNames (plain), (std::vector<std::string> { "Kick", "Verse", "Verse" })) << "no numbering";

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (regionNames (plain), (std::vector<std::string> { "Kick", "Verse" }));
    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (regionNames (plain), std::vector<std::string> { "Kick" });
    EXPECT_EQ (regionNames (faster), std::vector<std::string> { "Kick" });
    EXPECT_FALSE (doc.undoManager->canUndo());

    // One redo restores the first call alone, so a single "Verse" is expected.
    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (regionNames (plain), (std::vector<std::string> { "Kick", "Verse" }));
    EXPECT_EQ (regionNames (faster), (std::vector<std::string> { "Kick", "Verse" }));
    EXPECT_NEAR (faster->getAudioRegion (1)->getRegionData (seconds).second, 2.25, 1e-12);
}

// Unlike a split, which records nothing when it cuts nothing, creating regions records a step even
// if no clip holds the range. The region list stays as it was while the undo history grows.
TEST_F (TimeRangeTest, CreateRegionsRecordsAStepEvenWithoutAClip)
{
    auto track = addTrack();
    addClip (track, 100, 0, 96);

    range().setRange (clocks, 50, 150); // begins before the clip
    range().createRegions ("Nothing");

    EXPECT_EQ (regionNames (track), std::vector<std::string> { "Kick" });
    EXPECT_EQ (doc.undoManager->getUndoDescriptions(), juce::StringArray { "Create Region(s)" });
}

//==============================================================================
TEST_F (TimeRangeTest, RegionRowsNumberAllRegionsTrackByTrack)
{
    auto first = addTrack();
    auto second = addTrack();
    auto extraGroup = first->addResourceGroup();

    auto a = addClip (first, 0, 0, 96, "a")->getRegion();
    auto b = addClip (first, 100, 0, 96, "b")->getRegion();
    // Lies in the track's second group and has no clip. Rows run through all groups of a track
    // before the next track, so it takes row 2, between b and d.
    auto c = extraGroup->regions->addRegion ("c", first, extraGroup, 0, 96, clocks);
    auto d = addClip (second, 0, 0, 96, "d")->getRegion();
    auto dAgain = second->playList->addRegionAt (d, clocks, 200);

    EXPECT_EQ (range().getAllRegions(), (std::vector<std::shared_ptr<AudioRegion>> { a, b, c, d }));
    EXPECT_EQ (range().getRegionRow (2), c);
    EXPECT_EQ (range().getRegionRow (-1), nullptr);
    EXPECT_EQ (range().getRegionRow (4), nullptr);

    first->setSelected (true);
    // Row 7 is past the last row, 3, and is skipped. Row 3 brings in both clips that play d,
    // although d itself has a single row.
    range().selectRegionRows (rowSet ({ 1, 3, 7 }));

    EXPECT_FALSE (first->isSelected()) << "the selection starts afresh";
    const auto bClip = first->playList->getItem (1);
    const auto dClip = second->playList->getItem (0);
    EXPECT_EQ (doc.selectionManager->selected,
               (std::vector<std::shared_ptr<Selectable>> { b, bClip, d, dClip, dAgain }))
        << "each region, then the clips that play it";

    // The selection also holds clips, which are left out here, so the rows read back are the valid
    // ones passed in.
    EXPECT_EQ (range().getSelectedRegions(), (std::vector<std::shared_ptr<AudioRegion>> { b, d }));
    EXPECT_EQ (range().getSelectedRegionRows(), rowSet ({ 1, 3 }));

    range().deselectAll();
    EXPECT_TRUE (doc.selectionManager->selected.empty());
    EXPECT_TRUE (range().getSelectedRegions().empty());
    EXPECT_TRUE (range().getSelectedRegionRows().isEmpty());
}
