/*
 * Exercises a track's lane of clips through lookups by time, adding, moving, pushing, removing,
 * selecting and duplicating. Each test starts from a fresh document with one track and one
 * resource group; helpers enter a region in that group and then place a clip of it in the lane.
 * Results are read back as lane indexes, extents or positions, and for pushes also as text printed
 * to standard output. The expected numbers rest on 48 clocks per second, so 96 clocks are 2 s.
 */
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/TestDocument.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>
#include <functional>
#include <map>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct PlayListTest : ::testing::Test
    {
        PlayListTest()
        {
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        PlayListContainer& lane() { return *track->playList; }

        // The region is entered in the fixture's group even when its clip later goes to another
        // track's lane, so region counts include it.
        std::shared_ptr<AudioRegion> region (double lengthClocks, const juce::String& name = "Clip")
        {
            return group->regions->addRegion (name, track, group, 0.0, lengthClocks, clocks);
        }

        // addRegionAt sorts the clip in by position, so the order of calls need not be the lane
        // order.
        std::shared_ptr<PlayListItem> clip (double position, double lengthClocks, const juce::String& name = "Clip")
        {
            return lane().addRegionAt (region (lengthClocks, name), clocks, position);
        }

        /** The extents [start, end) in clocks of the lane's clips, in lane order. */
        std::vector<TimeRange> extents()
        {
            std::vector<TimeRange> result;
            for (const auto& item : lane().getItems())
                result.push_back (item->getTimelineExtent());
            return result;
        }

        // Null maps to -1, so a lookup that finds nothing and a clip outside the lane give the
        // same answer.
        int indexOf (const PlayListItem* item)
        {
            return item == nullptr ? -1 : lane().indexOfItem (const_cast<PlayListItem*> (item));
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };
}

TEST_F (PlayListTest, LookupsTreatExtentsHalfOpenOpenAndClosed)
{
    clip (0, 96);
    clip (96, 96);
    // Sorted in at 50, this clip takes index 1 and moves the clip at 96 to index 2, which the
    // table relies on.
    clip (50, 0); // an empty clip contains nothing

    struct Case
    {
        const char* what;
        std::function<PlayListItem* (PlayListContainer&)> lookup;
        int expectedIndex;
    };

    // At 96 the first clip has ended and the next begins, hence index 2; 2 s is the same 96
    // clocks. Unit 2 is neither clocks nor seconds and finds nothing. The range 90 to 100 overlaps
    // both long clips and gives the earlier one, but neither contains it.
    const Case cases[] = {
        { "at 96",               [] (auto& l) { return l.getItemAt (clocks, 96); },               2 },
        { "at 95.9",             [] (auto& l) { return l.getItemAt (clocks, 95.9); },             0 },
        { "at 192",              [] (auto& l) { return l.getItemAt (clocks, 192); },              -1 },
        { "at 50 (empty clip)",  [] (auto& l) { return l.getItemAt (clocks, 50); },               0 },
        { "at 2 s",              [] (auto& l) { return l.getItemAt (seconds, 2.0); },             2 },
        { "at 96, unit 2",       [] (auto& l) { return l.getItemAt (2, 96); },                    -1 },
        { "overlap 192-300",     [] (auto& l) { return l.findItemOverlapping (clocks, 192, 300); }, -1 },
        { "overlap -10-0",       [] (auto& l) { return l.findItemOverlapping (clocks, -10, 0); },   -1 },
        { "overlap 191-300",     [] (auto& l) { return l.findItemOverlapping (clocks, 191, 300); }, 2 },
        { "overlap 90-100",      [] (auto& l) { return l.findItemOverlapping (clocks, 90, 100); },  0 },
        { "contain 0-96",        [] (auto& l) { return l.findItemContaining (clocks, 0, 96); },     0 },
        { "contain 96-192",      [] (auto& l) { return l.findItemContaining (clocks, 96, 192); },   2 },
        { "contain 90-100",      [] (auto& l) { return l.findItemContaining (clocks, 90, 100); },   -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (indexOf (c.lookup (lane())), c.expectedIndex) << c.what;

    // An empty range at 96 lies on the end of one clip and the start of the other, and closed
    // extents count both.
    const auto touching = lane().getItemsContaining (clocks, 96, 96);
    ASSERT_EQ (touching.size(), 2u);
    EXPECT_EQ (indexOf (touching[0]), 0);
    EXPECT_EQ (indexOf (touching[1]), 2);
    EXPECT_TRUE (lane().getItemsContaining (clocks, 90, 100).empty());
}

// A taken position is moved to the end of the clip there until it is free: 10 goes to 96, 192 and
// then 288. A free position comes back unchanged, even a negative one.
TEST_F (PlayListTest, FindFreePositionSkipsAdjoiningClips)
{
    clip (0, 96);
    clip (96, 96);
    clip (192, 96);

    EXPECT_EQ (lane().findFreePosition (clocks, 10), 288);
    EXPECT_EQ (lane().findFreePosition (clocks, 300), 300);
    EXPECT_EQ (lane().findFreePosition (clocks, 288), 288);
    EXPECT_EQ (lane().findFreePosition (clocks, -5), -5);
    EXPECT_DOUBLE_EQ (lane().findFreePosition (seconds, 1.0), 6.0);
}

TEST_F (PlayListTest, LengthCountsFadeOutTail)
{
    EXPECT_EQ (lane().getLength (clocks), 0.0);

    auto early = clip (-300, 96);
    EXPECT_EQ (lane().getLength (clocks), 0.0) << "clips that end before 0";

    auto item = clip (0, 192);
    // Ratio 2 halves 192 clocks to 96, and the 48 clocks of fade beyond the end shrink to 24. That
    // makes 96 + 24 = 120 clocks, or 2.5 s.
    item->setSpeedRatio (2.0);
    item->clipGain.fadeOutEnd = -48;

    EXPECT_DOUBLE_EQ (lane().getLength (clocks), 120.0);
    EXPECT_DOUBLE_EQ (lane().getLength (seconds), 2.5);
    EXPECT_EQ (lane().getLength (2), 0.0);
}

TEST_F (PlayListTest, GetItemAndIndexOutOfRange)
{
    clip (0, 96);

    EXPECT_EQ (lane().getItem (-1), nullptr);
    EXPECT_EQ (lane().getItem (1), nullptr);
    EXPECT_NE (lane().getItem (0), nullptr);
    EXPECT_EQ (lane().getNumItems(), 1u);

    auto other = doc.container->addTrack ("");
    // The clip's index counts in its own lane, so it is 0 there while the fixture's lane does not
    // know the clip.
    auto foreign = other->playList->addRegionAt (region (96), clocks, 0);
    EXPECT_EQ (lane().indexOfItem (foreign.get()), -1);
    EXPECT_EQ (foreign->getIndex(), 0);
}

// The new clip covers 0 to 96, so b at 0 moves by 96. c overlapped b and gets the same shift, from
// 40 to 136, which keeps their offset. c then ends at 196, short of d at 200, so d stays.
TEST_F (PlayListTest, PushItemsRightMovesOverlappingChainBySameShift)
{
    auto b = clip (0, 48);
    auto c = clip (40, 60);
    auto d = clip (200, 60);

    std::shared_ptr<PlayListItem> a;
    const auto printed = captureStdout ([&] { a = lane().addItemMakingRoom (region (96), 0); });

    EXPECT_EQ (printed, "moveAbsolutePosition: 1 96\nmoveAbsolutePosition: 2 96\n");
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { a, b, c, d }));
    EXPECT_EQ (extents(), (std::vector<TimeRange> { { 0, 96 }, { 96, 144 }, { 136, 196 }, { 200, 260 } }));
}

// c lies within a's 0 to 96 but is not moved. The push follows overlaps from clip to clip, and c
// at 50 to 62 touches neither b's old extent, 0 to 48, nor its new one, 96 to 144.
TEST_F (PlayListTest, PushItemsRightStopsAtFirstClipThatNoLongerOverlaps)
{
    auto b = clip (0, 48);
    auto c = clip (50, 12);
    auto a = lane().addItem (region (96), 0);
    ASSERT_EQ (lane().getItems().front(), a);

    const auto printed = captureStdout ([&] { lane().pushItemsRight (0); });

    EXPECT_EQ (printed, "moveAbsolutePosition: 1 96\n");
    // b now starts after c yet keeps its index, so a push does not sort the lane again.
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { a, b, c }));
    EXPECT_EQ (b->getPosition (clocks), 96);
    EXPECT_EQ (c->getPosition (clocks), 50);

    EXPECT_EQ (captureStdout ([&] { lane().pushItemsRight (3); }), "") << "index at the size";
}

TEST_F (PlayListTest, PushItemsRightPrintsShiftWithSixSignificantDigits)
{
    auto a = clip (0, 100);
    a->setSpeedRatio (3.0);
    auto b = clip (0, 10);
    // Clips with equal starts keep the order in which they were added. In reverse order the push
    // would move a by 10 instead.
    ASSERT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { a, b }));

    EXPECT_EQ (captureStdout ([&] { lane().pushItemsRight (0); }), "moveAbsolutePosition: 1 33.3333\n");
}

// The index decides the position. At index 0 the new clip ends where the first one starts if there
// is room, 96 - 48 = 48; with the first clip at 24 there is none, so it starts at 24. Past the
// last clip it starts at that clip's end, 96 + 50 = 146. At index 1 it takes 150, although the gap
// before would hold it.
TEST_F (PlayListTest, AddItemPlacesNewClip)
{
    struct Case
    {
        const char* what;
        std::vector<TimeRange> lane; // existing clips {position, length}
        int index;
        double expectedPosition;
    };

    const Case cases[] = {
        { "first at 96, index 0",   { { 96, 96 } },            0, 48 },
        { "first at 24, index 0",   { { 24, 96 } },            0, 24 },
        { "at the end",             { { 0, 96 }, { 96, 50 } }, 2, 146 },
        { "empty lane",             {},                        0, 0 },
        { "before second clip",     { { 0, 96 }, { 150, 50 } }, 1, 150 },
    };

    for (const auto& c : cases)
    {
        // Loops over a copy, because removeItem changes the lane's own list and would invalidate
        // the iteration.
        for (const auto& item : std::vector (lane().getItems()))
            lane().removeItem (item.get(), false);

        std::vector<std::shared_ptr<PlayListItem>> existing;
        for (const auto& [position, length] : c.lane)
            existing.push_back (clip (position, length));

        auto added = lane().addItem (region (48), c.index);

        EXPECT_EQ (added->getPosition (clocks), c.expectedPosition) << c.what;
        EXPECT_EQ (added->getContainer(), &lane()) << c.what;
        EXPECT_EQ (lane().getNumItems(), c.lane.size() + 1) << c.what;

        for (size_t i = 0; i < existing.size(); ++i)
            EXPECT_EQ (existing[i]->getPosition (clocks), c.lane[i].first) << c.what << ": existing clips stay";

        // An index at the end displaces no clip. Otherwise both may start at the same time, and
        // just their order tells them apart.
        if (c.index < (int) existing.size())
        {
            EXPECT_EQ (indexOf (added.get()) + 1, indexOf (existing[(size_t) c.index].get()))
                << c.what << ": the new clip stays before the clip it displaced";
        }
    }
}

TEST_F (PlayListTest, AddRegionAtUsesGivenPositionAndSorts)
{
    clip (0, 96);
    clip (96, 96);

    auto placed = lane().addRegionAt (region (96), seconds, 1.0);
    EXPECT_EQ (placed->getPosition (clocks), 48);
    EXPECT_EQ (indexOf (placed.get()), 1);

    auto early = lane().addRegionAt (region (10), clocks, -20);
    EXPECT_EQ (indexOf (early.get()), 0);
    EXPECT_EQ (early->getPosition (clocks), -20);
}

// The moved clip takes the start of the clip at the target index and pushes later ones away. From
// 0 to 2, A takes C's 192 and C goes to 288, while B stays at 96 and leaves a gap before it.
TEST_F (PlayListTest, MoveItemToIndexRetimesTheLane)
{
    struct Case
    {
        int from, to;
        std::map<std::string, double> positions;
    };

    // Moving a clip to its own index still changes times: from 1 to 1, B goes to 192 and C to 288.
    // From 2 to 3, C lands on 288, its own former end.
    const Case cases[] = {
        { 0, 2, { { "A", 192 }, { "B", 96 }, { "C", 288 } } },
        { 2, 0, { { "A", 96 },  { "B", 192 }, { "C", 0 } } },
        { 0, 3, { { "A", 288 }, { "B", 96 }, { "C", 192 } } },
        { 1, 1, { { "A", 0 },   { "B", 192 }, { "C", 288 } } },
        { 2, 3, { { "A", 0 },   { "B", 96 }, { "C", 288 } } },
    };

    for (const auto& c : cases)
    {
        for (const auto& item : std::vector (lane().getItems()))
            lane().removeItem (item.get(), false);

        clip (0, 96, "A");
        clip (96, 96, "B");
        clip (192, 96, "C");

        lane().moveItemToIndex (c.from, c.to);

        std::map<std::string, double> positions;
        double previous = -1.0e9;

        for (const auto& item : lane().getItems())
        {
            positions[item->getRegion()->getName()] = item->getPosition (clocks);
            EXPECT_GE (item->getPosition (clocks), previous) << "sorted after " << c.from << " -> " << c.to;
            previous = item->getPosition (clocks);
        }

        EXPECT_EQ (positions, c.positions) << c.from << " -> " << c.to;
    }
}

TEST_F (PlayListTest, RemoveItemWithRegionReportsSuccess)
{
    auto only = clip (0, 96, "Only");
    auto kept = clip (96, 96, "Kept");
    auto* region = only->getRegion().get();
    ASSERT_EQ (group->regions->getNumRegions(), 2);

    EXPECT_TRUE (lane().removeItem (only.get(), true));
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { kept }));
    EXPECT_EQ (group->regions->getNumRegions(), 1);
    EXPECT_FALSE (lane().usesRegion (region));

    // The test still owns the clip, so the pointer is valid and the call fails just because the
    // lane no longer lists it.
    EXPECT_FALSE (lane().removeItem (only.get(), true)) << "no longer in the lane";
}

TEST_F (PlayListTest, RemoveItemOfAnotherLaneChangesNothing)
{
    auto mine = clip (0, 96);
    auto other = doc.container->addTrack ("");
    auto foreign = other->playList->addRegionAt (region (48), clocks, 0);

    EXPECT_FALSE (lane().removeItem (foreign.get(), false));
    EXPECT_EQ (lane().getNumItems(), 1u);
    EXPECT_EQ (other->playList->getNumItems(), 1u);
    EXPECT_EQ (group->regions->getNumRegions(), 2);

    EXPECT_TRUE (lane().removeItem (mine.get(), false));
    EXPECT_EQ (lane().getNumItems(), 0u);
    EXPECT_EQ (group->regions->getNumRegions(), 2) << "the region stays";
    EXPECT_EQ (mine->getContainer(), &lane()) << "a removed clip still knows its former lane";
}

TEST_F (PlayListTest, RemoveItemsOfRegionTakesEveryClipOfIt)
{
    // The two clips of this region have another clip between them, so the removal must carry on
    // past one that does not match.
    auto shared = region (48);
    auto first = lane().addRegionAt (shared, clocks, 0);
    auto other = clip (100, 48);
    auto second = lane().addRegionAt (shared, clocks, 200);

    EXPECT_TRUE (lane().usesRegion (shared.get()));
    EXPECT_TRUE (lane().removeItemsOfRegion (shared.get()));
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { other }));
    EXPECT_FALSE (lane().usesRegion (shared.get()));
    EXPECT_FALSE (lane().removeItemsOfRegion (shared.get()));
}

TEST_F (PlayListTest, SelectItemsOfRegionAndEquivalentItems)
{
    auto shared = region (48);
    auto first = lane().addRegionAt (shared, clocks, 0);
    clip (100, 48);
    auto second = lane().addRegionAt (shared, clocks, 200);

    lane().selectItemsOfRegion (shared);
    EXPECT_EQ (doc.selectionManager->selected,
               (std::vector<std::shared_ptr<Selectable>> { first, second }));

    // Clips are equivalent when they play the same region at the same position, whichever lane
    // they are in, so 200 matches and 300 does not.
    EXPECT_EQ (lane().findEquivalentItem (second), second);

    auto otherTrack = doc.container->addTrack ("");
    auto sameAsSecond = otherTrack->playList->addRegionAt (shared, clocks, 200);
    auto elsewhere = otherTrack->playList->addRegionAt (shared, clocks, 300);
    EXPECT_EQ (lane().findEquivalentItem (sameAsSecond), second);
    EXPECT_EQ (lane().findEquivalentItem (elsewhere), nullptr);
    EXPECT_EQ (lane().findEquivalentItem (nullptr), nullptr);
}

TEST_F (PlayListTest, DuplicateItemCopiesRegionGainsAndStretch)
{
    auto original = lane().addRegionAt (group->regions->addRegion ("Kick", track, group, 48, 240, clocks), clocks, 96);
    // Fade-in and fade-out values differ, so a copy that mixes up the two sides fails.
    original->clipGain.setGain (1, false, 0.5);
    original->clipGain.fadeIn = 24;
    original->clipGain.fadeOut = 12;
    original->clipGain.fadeInStart = -6;
    original->clipGain.fadeOutEnd = -3;
    original->clipGain.fadeInCurve = 2.0;
    original->clipGain.fadeOutCurve = 0.25;
    original->setSpeedRatio (1.5);
    original->setStretchMode (1);
    original->setClipTempo (100);
    original->setTempoLocked (true);

    auto copy = lane().duplicateItem (original);

    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy, original);
    EXPECT_EQ (lane().getNumItems(), 2u);
    EXPECT_EQ (copy->getPosition (clocks), 96);

    const auto& copiedRegion = copy->getRegion();
    ASSERT_NE (copiedRegion, original->getRegion());
    EXPECT_EQ (copiedRegion->getResourceGroup(), group);
    EXPECT_EQ (copiedRegion->getTrack(), track);
    EXPECT_EQ (copiedRegion->getName(), "Kick-01");
    EXPECT_EQ (group->regions->indexOfRegion (copiedRegion), 1);
    EXPECT_EQ (copy->getRegionRange (clocks), (TimeRange { 48, 240 }));

    EXPECT_EQ (copy->clipGain.gains, original->clipGain.gains);
    EXPECT_EQ (copy->clipGain.fadeIn, 24);
    EXPECT_EQ (copy->clipGain.fadeOut, 12);
    EXPECT_EQ (copy->clipGain.fadeInStart, -6);
    EXPECT_EQ (copy->clipGain.fadeOutEnd, -3);
    EXPECT_EQ (copy->clipGain.fadeInCurve, 2.0);
    EXPECT_EQ (copy->clipGain.fadeOutCurve, 0.25);
    // The settings are copied, but this pointer must name the new clip.
    EXPECT_EQ (copy->clipGain.owner, copy.get());

    EXPECT_EQ (copy->getStoredSpeedRatio(), 1.5);
    EXPECT_EQ (copy->getStretchMode(), 1);
    EXPECT_EQ (copy->getClipTempo(), 100);
    EXPECT_TRUE (copy->isTempoLocked());

    auto second = lane().duplicateItem (original);
    EXPECT_EQ (second->getRegion()->getName(), "Kick-02");
}

// The test alone owns this lane and can destroy it while the clip lives on. The clip must then
// drop its pointer to the lane, yet still convert 192 clocks to 4 s and undo a move recorded while
// the lane existed.
TEST_F (PlayListTest, ClipOutlivingItsLaneNoLongerPointsAtIt)
{
    auto standalone = std::make_shared<PlayListContainer> (track.get(), doc.tempoProvider, doc.voiceSources, doc.selectionManager);
    auto item = standalone->addRegionAt (region (96), clocks, 96);
    item->beginEdit();
    item->setPosition (clocks, 192);
    item->commitEdit ("Move");

    standalone.reset();

    EXPECT_EQ (item->getContainer(), nullptr);
    EXPECT_DOUBLE_EQ (item->getPosition (seconds), 4.0);
    EXPECT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (item->getPosition (clocks), 96);
}
