// The ruler and the time-range selection of the main window on a virtual
// display, worked with the X server's mouse and keyboard as a user works
// them: where a click on the ruler puts the start position and when the red
// start line shows, where the hover line appears, drawing a range over the
// lanes and how it looks on screen, its keys and its menu, the presses that
// must not start one, and the loop bar's drag as one undo step.
//
// At zoom 1 a beat is 50 pixels and 24 clocks, so x pixels are x * 0.48
// clocks; the view starts unscrolled unless a test scrolls it.

#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/TransportLoop.h"
#include "gui/DrivenLink.h"
#include "gui/ScreenWindowFixture.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PositionMarker.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/TransportPositionControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeRangeSelection.h"
#include "support/ArrangementScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int rulerProbeY = 12;                  // the middle of the 25-pixel ruler

    /** A clip far right of the first view, so that the lanes have a row while
        the part of them the tests work in stays empty. */
    constexpr double farClipClocks = 1920.0; // x 4000

    class RulerAndSelectionWindow : public ScreenWindowFixture
    {
    protected:
        // Looked up at every use: a rebuild of the middle panel replaces the
        // arrangement and everything in it.
        ArrangementComponent& arrangement() { return main().getMiddlePanel().getArrangement(); }
        TransportPositionControl& ruler() { return arrangement().getRuler(); }
        AudioTrackListBox& lanes() { return arrangement().getLanes(); }
        RegionSelector& selector() { return arrangement().getRangeSelection(); }
        ZoomHandler& zoom() { return *main().getMiddlePanel().getZoomHandler(); }
        PlayListScheduler& scheduler() { return *engine().scheduler; }
        TransportLoop& loop() { return *scheduler().getTransportLoop(); }
        TimeRange selection() { return document().timeRange.getRange (timeunit::clocks); }

        /** A point of the ruler (content x) on the screen. */
        juce::Point<int> onRuler (double x, int y = rulerProbeY)
        {
            return ruler().localPointToGlobal (juce::Point<int> (juce::roundToInt (x), y));
        }

        /** A point of the lanes list (screen x of the lanes) on the screen. */
        juce::Point<int> onLanes (int x, int y) { return lanes().localPointToGlobal (juce::Point<int> (x, y)); }

        /** A y of the lanes list in the middle of the first lane. */
        int firstLaneMiddle() { return 25 + lanes().getRowsHeight() / 2; }

        /** A y of the lanes list in the empty area below the last lane. */
        int belowTheLanes() { return 25 + lanes().getRowsHeight() + 40; }

        static juce::MouseInputSource mouse() { return juce::Desktop::getInstance().getMainMouseSource(); }

        /** Moves the pointer and waits until the window has taken the move. */
        bool moveTo (juce::Point<int> p) { return movePointerTo (events, window(), p); }

        /** Presses, releases or clicks (press and release) a button and waits
            until the window has taken it: a press counts a click, and the
            button is down after "mousedown" only. */
        bool button (const char* action, int which)
        {
            const auto presses = juce::String (action) != "mouseup";
            const auto held = juce::String (action) == "mousedown";
            const auto clicksBefore = juce::Desktop::getInstance().getMouseButtonClickCounter();

            if (presses && ! waitUntilAPressCountsAlone())
                return false;

            const auto done = runXdotool ({ action, juce::String (which) });
            const auto taken = runMessageLoopUntil ([=]
            {
                return (! presses || juce::Desktop::getInstance().getMouseButtonClickCounter() != clicksBefore)
                       && mouse().isDragging() == held;
            });
            return done && taken;
        }

        /** Runs the message loop until the ruler's poll has run that many
            times since the call: every tick puts the red start line (a
            child of the ruler) where the transport says, so a line put out
            of the way beforehand comes back at the next tick. */
        bool waitForRulerPolls (int polls = 2)
        {
            const juce::Rectangle<float> outOfTheWay (-100.0f, 0.0f, 1.0f, 1.0f);

            for (int i = 0; i < polls; ++i)
            {
                const auto children = ruler().getChildren();
                const auto line = std::find (children.begin(), children.end(), &ruler().getStartMarker());

                if (line == children.end())
                    return false;

                static_cast<RectangleMarker*> (*line)->setRectangle (outOfTheWay.getPosition(), { 1.0f, 1.0f });

                if (! runMessageLoopUntil ([&] { return ruler().getStartMarker().getRectangle() != outOfTheWay; }))
                    return false;
            }

            return true;
        }

        /** Presses the left button at the first point, moves through the
            others and, after the check before the release, lets go. */
        void drag (std::vector<juce::Point<int>> points, const std::function<void()>& beforeRelease = {})
        {
            ASSERT_FALSE (points.empty());
            ASSERT_TRUE (moveTo (points.front()));
            ASSERT_TRUE (button ("mousedown", 1));

            for (size_t i = 1; i < points.size(); ++i)
                ASSERT_TRUE (moveTo (points[i]));

            if (beforeRelease)
                beforeRelease();

            ASSERT_TRUE (button ("mouseup", 1));
            deliverPostedMessages();
        }

        /** A drag on the lanes at y from x to x2 in two steps. */
        void dragOnLanes (int x, int x2, int y, const std::function<void()>& beforeRelease = {})
        {
            drag ({ onLanes (x, y), onLanes ((x + x2) / 2, y), onLanes (x2, y) }, beforeRelease);
        }

        /** What the import of files tells the window once its tracks stand. */
        void showNewTracks()
        {
            document().sendActionMessage ("update all");
            deliverPostedMessages();
        }

        /** Adds the far clip and waits for its lane. */
        void addALane()
        {
            ASSERT_NE (addClip (1.0, farClipClocks), nullptr);
            showNewTracks();
            ASSERT_TRUE (runMessageLoopUntil ([this] { return lanes().getModel() != nullptr && lanes().getModel()->getNumRows() == 1 && lanes().getRowsHeight() > 0; }))
                << document().getNumTracks() << " tracks, " << lanes().getModel()->getNumRows() << " rows, " << lanes().getRowsHeight() << " high";
            engine().undoManager->clearUndoHistory();
        }

        /** Draws a range over empty lanes and waits until it stands. */
        void drawRange (int x, int x2)
        {
            ASSERT_TRUE (focusWindow (window()));
            ASSERT_NO_FATAL_FAILURE (dragOnLanes (x, x2, belowTheLanes()));
            ASSERT_TRUE (runMessageLoopUntil ([this] { return document().timeRange.hasRange() && selector().hasKeyboardFocus (false); }));
        }

        double visibleMiddle()
        {
            const auto visible = zoom().getVisibleRange();
            return 0.5 * (visible.getStart() + visible.getEnd());
        }

        /** The test thread standing in for the audio thread that takes
            Link's requests; made at first use, once the scheduler stands. */
        DrivenLink& link()
        {
            if (drivenLink == nullptr)
                drivenLink = std::make_unique<DrivenLink> (*scheduler().getLinkEngine());

            return *drivenLink;
        }

        /** Brings the Link session to playing. */
        bool startPlaying()
        {
            return link().start() && runMessageLoopUntil ([this] { return scheduler().isPlaying(); });
        }

        bool stopPlaying()
        {
            return link().stop() && runMessageLoopUntil ([this] { return ! scheduler().isPlaying(); });
        }

        void TearDown() override
        {
            runXdotool ({ "keyup", "shift" });

            if (application != nullptr && application->engine != nullptr && scheduler().isPlaying())
                stopPlaying();

            juce::PopupMenu::dismissAllActiveMenus();
            drivenLink.reset();
            ScreenWindowFixture::TearDown();
        }

        std::unique_ptr<DrivenLink> drivenLink;
        DeliveredMouseEvents events;
    };
}

//==============================================================================
TEST_F (RulerAndSelectionWindow, AClickOnTheRulerSetsTheSnappedStartAndTheRedLineShowsOnlyWhileThePlayHeadIsElsewhere)
{
    // The ruler lies right of the channel column, below the overview strip.
    ASSERT_EQ (main().getLocalPoint (&ruler(), juce::Point<int>()), juce::Point<int> (140, 65));
    ASSERT_EQ (main().getLocalPoint (&lanes(), juce::Point<int>()), juce::Point<int> (140, 65));

    // Stopped: start position and play head go to the beat line 3 pixels
    // left of the click, and the two agree, so no red line.
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_TRUE (moveTo (onRuler (303.0)));
    ASSERT_TRUE (button ("click", 1));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return scheduler().getStartPosition (timeunit::clocks) == 144.0; }))
        << scheduler().getStartPosition (timeunit::clocks);
    EXPECT_DOUBLE_EQ (scheduler().getTransportPosition (timeunit::clocks), 144.0);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return std::abs (arrangement().getPlayHead().getRectangle().getCentreX() - 300.0f) < 0.01f; }))
        << arrangement().getPlayHead().getRectangle().toString();
    ASSERT_TRUE (waitForRulerPolls());
    EXPECT_FALSE (ruler().getStartMarker().isVisible());

    // Playing, a click moves only the start position: the red line shows
    // there while the play head stays.
    ASSERT_TRUE (startPlaying());
    ASSERT_TRUE (moveTo (onRuler (497.0)));
    ASSERT_TRUE (button ("click", 1));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return scheduler().getStartPosition (timeunit::clocks) == 240.0; }))
        << scheduler().getStartPosition (timeunit::clocks);
    EXPECT_DOUBLE_EQ (scheduler().getTransportPosition (timeunit::clocks), 144.0);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ruler().getStartMarker().isVisible(); }));
    EXPECT_EQ (ruler().getStartMarker().getRectangle(), juce::Rectangle<float> (499.25f, 0.0f, 1.5f, 25.0f));

    // Stopping leaves the play position where playing left it: still apart.
    ASSERT_TRUE (stopPlaying());
    ASSERT_TRUE (waitForRulerPolls());
    EXPECT_TRUE (ruler().getStartMarker().isVisible());

    // A click while stopped brings them together again.
    ASSERT_TRUE (moveTo (onRuler (403.0)));
    ASSERT_TRUE (button ("click", 1));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return scheduler().getStartPosition (timeunit::clocks) == 192.0; }));
    EXPECT_DOUBLE_EQ (scheduler().getTransportPosition (timeunit::clocks), 192.0);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ! ruler().getStartMarker().isVisible(); }));
}

TEST_F (RulerAndSelectionWindow, TheHoverLineShowsOnlyNearABeatLineOrAClipEdgeAndNotWithShift)
{
    // A clip whose start, at 130 clocks (x 270.83), lies between two beat
    // lines, 20 pixels from the nearer one.
    ASSERT_NE (addClip (1.0, 130.0), nullptr);
    showNewTracks();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return lanes().getRowsHeight() > 0; }));
    const auto clipStartX = 130.0 / clocksPerPixel;

    struct Case
    {
        const char* what;
        double x;
        bool shift;
        bool visible;
        double lineAt;
    };

    // Each case differs from the one before, so that a wait for the
    // expected state also shows that the movement arrived.
    const Case cases[] = {
        { "5 pixels right of a beat line", 205.0, false, true, 200.0 },
        { "half-way between beat lines", 225.0, false, false, 0.0 },
        { "1 pixel right of the clip's start", 272.0, false, true, clipStartX },
        { "near a beat line with Shift held", 205.0, true, false, 0.0 },
        { "2 pixels left of a beat line", 348.0, false, true, 350.0 },
    };

    ASSERT_TRUE (focusWindow (window()));

    for (const auto& c : cases)
    {
        if (c.shift)
        {
            ASSERT_TRUE (runXdotool ({ "keydown", "shift" }));
        }

        ASSERT_TRUE (moveTo (onRuler (c.x)));
        const auto reached = runMessageLoopUntil ([&] { return ruler().getHoverMarker().isVisible() == c.visible; });
        EXPECT_TRUE (reached) << c.what;

        if (c.visible)
        {
            const auto line = ruler().getHoverMarker().getRectangle();
            EXPECT_NEAR (line.getCentreX(), c.lineAt, 0.01) << c.what;
            EXPECT_FLOAT_EQ (line.getWidth(), 1.5f) << c.what;
            EXPECT_FLOAT_EQ (line.getHeight(), 25.0f) << c.what;
        }

        if (c.shift)
        {
            ASSERT_TRUE (runXdotool ({ "keyup", "shift" }));
        }
    }

    // Leaving the window takes the line away.
    ASSERT_TRUE (moveTo (main().localPointToGlobal (juce::Point<int> (600, 20))));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ! ruler().getHoverMarker().isVisible(); }));
}

TEST_F (RulerAndSelectionWindow, DraggingOverEmptyLanesDrawsARangeThatSnapsMovesTheStartAndTakesTheFocus)
{
    ASSERT_NO_FATAL_FAILURE (addALane());
    const auto y = firstLaneMiddle();
    const auto before = screen();
    ASSERT_TRUE (before.isValid());

    // Below the last lane, from x 103 to x 297: while the button is down the
    // range is the clocks between the two x, unsnapped.
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (dragOnLanes (103, 297, belowTheLanes(), [this]
    {
        const auto [s, e] = selection();
        EXPECT_NEAR (s, 103.0 * clocksPerPixel, 1.0e-9);
        EXPECT_NEAR (e, 297.0 * clocksPerPixel, 1.0e-9);
    }));

    // Released: both ends on the beat lines at x 100 and 300.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return selection().first == 48.0; })) << selection().first;
    EXPECT_DOUBLE_EQ (selection().second, 144.0);
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 48.0);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return selector().hasKeyboardFocus (false); }));
    EXPECT_EQ (selector().getBounds(), juce::Rectangle<int> (98, 25 + 25, 204, lanes().getRowsHeight()));

    // On screen, over the lane: the fill, white at 0x20, between the ends;
    // at the right end the outline, white at 0xbf, 0.75 pixels thick
    // across the edge, so brighter than the fill; beyond it the lane as it
    // was.
    const auto after = screen();
    ASSERT_TRUE (after.isValid());
    const auto at = [&] (const juce::Image& shot, int x) { return pixel (shot, 140 + x, 65 + y); };
    const auto lift = [&] (int x)
    {
        const auto a = at (before, x), b = at (after, x);
        return (double) (b.getGreen() - a.getGreen()) / juce::jmax (1, 255 - a.getGreen());
    };

    for (const int x : { 125, 225, 275 })
    {
        const auto expected = at (before, x).interpolatedWith (juce::Colours::white, (float) 0x20 / 255.0f);
        EXPECT_TRUE (nearlyEqual (at (after, x), expected)) << "x " << x << ": " << at (after, x).toDisplayString (false)
                                                              << " for " << expected.toDisplayString (false);
    }

    const auto edge = juce::jmax (lift (299), lift (300));
    EXPECT_GT (edge, 0.2) << "the outline at x 300";
    EXPECT_TRUE (nearlyEqual (at (after, 304), at (before, 304))) << at (after, 304).toDisplayString (false);
    EXPECT_TRUE (nearlyEqual (at (after, 96), at (before, 96))) << at (after, 96).toDisplayString (false);
}

TEST_F (RulerAndSelectionWindow, ARangeDrawnOnALaneSelectsNoTrackAndAClickOnAClipInsideSelectsTheClipForDelete)
{
    // One lane with a clip from x 200 on; the lane is empty left of it and
    // far right of it.
    const auto clip = addClip (1.0, 96.0);
    ASSERT_NE (clip, nullptr);
    showNewTracks();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return lanes().getModel()->getNumRows() == 1 && lanes().getRowsHeight() > 0; }));
    const auto track = document().getTrack (0);
    const auto y = firstLaneMiddle();
    ASSERT_TRUE (focusWindow (window()));

    const auto selectedObjects = [this] { return document().selectionManager->selected.size(); };

    // A click on the empty lane still selects its track.
    ASSERT_GT (lanes().getWidth(), 700);
    ASSERT_LT (clip->getPosition (timeunit::clocks) + clip->getLength (timeunit::clocks), 400.0 * clocksPerPixel);
    ASSERT_TRUE (moveTo (onLanes (650, y)));
    ASSERT_TRUE (button ("click", 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return track->isSelected(); }));

    // A range drawn from the empty lane over the clip leaves nothing
    // selected, the track it started on included.
    ASSERT_NO_FATAL_FAILURE (dragOnLanes (53, 497, y));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return document().timeRange.hasRange() && selector().hasKeyboardFocus (false); }));
    EXPECT_FALSE (track->isSelected());
    EXPECT_EQ (selectedObjects(), 0u);

    // Delete finds nothing to delete; Escape after it, which takes the
    // range away, shows that the window has handled both keys.
    EXPECT_FALSE (isActive (juce::StandardApplicationCommandIDs::del));
    ASSERT_TRUE (pressKeys (window(), "Delete Escape"));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! document().timeRange.hasRange(); }));
    deliverPostedMessages();
    EXPECT_EQ (document().getNumTracks(), 1) << "Delete after the range took the track";
    EXPECT_EQ (countClips(), 1);

    ASSERT_NO_FATAL_FAILURE (dragOnLanes (53, 497, y));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return document().timeRange.hasRange() && selector().hasKeyboardFocus (false); }));
    EXPECT_EQ (selectedObjects(), 0u);

    // A click inside the range on the clip selects the clip and keeps the
    // range; Delete then takes the clip alone.
    const auto range = selection();
    ASSERT_TRUE (moveTo (onLanes (230, y)));
    ASSERT_TRUE (button ("click", 1));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return clip->isSelected(); }));
    EXPECT_EQ (selectedObjects(), 1u);
    EXPECT_EQ (selection(), range);

    ASSERT_TRUE (pressKeys (window(), "Delete"));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return countClips() == 0; }));
    deliverPostedMessages();
    EXPECT_EQ (document().getNumTracks(), 1);
    EXPECT_TRUE (document().getTrack (0) == track);
}

TEST_F (RulerAndSelectionWindow, EscapeRemovesTheRangeLeftAndRightCentreItsEndsUpZoomsInAroundTheMiddle)
{
    ASSERT_NO_FATAL_FAILURE (addALane());

    // Far enough into the arrangement for either end to come to the middle.
    const auto width = zoom().getVisibleRange().getLength();
    ASSERT_GT (width, 400.0);
    zoom().setVisibleRange (juce::sendNotificationSync, 3000.0, 3000.0 + width);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return zoom().getVisibleRange().getStart() == 3000.0; }));

    ASSERT_NO_FATAL_FAILURE (drawRange (100, 300));
    ASSERT_DOUBLE_EQ (selection().first, 3100.0 * clocksPerPixel);
    ASSERT_DOUBLE_EQ (selection().second, 3300.0 * clocksPerPixel);

    ASSERT_TRUE (pressKeys (window(), "Left"));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return std::abs (visibleMiddle() - 3100.0) <= 1.0; })) << visibleMiddle();

    ASSERT_TRUE (pressKeys (window(), "Right"));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return std::abs (visibleMiddle() - 3300.0) <= 1.0; })) << visibleMiddle();

    // The time in the middle of the view stays there, twice as far from 0.
    const auto middleClocks = zoom().xToClocks (visibleMiddle());
    ASSERT_TRUE (pressKeys (window(), "Up"));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return zoom().getZoomFactor() == 2.0; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (zoom().xToClocks (visibleMiddle()) - middleClocks) <= 0.5; }))
        << zoom().xToClocks (visibleMiddle()) << " for " << middleClocks;
    EXPECT_DOUBLE_EQ (selection().first, 3100.0 * clocksPerPixel);
    EXPECT_DOUBLE_EQ (selection().second, 3300.0 * clocksPerPixel);

    // The range is shown where the zoomed view puts it.
    EXPECT_TRUE (runMessageLoopUntil ([this]
    {
        const auto left = zoom().clocksToX (selection().first) - zoom().getVisibleRange().getStart();
        return std::abs (selector().getX() + 2 - left) <= 1.0 && std::abs (selector().getWidth() - 4 - 400) <= 1;
    })) << selector().getBounds().toString();

    ASSERT_TRUE (pressKeys (window(), "Escape"));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ! document().timeRange.hasRange(); }));
    EXPECT_TRUE (selector().getBounds().isEmpty()) << selector().getBounds().toString();
}

TEST_F (RulerAndSelectionWindow, ARightClickInsideOffersLoopSelectionWhichLoopsTheRange)
{
    ASSERT_NO_FATAL_FAILURE (addALane());
    ASSERT_FALSE (loop().isLoopActive());
    ASSERT_NO_FATAL_FAILURE (drawRange (100, 300));

    ASSERT_TRUE (moveTo (onLanes (200, firstLaneMiddle())));
    ASSERT_TRUE (button ("click", 3));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() != nullptr; }));

    auto* menu = findMenuWindow();
    const auto items = itemsOf (*menu);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items.front().first, "Loop Selection");
    EXPECT_DOUBLE_EQ (selection().first, 48.0) << "the right click changes nothing";
    EXPECT_DOUBLE_EQ (selection().second, 144.0);
    EXPECT_FALSE (loop().isLoopActive());

    auto* item = items.front().second;
    ASSERT_TRUE (moveTo (item->localPointToGlobal (item->getLocalBounds().getCentre())));
    ASSERT_TRUE (waitUntilMenuTakesClickOn (*item));
    ASSERT_TRUE (button ("click", 1));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return loop().isLoopActive(); }));
    EXPECT_TRUE (runMessageLoopUntil ([] { return findMenuWindow() == nullptr; }));
    const auto [s, e] = loop().getLoopRange (timeunit::clocks);
    EXPECT_DOUBLE_EQ (s, 48.0);
    EXPECT_DOUBLE_EQ (e, 144.0);
}

TEST_F (RulerAndSelectionWindow, PressesOnTheRulerOrTheBottomOfTheLanesStartNoRangeAndKeepTheOneThereIs)
{
    ASSERT_NO_FATAL_FAILURE (addALane());

    struct Case
    {
        const char* what;
        bool onRuler;
        bool withRange;
    };

    const Case cases[] = {
        { "ruler, no range", true, false },
        { "ruler, a range", true, true },
        { "bottom 9 pixels of the lanes, no range", false, false },
        { "bottom 9 pixels of the lanes, a range", false, true },
    };

    ASSERT_TRUE (focusWindow (window()));

    for (const auto& c : cases)
    {
        zoom().setVisibleRange (juce::sendNotificationSync, 0.0, zoom().getVisibleRange().getLength());
        // A range at x 500 to 700, clear of the presses at x 100 to 300,
        // which would remove it if they counted.
        document().timeRange.setRange (timeunit::clocks, c.withRange ? 240.0 : 0.0, c.withRange ? 336.0 : 0.0);
        selector().update();
        scheduler().setStartPosition (timeunit::clocks, 0.0);
        const auto expected = selection();

        // y 12 is the ruler's middle; the lanes list's height minus 5 lies
        // in its bottom 9 pixels.
        const auto y = c.onRuler ? rulerProbeY : lanes().getHeight() - 5;
        ASSERT_NO_FATAL_FAILURE (dragOnLanes (100, 300, y));

        // The ruler and the selection both hear the release; on the ruler it
        // is a click, which puts the start position under the mouse even
        // with a range selected.
        if (c.onRuler)
        {
            EXPECT_TRUE (runMessageLoopUntil ([this] { return scheduler().getStartPosition (timeunit::clocks) == 144.0; }))
                << c.what << ": " << scheduler().getStartPosition (timeunit::clocks);
        }

        // A range the presses were to start or remove would have once what
        // the release posted is done.
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (selection(), expected) << c.what;
        EXPECT_EQ (selector().getBounds().isEmpty(), ! c.withRange) << c.what;
    }
}

TEST_F (RulerAndSelectionWindow, DraggingTheLoopBarByItsMiddleIsOneChangeLoopStepAndAClickIsNone)
{
    // A loop over x 200 to 600, set without a step.
    loop().setLoopActive (true);
    loop().setLoopPositionRange (nullptr, timeunit::clocks, 96.0, 288.0);
    engine().undoManager->clearUndoHistory();
    const juce::Rectangle<int> barAtRest (200, 0, 400, 25);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ruler().getLoopBar().isVisible() && ruler().getLoopBar().getBounds() == barAtRest; }))
        << ruler().getLoopBar().getBounds().toString();

    // Dragged 103 pixels by its middle: 100 pixels later once snapped.
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_NO_FATAL_FAILURE (drag ({ onRuler (400.0), onRuler (450.0), onRuler (503.0) }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return engine().undoManager->canUndo(); }));
    {
        const auto [s, e] = loop().getLoopRange (timeunit::clocks);
        EXPECT_DOUBLE_EQ (s, 144.0);
        EXPECT_DOUBLE_EQ (e, 336.0);
    }
    EXPECT_EQ (engine().undoManager->getUndoDescription(), TransportLoop::changeLoopName);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ruler().getLoopBar().getBounds() == juce::Rectangle<int> (300, 0, 400, 25); }))
        << ruler().getLoopBar().getBounds().toString();

    // One undo, and the loop is back where it was.
    ASSERT_TRUE (engine().undoManager->undo());
    EXPECT_FALSE (engine().undoManager->canUndo());
    {
        const auto [s, e] = loop().getLoopRange (timeunit::clocks);
        EXPECT_DOUBLE_EQ (s, 96.0);
        EXPECT_DOUBLE_EQ (e, 288.0);
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ruler().getLoopBar().getBounds() == barAtRest; }))
        << ruler().getLoopBar().getBounds().toString();

    // A press and release on its middle without moving records nothing.
    engine().undoManager->clearUndoHistory();
    ASSERT_TRUE (moveTo (onRuler (400.0)));
    ASSERT_TRUE (button ("mousedown", 1));
    ASSERT_TRUE (button ("mouseup", 1));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (waitForRulerPolls());
    EXPECT_FALSE (engine().undoManager->canUndo());
    {
        const auto [s, e] = loop().getLoopRange (timeunit::clocks);
        EXPECT_DOUBLE_EQ (s, 96.0);
        EXPECT_DOUBLE_EQ (e, 288.0);
    }

    // Neither gesture on the bar moved the start position or started a
    // range.
    EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 0.0);
    EXPECT_FALSE (document().timeRange.hasRange());
}
