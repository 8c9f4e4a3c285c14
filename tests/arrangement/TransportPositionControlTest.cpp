// The ruler against a real engine, without a display: the labels and ticks
// of its two scales at a zoom, the red start line, the hover line, where a
// click puts the start position, and the loop bar's drags as one undo step.

#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "gui/ListBox.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/TransportPositionControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeRangeSelection.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementScale.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include "support/ScopedModifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace torvex
{
namespace
{

using namespace test;

// Checks the ruler by its marks, its painted pixels, the bounds of its markers and the engine
// state its mouse handlers leave behind. Everything is laid out at zoom 1 unless a test sets
// another, and there a bar of 96 clocks is 200 pixels and a beat of 24 clocks is 50, so one pixel
// is 0.48 clocks. Mouse events are built by hand and passed straight to the handlers. The markers
// and the loop bar catch up with the transport in timerCallback(), which the tests call themselves
// after changing the engine directly.
constexpr int rulerWidth = 2000;
constexpr int rulerHeight = 25;

// Gives fewer labels than asked for when there are fewer marks, so a short result fails the
// comparison instead of reading past the end.
std::vector<juce::String> labelsOf (const std::vector<TransportView::Mark>& marks, size_t count)
{
    std::vector<juce::String> labels;

    for (size_t i = 0; i < std::min (count, marks.size()); ++i)
        labels.push_back (marks[i].label);

    return labels;
}

// The list owns the ruler as its header, and the ruler works on the engine, the zoom and the range
// selection held here. Tests reach it through a plain pointer that is good from SetUp() to
// TearDown().
struct TransportPositionControlTest : ::testing::Test
{
    void SetUp() override
    {
        // The default look-and-feel is a global pointer to a member of this fixture, so TearDown()
        // has to take it back before the member goes.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        std::shared_ptr<UserPrompter> prompter;
        engine = createEngine (prompter);
        engine->serializer->newProject (2);
        engine->undoManager->clearUndoHistory();
        // The seconds scale depends on the tempo: 120 beats a minute is two beats of 50 pixels
        // each second, which gives the 100 pixels a second the tests count on.
        ASSERT_DOUBLE_EQ (engine->trackContainer->tempoProvider->getTempo(), 120.0);

        snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);

        lanes->setSize (1000, 300);
        auto owned = std::make_unique<TransportPositionControl> (lanes, rangeSelection, zoom, engine);
        // Taken before ownership moves to the list, when the unique pointer becomes empty.
        ruler = owned.get();
        ruler->setSize (rulerWidth, rulerHeight);
        lanes->setHeaderComponent (std::move (owned));
        // Set once more after the handover, so the ruler has the width the tests expect whatever
        // size the list gave its header.
        ruler->setBounds (0, 0, rulerWidth, rulerHeight);
    }

    void TearDown() override
    {
        // Destroys the ruler while the engine and the handlers it uses still exist; the pointer to
        // it must not be used after this.
        lanes->setHeaderComponent (nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** A mouse event at (x, y) of the component, for a press at downX. */
    juce::MouseEvent mouseAt (juce::Component& component, float x, float y, float downX, float downY)
    {
        const auto now = juce::Time::getCurrentTime();
        // The event counts as dragged as soon as x or y differs from the press. Its own modifiers
        // hold only the left button, so a test that needs Shift sets it with ScopedModifiers.
        return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, juce::ModifierKeys::leftButtonModifier,
                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, { downX, downY }, now, 1,
                 x != downX || y != downY };
    }

    // Press and position are the same, which makes a plain move, press or click without a drag.
    juce::MouseEvent mouseAt (juce::Component& component, float x, float y) { return mouseAt (component, x, y, x, y); }

    PlayListScheduler& scheduler() { return *engine->scheduler; }
    TransportLoop& loop() { return *scheduler().getTransportLoop(); }

    /** An active loop over [startClocks, endClocks), set without a step. */
    void setLoop (double startClocks, double endClocks)
    {
        loop().setLoopActive (true);
        loop().setLoopPositionRange (nullptr, timeunit::clocks, startClocks, endClocks);
        engine->undoManager->clearUndoHistory();
        // Brings the marker and the bar to the new range; a drag started before that would begin
        // from the old bounds.
        ruler->timerCallback();
    }

    /** Presses the loop bar at x (its own x), drags it to x + dx, releases. */
    void dragLoopBar (float x, float dx)
    {
        auto& bar = ruler->getLoopBar();
        // Entering comes before the press, as with a real mouse, and switches off the range
        // selection until the exit below.
        bar.mouseEnter (mouseAt (bar, x, 10.0f));
        bar.mouseDown (mouseAt (bar, x, 10.0f));
        bar.mouseDrag (mouseAt (bar, x + dx * 0.5f, 10.0f, x, 10.0f));
        // Offsets are measured from the press, so the bar should end at dx. If each drag were
        // added to the one before, it would end at one and a half times dx.
        bar.mouseDrag (mouseAt (bar, x + dx, 10.0f, x, 10.0f));
        bar.mouseUp (mouseAt (bar, x + dx, 10.0f, x, 10.0f));
        bar.mouseExit (mouseAt (bar, x + dx, 10.0f, x, 10.0f));
    }

    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    // Comes after the folder whose path it takes and before the engine, so the variable outlives
    // the engine and the folder outlives both.
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    TorvexLookAndFeel lookAndFeel;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<ListBox> lanes = std::make_shared<ListBox>();
    std::shared_ptr<juce::Component> rangeSelection = std::make_shared<juce::Component>();
    // Not owned; the list holds the ruler as its header.
    TransportPositionControl* ruler = nullptr;
};

//==============================================================================
TEST_F (TransportPositionControlTest, TheBarScaleLabelsFewerBarsTheFurtherItIsZoomedOut)
{
    struct Case
    {
        double zoomFactor;
        std::vector<juce::String> firstLabels;
    };

    // The step between labels is 1, 4, 16 and 64 bars here, the first of these that covers at
    // least 50 pixels. At zoom 0.05, 50 pixels hold 5 bars, so 4 is too small and 16 is taken.
    const Case cases[] = {
        { 1.0, { "1", "2", "3", "4" } },             // 200 pixels a bar
        { 0.2, { "1", "5", "9", "13" } },            // 40 pixels a bar: more than a bar in 50 pixels
        { 0.05, { "1", "17", "33" } },               // 10 pixels a bar
        { 1.0 / 128.0, { "1", "65", "129" } },       // 32 bars in 50 pixels
    };

    for (const auto& c : cases)
    {
        zoom->setZoomFactor (c.zoomFactor);
        const auto marks = TransportView::getMarks (*zoom, SnapToGridHandler::barsGrid, 0, 1000);
        EXPECT_EQ (labelsOf (marks, c.firstLabels.size()), c.firstLabels) << "zoom " << c.zoomFactor;

        ASSERT_GE (marks.size(), 2u);
        // Labels count from 1, so the second label less one is the step: "5" gives 4 bars, 160
        // pixels at zoom 0.2.
        const double stepBars = (c.firstLabels[1].getDoubleValue() - 1.0);
        EXPECT_EQ (marks[1].x, (int) std::lround (zoom->barsToX (stepBars))) << "zoom " << c.zoomFactor;
        EXPECT_DOUBLE_EQ (marks[0].stepWidth, zoom->barsToX (stepBars)) << "zoom " << c.zoomFactor;
    }
}

TEST_F (TransportPositionControlTest, TheSecondsScaleReadsMinutesAndSecondsFromZero)
{
    // 100 pixels a second at zoom 1 and 120 beats per minute: a line every
    // 5 seconds keeps them 100 pixels apart.
    const auto first = TransportView::getMarks (*zoom, SnapToGridHandler::secondsGrid, 0, 1000);
    EXPECT_EQ (labelsOf (first, 3), (std::vector<juce::String> { "0:00", "0:05", "0:10" }));
    ASSERT_GE (first.size(), 2u);
    // Five seconds at 100 pixels each.
    EXPECT_EQ (first[1].x, 500);

    // A region that begins further along: 7500 pixels are 75 seconds, or 1:15. The mark's x counts
    // from the start of the ruler, not of the region.
    const auto later = TransportView::getMarks (*zoom, SnapToGridHandler::secondsGrid, 7500, 300);
    ASSERT_FALSE (later.empty());
    EXPECT_EQ (later[0].label, "1:15");
    EXPECT_EQ (later[0].x, 7500);

    EXPECT_EQ (TransportView::formatLabel (SnapToGridHandler::secondsGrid, 65.0), "1:05");
    // The value counts bars from 0 while the label counts from 1; seconds are shown as they are,
    // with two digits after the colon.
    EXPECT_EQ (TransportView::formatLabel (SnapToGridHandler::barsGrid, 16.0), "17");
}

TEST_F (TransportPositionControlTest, ThePaintedScalesTickEachLineInItsHalf)
{
    auto& scales = ruler->getScales();
    // The image starts out fully transparent, so an alpha of 0 below means that nothing was drawn
    // there.
    juce::Image image (juce::Image::ARGB, rulerWidth, rulerHeight, true);
    {
        juce::Graphics g (image);
        g.reduceClipRegion (0, 0, 1000, rulerHeight);
        scales.paint (g);
    }

    // Rows 3 pixels from the top and the bottom edge, y 3 and y 22, each well inside one scale's
    // half.
    const int upper = 3, lower = rulerHeight - 3;
    const auto black = juce::Colour (0xff000000);

    // Seconds every 500 pixels above, bars every 200 below.
    EXPECT_EQ (image.getPixelAt (500, upper), black);
    // 500 is a seconds line but lies two and a half bars along, and 200 is a bar line but only two
    // seconds in. Each position therefore shows one scale without the other.
    EXPECT_EQ (image.getPixelAt (500, lower).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (200, lower), black);
    EXPECT_EQ (image.getPixelAt (200, upper).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, upper), black);
    EXPECT_EQ (image.getPixelAt (1200, upper).getAlpha(), 0) << "drawn outside the painted region";
}

//==============================================================================
TEST_F (TransportPositionControlTest, TheStartLineShowsOnlyWhileTheTransportIsElsewhere)
{
    // While stopped, moving the start position takes the transport with it, as the next assertion
    // makes sure, so the two begin at the same place.
    scheduler().setStartPosition (timeunit::clocks, 96.0);
    ASSERT_DOUBLE_EQ (scheduler().getTransportPosition (timeunit::clocks), 96.0);
    ruler->timerCallback();
    EXPECT_FALSE (ruler->getStartMarker().isVisible());

    // Written to the state directly, so the transport moves alone and the start stays at 96.
    scheduler().getState().transportPositionClocks = 150.0;
    ruler->timerCallback();
    EXPECT_TRUE (ruler->getStartMarker().isVisible());
    EXPECT_EQ (ruler->getStartMarker().getRectangle(), juce::Rectangle<float> (199.25f, 0.0f, 1.5f, (float) rulerHeight));
}

TEST_F (TransportPositionControlTest, TheLoopMarkerAndBarFollowTheActiveLoop)
{
    ruler->timerCallback();
    EXPECT_FALSE (ruler->getLoopMarker().isVisible());
    EXPECT_FALSE (ruler->getLoopBar().isVisible());

    setLoop (192.0, 384.0);
    EXPECT_TRUE (ruler->getLoopMarker().isVisible());
    EXPECT_TRUE (ruler->getLoopBar().isVisible());
    // 192 and 384 clocks are x 400 and 800, so the loop is 400 pixels wide.
    EXPECT_EQ (ruler->getLoopMarker().getRectangle(), juce::Rectangle<float> (400.0f, 0.0f, 400.0f, (float) rulerHeight));
    EXPECT_EQ (ruler->getLoopBar().getBounds(), juce::Rectangle<int> (400, 0, 400, rulerHeight));
}

//==============================================================================
TEST_F (TransportPositionControlTest, TheHoverLineShowsOnlyNearAGridLineAndNotWithShift)
{
    struct Case
    {
        float x;
        bool shift;
        bool visible;
    };

    // Beat lines every 50 pixels at zoom 1; snapping reaches 10 pixels.
    const Case cases[] = { { 205.0f, false, true }, { 225.0f, false, false }, { 205.0f, true, false } };

    // 205 is 5 pixels from the line at 200 and within reach; 225 is 25 from both neighbours. The
    // Shift case repeats 205, so only the key can keep the line hidden.
    for (const auto& c : cases)
    {
        const ScopedModifiers modifiers (c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier)
                                                 : juce::ModifierKeys());
        ruler->mouseEnter (mouseAt (*ruler, c.x, 10.0f));
        ruler->mouseMove (mouseAt (*ruler, c.x, 10.0f));
        EXPECT_EQ (ruler->getHoverMarker().isVisible(), c.visible) << "x " << c.x << " shift " << c.shift;

        if (c.visible)
        {
            // The line stands on the grid line at 200, not under the mouse at 205.
            EXPECT_EQ (ruler->getHoverMarker().getRectangle(), juce::Rectangle<float> (199.25f, 0.0f, 1.5f, (float) rulerHeight));
        }
    }

    ruler->mouseExit (mouseAt (*ruler, 205.0f, 10.0f));
    EXPECT_FALSE (ruler->getHoverMarker().isVisible());
}

TEST_F (TransportPositionControlTest, AClickSetsTheSnappedStartPositionOnLanesOnlyWithoutASelection)
{
    // Without a selection a click on a lane moves the start position.
    ruler->mouseUp (mouseAt (*lanes, 303.0f, 100.0f));
    // 303 snaps to the beat line at 300, which is 144 clocks.
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 144.0);

    // With one, a lane click leaves it and a ruler click moves it.
    engine->trackContainer->timeRange.setRange (timeunit::clocks, 480.0, 960.0);
    ASSERT_TRUE (engine->trackContainer->timeRange.hasRange());

    // The ruler handles releases on the lanes as well and tells them apart by the event's
    // component. This one would have snapped to 500, or 240 clocks.
    ruler->mouseUp (mouseAt (*lanes, 503.0f, 100.0f));
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 144.0);

    // The same handler, but the event now belongs to the ruler: 203 snaps to 200, which is 96
    // clocks.
    ruler->mouseUp (mouseAt (*ruler, 203.0f, 10.0f));
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 96.0);

    // Unsnapped with Shift.
    const ScopedModifiers shift (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    ruler->mouseUp (mouseAt (*ruler, 225.0f, 10.0f));
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 225.0 * clocksPerPixel);
}

TEST_F (TransportPositionControlTest, PressingTheLoopBarNeitherMovesTheStartNorAllowsASelection)
{
    setLoop (192.0, 384.0);
    auto& bar = ruler->getLoopBar();

    // The pointer over the bar disables the selection component, so a press meant for the loop
    // cannot begin a range.
    bar.mouseEnter (mouseAt (bar, 200.0f, 10.0f));
    EXPECT_FALSE (rangeSelection->isEnabled());

    bar.mouseDown (mouseAt (bar, 200.0f, 10.0f));
    bar.mouseUp (mouseAt (bar, 200.0f, 10.0f));
    // The ruler gets the bar's release too. Taken for a click on the ruler it would move the
    // start, which has to stay at 0.
    ruler->mouseUp (mouseAt (bar, 200.0f, 10.0f));
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 0.0);
    // A press and release without movement must not leave a step either.
    EXPECT_FALSE (engine->undoManager->canUndo());

    bar.mouseExit (mouseAt (bar, 200.0f, 10.0f));
    EXPECT_TRUE (rangeSelection->isEnabled());
}

//==============================================================================
TEST (LoopDraggerControl, ADraggedBarKeepsTwoPixelsAndItsOtherEnd)
{
    // The geometry is worked out by static functions, so these cases need no engine and no
    // fixture.
    struct Case
    {
        int mode;
        int dx;
        juce::Rectangle<int> expected;
    };

    const juce::Rectangle<int> start (400, 0, 400, 25);
    // A move keeps the width and may go past the left end, to -50. An edge drag holds the opposite
    // end and leaves at least 2 pixels: the left edge stops at 798 because the right end is at
    // 800.
    const Case cases[] = {
        { LoopDraggerControl::dragMove, 100, { 500, 0, 400, 25 } },
        { LoopDraggerControl::dragMove, -450, { -50, 0, 400, 25 } },
        { LoopDraggerControl::dragLeftEdge, -50, { 350, 0, 450, 25 } },
        { LoopDraggerControl::dragLeftEdge, 1000, { 798, 0, 2, 25 } },   // past the right end
        { LoopDraggerControl::dragRightEdge, 30, { 400, 0, 430, 25 } },
        { LoopDraggerControl::dragRightEdge, -1000, { 400, 0, 2, 25 } }, // past the left end
        { LoopDraggerControl::dragNone, 100, start },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LoopDraggerControl::getDraggedBounds (start, c.mode, c.dx), c.expected) << "mode " << c.mode << " dx " << c.dx;

    // The outer 10 pixels on each side take hold of an edge: 0 to 9 on the left and from 391 on
    // the right of a bar 400 wide. 10 and 390 already move the whole bar.
    EXPECT_EQ (LoopDraggerControl::getDragMode (9, 400), LoopDraggerControl::dragLeftEdge);
    EXPECT_EQ (LoopDraggerControl::getDragMode (10, 400), LoopDraggerControl::dragMove);
    EXPECT_EQ (LoopDraggerControl::getDragMode (391, 400), LoopDraggerControl::dragRightEdge);
    EXPECT_EQ (LoopDraggerControl::getDragMode (390, 400), LoopDraggerControl::dragMove);
}

TEST_F (TransportPositionControlTest, DraggingTheLoopBarIsOneSnappedChangeLoopStep)
{
    setLoop (192.0, 384.0);

    // 200 is the middle of the bar, so the whole loop moves. The start goes from 400 to 503 and
    // snaps to 500, which is 240 clocks; the length of 192 clocks is kept, so the end is 432.
    dragLoopBar (200.0f, 103.0f);

    const auto [start, end] = loop().getLoopRange (timeunit::clocks);
    EXPECT_DOUBLE_EQ (start, 240.0); // 100 pixels later, snapped onto the beat lines
    EXPECT_DOUBLE_EQ (end, 432.0);
    EXPECT_EQ (ruler->getLoopBar().getBounds(), juce::Rectangle<int> (500, 0, 400, rulerHeight));
    EXPECT_FALSE (ruler->getLoopBar().isDragging);
    // The snap highlight shown during a drag has to be cleared again on release.
    EXPECT_DOUBLE_EQ (snap->getHighlightedEnd(), 0.0);

    ASSERT_TRUE (engine->undoManager->canUndo());
    EXPECT_EQ (engine->undoManager->getUndoDescription(), TransportLoop::changeLoopName);
    ASSERT_TRUE (engine->undoManager->undo());
    // The drag sent two moves, yet a single undo empties the history, so the moves in between
    // recorded nothing of their own.
    EXPECT_FALSE (engine->undoManager->canUndo());

    const auto [oldStart, oldEnd] = loop().getLoopRange (timeunit::clocks);
    EXPECT_DOUBLE_EQ (oldStart, 192.0);
    EXPECT_DOUBLE_EQ (oldEnd, 384.0);
}

TEST_F (TransportPositionControlTest, ALoopDragThatChangesNothingRecordsNoStep)
{
    struct Case
    {
        const char* what;
        float x;
        float dx;
    };

    // Moved by 3 the start would be at 403, which snaps back to 400. A press at 395 takes the
    // right edge, and pulling it 1000 to the left leaves a bar of 2 pixels, under one clock, which
    // is refused.
    const Case cases[] = {
        { "released where it started", 200.0f, 0.0f },
        { "snapped back onto the loop", 200.0f, 3.0f },
        { "shorter than the minimum", 395.0f, -1000.0f },
    };

    for (const auto& c : cases)
    {
        // Sets the loop again and empties the history, so a step left by one case cannot show up
        // in the next.
        setLoop (192.0, 384.0);
        dragLoopBar (c.x, c.dx);

        const auto [start, end] = loop().getLoopRange (timeunit::clocks);
        EXPECT_DOUBLE_EQ (start, 192.0) << c.what;
        EXPECT_DOUBLE_EQ (end, 384.0) << c.what;
        EXPECT_FALSE (engine->undoManager->canUndo()) << c.what;
        // The bar has followed the mouse during the drag, so on release it must return to the loop
        // as it is and not stay where it was dropped.
        EXPECT_EQ (ruler->getLoopBar().getBounds(), juce::Rectangle<int> (400, 0, 400, rulerHeight)) << c.what;
    }
}

} // namespace
} // namespace torvex
