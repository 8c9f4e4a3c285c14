// The arrangement frame of the main window on a virtual display, as a user
// sees and works it: the strip, the ruler and the lanes read back from
// screenshots, the empty project's hint and the loop band, the zoom strip
// dragged with the mouse, the view state, a pinch, a keyboard zoom,
// scrolling, a click on the background and the Delete key.

#include "app/CommandIds.h"
#include "engine/PlayListScheduler.h"
#include "engine/TransportLoop.h"
#include "gui/ChannelsComponent.h"
#include "gui/ScreenWindowFixture.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/DragZoomControl.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PositionMarker.h"
#include "gui/arrangement/ZoomHandler.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{
    // Where the arrangement lies in the main component at 1280 x 800: right
    // of the 140-pixel channel column, below the 40-pixel header bar; its
    // 25-pixel strip on top, then the ruler, then the lanes.
    constexpr int arrangementX = 140;
    constexpr int stripTop = 40;
    constexpr int rulerTop = 65;
    constexpr int lanesTop = 90;

    const juce::Colour rulerColour { 0xff555555 };
    const juce::Colour tickColour { 0xff000000 };

    /** Records the action messages of a broadcaster for as long as it lives. */
    struct ScopedActionRecorder : ActionRecorder
    {
        explicit ScopedActionRecorder (juce::ActionBroadcaster& b) : broadcaster (b) { broadcaster.addActionListener (this); }
        ~ScopedActionRecorder() override { broadcaster.removeActionListener (this); }

        bool heard (const std::string& message) const
        {
            return std::find (messages.begin(), messages.end(), message) != messages.end();
        }

        juce::ActionBroadcaster& broadcaster;
    };

    bool isWhitish (juce::Colour c)
    {
        return std::min ({ c.getRed(), c.getGreen(), c.getBlue() }) >= 0xa0;
    }

    /** How many pixels of the main component's area look like white text. */
    int countWhitish (const juce::Image& shot, juce::Point<int> origin, juce::Rectangle<int> area)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += isWhitish (shot.getPixelAt (origin.x + x, origin.y + y)) ? 1 : 0;

        return count;
    }

    class ArrangementFrameWindow : public ScreenWindowFixture
    {
    protected:
        void SetUp() override
        {
            ScreenWindowFixture::SetUp();

            // The ruler marks the time under the mouse; the pointer rests
            // over the right panel so that no marker lies over the pixels
            // read.
            ASSERT_NO_FATAL_FAILURE (moveMouseTo (1100, 700));
        }

        ArrangementComponent& arrangement() { return main().getMiddlePanel().getArrangement(); }
        AudioTrackListBox& lanes() { return arrangement().getLanes(); }
        ZoomHandler& zoom() { return *main().getMiddlePanel().getZoomHandler(); }
        juce::ScrollBar& columnScrollBar() { return main().getMiddlePanel().getChannelColumn().getListBox().getVerticalScrollBar(); }

        juce::String screenX (int x) { return juce::String (main().getScreenPosition().x + x); }
        juce::String screenY (int y) { return juce::String (main().getScreenPosition().y + y); }

        void moveMouseTo (int x, int y)
        {
            ASSERT_TRUE (runXdotool ({ "mousemove", screenX (x), screenY (y) }));
            deliverPostedMessages();
        }

        /** One track with a clip and five empty stereo tracks: the lanes
            (1414 pixels with their bottom margin) scroll in both
            directions. */
        void fillLanes()
        {
            ASSERT_NE (addClip (2.0, 0.0), nullptr);

            for (int i = 0; i < 5; ++i)
                document().addTrack ({})->ensureNumChannels (2);

            main().refreshAll();
            deliverPostedMessages();
            ASSERT_GT (lanes().getVerticalScrollBar().getMaximumRangeLimit(),
                       lanes().getVerticalScrollBar().getCurrentRangeSize() + 300.0);
        }

        /** Lets the arrangement's asynchronous update and the scrolls it
            asks for (delivered one message later) take place, and what
            those post in turn. */
        void settle()
        {
            for (int round = 0; round < 3; ++round)
                deliverPostedMessages();
        }

        void restoreView (double zoomFactor, double x, double y)
        {
            main().restoreViewState ({ { "arrangement", { { "zoom_factor", zoomFactor }, { "scroll_x", x }, { "scroll_y", y } } } });
        }
    };
}

//==============================================================================
TEST_F (ArrangementFrameWindow, TheStripTheRulerAndTheLanesShowInTheirColours)
{
    ASSERT_EQ (main().getWidth(), 1280);
    ASSERT_EQ (main().getLocalArea (&arrangement(), arrangement().getLocalBounds()).getTopLeft(),
               juce::Point<int> (arrangementX, stripTop));
    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());

    // The overview strip at x 500, far right of the zoom frame, which
    // frames the first 778 of 6000 pixels.
    for (int y = stripTop; y < rulerTop; ++y)
        EXPECT_EQ (pixel (shot, 500, y), panelBackground) << "y " << y;

    // The frame's white outline, and the strip's colour inside and around it.
    const auto frame = arrangement().getZoomStrip().getFrame().toNearestInt() + juce::Point<int> (arrangementX, stripTop);
    ASSERT_GT (frame.getWidth(), 20);
    const auto white = juce::Colour (0xffffffff);
    EXPECT_EQ (pixel (shot, frame.getX(), frame.getCentreY()), white);
    EXPECT_EQ (pixel (shot, frame.getCentreX(), frame.getY()), white);
    EXPECT_EQ (pixel (shot, frame.getCentreX(), frame.getBottom() - 1), white);
    EXPECT_EQ (pixel (shot, frame.getCentreX(), frame.getCentreY()), panelBackground);
    EXPECT_EQ (pixel (shot, frame.getCentreX(), frame.getY() - 1), panelBackground);
    EXPECT_EQ (pixel (shot, frame.getCentreX(), frame.getBottom() + 1), panelBackground);

    // The ruler at 1.5 s (content x 150): between the seconds ticks at 0 and
    // 5 s and the bar ticks at bars 1 and 2, clear of their labels.
    const int between = arrangementX + 150;

    for (int y = rulerTop; y < lanesTop; ++y)
        EXPECT_EQ (pixel (shot, between, y), rulerColour) << "y " << y;

    // The tick of bar 2 (content x 200) in the lower half, of 5 s (x 500) in
    // the upper half, and the white label right of bar 2's tick.
    for (int y = rulerTop + 13; y < rulerTop + 23; ++y)
        EXPECT_EQ (pixel (shot, arrangementX + 200, y), tickColour) << "y " << y;

    for (int y = rulerTop + 1; y < rulerTop + 11; ++y)
        EXPECT_EQ (pixel (shot, arrangementX + 500, y), tickColour) << "y " << y;

    EXPECT_GT (countWhitish (shot, main().getScreenPosition(), { arrangementX + 203, rulerTop + 12, 12, 13 }), 3);

    // The lanes from y 90 down to the horizontal scroll bar: one colour,
    // not the ruler's.
    const auto lanesColour = pixel (shot, between, lanesTop);
    EXPECT_FALSE (nearlyEqual (lanesColour, rulerColour, 8)) << lanesColour.toDisplayString (true);

    for (int y = lanesTop; y < 780; y += 5)
        EXPECT_EQ (pixel (shot, between, y), lanesColour) << "y " << y;
}

TEST_F (ArrangementFrameWindow, AnEmptyProjectShowsTheHintUntilAFileIsImported)
{
    struct Case
    {
        const char* name;
        bool withUndo;
    };

    // An import of its own undo step, as a drop from the desktop makes,
    // rebuilds the arrangement; one without is shown by the refresh of
    // "update all".
    const std::vector<Case> cases {
        { "an import that is its own undo step", true },
        { "an import shown by update all", false },
    };

    // The hint's line, centred in the arrangement (x 140..917, y 40..799).
    const juce::Rectangle<int> hintLine (300, 405, 460, 30);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine().undoManager->clearUndoHistory();
        document().clear();
        document().sendActionMessage ("rebuild all");
        deliverPostedMessages();
        ASSERT_EQ (engine().resourceContainer->getNumResources(), 0);
        EXPECT_GT (countWhitish (screen(), main().getScreenPosition(), hintLine), 50);

        const auto file = sandbox / (juce::String ("import") + (c.withUndo ? "1" : "2") + ".wav");
        ASSERT_TRUE (writeTestAudio (file, 1, 1.0));
        bool added = false;
        captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, c.withUndo, 0.0); });
        ASSERT_TRUE (added);
        ASSERT_GT (engine().resourceContainer->getNumResources(), 0);

        if (! c.withUndo)
            document().sendActionMessage ("update all");

        deliverPostedMessages();

        // The lane of the new track ends at y 209, far above the hint's line.
        ASSERT_EQ (lanes().getModel()->getNumRows(), 1);
        ASSERT_LT (main().getLocalArea (&lanes(), lanes().getRowPosition (0, true)).getBottom(), hintLine.getY());
        EXPECT_EQ (countWhitish (screen(), main().getScreenPosition(), hintLine), 0);
    }
}

TEST_F (ArrangementFrameWindow, TheLoopBandDarkensTheLanesOverTheLoopOnlyWhileTheLoopIsOn)
{
    auto& loop = *engine().scheduler->getTransportLoop();
    const auto range = loop.getLoopRange (timeunit::clocks);
    const int inside = arrangementX + (int) zoom().clocksToX ((range.first + range.second) * 0.5);
    const int outside = arrangementX + (int) zoom().clocksToX (range.first) - 40;
    ASSERT_GT (outside, arrangementX + 20);
    constexpr int y = 300;

    auto& button = main().getHeader().getLoopButton();
    const auto buttonCentre = main().getLocalArea (&button, button.getLocalBounds()).getCentre();

    for (const bool on : { false, true, false })
    {
        SCOPED_TRACE (on ? "loop on" : "loop off");

        if (on != loop.isLoopActive())
        {
            ASSERT_TRUE (clickAt (buttonCentre.x, buttonCentre.y));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return loop.isLoopActive() == on; }));
            deliverPostedMessages();
        }

        EXPECT_EQ (arrangement().getLoopBand().isVisible(), on);

        const auto shot = screen();
        const auto over = pixel (shot, inside, y), beside = pixel (shot, outside, y);

        if (on)
        {
            // Black at alpha 0.2 over the lanes.
            EXPECT_TRUE (nearlyEqual (over, beside.darker (0.25f), 2)) << over.toDisplayString (true) << " " << beside.toDisplayString (true);
            EXPECT_LT (over.getBrightness(), beside.getBrightness() - 0.02f);
        }
        else
        {
            EXPECT_EQ (over, beside);
        }
    }
}

TEST_F (ArrangementFrameWindow, DraggingFiftyPixelsDownInTheZoomStripDoublesTheZoomWithoutFollowingThePlayHead)
{
    auto& follow = engine().scheduler->getState().followTransport;
    ASSERT_TRUE (follow);
    ASSERT_EQ (zoom().getZoomFactor(), 1.0);

    const int x = arrangementX + arrangement().getWidth() / 2, y = 52;
    ASSERT_TRUE (runXdotool ({ "mousemove", screenX (x), screenY (y), "mousedown", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! follow; }));

    ASSERT_TRUE (runXdotool ({ "mousemove", screenX (x), screenY (y + 25) }));
    deliverPostedMessages();
    ASSERT_TRUE (runXdotool ({ "mousemove", screenX (x), screenY (y + 50) }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return zoom().getZoomFactor() == 2.0; })) << zoom().getZoomFactor();
    EXPECT_FALSE (follow);

    ASSERT_TRUE (runXdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return follow; }));
    deliverPostedMessages();

    EXPECT_DOUBLE_EQ (zoom().getZoomFactor(), 2.0);
    // The lanes are twice as wide, and the point of the arrangement under
    // the mouse in the strip stands in the middle of the view.
    EXPECT_EQ (lanes().getViewport()->getViewedComponent()->getWidth(), (int) zoom().getArrangementWidth());
    const auto visible = zoom().getVisibleRange();
    EXPECT_NEAR (visible.getStart() + visible.getLength() * 0.5,
                 arrangement().getZoomStrip().anchorFraction * zoom().getArrangementWidth(), 1.0);

    json state = json::object();
    main().saveViewState (state);
    EXPECT_EQ (state["arrangement"]["zoom_factor"], 2.0);
}

TEST_F (ArrangementFrameWindow, TheScrollPositionComesBackFromTheViewStateAndSurvivesARebuild)
{
    ASSERT_NO_FATAL_FAILURE (fillLanes());
    constexpr double x = 700.0, y = 240.0;

    restoreView (2.0, x, y);
    settle();
    EXPECT_EQ (main().getScrollX(), x);
    EXPECT_EQ (main().getScrollY(), y);
    EXPECT_EQ (columnScrollBar().getCurrentRangeStart(), y);

    json state = json::object();
    main().saveViewState (state);
    EXPECT_EQ (state["arrangement"], (json { { "zoom_factor", 2.0 }, { "scroll_x", x }, { "scroll_y", y } }));

    const auto* before = &arrangement();
    document().sendActionMessage ("rebuild all");
    deliverPostedMessages();
    ASSERT_NE (&arrangement(), before);
    settle();

    EXPECT_EQ (main().getScrollX(), x);
    EXPECT_EQ (main().getScrollY(), y);
    EXPECT_EQ (lanes().getViewport()->getViewPositionX(), (int) x);
    EXPECT_EQ (lanes().getViewport()->getViewPositionY(), (int) y);
    EXPECT_EQ (columnScrollBar().getCurrentRangeStart(), y);
}

TEST_F (ArrangementFrameWindow, APinchKeepsTheTimeUnderTheMouse)
{
    struct Case
    {
        float scale;
        int laneX;
        double zoomAfter;
    };

    for (const auto& c : { Case { 2.0f, 300, 2.0 }, Case { 0.5f, 600, 0.5 } })
    {
        SCOPED_TRACE (c.scale);
        restoreView (1.0, 1000.0, 0.0);
        settle();
        ASSERT_EQ (main().getScrollX(), 1000.0);
        const auto before = zoom().screenXToClocks (c.laneX);

        // JUCE hands no magnify gesture to a window on Linux: the event goes
        // to whatever lies under the mouse over the lanes and travels up to
        // the frame as JUCE would send it.
        const auto inMain = main().getLocalPoint (&lanes(), juce::Point<int> (c.laneX, 300));
        auto* target = main().getComponentAt (inMain);
        ASSERT_NE (target, nullptr);
        ASSERT_TRUE (arrangement().isParentOf (target));
        const auto position = target->getLocalPoint (&main(), inMain).toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f,
                                      0.0f, 0.0f, target, target, now, position, now, 0, false);
        target->mouseMagnify (event, c.scale);
        settle();

        EXPECT_DOUBLE_EQ (zoom().getZoomFactor(), c.zoomAfter);
        EXPECT_NE (main().getScrollX(), 1000.0);
        EXPECT_NEAR (zoom().screenXToClocks (c.laneX), before, zoom().xToClocks (1.0));
    }
}

TEST_F (ArrangementFrameWindow, AKeyboardZoomBringsAPlayPositionThatLeftTheViewIntoItsMiddle)
{
    struct Case
    {
        const char* name;
        double scrollX, playSeconds;
        bool centres;
    };

    // At zoom 2 a second is 200 pixels wide.
    const std::vector<Case> cases {
        { "leaves the view", 0.0, 5.0, true },
        { "stays in the view", 200.0, 4.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine().scheduler->setStartPosition (timeunit::seconds, c.playSeconds);
        ASSERT_DOUBLE_EQ (engine().scheduler->getTransportPosition (timeunit::seconds), c.playSeconds);
        restoreView (1.0, c.scrollX, 0.0);
        settle();
        ASSERT_EQ (main().getScrollX(), c.scrollX);
        const auto width = zoom().getVisibleRange().getLength();
        ASSERT_GT (width, 700.0);

        ASSERT_TRUE (focusWindow (window()));
        ASSERT_TRUE (invoke (commandids::zoomIn));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return zoom().getZoomFactor() == 2.0; }));
        settle();

        const auto playX = zoom().secondsToX (c.playSeconds);
        const auto visible = zoom().getVisibleRange();
        EXPECT_TRUE (visible.contains (playX)) << visible.getStart() << " " << playX;
        EXPECT_EQ (visible.getLength(), width);

        if (c.centres)
            EXPECT_NEAR (visible.getStart(), playX - width * 0.5, 1.0);
        else
            EXPECT_EQ (visible.getStart(), c.scrollX);
    }
}

TEST_F (ArrangementFrameWindow, ScrollingTheLanesTellsTheWindowAndTheColumnFollows)
{
    ASSERT_NO_FATAL_FAILURE (fillLanes());

    {
        // The wheel over an empty part of the second lane.
        ScopedActionRecorder recorder (document());
        ASSERT_TRUE (runXdotool ({ "mousemove", screenX (500), screenY (400), "click", "--repeat", "3", "--delay", "50", "5" }));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.heard ("arrangement scrolled"); }));
        deliverPostedMessages();

        const auto start = lanes().getVerticalScrollBar().getCurrentRangeStart();
        EXPECT_GT (start, 0.0);
        EXPECT_EQ (columnScrollBar().getCurrentRangeStart(), start);
        EXPECT_EQ (main().getMiddlePanel().getChannelColumn().getListBox().getViewport()->getViewPositionY(),
                   lanes().getViewport()->getViewPositionY());
    }

    {
        // The horizontal scroll bar moved: the zoom frame follows.
        ScopedActionRecorder recorder (document());
        lanes().getHorizontalScrollBar().setCurrentRangeStart (1500.0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.heard ("arrangement scrolled"); }));
        deliverPostedMessages();

        const auto& strip = arrangement().getZoomStrip();
        EXPECT_NEAR (strip.getFrame().getX(), 1.0 + 1500.0 / zoom().getArrangementWidth() * strip.getWidth(), 0.01);
    }
}

TEST_F (ArrangementFrameWindow, AClickOnTheBackgroundBelowTheLanesDeselectsEverything)
{
    const auto clip = addClip (2.0, 0.0);
    ASSERT_NE (clip, nullptr);
    const auto track = document().getTrack (0);
    track->setSelected (true);
    clip->setSelected (true);
    main().refreshAll();
    deliverPostedMessages();
    ASSERT_EQ (lanes().getNumSelectedRows(), 1);
    ASSERT_EQ (document().selectionManager->selected.size(), 2u);

    // Below the one lane, which ends at y 209.
    ASSERT_LT (main().getLocalArea (&lanes(), lanes().getRowPosition (0, true)).getBottom(), 600);
    ASSERT_TRUE (clickAt (500, 600));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return document().selectionManager->selected.empty(); }));
    deliverPostedMessages();

    EXPECT_EQ (lanes().getNumSelectedRows(), 0);
    EXPECT_FALSE (track->isSelected());
    EXPECT_FALSE (clip->isSelected());
}

TEST_F (ArrangementFrameWindow, DeleteInTheFocusedLanesDeletesTheSelectionAndUndoBringsItBack)
{
    struct Case
    {
        const char* name;
        bool selectTrack;
        int tracksAfter, clipsAfter;
    };

    const std::vector<Case> cases {
        { "a selected clip", false, 1, 0 },
        { "a track selected with a click on its lane", true, 0, 0 },
    };

    ASSERT_NE (addClip (2.0, 0.0), nullptr);
    main().refreshAll();
    deliverPostedMessages();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (document().getNumTracks(), 1);
        ASSERT_EQ (countClips(), 1);
        ASSERT_TRUE (focusWindow (window()));

        if (c.selectTrack)
        {
            // An empty part of the lane, right of its clip.
            const auto lane = main().getLocalArea (&lanes(), lanes().getRowPosition (0, true));
            ASSERT_TRUE (clickAt (lane.getX() + 500, lane.getCentreY()));
            ASSERT_TRUE (runMessageLoopUntil ([this] { return document().getTrack (0)->isSelected(); }));
            deliverPostedMessages();
            EXPECT_EQ (lanes().getNumSelectedRows(), 1);
        }
        else
        {
            document().getTrack (0)->getPlayList()->getItems().front()->setSelected (true);
            document().sendActionMessage ("update all");
            deliverPostedMessages();
            // No row is selected, so the list passes the key on to the
            // window's Delete command.
            lanes().grabKeyboardFocus();
        }

        ASSERT_TRUE (lanes().hasKeyboardFocus (true));
        ASSERT_TRUE (pressKeys (window(), "Delete"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return countClips() == c.clipsAfter; }));
        deliverPostedMessages();
        EXPECT_EQ (document().getNumTracks(), c.tracksAfter);

        ASSERT_TRUE (pressKeys (window(), "ctrl+z"));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return countClips() == 1; }));
        deliverPostedMessages();
        EXPECT_EQ (document().getNumTracks(), 1);
        document().selectionManager->deselectAll();
        main().refreshAll();
    }
}

TEST_F (ArrangementFrameWindow, CtrlWithEitherPlusKeyZoomsInAndF11AloneTogglesFullScreen)
{
    auto& state = engine().scheduler->getState();
    const auto following = state.followTransport;
    const auto start = zoom().getZoomFactor();

    // The main keyboard's plus is "=" without Shift and "+" with it; the
    // keypad has its own.
    for (const auto* keys : { "ctrl+equal", "ctrl+shift+equal", "ctrl+KP_Add" })
    {
        SCOPED_TRACE (keys);
        ASSERT_EQ (zoom().getZoomFactor(), start);
        ASSERT_TRUE (pressKeys (window(), keys));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return zoom().getZoomFactor() == start * 2.0; }));
        ASSERT_TRUE (pressKeys (window(), "ctrl+minus"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return zoom().getZoomFactor() == start; }));
    }

    ASSERT_FALSE (window().isFullScreen());
    ASSERT_TRUE (pressKeys (window(), "F11"));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return window().isFullScreen(); }));
    ASSERT_TRUE (pressKeys (window(), "F11"));
    EXPECT_TRUE (runMessageLoopUntil ([this] { return ! window().isFullScreen(); }));
    EXPECT_EQ (state.followTransport, following) << "F11 leaves following alone";

    // A key that two commands carried would show in both menu items but do
    // only one of them.
    juce::Array<juce::CommandID> ids;
    window().getAllCommands (ids);
    std::vector<std::pair<juce::KeyPress, juce::CommandID>> seen;

    for (const auto id : ids)
    {
        for (const auto& key : commands().getKeyMappings()->getKeyPressesAssignedToCommand (id))
        {
            for (const auto& [other, otherId] : seen)
                EXPECT_FALSE (other == key) << key.getTextDescription() << " is on " << std::hex << otherId << " and " << id;

            seen.emplace_back (key, id);
        }
    }
}
