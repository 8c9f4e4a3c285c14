// The markers over the time line, without a display: where the play head
// and the loop band land at a zoom and scroll position, that they let every
// click through, and what they paint.

#include "gui/arrangement/PositionMarker.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <limits>

namespace torvex
{
namespace
{

using namespace test;

/** At zoom 1 and 120 beats per minute a second is half a bar: 100 pixels. */
constexpr double pixelsPerSecond = 100.0;
// The viewport and the marker's parent both take this height, so a line shorter than it has lost
// exactly the scroll bar.
constexpr int markerHeight = 300;

// Compares with a few units of float rounding allowed. A failure is reported inside this helper,
// so a caller that loops needs a trace to tell which case it was.
void expectMarkerRectangle (juce::Rectangle<float> actual, float x, float y, float w, float h)
{
    EXPECT_FLOAT_EQ (actual.getX(), x);
    EXPECT_FLOAT_EQ (actual.getY(), y);
    EXPECT_FLOAT_EQ (actual.getWidth(), w);
    EXPECT_FLOAT_EQ (actual.getHeight(), h);
}

struct PositionMarkerTest : ::testing::Test
{
    PositionMarkerTest()
    {
        // Much wider than the 1000-pixel view, so that the horizontal bar shows and the scroll
        // positions of the tests are not clamped.
        content.setSize (20000, 10);
        // The false leaves ownership with the fixture: the content is a member and must not be
        // deleted by the viewport.
        viewport.setViewedComponent (&content, false);
        viewport.setSize (1000, markerHeight);
        zoom->setViewport (&viewport);

        parent.setSize (1000, markerHeight);
        // Components start out invisible, and update() leaves the rectangle as it is under a
        // hidden parent.
        parent.setVisible (true);
        parent.addAndMakeVisible (marker);
        marker.setBounds (parent.getLocalBounds());
    }

    // Scrolls the viewport and checks that the zoom handler sees it, in pixels at whatever zoom. A
    // failed ASSERT leaves this helper, not the test that called it.
    void scrollTo (int x)
    {
        viewport.setViewPosition (x, 0);
        ASSERT_DOUBLE_EQ (zoom->getVisibleRange().getStart(), (double) x);
    }

    /** The marker's height less the lanes' horizontal scroll bar. */
    float lineHeight() { return (float) (markerHeight - viewport.getHorizontalScrollBar().getHeight()); }

    // The order of these members matters: the snap handler takes the document's scheduler, the
    // zoom handler takes both, and the marker takes the zoom handler. Initialisers run in
    // declaration order.
    TestDocument doc;
    std::shared_ptr<SnapToGridHandler> snap = std::make_shared<SnapToGridHandler> (doc.scheduler);
    std::shared_ptr<ZoomHandler> zoom = std::make_shared<ZoomHandler> (doc.scheduler, snap);
    juce::Component content;
    juce::Viewport viewport;
    juce::Component parent;
    PositionMarker marker { zoom };
};

//==============================================================================
TEST_F (PositionMarkerTest, APlayHeadIsALineCentredOnItsTimeOrHiddenLeftOfTheView)
{
    struct Case
    {
        double zoomFactor;
        int scroll;
        double seconds;
        bool shown;
        float centreX;
    };

    // The centre is seconds times 100 times zoom, less the scroll. A line left of the view gets an
    // empty rectangle at the origin, so the last field means nothing in that row.
    const Case cases[] {
        { 1.0, 0, 2.0, true, 200.0f },
        { 2.0, 500, 3.0, true, 100.0f },   // 600 pixels into the content, 500 scrolled away
        { 1.0, 400, 4.0, true, 0.0f },     // exactly at the visible left edge
        { 1.0, 500, 4.0, false, 0.0f },    // 100 pixels left of the view
        { 0.5, 0, 0.0, true, 0.0f },
    };

    // Without a visible bar lineHeight() would equal the full height, and the checks below could
    // not tell whether the marker leaves room for it.
    ASSERT_TRUE (viewport.getHorizontalScrollBar().isVisible());
    ASSERT_GT (viewport.getHorizontalScrollBar().getHeight(), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "zoom " << c.zoomFactor << " scroll " << c.scroll << " at " << c.seconds << " s");
        // Zoom comes first, so that the scroll position just checked is the one update() works
        // with.
        zoom->setZoomFactor (c.zoomFactor);
        scrollTo (c.scroll);
        // A marker asking in a unit other than seconds gets a time far left of the view and fails
        // the shown rows.
        marker.setPositionFunction ([&c] (TimeUnit unit) { return unit == timeunit::seconds ? c.seconds : -1.0e9; });

        // Starts from a rectangle no case expects, so an update() that did nothing would fail, in
        // the hidden row too.
        marker.setRectangle ({ 7.0f, 7.0f }, { 7.0f, 7.0f });
        marker.update();

        if (c.shown)
            expectMarkerRectangle (marker.getRectangle(), c.centreX - 0.75f, 0.0f, 1.5f, lineHeight());
        else
            expectMarkerRectangle (marker.getRectangle(), 0.0f, 0.0f, 0.0f, 0.0f);
    }
}

TEST_F (PositionMarkerTest, APlayHeadFollowsTheTransportPosition)
{
    marker.setPositionFunction ([this] (TimeUnit unit) { return doc.scheduler->getTransportPosition (unit); });

    doc.scheduler->getState().transportPositionClocks = 96.0; // one bar: 2 seconds at 120 bpm
    marker.update();
    EXPECT_FLOAT_EQ (marker.getRectangle().getCentreX(), (float) (2.0 * pixelsPerSecond));

    // At 24 clocks a beat these are 6 beats, 3 seconds at 120 bpm, so the line moves from 200 to
    // 300 pixels.
    doc.scheduler->getState().transportPositionClocks = 144.0;
    marker.update();
    EXPECT_FLOAT_EQ (marker.getRectangle().getCentreX(), (float) (3.0 * pixelsPerSecond));
}

TEST_F (PositionMarkerTest, ALoopBandSpansItsRangeAtTheScrollPosition)
{
    scrollTo (50);
    // Seconds 1 to 3 are pixels 100 to 300 of the content; scrolled by 50, the band starts at 50
    // and is 200 wide.
    marker.setRangeFunction ([] (TimeUnit) { return TimeRange { 1.0, 3.0 }; });
    marker.update();
    expectMarkerRectangle (marker.getRectangle(), 50.0f, 0.0f, 200.0f, lineHeight());

    // Reaching in from the left of the view, the band is cut by the edge.
    scrollTo (200);
    // The rectangle itself is not trimmed: it starts at 100 - 200 = -100 and keeps its width of
    // 200.
    marker.update();
    expectMarkerRectangle (marker.getRectangle(), -100.0f, 0.0f, 200.0f, lineHeight());

    zoom->setZoomFactor (2.0);
    scrollTo (0);
    marker.update();
    expectMarkerRectangle (marker.getRectangle(), 200.0f, 0.0f, 400.0f, lineHeight());
}

TEST_F (PositionMarkerTest, ALoopBandFollowsTheTransportLoop)
{
    marker.setRangeFunction ([this] (TimeUnit unit) { return doc.transportLoop->getLoopRange (unit); });
    doc.transportLoop->setLoopPositionRange (nullptr, timeunit::clocks, 96.0, 192.0); // 2 s to 4 s
    marker.update();
    expectMarkerRectangle (marker.getRectangle(), 200.0f, 0.0f, 200.0f, lineHeight());
}

TEST_F (PositionMarkerTest, ThePositionFunctionWinsOverTheRangeFunction)
{
    // Alone, this range would give a band at 100, 200 wide. The expected line is 5 seconds at 500
    // pixels, less half its width of 1.5.
    marker.setRangeFunction ([] (TimeUnit) { return TimeRange { 1.0, 3.0 }; });
    marker.setPositionFunction ([] (TimeUnit) { return 5.0; });
    marker.update();
    expectMarkerRectangle (marker.getRectangle(), 499.25f, 0.0f, 1.5f, lineHeight());
}

TEST_F (PositionMarkerTest, WithoutTheLanesViewportTheLineRunsTheWholeHeight)
{
    // No viewport means no scroll offset and no bar to leave out: 1 second lies at 100, so the
    // line starts at 99.25.
    zoom->setViewport (nullptr);
    PositionMarker free { zoom };
    parent.addAndMakeVisible (free);
    free.setBounds (parent.getLocalBounds());
    free.setPositionFunction ([] (TimeUnit) { return 1.0; });
    free.update();
    expectMarkerRectangle (free.getRectangle(), 99.25f, 0.0f, 1.5f, (float) markerHeight);

    // The marker never covers the bar once the zoom scrolls a viewport.
    zoom->setViewport (&viewport);
    // The marker reaches the viewport through the zoom handler, so one attached later counts from
    // the next update().
    free.update();
    EXPECT_FLOAT_EQ (free.getRectangle().getHeight(), lineHeight());
}

TEST_F (PositionMarkerTest, NothingMovesWithoutAVisibleParentOrAFunction)
{
    // Four different values show that update() returned early; hiding the line would have zeroed
    // them.
    const auto untouched = [this] {
        marker.setRectangle ({ 3.0f, 4.0f }, { 5.0f, 6.0f });
        marker.update();
        expectMarkerRectangle (marker.getRectangle(), 3.0f, 4.0f, 5.0f, 6.0f);
    };

    untouched(); // no function yet

    marker.setPositionFunction ([] (TimeUnit) { return 1.0; });
    parent.setVisible (false);
    untouched();

    parent.setVisible (true);
    // The parent is visible again and the function still set, which leaves the missing parent as
    // the sole reason to stay put.
    parent.removeChildComponent (&marker);
    untouched();
}

//==============================================================================
TEST (RectangleMarker, TakesNoClicksForItselfOrItsChildren)
{
    juce::Component parent, below;
    RectangleMarker marker;
    juce::Component child;
    marker.addAndMakeVisible (child);

    parent.setSize (100, 100);
    parent.setVisible (true);
    below.setBounds (0, 0, 100, 100);
    marker.setBounds (0, 0, 100, 100);
    child.setBounds (0, 0, 100, 100);
    // Added before the marker, so it lies beneath. The marker and its child cover it fully, and
    // either would be found first if it took clicks.
    parent.addAndMakeVisible (below);
    parent.addAndMakeVisible (marker);

    // Both start as true, so the call has to write each flag for the checks to pass.
    bool self = true, children = true;
    marker.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (parent.getComponentAt (50, 50), &below);
}

TEST (RectangleMarker, RepaintsOnePixelAroundTheWholePixelsItCovers)
{
    struct Case
    {
        juce::Rectangle<float> area;
        juce::Rectangle<int> expected;
    };

    // Edges round outwards, then grow by one: 10.25 to 11.75 covers 10 to 12, so 9 to 13, a width
    // of 4. Negative edges need a floor, since -0.75 must become -1 and not 0. Empty, negative and
    // non-finite sizes give an empty area; converting NaN or infinity to int is undefined in C++.
    const Case cases[] {
        { { 10.25f, 0.0f, 1.5f, 100.0f }, { 9, -1, 4, 102 } },
        { { 10.0f, 5.0f, 2.0f, 3.0f }, { 9, 4, 4, 5 } },
        { { -0.75f, -0.5f, 1.5f, 1.0f }, { -2, -2, 4, 4 } },
        { { 10.0f, 0.0f, 0.0f, 100.0f }, {} },
        { { 10.0f, 0.0f, 5.0f, -1.0f }, {} },
        { { std::numeric_limits<float>::quiet_NaN(), 0.0f, 5.0f, 10.0f }, {} },
        { { 10.0f, 0.0f, std::numeric_limits<float>::infinity(), 10.0f }, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (RectangleMarker::getRepaintArea (c.area), c.expected) << c.area.toString();
}

TEST (RectangleMarker, PaintsItsFillAndOutlineOnlyInsideItsRectangle)
{
    RectangleMarker marker;
    marker.setSize (20, 10);
    juce::Image image (juce::Image::ARGB, 20, 10, true);

    // Clears the image first, so that pixels of an earlier paint cannot pass for this one. The
    // graphics context ends with the lambda, before the pixels are read.
    const auto paint = [&] {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        marker.paintEntireComponent (g, false);
    };

    // A fresh marker is empty and transparent.
    paint();
    EXPECT_EQ (image.getPixelAt (10, 5).getAlpha(), 0);

    marker.setFillColour (juce::Colour (0xffff0000));
    // Covers columns 5 to 8: 6 is inside, 2 and 12 are on either side.
    marker.setRectangle ({ 5.0f, 0.0f }, { 4.0f, 10.0f });
    paint();
    EXPECT_EQ (image.getPixelAt (6, 5), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (2, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (12, 5).getAlpha(), 0);

    // An outline only: the edge is drawn, the inside stays clear.
    marker.setFillColour (juce::Colour (0x00000000));
    marker.setOutline (juce::Colour (0xff0000ff), 1.0f);
    // Columns 4 to 13 and rows 2 to 7, so a one-pixel outline falls on columns 4 and 13 while (8,
    // 5) lies well inside.
    marker.setRectangle ({ 4.0f, 2.0f }, { 10.0f, 6.0f });
    paint();
    EXPECT_EQ (image.getPixelAt (4, 4), juce::Colour (0xff0000ff));
    EXPECT_EQ (image.getPixelAt (13, 4), juce::Colour (0xff0000ff));
    EXPECT_EQ (image.getPixelAt (8, 5).getAlpha(), 0);

    // A transparent outline colour draws nothing.
    marker.setOutline (juce::Colour (0x000000ff), 1.0f);
    paint();
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);

    // Nothing for a rectangle without width, whatever the colours.
    marker.setFillColour (juce::Colour (0xffff0000));
    marker.setOutline (juce::Colour (0xff0000ff), 1.0f);
    // Both colours are opaque again, so the missing width alone must keep the row clear, outline
    // included.
    marker.setRectangle ({ 5.0f, 0.0f }, { 0.0f, 10.0f });
    paint();
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ (image.getPixelAt (x, 5).getAlpha(), 0) << x;
}

} // namespace
} // namespace torvex
