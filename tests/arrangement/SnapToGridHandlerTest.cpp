/*
 * Checks the lines a time grid offers and how times and ranges snap to them, on a test document
 * without a view. Clips added to a track become clip edges, which getGridLines() merges with the
 * regular lines; snapTime() and snapRange() on the zoom handler then change their argument in
 * place and return whether a target was found. The zoom factor sets both the line spacing and how
 * many clocks the pixel tolerance covers. A highlighted range can take the selected clips' edges
 * out of the targets until it is cleared.
 */
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/ArrangementScale.h"
#include "support/TestDocument.h"

#include "support/ScopedModifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace torvex
{
namespace
{

using namespace test;

using GridLine = SnapToGridHandler::GridLine;

// Keeps the order of the lines, so comparing the result with a list checks the sorting within that
// kind as well.
std::vector<double> positionsOf (const std::vector<GridLine>& lines, bool clipEdges)
{
    std::vector<double> positions;

    for (const auto& line : lines)
        if (line.isClipEdge == clipEdges)
            positions.push_back (line.position);

    return positions;
}

// The constructor's body runs after the members below are initialised, so the document exists by
// the time the track and its group are added.
struct SnapToGridHandlerTest : ::testing::Test
{
    SnapToGridHandlerTest()
    {
        track = doc.container->addTrack ("");
        group = track->addResourceGroup();
    }

    /** A clip over a region of that many clocks, at the position (clocks). */
    std::shared_ptr<PlayListItem> addClip (double position, double lengthClocks)
    {
        auto region = group->regions->addRegion ("Clip", track, group, 0.0, lengthClocks, timeunit::clocks);
        return track->playList->addRegionAt (region, timeunit::clocks, position);
    }

    /** The beat lines of 1000 pixels showing that many pixels per unit. */
    std::vector<GridLine> linesAt (int type, double pixelsPerUnit, bool withClipEdges = false)
    {
        // The length follows from the scale: at 12.5 pixels per unit the 1000 pixels show 80
        // units, starting at 0.
        return snap->getGridLines (type, withClipEdges, 1000.0, 1000.0 / pixelsPerUnit, 0.0);
    }

    TestDocument doc;
    std::shared_ptr<SnapToGridHandler> snap = std::make_shared<SnapToGridHandler> (doc.scheduler);
    std::shared_ptr<ZoomHandler> zoom = std::make_shared<ZoomHandler> (doc.scheduler, snap);
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> group;
};

//==============================================================================
TEST_F (SnapToGridHandlerTest, TheStepKeepsRegularLinesApart)
{
    struct Case
    {
        int type;
        double pixelsPerUnit;
        double step;
    };

    // The distance between lines is the scale times the step: 12.5 * 4 = 50 pixels and 0.5 * 64 =
    // 32 for beats, 25 * 4 = 100 for bars, 0.1 * 1020 = 102 for seconds. In these cases beat lines
    // stay at least 32 pixels apart, bars and seconds at least 100.
    const Case cases[] {
        { SnapToGridHandler::beatsGrid, 50.0, 1.0 },  // zoom 1
        { SnapToGridHandler::beatsGrid, 12.5, 4.0 },  // zoom 0.25
        { SnapToGridHandler::beatsGrid, 2.0, 16.0 },
        { SnapToGridHandler::beatsGrid, 0.5, 64.0 },
        { SnapToGridHandler::barsGrid, 200.0, 1.0 },  // zoom 1
        { SnapToGridHandler::barsGrid, 25.0, 4.0 },
        { SnapToGridHandler::secondsGrid, 100.0, 5.0 }, // zoom 1 at 120 beats per minute
        { SnapToGridHandler::secondsGrid, 30.0, 5.0 },
        { SnapToGridHandler::secondsGrid, 5.0, 30.0 },
        { SnapToGridHandler::secondsGrid, 0.1, 1020.0 },
    };

    for (const auto& c : cases)
    {
        const auto lines = linesAt (c.type, c.pixelsPerUnit);
        SCOPED_TRACE (testing::Message() << "type " << c.type << " at " << c.pixelsPerUnit << " pixels a unit");

        ASSERT_GE (lines.size(), 2u);
        EXPECT_EQ (lines[0].position, 0.0);
        EXPECT_EQ (lines[1].position, c.step);

        for (const auto& line : lines)
        {
            EXPECT_EQ (line.type, c.type);
            EXPECT_EQ (line.step, c.step);
            EXPECT_FALSE (line.isClipEdge);
        }
    }
}

TEST_F (SnapToGridHandlerTest, StepsGrowAtTheirBoundaries)
{
    // The step is greater than n, so an n that equals a step gives the next one: 4 gives 16, not
    // 4. From 16 beats on the steps are multiples of 32, from 15 seconds on multiples of 30.
    const std::pair<int64_t, int64_t> beatSteps[] { { -1, 1 }, { 0, 1 }, { 1, 4 }, { 3, 4 }, { 4, 16 }, { 15, 16 },
                                                    { 16, 32 }, { 31, 32 }, { 32, 64 }, { 50, 64 }, { 64, 96 } };
    const std::pair<int64_t, int64_t> secondSteps[] { { -1, 1 }, { 0, 1 }, { 1, 5 }, { 4, 5 }, { 5, 15 }, { 14, 15 },
                                                      { 15, 30 }, { 20, 30 }, { 29, 30 }, { 30, 60 }, { 59, 60 }, { 60, 90 } };

    for (const auto& [n, step] : beatSteps)
        EXPECT_EQ (SnapToGridHandler::roundBeatStep (n), step) << "beats, n = " << n;

    for (const auto& [n, step] : secondSteps)
        EXPECT_EQ (SnapToGridHandler::roundSecondsStep (n), step) << "seconds, n = " << n;
}

TEST_F (SnapToGridHandlerTest, LinesRunFromBeforeTheStartToPastTheEnd)
{
    // The first line is the last one at or before the start, but not before 0: 5.5 begins at 4, 8
    // at 8 itself, and -3 at 0 instead of -4.
    struct Case
    {
        double start;
        std::vector<double> positions;
    };

    // 100 pixels showing 8 beats: a step of 4 beats, length / step + 2 lines.
    const Case cases[] {
        { 5.5, { 4.0, 8.0, 12.0, 16.0 } },
        { 8.0, { 8.0, 12.0, 16.0, 20.0 } },
        { -3.0, { 0.0, 4.0, 8.0, 12.0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (positionsOf (snap->getGridLines (SnapToGridHandler::beatsGrid, false, 100.0, 8.0, c.start), false), c.positions)
            << "start " << c.start;

    // A length that is no whole number of steps still ends past the end.
    EXPECT_EQ (positionsOf (snap->getGridLines (SnapToGridHandler::beatsGrid, false, 100.0, 9.0, 0.0), false),
               (std::vector<double> { 0.0, 4.0, 8.0, 12.0, 16.0 }));
}

TEST_F (SnapToGridHandlerTest, WithoutWidthOrLengthOnlyClipEdgesRemain)
{
    addClip (48.0, 96.0);

    struct Case
    {
        double width, length;
    };

    // NaN compares false with any number, so a plain test for a width of 0 or less would let it
    // through; an infinite length would give no finite count of lines.
    const Case cases[] { { 0.0, 10.0 }, { 500.0, 0.0 }, { -5.0, 10.0 }, { 500.0, -1.0 },
                         { std::numeric_limits<double>::quiet_NaN(), 10.0 },
                         { 500.0, std::numeric_limits<double>::infinity() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width << ", length " << c.length);
        EXPECT_TRUE (snap->getGridLines (SnapToGridHandler::beatsGrid, false, c.width, c.length, 0.0).empty());

        const auto withEdges = snap->getGridLines (SnapToGridHandler::beatsGrid, true, c.width, c.length, 0.0);
        EXPECT_EQ (positionsOf (withEdges, true), (std::vector<double> { 2.0, 6.0 }));
        EXPECT_TRUE (positionsOf (withEdges, false).empty());
    }
}

TEST_F (SnapToGridHandlerTest, ClipEdgesAreInBeatsAndSortedIn)
{
    // 96 clocks of region played twice as fast: 48 clocks on the timeline.
    const auto fast = addClip (48.0, 96.0);
    fast->setSpeedRatio (2.0);
    addClip (0.0, 36.0);

    // 500 pixels of 10 beats: a line every beat from 0 to 11.
    const auto lines = snap->getGridLines (SnapToGridHandler::beatsGrid, true, 500.0, 10.0, 0.0);

    // The 10 beats at step 1 give 10 + 2 regular lines, and the two clips two edges each. Edges at
    // 0, 2 and 4 coincide with beat lines, and both entries are kept.
    ASSERT_EQ (lines.size(), 12u + 4u);
    EXPECT_TRUE (std::is_sorted (lines.begin(), lines.end(), [] (const GridLine& a, const GridLine& b) { return a.position < b.position; }));
    EXPECT_EQ (positionsOf (lines, true), (std::vector<double> { 0.0, 1.5, 2.0, 4.0 }));

    for (const auto& line : lines)
        EXPECT_TRUE (! line.isClipEdge || line.step == 0.0) << line.position;

    // A seconds grid tags the edges with its type but keeps them in beats.
    const auto seconds = snap->getGridLines (SnapToGridHandler::secondsGrid, true, 0.0, 0.0, 0.0);
    // The positions match those of the beats grid; in seconds, at 120 beats per minute, the last
    // edge would be 2 instead of 4.
    EXPECT_EQ (positionsOf (seconds, true), (std::vector<double> { 0.0, 1.5, 2.0, 4.0 }));

    for (const auto& edge : seconds)
        EXPECT_EQ (edge.type, SnapToGridHandler::secondsGrid);
}

TEST_F (SnapToGridHandlerTest, TheHighlightedRangeIsAnnounced)
{
    ChangeCounter changes;
    snap->addChangeListener (&changes);

    snap->setHighlightedRange (true, 48.0, 96.0);
    // JUCE change messages arrive asynchronously and several pending ones merge into one, so they
    // are delivered after each call to be counted separately.
    deliverMessages();
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (snap->excludeSelected);
    EXPECT_EQ (snap->getHighlightedStart(), 48.0);
    EXPECT_EQ (snap->getHighlightedEnd(), 96.0);

    snap->clearHighlightedRange();
    deliverMessages();
    EXPECT_EQ (changes.count, 2);
    EXPECT_FALSE (snap->excludeSelected);
    EXPECT_EQ (snap->getHighlightedStart(), 0.0);
    EXPECT_EQ (snap->getHighlightedEnd(), 0.0);

    // The counter is local while the handler lives on in the fixture, so it has to be removed
    // before it goes out of scope.
    snap->removeChangeListener (&changes);
}

//==============================================================================
TEST_F (SnapToGridHandlerTest, TimesWithinTenPixelsOfABeatLineSnapOntoIt)
{
    struct Case
    {
        double zoomFactor;
        double clocks;
        double expected;
        bool moved;
    };

    // At zoom 1 a pixel is 0.48 clocks: 9 pixels past 24 is 28.32 and snaps, 11 pixels is 29.28
    // and stays. A time already on a line counts as snapped although its value is the same. At
    // zoom 0.25 a pixel is 1.92 clocks, so 24 is 12.5 pixels from the line at 0 and stays.
    const Case cases[] {
        { 1.0, 24.0 + 9.0 * clocksPerPixel, 24.0, true },
        { 1.0, 24.0 + 11.0 * clocksPerPixel, 24.0 + 11.0 * clocksPerPixel, false },
        { 1.0, 48.0 - 9.0 * clocksPerPixel, 48.0, true },
        { 1.0, 48.0 - 11.0 * clocksPerPixel, 48.0 - 11.0 * clocksPerPixel, false },
        { 1.0, 240.0, 240.0, true },
        { 1.0, -2.0, 0.0, true },     // a negative time is measured from 0
        { 2.0, 24.0 + 9.0 * clocksPerPixel * 0.5, 24.0, true },
        { 2.0, 24.0 + 11.0 * clocksPerPixel * 0.5, 24.0 + 11.0 * clocksPerPixel * 0.5, false },
        { 0.25, 24.0, 24.0, false },  // lines only every 4 beats at this zoom
        { 0.25, 96.0 + 9.0 * clocksPerPixel * 4.0, 96.0, true },
    };

    for (const auto& c : cases)
    {
        zoom->setZoomFactor (c.zoomFactor);
        auto clocks = c.clocks;
        EXPECT_EQ (zoom->snapTime (clocks), c.moved) << "zoom " << c.zoomFactor << ", " << c.clocks << " clocks";
        EXPECT_DOUBLE_EQ (clocks, c.expected) << "zoom " << c.zoomFactor << ", " << c.clocks << " clocks";
    }
}

TEST_F (SnapToGridHandlerTest, TheFirstTargetInOrderWinsNotTheClosest)
{
    // A beat line 2 pixels after the time and a clip edge 8 pixels before it.
    const double time = 240.0 - 2.0 * clocksPerPixel;
    // The time is 239.04 clocks and the edge 235.2. Targets are tried by rising position, so the
    // edge comes before the nearer beat line at 240.
    const double edge = time - 8.0 * clocksPerPixel;
    addClip (edge, 100.0);

    auto clocks = time;
    EXPECT_TRUE (zoom->snapTime (clocks));
    EXPECT_DOUBLE_EQ (clocks, edge);
}

TEST_F (SnapToGridHandlerTest, RangesSnapAtEitherEndAndKeepTheirLengthWhenOnlyOneMoves)
{
    const double near = 4.0 * clocksPerPixel; // within the tolerance
    const double far = 20.0 * clocksPerPixel; // outside it, and no other line near

    struct Case
    {
        const char* name;
        juce::Range<double> range;
        juce::Range<double> expected;
        bool moved;
    };

    // near is 1.92 clocks and far 9.6. With the start only, 25.92 goes to 24 and the end follows
    // by the same 1.92, from 105.6 to 103.68. When both ends find a line the length may change,
    // down to 0 where they share one.
    const Case cases[] {
        { "both ends", { 24.0 + near, 96.0 - near }, { 24.0, 96.0 }, true },
        { "start only", { 24.0 + near, 96.0 + far }, { 24.0, 96.0 + far - near }, true },
        { "end only", { 24.0 + far, 96.0 + near }, { 24.0 + far - near, 96.0 }, true },
        { "neither", { 24.0 + far, 96.0 + far }, { 24.0 + far, 96.0 + far }, false },
        { "onto one line", { 24.0 - near, 24.0 + near }, { 24.0, 24.0 }, true },
    };

    for (const auto& c : cases)
    {
        auto range = c.range;
        EXPECT_EQ (zoom->snapRange (range), c.moved) << c.name;
        EXPECT_DOUBLE_EQ (range.getStart(), c.expected.getStart()) << c.name;
        EXPECT_DOUBLE_EQ (range.getEnd(), c.expected.getEnd()) << c.name;
    }
}

TEST_F (SnapToGridHandlerTest, NothingSnapsWhileShiftIsHeld)
{
    addClip (100.0, 50.0);
    const ScopedModifiers shift (juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));

    auto clocks = 24.0 + 1.0;
    EXPECT_FALSE (zoom->snapTime (clocks));
    EXPECT_EQ (clocks, 25.0);

    // One clock past the clip's start, which would otherwise attract it: Shift turns off clip
    // edges as well as beat lines.
    clocks = 101.0;
    EXPECT_FALSE (zoom->snapTime (clocks));
    EXPECT_EQ (clocks, 101.0);

    juce::Range<double> range (25.0, 97.0);
    EXPECT_FALSE (zoom->snapRange (range));
    EXPECT_EQ (range, juce::Range<double> (25.0, 97.0));
}

TEST_F (SnapToGridHandlerTest, DraggedClipsDoNotSnapToTheirOwnEdges)
{
    // Neither clip edge lies near a beat line: 12.5 and 16.25 beats.
    const auto dragged = addClip (300.0, 50.0);
    addClip (390.0, 50.0);
    dragged->setSelected (true);

    struct Case
    {
        double clocks;
        double expected;
    };

    // The beat lines nearest to these times are at least 7 clocks away, over 14 pixels, so a clip
    // edge is the one thing they can snap to.
    const Case withoutFlag[] { { 301.0, 300.0 }, { 349.0, 350.0 }, { 391.0, 390.0 } };
    const Case withFlag[] { { 301.0, 301.0 }, { 349.0, 349.0 }, { 391.0, 390.0 } };

    for (const auto& c : withoutFlag)
    {
        auto clocks = c.clocks;
        zoom->snapTime (clocks);
        EXPECT_DOUBLE_EQ (clocks, c.expected) << "not dragging, " << c.clocks;
    }

    // The first argument leaves out the edges of selected clips. The other clip isn't selected, so
    // 391 still snaps to its start at 390.
    snap->setHighlightedRange (true, 300.0, 350.0);

    for (const auto& c : withFlag)
    {
        auto clocks = c.clocks;
        zoom->snapTime (clocks);
        EXPECT_DOUBLE_EQ (clocks, c.expected) << "dragging, " << c.clocks;
    }

    // Cleared again, the clip's own edges are targets once more.
    snap->clearHighlightedRange();
    // The clip is still selected here, so being selected doesn't exclude its edges by itself; the
    // highlighted range has to be set too.
    auto clocks = 301.0;
    EXPECT_TRUE (zoom->snapTime (clocks));
    EXPECT_DOUBLE_EQ (clocks, 300.0);
}

} // namespace
} // namespace torvex
