// The grid behind the lanes, read back from pixels painted into an image:
// plain beat lines, the dashed lines near a highlighted range's edges with
// clip edges brighter, Shift turning them plain, and the range arriving by
// the snap handler's change message.

#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/GridView.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/TimeUnit.h"
#include "support/TestDocument.h"

#include "support/ScopedModifiers.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** At zoom 1 a four-beat bar of 96 clocks is 200 pixels: a beat line
        every 50 pixels. */
    constexpr double pixelsPerClock = 200.0 / 96.0;
    constexpr double gridClocksAt (double x) { return x / pixelsPerClock; }

    constexpr int gridWidth = 400, gridHeight = 300;
    const juce::Colour plainLineColour { 0x80000000 };
    const juce::Colour gridColour { 0xff806000 };
    const juce::Colour clipEdgeColour = gridColour.brighter (0.4f);
    const juce::Colour nothing { 0x00000000 };

    enum class Look
    {
        none,
        plain,
        dashed,
        brightDashed
    };

    /** What column x shows: a plain line covers exactly the rows above
        the 200-pixel bottom margin; a dashed one runs the full height in
        dashes and gaps of 6. */
    Look lookOf (const juce::Image& image, int x)
    {
        const auto top = image.getPixelAt (x, 0);

        if (top == nothing)
            return Look::none;

        if (top == plainLineColour && image.getPixelAt (x, gridHeight - 201) == plainLineColour
            && image.getPixelAt (x, gridHeight - 200) == nothing && image.getPixelAt (x, 6) == plainLineColour)
            return Look::plain;

        const bool dashes = image.getPixelAt (x, 5) == top && image.getPixelAt (x, 6) == nothing
                         && image.getPixelAt (x, 11) == nothing && image.getPixelAt (x, 12) == top
                         && image.getPixelAt (x, 290) == top && image.getPixelAt (x, 297) == nothing;

        if (! dashes)
            return Look::none;

        if (top == gridColour)
            return Look::dashed;

        return top == clipEdgeColour ? Look::brightDashed : Look::none;
    }

    class GridViewTest : public ::testing::Test
    {
    protected:
        GridViewTest()
        {
            grid.setColour (TorvexLookAndFeel::gridLineColourId, gridColour);
            grid.setSize (gridWidth, gridHeight);
            snap->addChangeListener (&grid);
        }

        /** A clip whose start lies at content x (zoom 1), 96 clocks long. */
        void addClipAt (double x)
        {
            const auto track = doc.container->addTrack ("");
            const auto group = track->addResourceGroup();
            const auto region = group->regions->addRegion ("Clip", track, group, 0.0, 96.0, timeunit::clocks);
            track->playList->addRegionAt (region, timeunit::clocks, gridClocksAt (x));
        }

        /** Highlights the span of content x through the snap handler. */
        void highlight (double startX, double endX)
        {
            snap->setHighlightedRange (false, gridClocksAt (startX), gridClocksAt (endX));
            deliverMessages();
        }

        juce::Image paintGrid (juce::Rectangle<int> clip = { 0, 0, gridWidth, gridHeight })
        {
            juce::Image image (juce::Image::ARGB, gridWidth, gridHeight, true);
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            grid.paint (g);
            return image;
        }

        TestDocument doc;
        std::shared_ptr<SnapToGridHandler> snap = std::make_shared<SnapToGridHandler> (doc.scheduler);
        std::shared_ptr<ZoomHandler> zoom = std::make_shared<ZoomHandler> (doc.scheduler, snap);
        GridView grid { zoom };
    };

    struct Column
    {
        int x;
        Look look;
    };

    void expectColumns (const juce::Image& image, std::initializer_list<Column> columns)
    {
        for (const auto& column : columns)
            EXPECT_EQ (lookOf (image, column.x), column.look) << "column " << column.x;
    }
}

TEST_F (GridViewTest, WithoutAHighlightEveryBeatIsAPlainLineAboveTheBottomMargin)
{
    addClipAt (125.0); // clip edges only count while something is highlighted

    const auto image = paintGrid();
    expectColumns (image, { { 0, Look::plain }, { 50, Look::plain }, { 100, Look::plain }, { 350, Look::plain },
                            { 25, Look::none }, { 49, Look::none }, { 51, Look::none }, { 125, Look::none } });
    EXPECT_EQ (image.getPixelAt (50, gridHeight - 200), nothing);
}

TEST_F (GridViewTest, LinesNearTheHighlightedEdgesTurnDashedAndClipEdgesBrighter)
{
    addClipAt (108.0); // its end, 200 pixels later, is far from both edges
    highlight (104.0, 246.0);

    const auto image = paintGrid();
    expectColumns (image, {
        { 50, Look::plain },         // 54 pixels from the start
        { 100, Look::dashed },       // 4 pixels before the start
        { 108, Look::brightDashed }, // a clip edge 4 pixels after it
        { 150, Look::plain },
        { 200, Look::plain },
        { 250, Look::dashed },       // 4 pixels after the end
        { 300, Look::plain },
        { 308, Look::plain },        // the clip's end: a plain line like any other
    });
}

TEST_F (GridViewTest, TheTenPixelBoundaryAndARangeStartingBeforeZero)
{
    // The start counts from 0: lines at 0 and 100 lie 0 and 100 pixels away;
    // the end at 140 leaves 150 just 10 pixels off, which is plain.
    highlight (-30.0, 140.0);

    expectColumns (paintGrid(), { { 0, Look::dashed }, { 50, Look::plain }, { 100, Look::plain }, { 150, Look::plain } });

    highlight (-30.0, 140.5);
    expectColumns (paintGrid(), { { 150, Look::dashed } });
}

TEST_F (GridViewTest, HoldingShiftDrawsEveryLinePlain)
{
    addClipAt (108.0);
    highlight (104.0, 246.0);

    {
        const ScopedModifiers shift (juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));
        expectColumns (paintGrid(), { { 100, Look::plain }, { 108, Look::plain }, { 250, Look::plain } });
    }

    expectColumns (paintGrid(), { { 100, Look::dashed }, { 108, Look::brightDashed } });
}

TEST_F (GridViewTest, TheGridFollowsTheSnapHandlersChangeMessages)
{
    snap->setHighlightedRange (false, gridClocksAt (104.0), gridClocksAt (246.0));
    expectColumns (paintGrid(), { { 100, Look::plain } }); // not yet delivered

    deliverMessages();
    expectColumns (paintGrid(), { { 100, Look::dashed }, { 250, Look::dashed } });

    // Another broadcaster's message leaves the grid's copy alone.
    juce::ChangeBroadcaster other;
    snap->clearHighlightedRange();
    grid.changeListenerCallback (&other);
    expectColumns (paintGrid(), { { 100, Look::dashed } });

    deliverMessages();
    expectColumns (paintGrid(), { { 100, Look::plain }, { 250, Look::plain } });
}

TEST_F (GridViewTest, OnlyTheRegionBeingPaintedGetsLinesAtTheirContentPlace)
{
    const auto image = paintGrid ({ 220, 0, 100, gridHeight });
    expectColumns (image, { { 200, Look::none }, { 250, Look::plain }, { 300, Look::plain }, { 350, Look::none } });
}
