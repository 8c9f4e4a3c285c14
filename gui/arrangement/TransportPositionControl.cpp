/*
 * Draws the time ruler and turns mouse input on it into a start position or a new loop range.
 * Pixel positions become clocks, and clocks become pixels again, through the shared zoom, which
 * also gives access to the snap grid. A loop drag leaves its range in the bar's newStart and
 * newEnd and then calls onDragEnd, where the ruler writes the loop and lays the bar over it again.
 * In the other direction a timer reads the scheduler and updates the markers, leaving the loop's
 * geometry alone while the bar is pressed.
 */
#include "gui/arrangement/TransportPositionControl.h"

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "gui/ListBox.h"
#include "gui/TabularDigits.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeRangeSelection.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // Geometry and colours of the ruler, the scales and the loop bar.
    constexpr int pollRateHz = 60;
    constexpr int rulerHeight = 25;               // the lanes list's header; a release above it is on the ruler
    constexpr float lineWidth = 1.5f;             // start and hover lines, centred on their time
    constexpr int labelIndent = 5;                // from a tick to its label
    constexpr float labelFontHeight = 12.0f;
    constexpr int tickWidth = 1;
    constexpr int edgeZone = 10;                  // pixels at each end of the loop bar that resize
    constexpr int minimumBarWidth = 2;
    constexpr float barOutlineThickness = 1.0f;
    constexpr float loopOutlineThickness = 1.0f;

    const juce::Colour startMarkerColour { 0xd9ff0000 };
    const juce::Colour loopFillColour { 0x1affffff };
    const juce::Colour loopOutlineColour { 0xd9ffffff };
    const juce::Colour tickColour { 0xff000000 };
    const juce::Colour barOutlineColour { 0xccffffff };
}

//==============================================================================
TransportView::TransportView (std::shared_ptr<ZoomHandler> z)
    : zoom (std::move (z))
{
    setInterceptsMouseClicks (false, false);
}

TransportView::~TransportView() = default;

juce::String TransportView::formatLabel (int gridType, double position)
{
    if (gridType == SnapToGridHandler::secondsGrid)
        return ZoomHandler::formatMinutesSeconds ((int) std::lround (position)).trimEnd();

    // Bar positions count from 0, so 16.0 is labelled 17. Rounding matters for a line that falls
    // slightly short: 15.9999 would be cut to 16 by a plain cast.
    return juce::String ((juce::int64) std::llround (position + 1.0));
}

std::vector<TransportView::Mark> TransportView::getMarks (const ZoomHandler& zoom, int gridType, int clipX, int clipWidth)
{
    const bool seconds = gridType == SnapToGridHandler::secondsGrid;
    const auto toUnits = [&] (double x) { return seconds ? zoom.xToSeconds (x) : zoom.xToBars (x); };
    const auto toX = [&] (double units) { return seconds ? zoom.secondsToX (units) : zoom.barsToX (units); };

    std::vector<Mark> marks;
    const auto& snap = zoom.getSnapHandler();

    // Without a snap handler there are no grid lines to ask for, so the scale stays empty.
    if (snap == nullptr)
        return marks;

    // The clip width is converted as if it were an x, which yields a length because both scales
    // are taken to begin at x 0. A region that reaches left of 0 asks for lines from 0 on, so no
    // negative times or bars are requested.
    const auto lines = snap->getGridLines (gridType, false, (double) clipWidth, toUnits ((double) clipWidth),
                                           std::max (toUnits ((double) clipX), 0.0));

    // The step is a length in seconds or bars and becomes pixels by the same conversion from 0.
    // Only the tick's own position goes through toDrawX.
    for (const auto& line : lines)
        marks.push_back ({ zoom.toDrawX (toX (line.position)), toX (line.step), formatLabel (gridType, line.position) });

    return marks;
}

void TransportView::paint (juce::Graphics& g)
{
    if (zoom == nullptr)
        return;

    const auto clip = g.getClipBounds();
    // Integer division: a height of 25 gives two halves of 12 pixels, and the bottom pixel row
    // keeps the ruler's background.
    const int halfHeight = getHeight() / 2;
    const juce::Font font (labelFontHeight);
    const auto labelColour = findColour (TorvexLookAndFeel::panelHeaderColourId);

    const std::pair<int, int> halves[] = { { SnapToGridHandler::secondsGrid, 0 },
                                           { SnapToGridHandler::barsGrid, halfHeight } };

    for (const auto& [gridType, top] : halves)
    {
        for (const auto& mark : getMarks (*zoom, gridType, clip.getX(), clip.getWidth()))
        {
            g.setColour (tickColour);
            g.fillRect (mark.x, top, tickWidth, halfHeight);

            g.setColour (labelColour);
            g.setFont (font);
            drawFittedTabularText (g, mark.label,
                                   { mark.x + labelIndent, top, (int) std::lround (mark.stepWidth), halfHeight },
                                   juce::Justification::centredLeft, 1.0f);
        }
    }
}

void TransportView::resized() {}

//==============================================================================
LoopDraggerControl::LoopDraggerControl (std::shared_ptr<ZoomHandler> z, std::shared_ptr<juce::Component> selection)
    : zoom (std::move (z)), rangeSelection (std::move (selection))
{
}

LoopDraggerControl::~LoopDraggerControl() = default;

// The left edge is tested first, so it wins where the two zones overlap. On a bar 100 wide, x 9
// resizes the left end, 10 to 90 move the bar and 91 resizes the right end. A bar narrower than 20
// pixels has no place left that moves it.
int LoopDraggerControl::getDragMode (int x, int width)
{
    if (x < edgeZone)
        return dragLeftEdge;

    if (width - x < edgeZone)
        return dragRightEdge;

    return dragMove;
}

juce::Rectangle<int> LoopDraggerControl::getDraggedBounds (juce::Rectangle<int> start, int mode, int dx)
{
    const int x = start.getX();
    const int w = start.getWidth();

    switch (mode)
    {
        case dragMove:
            return start.withX (x + dx);

        case dragRightEdge:
        {
            // The right end stops short of crossing the fixed left one: a bar at 100, 50 wide,
            // dragged by -80 would end at 70, is held at 102 and so becomes 2 wide.
            const int right = std::max (x + w + dx, x + minimumBarWidth);
            return start.withWidth (right - x);
        }

        case dragLeftEdge:
        {
            // The mirror case: the same bar dragged by 80 would start at 180, is held at 148 and
            // keeps its right end at 150.
            const int newX = std::min (x + dx, x + w - minimumBarWidth);
            return start.withX (newX).withWidth (std::max (x + w - newX, 0));
        }

        default:
            return start;
    }
}

// The tests match those of getDragMode and must change together with them, or the cursor would
// promise another action than the press performs.
void LoopDraggerControl::mouseMove (const juce::MouseEvent& event)
{
    if (event.x < edgeZone)
        setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor);
    else if (getWidth() - event.x < edgeZone)
        setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

// The disabled state is also what the ruler's mouseUp checks, so a release on the bar does not set
// the start position.
void LoopDraggerControl::mouseEnter (const juce::MouseEvent&)
{
    if (rangeSelection != nullptr)
        rangeSelection->setEnabled (false);
}

void LoopDraggerControl::mouseExit (const juce::MouseEvent&)
{
    if (rangeSelection != nullptr)
        rangeSelection->setEnabled (true);
}

// The range is stored as it lies under the pixels, without snapping; mouseUp snaps it once the
// drag is over. Without a zoom the previous range stays.
void LoopDraggerControl::takeRangeFromBounds()
{
    if (zoom == nullptr)
        return;

    const auto bounds = target->getBounds();
    const auto clocks = zoom->xRangeToClocks ((double) bounds.getX(), (double) bounds.getRight());
    newStart = clocks.getStart();
    newEnd = clocks.getEnd();

    if (const auto& snap = zoom->getSnapHandler())
        snap->setHighlightedRange (false, newStart, newEnd);
}

void LoopDraggerControl::mouseDown (const juce::MouseEvent& event)
{
    dragMode = getDragMode (event.x, getWidth());
    // Each drag step is worked out from these bounds and the total distance, not from the last
    // step, so a bar held at its minimum width follows the mouse again correctly when the drag
    // turns back.
    boundsAtDragStart = target->getBounds();
    takeRangeFromBounds();
    scrollOffset = {};
    isDragging = true;
    repaint();
}

int LoopDraggerControl::getDragDistance (const juce::MouseEvent& event) const
{
    // The event only knows how far the mouse itself went. With 30 pixels of mouse movement and 50
    // pixels scrolled underneath it, the bar has to travel 80.
    return event.getDistanceFromDragStartX() + scrollOffset.x;
}

void LoopDraggerControl::mouseDrag (const juce::MouseEvent& event)
{
    if (zoom != nullptr)
    {
        zoom->repeatDragInScrollBorder (event);
        scrollOffset += zoom->autoScroll (event);
    }

    const int dx = getDragDistance (event);

    if (dx == 0)
        return;

    // The bounds are set before the range is taken, because takeRangeFromBounds reads them back
    // from the bar.
    target->setBounds (getDraggedBounds (boundsAtDragStart, dragMode, dx));
    takeRangeFromBounds();
}

void LoopDraggerControl::mouseUp (const juce::MouseEvent& event)
{
    // The auto-scrolled distance counts: a drag that scrolled the lanes and
    // came back to where the mouse went down has still moved the bar.
    if (isDragging && getDragDistance (event) != 0 && zoom != nullptr)
    {
        const auto bounds = target->getBounds();
        auto clocks = zoom->xRangeToClocks ((double) bounds.getX(), (double) bounds.getRight());
        // Snapping changes only the range, not the bar's bounds. The snapped values must be stored
        // before onDragEnd runs, since applyLoopRange reads newStart and newEnd.
        zoom->snapRange (clocks);
        newStart = clocks.getStart();
        newEnd = clocks.getEnd();

        if (onDragEnd != nullptr)
            onDragEnd();
    }

    // The press already highlighted the range, so the highlight is cleared even when the bar was
    // not moved.
    if (zoom != nullptr)
        if (const auto& snap = zoom->getSnapHandler())
            snap->clearHighlightedRange();

    isDragging = false;
    dragMode = dragNone;
    repaint();
}

void LoopDraggerControl::paint (juce::Graphics& g)
{
    if (! isDragging)
        return;

    g.setColour (barOutlineColour);
    g.drawRect (getLocalBounds().toFloat(), barOutlineThickness);
}

//==============================================================================
TransportPositionControl::TransportPositionControl (std::shared_ptr<ListBox> l, std::shared_ptr<juce::Component> selection,
                                                    std::shared_ptr<ZoomHandler> z, std::shared_ptr<TorvexEngine> e)
    : lanes (std::move (l)), rangeSelection (std::move (selection)), zoom (std::move (z)), engine (std::move (e))
{
    // An opaque component must cover its whole area itself, which the fill in paint does.
    setOpaque (true);
    const auto gridLineColour = findColour (TorvexLookAndFeel::gridLineColourId);

    scales = std::make_unique<TransportView> (zoom);
    addAndMakeVisible (*scales);

    loopMarker.setFillColour (loopFillColour);
    loopMarker.setOutline (loopOutlineColour, loopOutlineThickness);
    addChildComponent (loopMarker);
    startMarker.setFillColour (startMarkerColour);
    addChildComponent (startMarker);
    hoverMarker.setFillColour (gridLineColour);
    addChildComponent (hoverMarker);

    // Behind the scales and markers, which let every click through to it.
    loopBar = std::make_unique<LoopDraggerControl> (zoom, rangeSelection);
    // Children added later lie in front, so the bar has to be sent behind the scales and markers
    // explicitly.
    addAndMakeVisible (*loopBar);
    loopBar->toBack();
    // Capturing this is sound because the ruler owns the bar, and the callback goes with it.
    loopBar->onDragEnd = [this] { applyLoopRange(); };

    startTimerHz (pollRateHz);
    // Needs the loop bar to exist, as it sets the bar's bounds when a loop is active.
    updateLoopMarker();
}

TransportPositionControl::~TransportPositionControl()
{
    stopTimer();
}

juce::Rectangle<float> TransportPositionControl::lineAt (double x) const
{
    // Half the width lies on each side of the time: x 100 gives a line from 99.25 to 100.75.
    return { (float) x - lineWidth * 0.5f, 0.0f, lineWidth, (float) getHeight() };
}

void TransportPositionControl::updateLoopMarker()
{
    if (engine == nullptr || engine->scheduler == nullptr || zoom == nullptr)
        return;

    const auto& loop = engine->scheduler->getTransportLoop();

    // An inactive loop leaves the old geometry in place; hiding the marker and the bar is left to
    // timerCallback.
    if (loop == nullptr || ! loop->isLoopActive())
        return;

    const auto [start, end] = loop->getLoopRange (timeunit::clocks);
    const auto x = zoom->clockRangeToX (start, end);
    const auto height = (float) getHeight();

    // The marker keeps fractional pixels while the bar, a component, needs whole ones: a loop at x
    // 100.6 that is 50.2 long puts the bar at 101 with a width of 50. The marker is therefore the
    // more exact of the two.
    loopMarker.setRectangle ({ (float) x.getStart(), 0.0f }, { (float) x.getLength(), height });
    loopBar->setBounds ((int) std::lround (x.getStart()), 0, (int) std::lround (x.getLength()), getHeight());
}

void TransportPositionControl::applyLoopRange()
{
    if (engine == nullptr || engine->scheduler == nullptr)
        return;

    if (const auto& loop = engine->scheduler->getTransportLoop())
    {
        // A release that snaps back onto the loop as it stands changes
        // nothing and must leave no undo step.
        const auto [start, end] = loop->getLoopRange (timeunit::clocks);

        if (loopBar->newStart != start || loopBar->newEnd != end)
            loop->setLoopPositionRange (engine->trackContainer.get(), timeunit::clocks, loopBar->newStart, loopBar->newEnd);
    }

    // Needed even when the loop was not changed, because the bar still lies where the mouse left
    // it, not on the snapped range.
    updateLoopMarker();
}

void TransportPositionControl::timerCallback()
{
    if (engine == nullptr || engine->scheduler == nullptr || zoom == nullptr)
        return;

    const auto& scheduler = *engine->scheduler;
    const auto a = zoom->clocksToX (scheduler.getTransportPosition (timeunit::clocks));
    const auto b = zoom->clocksToX (scheduler.getStartPosition (timeunit::clocks));

    const auto line = lineAt (b);
    startMarker.setRectangle (line.getPosition(), { line.getWidth(), line.getHeight() });
    // The line shows only while the transport is away from the start position; when both fall on
    // the same x it is hidden.
    startMarker.setVisible (a != b);

    const auto& loop = scheduler.getTransportLoop();
    const bool active = loop != nullptr && loop->isLoopActive();
    loopMarker.setVisible (active);
    loopBar->setVisible (active);

    // Following the loop during a press would pull the bar back from under the mouse at the next
    // poll, because the document holds the old range until the release.
    if (active && ! loopBar->isMouseButtonDown (true))
        updateLoopMarker();
}

juce::Point<int> TransportPositionControl::relativeToLanes (const juce::MouseEvent& event) const
{
    if (lanes == nullptr)
        return event.getEventRelativeTo (const_cast<TransportPositionControl*> (this)).getPosition();

    // Events also arrive from the lanes and their children, each with its own origin, so they are
    // brought to one common origin before use.
    return event.getEventRelativeTo (lanes.get()).getPosition();
}

void TransportPositionControl::mouseMove (const juce::MouseEvent& event)
{
    if (zoom == nullptr)
        return;

    // The position in the lanes list leaves out the scrolling, so the start of the visible range
    // is added: a mouse at 200 with the view starting at 1000 means content x 1200.
    const auto x = (double) relativeToLanes (event).x;
    auto t = zoom->xToClocks (x + zoom->getVisibleRange().getStart());

    // The line is drawn at the snapped time, not at the mouse, and disappears when nothing snaps.
    if (zoom->snapTime (t))
    {
        const auto line = lineAt (zoom->clocksToX (t));
        hoverMarker.setRectangle (line.getPosition(), { line.getWidth(), line.getHeight() });
        hoverMarker.setVisible (true);
    }
    else
    {
        hoverMarker.setVisible (false);
    }
}

void TransportPositionControl::mouseEnter (const juce::MouseEvent&)
{
    hoverMarker.setVisible (true);
}

void TransportPositionControl::mouseExit (const juce::MouseEvent&)
{
    hoverMarker.setVisible (false);
}

void TransportPositionControl::mouseDown (const juce::MouseEvent&) {}

void TransportPositionControl::mouseDrag (const juce::MouseEvent&) {}

void TransportPositionControl::mouseUp (const juce::MouseEvent& event)
{
    if (rangeSelection != nullptr && ! rangeSelection->isEnabled())
        return;

    if (engine == nullptr || engine->scheduler == nullptr || engine->trackContainer == nullptr || zoom == nullptr)
        return;

    const auto [s, e] = engine->trackContainer->timeRange.getRange (timeunit::clocks);
    const auto position = relativeToLanes (event);

    // Equal ends mean that no time range is selected. With a range selected, a release at y 24
    // still sets the start position, while one at y 25 is on a lane and is ignored.
    if (s == e || position.y < rulerHeight)
    {
        auto t = zoom->screenXToClocks ((double) position.x);
        // The result is ignored, unlike in mouseMove: the start position is set whether or not the
        // time snapped.
        zoom->snapTime (t);
        engine->scheduler->setStartPosition (timeunit::clocks, t);
    }
}

void TransportPositionControl::paint (juce::Graphics& g)
{
    g.fillAll (findColour (TorvexLookAndFeel::accentColourId));
}

void TransportPositionControl::resized()
{
    const auto bounds = getLocalBounds();
    scales->setBounds (bounds);
    // The markers fill the ruler from its origin, so an x computed for the ruler can be handed to
    // them unchanged.
    startMarker.setBounds (bounds);
    hoverMarker.setBounds (bounds);
    loopMarker.setBounds (bounds);
    // The loop marker and the bar take their height from the ruler, so they are laid out again
    // after a resize.
    updateLoopMarker();
}

} // namespace torvex
