#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class PlayListScheduler;
class SnapToGridHandler;

/** The arrangement's one mapping between time and horizontal pixels. Every
    view of the time axis converts through it, scrolls the lanes through it
    and snaps through it.

    One bar (96 clocks) is pixelsPerBar × zoom pixels wide. Seconds go
    through clocks at the tempo of the scheduler's tempo provider, read at
    every conversion. Content x is measured from time 0 in the lanes'
    scrolled content; screen x is content x minus the horizontal scroll
    position, the start of the current range of the lanes' horizontal
    scroll bar. Until a viewport is set that position and the visible range
    are 0 and nothing scrolls.

    The zoom operations neither notify nor scroll: whoever changes the zoom
    lays the arrangement out again. A 60 Hz timer lets the view follow the
    play head while the transport plays with follow-transport on.

    Made by the middle panel, which shares it by pointer with every view of
    the time axis; the viewport is the lanes', not owned, and may go first.
    Message thread only. */
class ZoomHandler : public juce::Timer
{
public:
    /** The bounds of the zoom factor. */
    static constexpr double maxZoom = 1024.0;
    static constexpr double minZoom = 1.0 / 1024.0;
    /** The width of one four-beat bar at zoom 1. */
    static constexpr double pixelsPerBar = 200.0;

    /** Starts following the play head. */
    ZoomHandler (std::shared_ptr<PlayListScheduler> scheduler, std::shared_ptr<SnapToGridHandler> snapHandler);
    ~ZoomHandler() override;

    /** The lanes' viewport, whose horizontal scroll bar is the scroll
        position; null for none. */
    void setViewport (juce::Viewport* lanesViewport);
    /** The lanes' viewport; null for none, or once it is gone. */
    juce::Viewport* getViewport() const noexcept { return viewport.getComponent(); }

    /** The handler that the snapping goes to, and whose highlighted range
        the views set and show. */
    const std::shared_ptr<SnapToGridHandler>& getSnapHandler() const noexcept { return snapHandler; }

    //==============================================================================
    /** Doubles the zoom, up to maxZoom. */
    void zoomIn();
    /** Halves the zoom, down to minZoom. */
    void zoomOut();
    /** Sets the zoom, kept within [minZoom, maxZoom]. */
    void setZoomFactor (double newZoomFactor);
    /** The zoom factor, always within [minZoom, maxZoom]. */
    double getZoomFactor() const noexcept { return zoomFactor; }

    //==============================================================================
    /** Content x of a time in clocks. */
    double clocksToX (double clocks) const;
    /** Clocks at a content x. */
    double xToClocks (double x) const;
    /** Content x of a time in beats. */
    double beatsToX (double beats) const;
    /** Beats at a content x. */
    double xToBeats (double x) const;
    /** Content x of a time in bars. */
    double barsToX (double bars) const;
    /** Bars at a content x. */
    double xToBars (double x) const;
    /** Content x of a time in seconds at the current tempo. */
    double secondsToX (double seconds) const;
    /** Seconds at a content x at the current tempo; 0 without a tempo. */
    double xToSeconds (double x) const;

    /** Content x of a span of clocks; never reversed. */
    juce::Range<double> clockRangeToX (double startClocks, double endClocks) const;
    /** Clocks of a span of content x; never reversed. */
    juce::Range<double> xRangeToClocks (double startX, double endX) const;
    /** Seconds of a span of content x; never reversed. */
    juce::Range<double> xRangeToSeconds (double startX, double endX) const;
    /** Content x of a span of seconds; never reversed. */
    juce::Range<double> secondsRangeToX (double startSeconds, double endSeconds) const;

    /** The time in seconds moved back to the start of its whole pixel
        (truncated towards zero). */
    double quantiseSecondsToPixel (double seconds) const;

    //==============================================================================
    /** Screen x of a time in clocks; 0 for a time left of the visible range. */
    double clocksToScreenX (double clocks) const;
    /** Clocks at a screen x, not below 0. */
    double screenXToClocks (double x) const;
    /** Screen x of a time in seconds; negative left of the visible range. */
    double secondsToScreenX (double seconds) const;
    /** Seconds at a screen x, not below 0. */
    double screenXToSeconds (double x) const;
    /** Where to draw a line given in content x: corrected by how far the
        scroll bar is ahead of the viewport's view position, and rounded
        half away from zero. */
    int toDrawX (double x) const;

    //==============================================================================
    /** The width of the padded arrangement, in pixels. */
    double getArrangementWidth() const;
    /** The horizontal scroll bar's current range in content x; {0, 0}
        without a viewport. */
    juce::Range<double> getVisibleRange() const;
    /** The visible range in seconds. */
    juce::Range<double> getVisibleSeconds() const;
    /** Sets the horizontal scroll bar's range, which keeps it inside its
        limits, with that notification. */
    void setVisibleRange (juce::NotificationType notification, double start, double end);

    /** Scrolls the time to that fraction of the visible width (0.5
        centres it). The scroll operations keep the visible width, stop at
        either end of the content and move the viewport on the next
        message. */
    void scrollToClocks (double clocks, double fraction);
    /** Centres the play position when it lies outside the visible range. */
    void centreOnPlayPosition();
    /** Centres the time when it lies outside the visible range. */
    void ensureSecondsVisible (double seconds);
    /** Scrolls one visible width to the left. */
    void pageLeft();
    /** Scrolls one visible width to the right. */
    void pageRight();

    /** Scrolls the lanes while a drag nears their edges (a border of 30
        pixels, at most 20 pixels a call), and returns how far the content
        moved: its position before minus its position after. */
    juce::Point<int> autoScroll (const juce::MouseEvent& event);
    /** Has the drag repeat every 40 ms while the pointer rests in that
        border, so that scrolling goes on without movement, and stops the
        repeat elsewhere, where a repeat would change nothing: each repeat
        reads the pointer and buttons from the X server afresh, and a
        release read so ahead of the moves still queued would drop where
        the pointer was some moves before. */
    void repeatDragInScrollBorder (const juce::MouseEvent& event) const;

    //==============================================================================
    /** Snaps a time in clocks with this zoom's pixel tolerance; true when
        it moved. */
    bool snapTime (double& clocks) const;
    /** Snaps a range in clocks with this zoom's pixel tolerance; true when
        an end moved. */
    bool snapRange (juce::Range<double>& clocks) const;

    //==============================================================================
    /** "minutes:seconds" followed by a line feed, the seconds in two digits;
        a count of 0 or less is printed after "0:" as it is. */
    static juce::String formatMinutesSeconds (int seconds);

    /** One tick of following the play head: while playing with
        follow-transport on, a play head outside the visible range (its end
        counts as outside) brings the view to start at it. */
    void timerCallback() override;

private:
    /** The current tempo in beats per minute; 0 without a tempo provider. */
    double getTempo() const;
    /** The horizontal scroll position; 0 without a viewport. */
    double getScrollPosition() const;
    /** Sets the visible range to start there, keeping its width. */
    void scrollToStart (double start);
    /** Brings x to the middle of the view unless it is already visible. */
    void centreUnlessVisible (double x);

    std::shared_ptr<PlayListScheduler> scheduler;
    std::shared_ptr<SnapToGridHandler> snapHandler;
    juce::Component::SafePointer<juce::Viewport> viewport;
    double zoomFactor = 1.0;

    JUCE_DECLARE_NON_COPYABLE (ZoomHandler)
};

} // namespace torvex
