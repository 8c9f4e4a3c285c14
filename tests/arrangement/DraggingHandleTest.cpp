// The fade handles without a display: where a value places a handle in its
// parent and which value a place gives back, how far a drag may take it, and
// the callbacks a drag makes. Parents are plain components; the clip and the
// region selector are empty, which a handle must bear.

#include "gui/arrangement/DraggingHandle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace torvex
{
namespace
{

using Kind = DraggingHandle::Kind;

struct DraggingHandleTest : ::testing::Test
{
    /** A handle of the kind in a parent of the size. */
    DraggingHandle& makeHandle (int kind, int width, int height = 119)
    {
        parent.setSize (width, height);
        handle = std::make_unique<DraggingHandle> (kind, nullptr, nullptr);
        parent.addAndMakeVisible (*handle);
        return *handle;
    }

    /** A mouse event on the handle for a press at pressAt and the mouse now
        at nowAt, both in the parent's coordinates. */
    juce::MouseEvent eventAt (juce::Point<int> nowAt, juce::Point<int> pressAt)
    {
        const auto p = handle->getLocalPoint (&parent, nowAt).toFloat();
        const auto down = handle->getLocalPoint (&parent, pressAt).toFloat();
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, handle.get(), handle.get(), now, down, now, 1, p != down };
    }

    /** Presses on the handle's centre, drags by (dx, dy) and releases. */
    void drag (int dx, int dy)
    {
        const auto press = handle->getBounds().getCentre();
        const auto to = press + juce::Point<int> (dx, dy);
        handle->mouseDown (eventAt (press, press));
        handle->mouseDrag (eventAt (to, press));
        handle->mouseUp (eventAt (to, press));
    }

    void TearDown() override
    {
        parent.removeAllChildren();
        handle.reset();
    }

    juce::Component parent;
    std::unique_ptr<DraggingHandle> handle;
};

TEST_F (DraggingHandleTest, TheConstantsAndTheSizeAreThoseOfTheClipComponent)
{
    EXPECT_EQ (DraggingHandle::markerSize, 8);
    EXPECT_EQ (DraggingHandle::handleHeight, 16);
    EXPECT_EQ (DraggingHandle::handleWidth, 8);

    auto& h = makeHandle (Kind::fadeIn, 100);
    EXPECT_EQ (h.getWidth(), 8);
    EXPECT_EQ (h.getHeight(), 16);
    EXPECT_EQ (h.getY(), 20);
}

struct PlaceCase
{
    int kind;
    int width, from, to;
    double value;
    int expectedX;
};

TEST_F (DraggingHandleTest, AValuePlacesTheHandleOnItsRangeFromItsSide)
{
    // The span is the range less the handle's width: 92 pixels in a 100-pixel
    // parent. Fade-in handles measure from the left, fade-out ones from the right.
    const PlaceCase cases[] = {
        { Kind::fadeIn, 100, 0, 0, 0.0, 0 },
        { Kind::fadeIn, 100, 0, 0, 0.5, 46 },
        { Kind::fadeIn, 100, 0, 0, 1.0, 92 },
        { Kind::fadeIn, 100, 0, 0, 2.0, 92 },          // above 1 counts as 1
        { Kind::fadeIn, 100, 0, 0, -0.5, 0 },          // lengths are never negative
        { Kind::fadeOut, 100, 0, 0, 0.0, 92 },
        { Kind::fadeOut, 100, 0, 0, 0.25, 69 },
        { Kind::fadeOut, 100, 0, 0, -1.0, 92 },
        { Kind::fadeInStart, 400, 100, 200, 0.5, 146 }, // on a range of the lane
        { Kind::fadeInStart, 400, 100, 200, -0.5, 54 }, // a start before the clip lies left of it
        { Kind::fadeOutEnd, 400, 100, 200, 0.0, 192 },
        { Kind::fadeOutEnd, 400, 100, 200, 1.5, 100 },
    };

    for (const auto& c : cases)
    {
        auto& h = makeHandle (c.kind, c.width);
        h.rangeFrom = c.from;
        h.rangeTo = c.to;
        h.setValue (c.value);
        EXPECT_EQ (h.getX(), c.expectedX) << "kind " << c.kind << " value " << c.value;

        const auto expectedValue = std::clamp (c.value, c.kind <= Kind::fadeOut ? 0.0 : -10.0, 1.0);
        EXPECT_NEAR (h.getValue(), expectedValue, 1.0 / 92.0) << "kind " << c.kind << " value " << c.value;
    }
}

TEST_F (DraggingHandleTest, PointHandlesSitAtTheBottomOfTheMappedHeight)
{
    auto& h = makeHandle (Kind::fadeInStart, 300, 119);
    h.setValue (0.0);
    EXPECT_EQ (h.getY(), 119 - 16 - 1);

    h.heightOverride = 60;
    h.setValue (0.0);
    EXPECT_EQ (h.getY(), 60 - 16 - 1);
}

TEST_F (DraggingHandleTest, AFadeInHandleOfAHundredPixelClipTravelsFromZeroToEightyFour)
{
    auto& h = makeHandle (Kind::fadeIn, 100);
    h.setValue (0.5);

    drag (500, 0);
    EXPECT_EQ (h.getX(), 84);
    EXPECT_DOUBLE_EQ (h.getValue(), 84.0 / 92.0);
    EXPECT_EQ (h.getY(), 20);

    drag (-500, 0);
    EXPECT_EQ (h.getX(), 0);
    EXPECT_DOUBLE_EQ (h.getValue(), 0.0);
}

struct LimitCase
{
    int kind;
    bool withRange;
    int expectedLeft, expectedRight;
};

TEST_F (DraggingHandleTest, DragsStayWithinTheLimitsOfTheirKind)
{
    const LimitCase cases[] = {
        { Kind::fadeIn, false, 0, 84 },
        { Kind::fadeInStart, false, 0, 84 },
        { Kind::fadeOut, false, 8, 92 },
        { Kind::fadeOutEnd, false, 8, 92 },
        { Kind::fadeInStart, true, 0, 92 },
        { Kind::fadeOutEnd, true, 0, 92 },
    };

    for (const auto& c : cases)
    {
        auto& h = makeHandle (c.kind, 100);

        if (c.withRange)
        {
            h.rangeFrom = 20;
            h.rangeTo = 60;
        }

        h.setValue (0.5);
        drag (-1000, 0);
        EXPECT_EQ (h.getX(), c.expectedLeft) << "kind " << c.kind;
        drag (1000, 0);
        EXPECT_EQ (h.getX(), c.expectedRight) << "kind " << c.kind;
    }
}

TEST_F (DraggingHandleTest, ADragCallsItsCallbacksAndOnlyMovementCountsAsAChange)
{
    auto& h = makeHandle (Kind::fadeOut, 200);
    h.setValue (0.5);
    std::vector<std::string> calls;
    h.onDragStart = [&] { calls.push_back ("start"); };
    h.onChange = [&] { calls.push_back ("change"); };
    h.onDragEnd = [&] { calls.push_back ("end"); };

    drag (0, 30); // a length handle ignores vertical movement
    EXPECT_EQ (calls, (std::vector<std::string> { "start", "end" }));
    EXPECT_DOUBLE_EQ (h.getValue(), 0.5);

    calls.clear();
    drag (-10, 0);
    EXPECT_EQ (calls, (std::vector<std::string> { "start", "change", "end" }));
    EXPECT_GT (h.getValue(), 0.5);
}

TEST_F (DraggingHandleTest, ACurveHandleSitsMidwayAcrossItsRangeAndGivesItsExponentBack)
{
    for (const auto value : { 0.1, 0.5, 1.0, 2.0, 4.0 })
    {
        auto& h = makeHandle (Kind::fadeInCurve, 400, 219);
        h.rangeFrom = 100;
        h.rangeTo = 301;
        h.setValue (value);
        EXPECT_EQ (h.getX(), (301 - 100) / 2 + 100 - 4) << value;
        // y is a whole pixel: the exponent comes back within a pixel's worth.
        EXPECT_NEAR (h.getValue(), value, 0.02 * std::max (1.0, value * value)) << value;
    }
}

TEST_F (DraggingHandleTest, ACurveHandleStaysBetweenTheTitleBarAndTheBottom)
{
    auto& h = makeHandle (Kind::fadeOutCurve, 300, 119);

    h.setValue (0.0); // p = 1: at the top, under the title bar
    EXPECT_EQ (h.getY(), 19);
    h.setValue (20.0); // p near 0: at the bottom
    EXPECT_EQ (h.getY(), 119 - 16);

    drag (0, -500);
    EXPECT_EQ (h.getY(), 19);
    EXPECT_NEAR (h.getValue(), -std::log2 ((119.0 - 27.0) / 100.0), 1e-12);
    drag (0, 500);
    EXPECT_EQ (h.getY(), 103);
    EXPECT_NEAR (h.getValue(), -std::log2 (0.08), 1e-12);

    // The exponent is kept away from 0 and infinity at the ends.
    auto& tall = makeHandle (Kind::fadeInCurve, 300, 1000);
    tall.setTopLeftPosition (0, 1000 - 16);
    EXPECT_NEAR (tall.getValue(), -std::log2 (0.03), 1e-12);
    tall.setTopLeftPosition (0, 0);
    EXPECT_NEAR (tall.getValue(), -std::log2 (0.97), 1e-12);
}

TEST_F (DraggingHandleTest, ACurveHandleWithoutRoomBelowTheTitleBarReadsOneHalf)
{
    for (const auto height : { 19, 10 })
    {
        auto& h = makeHandle (Kind::fadeInCurve, 100, height);
        h.setValue (3.0);
        EXPECT_DOUBLE_EQ (h.getValue(), 0.5) << height;
        EXPECT_EQ (h.getY(), 19) << height;
    }

    // The override replaces the parent's height.
    auto& h = makeHandle (Kind::fadeInCurve, 100, 300);
    h.heightOverride = 19;
    h.setValue (2.0);
    EXPECT_DOUBLE_EQ (h.getValue(), 0.5);
}

TEST_F (DraggingHandleTest, AParentNoWiderThanTheHandleReadsZeroInsteadOfDividingByZero)
{
    auto& h = makeHandle (Kind::fadeIn, 8);
    h.setValue (0.7);
    EXPECT_EQ (h.getX(), 0);
    EXPECT_DOUBLE_EQ (h.getValue(), 0.0);
}

TEST_F (DraggingHandleTest, TheExitGoesToTheExitTargetOrElseTheParent)
{
    struct ExitCounter : juce::Component
    {
        void mouseExit (const juce::MouseEvent&) override { ++exits; }
        int exits = 0;
    };

    ExitCounter target;
    auto& h = makeHandle (Kind::fadeIn, 100);
    const auto at = h.getBounds().getCentre();

    h.exitTarget = &target;
    h.mouseEnter (eventAt (at, at));
    h.mouseExit (eventAt (at, at));
    EXPECT_EQ (target.exits, 1);
    h.exitTarget = nullptr;

    // Without a target the parent hears it, and nothing breaks.
    h.mouseExit (eventAt (at, at));
    EXPECT_EQ (target.exits, 1);
}

} // namespace
} // namespace torvex
