#pragma once

#include "gui/arrangement/PositionMarker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace torvex
{

class ListBox;
class TorvexEngine;
class ZoomHandler;

//==============================================================================
/** The two scales of the ruler: minutes and seconds in the upper half, bar
    numbers counted from 1 in the lower half, each a black tick per grid
    line with its label to the right of it.

    Only the region being painted is laid out, so a repaint of a narrow
    strip asks the grid for a few lines only. The ruler's own background
    shows between the ticks. Takes no mouse clicks. Message thread only. */
class TransportView : public juce::Component
{
public:
    /** One tick of a scale and its label. */
    struct Mark
    {
        /** Where the tick is drawn, in the view's x. */
        int x = 0;
        /** The distance to the next tick, in pixels: the room of the label. */
        double stepWidth = 0.0;
        /** The label as shown. */
        juce::String label;
    };

    /** A view drawn at that zoom. */
    explicit TransportView (std::shared_ptr<ZoomHandler> zoom);
    ~TransportView() override;

    /** The marks of one scale (SnapToGridHandler::secondsGrid or barsGrid)
        for the region of the view from clipX, clipWidth pixels wide. */
    static std::vector<Mark> getMarks (const ZoomHandler& zoom, int gridType, int clipX, int clipWidth);

    /** A label of a scale: whole minutes and seconds ("1:15") for the
        seconds grid, the bar number counted from 1 ("17") for the bars
        grid. */
    static juce::String formatLabel (int gridType, double position);

    /** Draws both scales over the region being painted. */
    void paint (juce::Graphics& g) override;
    /** Nothing: the view draws from its bounds at every paint. */
    void resized() override;

private:
    std::shared_ptr<ZoomHandler> zoom;

    JUCE_DECLARE_NON_COPYABLE (TransportView)
};

//==============================================================================
/** The loop bar: an invisible strip the ruler keeps over the loop range,
    whose ends resize the loop and whose middle moves it.

    While the mouse is over it the range selection is disabled, so that a
    press here neither starts a time-range selection nor moves the start
    position. A drag moves the bar live and shows its span as the snap
    handler's highlighted range; at release the span snaps to the grid and
    onDragEnd hands it on. The bar itself never changes the document.

    Made and owned by the ruler; the range selection may be null. Message
    thread only. */
class LoopDraggerControl : public juce::Component,
                           public juce::ChangeBroadcaster
{
public:
    /** What a drag changes. */
    enum DragMode : int
    {
        dragLeftEdge = 0,
        dragRightEdge = 1,
        dragMove = 2,
        dragNone = 3
    };

    /** A bar placed through the zoom that disables the range selection
        while the mouse is over it. */
    LoopDraggerControl (std::shared_ptr<ZoomHandler> zoom, std::shared_ptr<juce::Component> rangeSelection);
    ~LoopDraggerControl() override;

    /** The bounds a drag of dx pixels gives a bar that had bounds at the
        press, in the mode; a resized bar keeps at least 2 pixels of width
        while its other end stays put. */
    static juce::Rectangle<int> getDraggedBounds (juce::Rectangle<int> boundsAtDragStart, int mode, int dx);

    /** The drag mode of a press at x on a bar that wide. */
    static int getDragMode (int x, int width);

    /** Shows the edge or the hand cursor for the position. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Disables the range selection. */
    void mouseEnter (const juce::MouseEvent& event) override;
    /** Enables the range selection again. */
    void mouseExit (const juce::MouseEvent& event) override;
    /** Starts a drag of an edge or of the whole bar. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Moves or resizes the bar, auto-scrolling the lanes near their edges. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Snaps the range and hands it to onDragEnd when the bar moved. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** The bar's outline, only while dragging. */
    void paint (juce::Graphics& g) override;

    /** Called when a drag ends with a new range (newStart, newEnd). */
    std::function<void()> onDragEnd;

    /** The range under the bar, in clocks. */
    double newStart = 0.0;
    /** The end of the range under the bar, in clocks. */
    double newEnd = 0.0;

    /** True from the press to the release. */
    bool isDragging = false;

private:
    juce::Point<int> scrollOffset;
    juce::Component* target = this;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<juce::Component> rangeSelection;
    int dragMode = dragNone;
    juce::Rectangle<int> boundsAtDragStart;

    /** The drag distance in content pixels, auto-scrolled distance included. */
    int getDragDistance (const juce::MouseEvent& event) const;
    /** Takes the bar's bounds as the range under it and highlights it. */
    void takeRangeFromBounds();

    JUCE_DECLARE_NON_COPYABLE (LoopDraggerControl)
};

//==============================================================================
/** The ruler: the 25-pixel header of the lanes list with the two time
    scales, the red start position, the thin hover line showing where a
    click would put the start position, and the loop range with its bar.

    It is the lanes list's header, so it moves sideways with the lanes and
    its x is content x. The frame registers it as a mouse listener of the
    lanes and their children, so the mouse operations run for the ruler,
    the loop bar and every lane, with coordinates taken relative to the
    lanes list. A click sets the start position unless the range selection
    is disabled; on a lane only while no time range is selected.

    A 60 Hz timer polls the transport and follows the document's loop,
    except while the user drags the loop bar. A loop drag becomes the one
    undoable step "Change Loop".

    Made by the frame; the lanes list owns it as its header. The lanes, the
    range selection (may be null), the zoom and the engine are shared.
    Message thread only. */
class TransportPositionControl : public juce::Component,
                                 private juce::Timer
{
public:
    /** A ruler over those lanes that sets the engine's start position and
        loop. The range selection's enabled state gates clicks. */
    TransportPositionControl (std::shared_ptr<ListBox> lanes, std::shared_ptr<juce::Component> rangeSelection,
                              std::shared_ptr<ZoomHandler> zoom, std::shared_ptr<TorvexEngine> engine);
    /** Stops the timer. */
    ~TransportPositionControl() override;

    /** Places the loop marker and the loop bar over the document's loop
        range, while the loop is active. */
    void updateLoopMarker();

    /** Records the loop bar's range as the step "Change Loop", then puts
        the bar back over the range the document holds. */
    void applyLoopRange();

    /** Shows the hover line on the snap target under the mouse. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Shows the hover line. */
    void mouseEnter (const juce::MouseEvent& event) override;
    /** Hides the hover line. */
    void mouseExit (const juce::MouseEvent& event) override;
    /** Nothing: a click acts at release. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Nothing. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Sets the start position to the snapped time under the mouse. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** The ruler's background. */
    void paint (juce::Graphics& g) override;
    /** Gives the scales and the markers the whole ruler. */
    void resized() override;

    /** The red line at the start position. */
    const RectangleMarker& getStartMarker() const noexcept { return startMarker; }
    /** The line on the snap target under the mouse. */
    const RectangleMarker& getHoverMarker() const noexcept { return hoverMarker; }
    /** The band over the loop range. */
    const RectangleMarker& getLoopMarker() const noexcept { return loopMarker; }
    /** The two scales. */
    TransportView& getScales() noexcept { return *scales; }
    /** The bar that drags the loop. */
    LoopDraggerControl& getLoopBar() noexcept { return *loopBar; }

    /** One poll of the transport: the start marker and the loop. */
    void timerCallback() override;

private:
    /** The event's position relative to the lanes list. */
    juce::Point<int> relativeToLanes (const juce::MouseEvent& event) const;
    /** A line 1.5 pixels wide over the whole ruler, centred on x. */
    juce::Rectangle<float> lineAt (double x) const;

    std::shared_ptr<ListBox> lanes;
    std::shared_ptr<juce::Component> rangeSelection;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<TorvexEngine> engine;
    RectangleMarker startMarker;
    RectangleMarker hoverMarker;
    RectangleMarker loopMarker;
    std::unique_ptr<TransportView> scales;
    std::unique_ptr<LoopDraggerControl> loopBar;

    JUCE_DECLARE_NON_COPYABLE (TransportPositionControl)
};

} // namespace torvex
