/*
 * Turns times into horizontal pixel positions and back, and scrolls the lanes by setting their
 * horizontal scroll bar. Conversions multiply or divide by the bar width times the shared zoom
 * factor, and those in seconds also read the tempo from the scheduler. The scroll operations end
 * in setVisibleRange, and the screen conversions read the scroll position back from that same bar,
 * so a scroll counts at once even though the viewport follows later. Snapping is passed on to the
 * snap handler together with this object. A timer uses the same conversions and scrolling to keep
 * the play head in view.
 */
#include "gui/arrangement/ZoomHandler.h"

#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "model/TimeUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvex
{

namespace
{
    // The time axis: a four-beat bar of 96 clocks.
    constexpr double beatsPerBar = 4.0;
    constexpr double clocksPerBar = beatsPerBar * clocksPerBeat;
    constexpr double barsPerBeat = 1.0 / beatsPerBar;

    // Following the play head, and scrolling near the lanes' edges.
    constexpr int followRateHz = 60;
    constexpr int autoScrollBorder = 30;
    constexpr int autoScrollMaxSpeed = 20;
    constexpr int dragRepeatMs = 40;
    constexpr double centreFraction = 0.5;

    /** Whole pixels as an int, half away from zero, kept inside the int
        range so that a far-off time cannot overflow. */
    int roundToDrawX (double x)
    {
        // A double holds both int limits exactly, so the clamp in roundToDrawX happens before the
        // cast and the cast always fits.
        constexpr double lowest = (double) std::numeric_limits<int>::min();
        constexpr double highest = (double) std::numeric_limits<int>::max();

        // Only NaN differs from itself. It would pass through the clamp unchanged, and casting it
        // to int is undefined.
        if (! (x == x))
            return 0;

        // For example 2.5 becomes 3 and -2.5 becomes -3, while an infinity ends at the nearer int
        // limit.
        return (int) std::clamp (std::round (x), lowest, highest);
    }
}

ZoomHandler::ZoomHandler (std::shared_ptr<PlayListScheduler> s, std::shared_ptr<SnapToGridHandler> snap)
    : scheduler (std::move (s)), snapHandler (std::move (snap))
{
    // Ticks may arrive before a viewport is set, or with no scheduler at all; timerCallback and
    // the scroll methods cope with both.
    startTimerHz (followRateHz);
}

ZoomHandler::~ZoomHandler()
{
    stopTimer();
}

void ZoomHandler::setViewport (juce::Viewport* lanesViewport)
{
    // The member is a SafePointer that turns null when the viewport is deleted, which is why its
    // users test it on each call.
    viewport = lanesViewport;
}

//==============================================================================
void ZoomHandler::zoomIn()
{
    // Doubling and halving undo each other exactly until a bound cuts in: 600 zooms in to 1024,
    // and zooming out from there gives 512.
    setZoomFactor (zoomFactor * 2.0);
}

void ZoomHandler::zoomOut()
{
    setZoomFactor (zoomFactor * 0.5);
}

void ZoomHandler::setZoomFactor (double newZoomFactor)
{
    // A value that is no number leaves the zoom as it is: any bound would be
    // a made-up zoom, the largest one unusable.
    if (std::isnan (newZoomFactor))
        return;

    // Zero and negative values end at minZoom, so the factor stays above 0 and the pixel-to-time
    // conversions can divide by it.
    zoomFactor = minZoom > newZoomFactor ? minZoom : std::min (maxZoom, newZoomFactor);
}

//==============================================================================
double ZoomHandler::clocksToX (double clocks) const
{
    // At zoom 2, 48 clocks are half a bar: 48 / 96 * 200 * 2 = 200 pixels.
    return clocks / clocksPerBar * pixelsPerBar * zoomFactor;
}

double ZoomHandler::xToClocks (double x) const
{
    return (1.0 / pixelsPerBar) * x / zoomFactor * clocksPerBar;
}

double ZoomHandler::beatsToX (double beats) const
{
    return beats * barsPerBeat * pixelsPerBar * zoomFactor;
}

double ZoomHandler::xToBeats (double x) const
{
    return (1.0 / pixelsPerBar) * x / zoomFactor * beatsPerBar;
}

double ZoomHandler::barsToX (double bars) const
{
    return bars * pixelsPerBar * zoomFactor;
}

double ZoomHandler::xToBars (double x) const
{
    return (1.0 / pixelsPerBar) * x / zoomFactor;
}

double ZoomHandler::secondsToX (double seconds) const
{
    // At 120 beats per minute one second is two beats, or 100 pixels at zoom 1. With a tempo of 0
    // every finite time lands on x 0.
    return (seconds * (getTempo() * clocksPerSecondPerBpm) / clocksPerBeat) * barsPerBeat * pixelsPerBar * zoomFactor;
}

double ZoomHandler::xToSeconds (double x) const
{
    // The negated test below also catches a negative or NaN tempo, which a plain comparison with 0
    // would let through.
    const auto clocksPerSecond = getTempo() * clocksPerSecondPerBpm;

    // Without a tempo no time has passed, rather than an infinite one.
    if (! (clocksPerSecond > 0.0))
        return 0.0;

    return ((1.0 / pixelsPerBar) * x / zoomFactor * beatsPerBar * clocksPerBeat) / clocksPerSecond;
}

juce::Range<double> ZoomHandler::clockRangeToX (double startClocks, double endClocks) const
{
    const auto start = clocksToX (startClocks);
    // An end before the start collapses to an empty range at the start; the ends are not swapped.
    // The three methods below do the same.
    return { start, std::max (clocksToX (endClocks), start) };
}

juce::Range<double> ZoomHandler::xRangeToClocks (double startX, double endX) const
{
    const auto start = xToClocks (startX);
    return { start, std::max (xToClocks (endX), start) };
}

juce::Range<double> ZoomHandler::xRangeToSeconds (double startX, double endX) const
{
    const auto start = xToSeconds (startX);
    return { start, std::max (xToSeconds (endX), start) };
}

juce::Range<double> ZoomHandler::secondsRangeToX (double startSeconds, double endSeconds) const
{
    const auto start = secondsToX (startSeconds);
    return { start, std::max (secondsToX (endSeconds), start) };
}

double ZoomHandler::quantiseSecondsToPixel (double seconds) const
{
    // At 120 beats per minute and zoom 1, 0.137 s lies at x 13.7, is cut to 13 and comes back as
    // 0.13 s.
    return xToSeconds (std::trunc (secondsToX (seconds)));
}

//==============================================================================
double ZoomHandler::clocksToScreenX (double clocks) const
{
    // With the view scrolled to 200, a time at content x 150 gives 0 here, where secondsToScreenX
    // would give -50.
    return std::max (0.0, clocksToX (clocks) - getScrollPosition());
}

double ZoomHandler::screenXToClocks (double x) const
{
    return std::max (0.0, xToClocks (x + getScrollPosition()));
}

double ZoomHandler::secondsToScreenX (double seconds) const
{
    return secondsToX (seconds) - getScrollPosition();
}

double ZoomHandler::screenXToSeconds (double x) const
{
    return std::max (0.0, xToSeconds (x + getScrollPosition()));
}

int ZoomHandler::toDrawX (double x) const
{
    if (viewport == nullptr)
        return roundToDrawX (x);

    // Between a scroll bar move and the message that moves the viewport
    // after it, the two disagree; lines are drawn where the content is.
    const auto lag = getScrollPosition() - (double) viewport->getViewPositionX();
    // With the bar at 120 and the view still at 100 the lag is 20, so x 300 is drawn at 280. Once
    // both agree, the lag is 0.
    return roundToDrawX (x - lag);
}

//==============================================================================
double ZoomHandler::getArrangementWidth() const
{
    if (scheduler == nullptr)
        return 0.0;

    // The length is taken in clocks: 384 of them are four bars, or 800 pixels at zoom 1.
    return scheduler->getArrangementLength (true, true) / clocksPerBar * pixelsPerBar * zoomFactor;
}

juce::Range<double> ZoomHandler::getVisibleRange() const
{
    if (viewport == nullptr)
        return {};

    // The bar takes a new range immediately, so two scrolls in a row build on each other even
    // before the viewport has moved.
    return viewport->getHorizontalScrollBar().getCurrentRange();
}

juce::Range<double> ZoomHandler::getVisibleSeconds() const
{
    const auto visible = getVisibleRange();
    return xRangeToSeconds (visible.getStart(), visible.getEnd());
}

void ZoomHandler::setVisibleRange (juce::NotificationType notification, double start, double end)
{
    if (viewport == nullptr)
        return;

    // The viewport moves by listening to this bar, so the notification type decides whether and
    // when the content follows.
    viewport->getHorizontalScrollBar().setCurrentRange ({ start, std::max (start, end) }, notification);
}

void ZoomHandler::scrollToClocks (double clocks, double fraction)
{
    // Clock 960 lies at x 2000 at zoom 1; with 800 pixels visible and a fraction of 0.5 the view
    // starts at 1600.
    scrollToStart (clocksToX (clocks) - fraction * getVisibleRange().getLength());
}

void ZoomHandler::centreOnPlayPosition()
{
    if (scheduler != nullptr)
        centreUnlessVisible (clocksToX (scheduler->getTransportPosition (timeunit::clocks)));
}

void ZoomHandler::ensureSecondsVisible (double seconds)
{
    centreUnlessVisible (secondsToX (seconds));
}

void ZoomHandler::pageLeft()
{
    // Near the beginning the requested start may be negative; the scroll bar then shifts the range
    // back inside its limits.
    const auto visible = getVisibleRange();
    scrollToStart (visible.getStart() - visible.getLength());
}

void ZoomHandler::pageRight()
{
    scrollToStart (getVisibleRange().getEnd());
}

juce::Point<int> ZoomHandler::autoScroll (const juce::MouseEvent& event)
{
    if (viewport == nullptr)
        return {};

    auto* content = viewport->getViewedComponent();

    if (content == nullptr)
        return {};

    // Must be read before the viewport scrolls. Content moves opposite to the view, so going from
    // -100 to -120 returns 20, positive for a scroll to the right.
    const auto before = content->getPosition();
    const auto inViewport = event.getEventRelativeTo (viewport.getComponent()).getPosition();
    viewport->autoScroll (inViewport.x, inViewport.y, autoScrollBorder, autoScrollMaxSpeed);
    return before - content->getPosition();
}

void ZoomHandler::repeatDragInScrollBorder (const juce::MouseEvent& event) const
{
    auto inBorder = false;

    if (viewport != nullptr)
    {
        // The area the viewport's own auto-scroll measures its border in.
        const auto at = event.getEventRelativeTo (viewport.getComponent()).getPosition();
        const auto width = viewport->getMaximumVisibleWidth();
        const auto height = viewport->getMaximumVisibleHeight();
        // In a view 800 pixels wide, x below 30 or from 770 on counts, and so does a pointer
        // dragged outside the view.
        inBorder = at.x < autoScrollBorder || at.x >= width - autoScrollBorder
                   || at.y < autoScrollBorder || at.y >= height - autoScrollBorder;
    }

    // An interval of 0 switches the repeat off, which also happens when there is no viewport.
    juce::Desktop::getInstance().beginDragAutoRepeat (inBorder ? dragRepeatMs : 0);
}

//==============================================================================
bool ZoomHandler::snapTime (double& clocks) const
{
    // Without a snap handler the time stays untouched and the result is false.
    return snapHandler != nullptr && snapHandler->snapTime (*this, clocks);
}

bool ZoomHandler::snapRange (juce::Range<double>& clocks) const
{
    return snapHandler != nullptr && snapHandler->snapRange (*this, clocks);
}

//==============================================================================
juce::String ZoomHandler::formatMinutesSeconds (int seconds)
{
    // 75 gives 1:15. A negative count skips the division, which would put a minus sign on both
    // parts: -75 gives 0:-75.
    if (seconds > 0)
        return juce::String::formatted ("%d:%.2d\n", seconds / 60, seconds % 60);

    return juce::String::formatted ("%d:%.2d\n", 0, seconds);
}

void ZoomHandler::timerCallback()
{
    if (scheduler == nullptr || ! scheduler->getState().followTransport || ! scheduler->isPlaying())
        return;

    const auto x = secondsToX (scheduler->getTransportPosition (timeunit::seconds));
    const auto visible = getVisibleRange();

    // After a scroll the play head sits at the start of the range, which counts as inside, so the
    // view moves a page at a time instead of on every tick.
    if (visible.contains (x))
        return;

    // The play head comes to the left edge, so that the view runs ahead of it.
    scrollToStart (x);
}

//==============================================================================
double ZoomHandler::getTempo() const
{
    if (scheduler == nullptr || scheduler->getTempoProvider() == nullptr)
        return 0.0;

    return scheduler->getTempoProvider()->getTempo();
}

double ZoomHandler::getScrollPosition() const
{
    return getVisibleRange().getStart();
}

void ZoomHandler::scrollToStart (double start)
{
    const auto width = getVisibleRange().getLength();
    // The asynchronous notification changes the bar now and the viewport on a later message;
    // toDrawX makes up for the gap in between.
    setVisibleRange (juce::sendNotificationAsync, start, start + width);
}

void ZoomHandler::centreUnlessVisible (double x)
{
    const auto visible = getVisibleRange();

    if (! visible.contains (x))
        scrollToStart (x - centreFraction * visible.getLength());
}

} // namespace torvex
