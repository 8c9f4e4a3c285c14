// The drag-zoom strip against a real engine, without a display: the frame
// of the visible range, the zoom and anchor a drag asks for, and following
// the play head switched off only for the length of the gesture.

#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/DragZoomControl.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "storage/ProjectSerializer.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace torvex
{
namespace
{

using namespace test;

// At this size a frame is 21 pixels high, since the strip keeps two pixels clear above and below
// it. The view is 1000 pixels wide so that the arrangement of the new project overflows it, which
// the resize test asserts before relying on it.
constexpr int stripWidth = 600;
constexpr int stripHeight = 25;
constexpr int viewWidth = 1000;

// Compares the four numbers with a tolerance, because the frame is worked out in floating point,
// and prints the whole actual rectangle whichever of them is off.
void expectRectangle (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 1.0e-4) << actual.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), 1.0e-4) << actual.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1.0e-4) << actual.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1.0e-4) << actual.toString();
}

//==============================================================================
TEST (DragZoomFrame, FramesTheViewsShareOfTheStrip)
{
    struct Case
    {
        const char* name;
        int width, height;
        double total;
        juce::Range<double> visible;
        juce::Rectangle<float> expected;
    };

    // The visible range is scaled by strip width over total, then drawn in by a pixel on each
    // side. For 3000 to 4000 of 6000 on 600 pixels that is 300 to 400, so x is 301 and the width
    // 98. Shares under 10 pixels are widened to 10 first: 99 units are 9.9 pixels and give 8,
    // while 101 are 10.1 and give 8.1. A range past the end is cut to the strip, a total of zero
    // fills the strip, and the height stops at 0 instead of going negative.
    const Case cases[] {
        { "a sixth of it from the start", 600, 25, 6000.0, { 0.0, 1000.0 }, { 1.0f, 2.0f, 98.0f, 21.0f } },
        { "a sixth of it from the middle", 600, 25, 6000.0, { 3000.0, 4000.0 }, { 301.0f, 2.0f, 98.0f, 21.0f } },
        { "the whole arrangement fits", 600, 25, 6000.0, { 0.0, 6000.0 }, { 1.0f, 2.0f, 598.0f, 21.0f } },
        { "the view is wider than the arrangement", 600, 25, 6000.0, { 0.0, 9000.0 }, { 1.0f, 2.0f, 598.0f, 21.0f } },
        { "under 10 pixels of the strip", 600, 25, 6000.0, { 600.0, 650.0 }, { 61.0f, 2.0f, 8.0f, 21.0f } },
        { "just under 10 pixels", 600, 25, 6000.0, { 0.0, 99.0 }, { 1.0f, 2.0f, 8.0f, 21.0f } },
        { "just over 10 pixels", 600, 25, 6000.0, { 0.0, 101.0 }, { 1.0f, 2.0f, 8.1f, 21.0f } },
        { "a strip too low for a frame", 600, 3, 6000.0, { 0.0, 1000.0 }, { 1.0f, 2.0f, 98.0f, 0.0f } },
        { "no arrangement to scale by", 600, 25, 0.0, { 0.0, 1000.0 }, { 1.0f, 2.0f, 598.0f, 21.0f } },
        { "a strip without size", 0, 0, 6000.0, { 0.0, 1000.0 }, { 1.0f, 2.0f, 8.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRectangle (DragZoomControl::frameOfVisibleRange (c.width, c.height, c.total, c.visible), c.expected);
    }
}

TEST (DragZoomArithmetic, FiftyPixelsDoubleOrHalveTheZoom)
{
    struct Case
    {
        int dy;
        double factor;
    };

    // The factor is 2 to the power of dy / 50, so 25 pixels down give the square root of two and 2
    // pixels give 2 to the 0.04. One pixel either way is a dead zone with factor 1, which keeps a
    // click with a slight tremble from changing the zoom.
    const Case cases[] {
        { 50, 2.0 },
        { 100, 4.0 },
        { -50, 0.5 },
        { -100, 0.25 },
        { 25, std::sqrt (2.0) },
        { 2, std::pow (2.0, 0.04) },
        { -2, std::pow (0.5, 0.04) },
        { 1, 1.0 },
        { -1, 1.0 },
        { 0, 1.0 },
    };

    // Starting from 1.5 and not from 1 shows that the factor multiplies the zoom at the press and
    // does not replace it.
    for (const auto& c : cases)
        EXPECT_NEAR (DragZoomControl::zoomForDrag (1.5, c.dy), 1.5 * c.factor, 1.0e-12) << "dy " << c.dy;
}

//==============================================================================
struct DragZoomControlTest : ::testing::Test
{
    // The order matters: the zoom handler needs the engine's scheduler, the content takes its
    // width from the zoom handler, and the viewport needs its content and size before the control
    // measures its first frame from them.
    void SetUp() override
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngine (prompter);
        engine->serializer->newProject (2);
        snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);

        content.setSize ((int) std::lround (zoom->getArrangementWidth()), 10);
        // Passing false leaves the content owned by the fixture; the viewport would otherwise
        // delete a component that is a plain member here.
        viewport.setViewedComponent (&content, false);
        viewport.setSize (viewWidth, 100);
        zoom->setViewport (&viewport);

        control = std::make_unique<DragZoomControl> (engine, zoom);
        control->setSize (stripWidth, stripHeight);
        control->addChangeListener (&changes);
    }

    // The viewport member is destroyed before the zoom handler, so the handler has to let go of
    // its pointer first. The control goes before that, while everything it was built on is still
    // whole. Resetting it again is harmless when a test has already destroyed it.
    void TearDown() override
    {
        control.reset();
        zoom->setViewport (nullptr);
    }

    // Hands out a reference to the scheduler's own flag, so tests can both set it up and see what
    // the control did to it.
    bool& follow() { return engine->scheduler->getState().followTransport; }

    /** A mouse event at x, y of the strip, for a press at downX, downY. */
    juce::MouseEvent mouseAt (float x, float y, float downX, float downY)
    {
        const auto now = juce::Time::getCurrentTime();
        // The final argument marks the mouse as having moved whenever the position differs from
        // the press, so a press event made with equal points counts as a still mouse.
        return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, juce::ModifierKeys::leftButtonModifier,
                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, control.get(), control.get(), now, { downX, downY }, now, 1, x != downX || y != downY };
    }

    /** The change messages delivered since the last call. */
    int takeChanges()
    {
        // Change messages are asynchronous, and several sent before a delivery arrive as one. A
        // result of 1 therefore means that at least one was sent since the last call.
        deliverMessages();
        return std::exchange (changes.count, 0);
    }

    // Declaration order counts here: the TMPDIR override reads the sandbox's path, so the sandbox
    // comes first, and the engine is declared after both and is gone before they are.
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    juce::Component content;
    juce::Viewport viewport;
    ChangeCounter changes;
    std::unique_ptr<DragZoomControl> control;
};

TEST_F (DragZoomControlTest, TheFrameFollowsTheViewOnResizeAndUpdate)
{
    const auto total = zoom->getArrangementWidth();
    // If the arrangement fitted the view, the frame would fill the strip and the share computed
    // next would not describe it.
    ASSERT_GT (total, (double) viewWidth);
    const auto share = viewWidth / total * stripWidth;

    expectRectangle (control->getFrame(), { 1.0f, 2.0f, (float) share - 2.0f, 21.0f });

    // Scrolling by exactly one view width moves the frame by exactly one share. With a total of
    // 6000, for example, the share is 100 pixels and the frame goes from x 1 to x 101.
    viewport.setViewPosition (viewWidth, 0);
    control->updateBounds();
    expectRectangle (control->getFrame(), { (float) share + 1.0f, 2.0f, (float) share - 2.0f, 21.0f });

    // No updateBounds call here: a new size alone has to bring the frame up to date. Twice the
    // width doubles the share, but the margins stay at one and two pixels.
    control->setSize (stripWidth * 2, 40);
    expectRectangle (control->getFrame(), { (float) share * 2.0f + 1.0f, 2.0f, (float) share * 2.0f - 2.0f, 36.0f });
}

TEST_F (DragZoomControlTest, ADragAsksForTheZoomAndAnchorWithoutApplyingThem)
{
    zoom->setZoomFactor (1.5);

    // The press alone already sends a message, with the zoom unchanged and the anchor at 150 of
    // 600 pixels.
    control->mouseDown (mouseAt (150.0f, 10.0f, 150.0f, 10.0f));
    EXPECT_EQ (takeChanges(), 1);
    EXPECT_DOUBLE_EQ (control->newZoom, 1.5);
    EXPECT_DOUBLE_EQ (control->anchorFraction, 0.25);

    control->mouseDrag (mouseAt (300.0f, 60.0f, 150.0f, 10.0f));
    EXPECT_EQ (takeChanges(), 1);
    EXPECT_NEAR (control->newZoom, 3.0, 1.0e-12);
    EXPECT_DOUBLE_EQ (control->anchorFraction, 0.5);

    // Drags are measured from the press and not from the previous event: 100 pixels down make 1.5
    // * 4 = 6, where building on the 3.0 of the last drag would give more. The anchor follows the
    // mouse's current x.
    control->mouseDrag (mouseAt (600.0f, 110.0f, 150.0f, 10.0f));
    EXPECT_NEAR (control->newZoom, 6.0, 1.0e-12);
    EXPECT_DOUBLE_EQ (control->anchorFraction, 1.0);

    control->mouseDrag (mouseAt (0.0f, -40.0f, 150.0f, 10.0f));
    EXPECT_NEAR (control->newZoom, 0.75, 1.0e-12);
    EXPECT_DOUBLE_EQ (control->anchorFraction, 0.0);

    // Back to within a pixel of the press: the zoom at the press.
    control->mouseDrag (mouseAt (60.0f, 11.0f, 150.0f, 10.0f));
    // The two drags before this one were not delivered separately, so their messages and this one
    // arrive as a single change.
    EXPECT_EQ (takeChanges(), 1);
    EXPECT_DOUBLE_EQ (control->newZoom, 1.5);
    EXPECT_DOUBLE_EQ (control->anchorFraction, 0.1);

    // The frame applies the zoom on the message; the strip only asks.
    control->mouseUp (mouseAt (60.0f, 11.0f, 150.0f, 10.0f));
    EXPECT_DOUBLE_EQ (zoom->getZoomFactor(), 1.5);
}

TEST_F (DragZoomControlTest, FollowingThePlayHeadIsOffOnlyDuringTheDrag)
{
    // The case that starts with following off matters as much as the other: the release has to put
    // back the value found at the press, not simply switch following on.
    for (const bool following : { true, false })
    {
        SCOPED_TRACE (following ? "following" : "not following");
        follow() = following;

        control->mouseDown (mouseAt (100.0f, 10.0f, 100.0f, 10.0f));
        EXPECT_FALSE (follow());
        control->mouseDrag (mouseAt (100.0f, 60.0f, 100.0f, 10.0f));
        EXPECT_FALSE (follow());
        control->mouseUp (mouseAt (100.0f, 60.0f, 100.0f, 10.0f));
        EXPECT_EQ (follow(), following);
    }
}

TEST_F (DragZoomControlTest, AStripThatGoesMidDragGivesFollowingBack)
{
    follow() = true;
    control->mouseDown (mouseAt (100.0f, 10.0f, 100.0f, 10.0f));
    ASSERT_FALSE (follow());

    // No mouse-up will come any more, so the destructor is the last chance to restore the flag. It
    // lives in the scheduler's state and would otherwise stay off for the rest of the session.
    control.reset();
    EXPECT_TRUE (follow());
}

TEST_F (DragZoomControlTest, AReleaseReframesTheView)
{
    control->mouseDown (mouseAt (100.0f, 10.0f, 100.0f, 10.0f));

    // The frame applied the zoom and scrolled while the strip was dragged.
    zoom->setZoomFactor (2.0);
    content.setSize ((int) std::lround (zoom->getArrangementWidth()), 10);
    // Computed after the zoom change, so it differs from the share the strip framed at the press.
    // Nothing calls updateBounds afterwards, which leaves the release as the only thing that can
    // correct the frame.
    const auto share = viewWidth / zoom->getArrangementWidth() * stripWidth;

    control->mouseUp (mouseAt (100.0f, 60.0f, 100.0f, 10.0f));
    EXPECT_NEAR (control->getFrame().getWidth(), share - 2.0, 1.0e-3);
}

TEST_F (DragZoomControlTest, MovingOverTheStripShowsTheZoomCursor)
{
    // Establishes the starting cursor, so that the difference checked below can only come from the
    // mouse move.
    ASSERT_EQ (control->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    control->mouseMove (mouseAt (10.0f, 10.0f, 10.0f, 10.0f));
    EXPECT_NE (control->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

} // namespace
} // namespace torvex
