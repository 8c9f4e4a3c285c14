/*
 * Checks how a ZoomHandler converts clocks, beats, bars and seconds to pixels, and how it scrolls
 * a viewport over wider content. The fixture gives a test its own document, handler and viewport,
 * but the handler does not know the viewport until the test calls setViewport. Tests write tempo,
 * transport position or the follow flag straight into the document and then call the handler, so
 * that state must be set before the call that reads it. Scrolling is checked from two sides: the
 * handler's visible range, which changes at once, and the viewport's position, which may catch up
 * only when messages are delivered. The timer callback is called by hand, with the Link session
 * started first where playing matters.
 */
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "support/ArrangementScale.h"
#include "support/LinkSession.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace torvex
{
namespace
{

using namespace test;
using namespace std::chrono_literals;

/** Content 10000 pixels wide in lanes 1000 pixels wide, showing 0 to 1000. */
constexpr int contentWidth = 10000;
constexpr int visibleWidth = 1000;

struct ZoomHandlerTest : ::testing::Test
{
    // The viewport is sized here but not handed to zoom, so a test starts in the state without a
    // viewport.
    ZoomHandlerTest()
    {
        // The content is lower than the viewport, so no vertical scroll bar takes away from the
        // visible width and the view shows the full 1000 pixels.
        content.setSize (contentWidth, 10);
        // False leaves ownership with the fixture: content is a member, and a viewport that
        // deleted it would free it twice.
        viewport.setViewedComponent (&content, false);
        viewport.setSize (visibleWidth, 100);
    }

    /** Brings the Link session to playing, as the audio thread would. */
    bool startLink()
    {
        doc.linkEngine->requestStart();
        const auto now = linkClockNow (*doc.linkEngine);
        doc.linkEngine->processRequests (now, 512);
        doc.linkEngine->processRequests (now + 10ms, 512);

        // Link takes the state on a thread of its own: polled, with room for
        // a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Ends on whichever comes first, playing or the deadline, so a session that does not start
        // costs 20 seconds instead of hanging the run.
        while (! doc.linkEngine->isPlaying() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);

        // Asks again after the loop: a timeout gives false here, and callers assert on it, because
        // their expectations mean nothing while stopped.
        return doc.linkEngine->isPlaying();
    }

    // Places the play head at content pixel x. The factor is for zoom 1, so x is a true pixel
    // position only while a test leaves the zoom alone.
    void setPlayPositionX (double x) { doc.scheduler->getState().transportPositionClocks = x * clocksPerPixel; }

    // The range comes from the handler, not from the viewport, so it shows a scroll that the
    // viewport has yet to follow.
    juce::Range<double> visible() const { return zoom->getVisibleRange(); }

    /** A drag event at x, y of the component, the viewport unless named. */
    juce::MouseEvent mouseAt (int x, int y, juce::Component* component = nullptr)
    {
        if (component == nullptr)
            component = &viewport;

        // The position is relative to the component, which matters once an event of a child is
        // passed on.
        const juce::Point<float> at ((float) x, (float) y);
        const auto now = juce::Time::getCurrentTime();
        // Press and current position and both times are the same; the last two values make it a
        // single click that has been dragged.
        return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 component, component, now, at, now, 1, true };
    }

    // Members are built in this order and destroyed in reverse: snap and zoom take the scheduler
    // from doc, so doc must come first. The viewport goes before zoom, so the handler outlives the
    // viewport it was given.
    TestDocument doc;
    std::shared_ptr<SnapToGridHandler> snap = std::make_shared<SnapToGridHandler> (doc.scheduler);
    std::shared_ptr<ZoomHandler> zoom = std::make_shared<ZoomHandler> (doc.scheduler, snap);
    // Declared before the viewport that shows it, so it still exists when the viewport is
    // destroyed.
    juce::Component content;
    juce::Viewport viewport;
};

//==============================================================================
TEST_F (ZoomHandlerTest, ZoomStaysWithinItsBounds)
{
    struct Case
    {
        double start;
        int steps; // positive: zoomIn that often, negative: zoomOut, 0: setZoomFactor (start)
        double expected;
    };

    // A step doubles or halves the factor, and the result is limited to 1/1024 up to 1024: 600
    // doubled is 1200 and ends at 1024, while 0 and -3 are raised to 1/1024. 0.3 shows that a
    // factor in between is not snapped to a power of two.
    const Case cases[] {
        { 1.0, 1, 2.0 },
        { 1.0, -1, 0.5 },
        { 1024.0, 1, 1024.0 },
        { 1.0 / 1024.0, -1, 1.0 / 1024.0 },
        { 600.0, 1, 1024.0 },
        { 0.0, 0, 1.0 / 1024.0 },
        { -3.0, 0, 1.0 / 1024.0 },
        { 5000.0, 0, 1024.0 },
        { 0.3, 0, 0.3 },
    };

    for (const auto& c : cases)
    {
        zoom->setZoomFactor (c.start);

        // At most one of the two loops runs, as the sign of steps decides; with 0 neither does,
        // and the check sees what setZoomFactor made of the start value.
        for (int i = 0; i < c.steps; ++i)
            zoom->zoomIn();

        for (int i = 0; i > c.steps; --i)
            zoom->zoomOut();

        // An exact comparison is right here: doubling, halving and the bounds are powers of two,
        // which doubles hold without rounding.
        EXPECT_EQ (zoom->getZoomFactor(), c.expected) << "from " << c.start << ", steps " << c.steps;
    }

    // No number keeps the zoom; infinities are limited like any other value.
    zoom->setZoomFactor (0.25);
    // NaN compares false with both bounds, so limiting by comparison cannot be relied on to catch
    // it; the factor set before must survive.
    zoom->setZoomFactor (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (zoom->getZoomFactor(), 0.25);
    zoom->setZoomFactor (std::numeric_limits<double>::infinity());
    EXPECT_EQ (zoom->getZoomFactor(), ZoomHandler::maxZoom);
}

TEST_F (ZoomHandlerTest, TimeMapsToPixelsAtTheZoomAndTempo)
{
    struct Case
    {
        double zoomFactor, tempo;
        double clocks, x;       // clocksToX and back
        double beats, beatX;    // beatsToX and back
        double bars, barX;      // barsToX and back
        double seconds, secondX; // secondsToX and back
    };

    // At zoom 1 a bar of 96 clocks is 200 pixels and a beat of 24 clocks is 50. At tempo 120 a
    // beat lasts half a second, which makes 100 pixels a second. In the last row a beat shrinks to
    // 50 * 0.25 = 12.5 pixels and lasts one second at tempo 60, so 10 seconds are 125 pixels.
    const Case cases[] {
        { 1.0, 120.0, 96.0, 200.0, 1.0, 50.0, 1.0, 200.0, 1.0, 100.0 },
        { 2.0, 120.0, 96.0, 400.0, 1.0, 100.0, 0.5, 200.0, 1.0, 200.0 },
        { 0.25, 60.0, 24.0, 12.5, 4.0, 50.0, 2.0, 100.0, 10.0, 125.0 },
    };

    for (const auto& c : cases)
    {
        zoom->setZoomFactor (c.zoomFactor);
        // Tempo is changed under a live handler, so the conversions must read it when called and
        // not keep a value from construction. It affects the seconds columns alone.
        doc.tempoProvider->tempo = c.tempo;
        SCOPED_TRACE (testing::Message() << "zoom " << c.zoomFactor << ", tempo " << c.tempo);

        EXPECT_DOUBLE_EQ (zoom->clocksToX (c.clocks), c.x);
        EXPECT_DOUBLE_EQ (zoom->xToClocks (c.x), c.clocks);
        EXPECT_DOUBLE_EQ (zoom->beatsToX (c.beats), c.beatX);
        EXPECT_DOUBLE_EQ (zoom->xToBeats (c.beatX), c.beats);
        EXPECT_DOUBLE_EQ (zoom->barsToX (c.bars), c.barX);
        EXPECT_DOUBLE_EQ (zoom->xToBars (c.barX), c.bars);
        EXPECT_DOUBLE_EQ (zoom->secondsToX (c.seconds), c.secondX);
        EXPECT_DOUBLE_EQ (zoom->xToSeconds (c.secondX), c.seconds);
    }
}

TEST_F (ZoomHandlerTest, RangesAreNeverReversed)
{
    // In order, both ends are converted. When the end lies before the start, the ends are not
    // swapped: the range collapses to an empty one at the start, so 96 to 48 clocks gives 200 to
    // 200 pixels.
    EXPECT_EQ (zoom->clockRangeToX (96.0, 192.0), juce::Range<double> (200.0, 400.0));
    EXPECT_EQ (zoom->clockRangeToX (96.0, 48.0), juce::Range<double> (200.0, 200.0));
    EXPECT_EQ (zoom->xRangeToClocks (400.0, 200.0), juce::Range<double> (192.0, 192.0));
    EXPECT_EQ (zoom->xRangeToSeconds (100.0, 300.0), juce::Range<double> (1.0, 3.0));
    EXPECT_EQ (zoom->secondsRangeToX (2.0, 1.0), juce::Range<double> (200.0, 200.0));
}

TEST_F (ZoomHandlerTest, SecondsQuantiseToTheStartOfTheirPixel)
{
    // At zoom 1 and 120 beats per minute a pixel is 10 ms.
    EXPECT_DOUBLE_EQ (zoom->quantiseSecondsToPixel (0.0157), 0.01);
    // Two seconds fall exactly on pixel 200, so a value already on an edge must come back
    // unchanged and not slip to the pixel before.
    EXPECT_DOUBLE_EQ (zoom->quantiseSecondsToPixel (2.0), 2.0);
    // Negative times are cut towards zero: -1.57 pixels become -1, hence -0.01. Rounding down
    // would give -0.02.
    EXPECT_DOUBLE_EQ (zoom->quantiseSecondsToPixel (-0.0157), -0.01);
}

TEST_F (ZoomHandlerTest, WithoutATempoNoSecondsPass)
{
    // A beat has no finite length at tempo 0, so both directions answer 0 instead of an infinity
    // or NaN that would spread into layout.
    doc.tempoProvider->tempo = 0.0;
    EXPECT_EQ (zoom->xToSeconds (500.0), 0.0);
    EXPECT_EQ (zoom->secondsToX (5.0), 0.0);
}

TEST_F (ZoomHandlerTest, TheArrangementWidthIsThePaddedLengthInPixels)
{
    // No clips: at least 60 seconds, 2880 clocks at 120 beats per minute.
    EXPECT_DOUBLE_EQ (zoom->getArrangementWidth(), 6000.0);
    // The minimum length is a time, not a width: 2880 / 96 * 200 is 6000 pixels at zoom 1 and
    // doubles with the zoom.
    zoom->setZoomFactor (2.0);
    EXPECT_DOUBLE_EQ (zoom->getArrangementWidth(), 12000.0);

    // Past that: a quarter more than the play position.
    doc.scheduler->getState().transportPositionClocks = 9600.0;
    // 9600 clocks and a quarter are 12000, or 125 bars; at 200 pixels a bar and zoom 2 that makes
    // 50000 pixels.
    EXPECT_DOUBLE_EQ (zoom->getArrangementWidth(), 9600.0 * 1.25 / 96.0 * 200.0 * 2.0);
}

TEST_F (ZoomHandlerTest, FormatsMinutesAndSecondsWithALineFeed)
{
    // Seconds are padded to two digits, minutes are not, and minutes do not roll over into hours:
    // 3600 stays 60:00. The line feed is part of the text.
    const std::pair<int, const char*> cases[] {
        { 0, "0:00\n" }, { 5, "0:05\n" }, { 65, "1:05\n" }, { 75, "1:15\n" }, { 3600, "60:00\n" }, { 3661, "61:01\n" },
    };

    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (ZoomHandler::formatMinutesSeconds (seconds), juce::String (text)) << seconds;
}

TEST_F (ZoomHandlerTest, FollowsThePlayHeadAtSixtyHertz)
{
    // No test code starts the timer, so constructing the handler must have done it.
    EXPECT_TRUE (zoom->isTimerRunning());
    // 1000 / 60 in whole milliseconds is 16.
    EXPECT_EQ (zoom->getTimerInterval(), 16);
}

//==============================================================================
TEST_F (ZoomHandlerTest, WithoutAViewportScreenAndContentXAgreeAndNothingScrolls)
{
    // Far right of the view, at about pixel 41667, so a call that did try to follow the play head
    // would have somewhere to go.
    doc.scheduler->getState().transportPositionClocks = 20000.0;

    EXPECT_EQ (zoom->getVisibleRange(), juce::Range<double>());
    EXPECT_EQ (zoom->getVisibleSeconds(), juce::Range<double>());
    EXPECT_DOUBLE_EQ (zoom->clocksToScreenX (480.0), 1000.0);
    EXPECT_DOUBLE_EQ (zoom->screenXToClocks (1000.0), 480.0);
    EXPECT_DOUBLE_EQ (zoom->secondsToScreenX (10.0), 1000.0);
    EXPECT_DOUBLE_EQ (zoom->screenXToSeconds (1000.0), 10.0);

    // Rounding is half away from zero.
    EXPECT_EQ (zoom->toDrawX (12.5), 13);
    EXPECT_EQ (zoom->toDrawX (-12.5), -13);
    EXPECT_EQ (zoom->toDrawX (12.49), 12);

    // From here on the calls would scroll if there were a viewport; without one they must return
    // quietly and leave the empty range as it is.
    zoom->setVisibleRange (juce::sendNotificationSync, 100.0, 200.0);
    zoom->scrollToClocks (960.0, 0.5);
    zoom->centreOnPlayPosition();
    zoom->ensureSecondsVisible (100.0);
    zoom->pageLeft();
    zoom->pageRight();
    zoom->timerCallback();
    EXPECT_EQ (zoom->autoScroll (mouseAt (995, 50)), juce::Point<int>());
    EXPECT_EQ (zoom->getVisibleRange(), juce::Range<double>());
    // The fixture's viewport was never handed over, so it must not have moved either.
    EXPECT_EQ (viewport.getViewPositionX(), 0);
}

TEST_F (ZoomHandlerTest, AViewportThatIsGoneCountsAsNone)
{
    auto lanes = std::make_unique<juce::Viewport>();
    lanes->setSize (visibleWidth, 100);
    // The handler gets a plain pointer, and ownership stays with the test.
    zoom->setViewport (lanes.get());
    // Deleted without telling the handler, which has to notice by itself. Using the old pointer
    // below would be undefined behaviour.
    lanes.reset();

    zoom->pageRight();
    EXPECT_EQ (zoom->getVisibleRange(), juce::Range<double>());
    EXPECT_EQ (zoom->toDrawX (7.0), 7);
}

TEST_F (ZoomHandlerTest, ScreenXIsMeasuredFromTheScrollPosition)
{
    zoom->setViewport (&viewport);
    // The synchronous notification moves the viewport within the call, so its position can be
    // asserted without delivering messages.
    zoom->setVisibleRange (juce::sendNotificationSync, 2000.0, 3000.0);
    ASSERT_EQ (viewport.getViewPositionX(), 2000);

    EXPECT_EQ (visible(), juce::Range<double> (2000.0, 3000.0));
    EXPECT_EQ (zoom->getVisibleSeconds(), juce::Range<double> (20.0, 30.0));

    // A time left of the view: clamped in clocks, negative in seconds.
    EXPECT_EQ (zoom->clocksToScreenX (480.0), 0.0);
    // 10 seconds and 480 clocks are the same content pixel, 1000, which is 1000 left of the view.
    // The clock version answers 0, the seconds version keeps the sign.
    EXPECT_DOUBLE_EQ (zoom->secondsToScreenX (10.0), -1000.0);
    EXPECT_DOUBLE_EQ (zoom->clocksToScreenX (1200.0), 500.0);
    EXPECT_DOUBLE_EQ (zoom->screenXToClocks (500.0), 1200.0);
    EXPECT_DOUBLE_EQ (zoom->screenXToSeconds (500.0), 25.0);
    // Screen -2500 with the view at 2000 is content -500, before the start of the arrangement, so
    // both conversions stop at 0.
    EXPECT_EQ (zoom->screenXToClocks (-2500.0), 0.0);
    EXPECT_EQ (zoom->screenXToSeconds (-2500.0), 0.0);

    // View position and scroll bar agree: content x is drawn as it is.
    EXPECT_EQ (zoom->toDrawX (2100.4), 2100);
}

TEST_F (ZoomHandlerTest, DrawXFollowsTheScrollBarBeforeTheViewportCatchesUp)
{
    zoom->setViewport (&viewport);
    // Without a notification the scroll bar moves and the viewport is not told, which holds open
    // the gap between the two.
    zoom->setVisibleRange (juce::dontSendNotification, 2000.0, 3000.0);
    ASSERT_EQ (viewport.getViewPositionX(), 0);

    // The content still sits at 0 while the scroll bar says 2000, so the draw position makes up
    // the difference: 2100 - (2000 - 0) = 100.
    EXPECT_EQ (zoom->toDrawX (2100.0), 100);
}

TEST_F (ZoomHandlerTest, ScrollingKeepsTheWidthAndMovesTheViewportOnTheNextMessage)
{
    zoom->setViewport (&viewport);

    struct Case
    {
        const char* name;
        double startBefore;
        std::function<void()> scroll;
        double startAfter;
    };

    // The second argument of scrollToClocks is the share of the view left of the time: 5000 - 0.25
    // * 1000 = 4750. Starts are limited to 0 up to 9000, the content less one view, so 9800 - 500
    // = 9300 ends at 9000. 30 seconds are pixel 3000, the end of the view, which counts as outside
    // and is centred at 2500.
    const Case cases[] {
        { "time centred", 0.0, [&] { zoom->scrollToClocks (5000.0 * clocksPerPixel, 0.5); }, 4500.0 },
        { "time at a quarter", 0.0, [&] { zoom->scrollToClocks (5000.0 * clocksPerPixel, 0.25); }, 4750.0 },
        { "centring stopped by the end", 0.0, [&] { zoom->scrollToClocks (9800.0 * clocksPerPixel, 0.5); }, 9000.0 },
        { "centring stopped by the start", 5000.0, [&] { zoom->scrollToClocks (100.0 * clocksPerPixel, 0.5); }, 0.0 },
        { "page right", 2000.0, [&] { zoom->pageRight(); }, 3000.0 },
        { "page right at the end", 9000.0, [&] { zoom->pageRight(); }, 9000.0 },
        { "page left", 2500.0, [&] { zoom->pageLeft(); }, 1500.0 },
        { "page left near the start", 400.0, [&] { zoom->pageLeft(); }, 0.0 },
        { "seconds inside stay", 2000.0, [&] { zoom->ensureSecondsVisible (25.0); }, 2000.0 },
        { "seconds at the end are centred", 2000.0, [&] { zoom->ensureSecondsVisible (30.0); }, 2500.0 },
        { "seconds before are centred", 2000.0, [&] { zoom->ensureSecondsVisible (15.0); }, 1000.0 },
    };

    for (const auto& c : cases)
    {
        // Sent synchronously so that viewport and handler agree before the scroll under test;
        // otherwise the check that the viewport has not moved yet would have no fixed start.
        zoom->setVisibleRange (juce::sendNotificationSync, c.startBefore, c.startBefore + visibleWidth);
        ASSERT_EQ (viewport.getViewPositionX(), (int) c.startBefore) << c.name;

        c.scroll();
        EXPECT_EQ (visible(), juce::Range<double> (c.startAfter, c.startAfter + visibleWidth)) << c.name;
        EXPECT_EQ (viewport.getViewPositionX(), (int) c.startBefore) << c.name << ": moved before the next message";

        // Runs the pending notification; the viewport follows here and not inside the scroll call.
        deliverMessages();
        EXPECT_EQ (viewport.getViewPositionX(), (int) c.startAfter) << c.name;
    }
}

TEST_F (ZoomHandlerTest, CentresOnThePlayPositionOnlyWhenItIsOutOfView)
{
    zoom->setViewport (&viewport);

    // The view covers 0 up to but not including 1000: a play head at 999 leaves it alone, one at
    // 1000 is centred, which starts the view at 500.
    const std::pair<double, double> cases[] { { 500.0, 0.0 }, { 999.0, 0.0 }, { 1000.0, 500.0 }, { 4000.0, 3500.0 } };

    for (const auto& [playX, expectedStart] : cases)
    {
        // Goes back to the start each round, since whether the play head is out of view depends on
        // where the last case left it.
        zoom->setVisibleRange (juce::sendNotificationSync, 0.0, visibleWidth);
        setPlayPositionX (playX);
        zoom->centreOnPlayPosition();
        EXPECT_EQ (visible().getStart(), expectedStart) << "play head at " << playX;
    }
}

TEST_F (ZoomHandlerTest, AutoScrollReportsHowFarTheContentMoved)
{
    zoom->setViewport (&viewport);
    zoom->setVisibleRange (juce::sendNotificationSync, 2000.0, 3000.0);

    // Inside the 30-pixel border the view moves, at most 20 pixels a call.
    EXPECT_EQ (zoom->autoScroll (mouseAt (500, 50)), juce::Point<int>());
    // The right border begins at 970: 990 is 20 pixels into it and moves 20, 975 is 5 into it and
    // moves 5. At 0 the mouse is 30 into the left border, cut to 20, so the view ends at 2020 + 5
    // - 20 = 2005.
    EXPECT_EQ (zoom->autoScroll (mouseAt (990, 50)), juce::Point<int> (20, 0));
    EXPECT_EQ (viewport.getViewPositionX(), 2020);
    EXPECT_EQ (zoom->autoScroll (mouseAt (975, 50)), juce::Point<int> (5, 0));
    EXPECT_EQ (zoom->autoScroll (mouseAt (0, 50)), juce::Point<int> (-20, 0));
    EXPECT_EQ (viewport.getViewPositionX(), 2005);

    // An event of another component is taken into the viewport's space.
    juce::Component child;
    viewport.addAndMakeVisible (child);
    child.setBounds (900, 0, 100, 50);
    // 85 in a child placed at 900 is 985 in the viewport, 15 into the border. Read as a viewport
    // position, 85 would lie outside the border and move nothing.
    EXPECT_EQ (zoom->autoScroll (mouseAt (85, 10, &child)), juce::Point<int> (15, 0));
    EXPECT_EQ (viewport.getViewPositionX(), 2020);
}

//==============================================================================
TEST_F (ZoomHandlerTest, WhilePlayingTheViewJumpsToThePlayHeadOnceItLeaves)
{
    zoom->setViewport (&viewport);
    ASSERT_TRUE (startLink());

    struct Case
    {
        double playX;
        double expectedStart;
    };

    // The visible end counts as outside; the view jumps so that the play
    // head stands at its left edge.
    const Case cases[] { { 0.0, 0.0 }, { 500.0, 0.0 }, { 999.0, 0.0 }, { 1000.0, 1000.0 }, { 1500.0, 1000.0 },
                         { 2000.0, 2000.0 }, { 700.0, 700.0 }, { 9500.0, 9000.0 } };

    // The view is not reset between cases, so their order matters: 1500 stays in the view that
    // 1000 brought about, 700 lies left of the view from 2000 and jumps back, and 9500 is held at
    // 9000 by the end of the content.
    for (const auto& c : cases)
    {
        setPlayPositionX (c.playX);
        zoom->timerCallback();
        EXPECT_EQ (visible(), juce::Range<double> (c.expectedStart, c.expectedStart + visibleWidth)) << "play head at " << c.playX;
    }
}

TEST_F (ZoomHandlerTest, TheTimerNeverScrollsWithFollowOffOrWhileStopped)
{
    zoom->setViewport (&viewport);
    setPlayPositionX (5000.0);

    // The play head is out of view already, so the stopped transport is what holds the view still.
    zoom->timerCallback();
    EXPECT_EQ (visible().getStart(), 0.0) << "stopped";

    ASSERT_TRUE (startLink());
    // Changed while Link plays, so that this flag is the one condition left to stop the scroll.
    doc.scheduler->getState().followTransport = false;
    zoom->timerCallback();
    EXPECT_EQ (visible().getStart(), 0.0) << "follow transport off";

    doc.scheduler->getState().followTransport = true;
    zoom->timerCallback();
    // The same position now scrolls, which shows that the two zeros above came from their
    // conditions and not from a play head that could not be reached.
    EXPECT_EQ (visible().getStart(), 5000.0) << "follow transport on again";
}

} // namespace
} // namespace torvex
