/*
 * Draws a rectangle inside a larger component and keeps it in step with the transport. At each
 * vertical blank PositionMarker::update asks its position or range function for seconds, has the
 * zoom turn them into pixels and passes the result to setRectangle. That call compares it with the
 * stored rectangle and repaints just the old and new areas, which getRepaintArea rounds out to
 * whole pixels.
 */
#include "gui/arrangement/PositionMarker.h"

#include "gui/arrangement/ZoomHandler.h"

#include <cmath>

namespace torvex
{

namespace
{
    /** A line is this wide, centred on its time. */
    constexpr float lineWidth = 1.5f;
    /** Anti-aliased edges can reach this far beyond the whole pixels a
        rectangle covers. */
    constexpr int repaintMargin = 1;

    /** Only a rectangle of finite coordinates with width and height covers
        any pixels; a time that is not a number leaves it empty rather than
        reaching the integer conversions. */
    bool coversPixels (juce::Rectangle<float> area)
    {
        return std::isfinite (area.getX()) && std::isfinite (area.getY())
            && std::isfinite (area.getWidth()) && std::isfinite (area.getHeight())
            && area.getWidth() > 0.0f && area.getHeight() > 0.0f;
    }
}

//==============================================================================
RectangleMarker::RectangleMarker()
{
    setInterceptsMouseClicks (false, false);
}

RectangleMarker::~RectangleMarker() = default;

juce::Rectangle<int> RectangleMarker::getRepaintArea (juce::Rectangle<float> area)
{
    if (! coversPixels (area))
        return {};

    // Rounds outwards, then adds the margin: x 10.25 with width 1.5 covers pixels 10 to 12, so the
    // area starts at 9 and is 4 wide.
    const auto left = (int) std::floor (area.getX());
    const auto top = (int) std::floor (area.getY());
    const auto right = (int) std::ceil (area.getRight());
    const auto bottom = (int) std::ceil (area.getBottom());

    return { left - repaintMargin, top - repaintMargin,
             right - left + 2 * repaintMargin, bottom - top + 2 * repaintMargin };
}

void RectangleMarker::setRectangle (juce::Point<float> position, juce::Point<float> size)
{
    const juce::Rectangle<float> newRectangle (position.x, position.y, size.x, size.y);

    // update comes here at every vertical blank, so this test is what keeps a resting marker from
    // repainting constantly.
    if (newRectangle == rectangle)
        return;

    // Must be taken before the assignment, or the pixels of the old position would stay on screen.
    const auto oldArea = getRepaintArea (rectangle);
    rectangle = newRectangle;

    if (! oldArea.isEmpty())
        repaint (oldArea);

    const auto newArea = getRepaintArea (rectangle);

    if (! newArea.isEmpty())
        repaint (newArea);
}

void RectangleMarker::setFillColour (juce::Colour colour)
{
    fillColour = colour;
    repaint (getRepaintArea (rectangle));
}

void RectangleMarker::setOutline (juce::Colour colour, float thickness)
{
    outlineColour = colour;
    outlineThickness = thickness;
    repaint (getRepaintArea (rectangle));
}

void RectangleMarker::paint (juce::Graphics& g)
{
    if (! coversPixels (rectangle))
        return;

    if (fillColour.getAlpha() != 0)
    {
        g.setColour (fillColour);
        g.fillRect (rectangle);
    }

    // Drawn after the fill so that it stays on top. drawRect keeps the line inside the rectangle,
    // which is why getRepaintArea needs no outline thickness.
    if (outlineThickness > 0.0f && outlineColour.getAlpha() != 0)
    {
        g.setColour (outlineColour);
        g.drawRect (rectangle, outlineThickness);
    }
}

//==============================================================================
PositionMarker::PositionMarker (std::shared_ptr<ZoomHandler> zoomToUse)
    : vBlankAttachment (this, [this] { update(); }),
      zoom (std::move (zoomToUse))
{
}

PositionMarker::~PositionMarker() = default;

void PositionMarker::setPositionFunction (PositionFunction function)
{
    positionFunction = std::move (function);
}

void PositionMarker::setRangeFunction (RangeFunction function)
{
    rangeFunction = std::move (function);
}

int PositionMarker::getScrollBarHeight() const
{
    auto* viewport = zoom != nullptr ? zoom->getViewport() : nullptr;

    if (viewport == nullptr)
        return 0;

    // Read again at each update, so the marker shortens or grows at the next vertical blank once
    // the bar appears or goes.
    const auto& bar = viewport->getHorizontalScrollBar();
    return bar.isVisible() ? bar.getHeight() : 0;
}

void PositionMarker::update()
{
    const auto* parent = getParentComponent();

    if (parent == nullptr || ! parent->isVisible() || zoom == nullptr)
        return;

    const auto height = (float) (getHeight() - getScrollBarHeight());

    if (positionFunction)
    {
        // The line is centred on this x: 100 gives a rectangle from 99.25 to 100.75.
        const auto x = zoom->secondsToScreenX (positionFunction (timeunit::seconds));

        // Left of the visible range (or not a number at all) the line is
        // hidden rather than pinned to the left edge.
        if (x >= 0.0)
            setRectangle ({ (float) x - lineWidth * 0.5f, 0.0f }, { lineWidth, height });
        else
            setRectangle ({}, {});

        return;
    }

    if (rangeFunction)
    {
        // The start depends on the scroll position, but the width is a length and must not, hence
        // secondsToX for the second. A start left of the view is kept, so the part of the band
        // that reaches into view still shows.
        const auto [start, end] = rangeFunction (timeunit::seconds);
        setRectangle ({ (float) zoom->secondsToScreenX (start), 0.0f },
                      { (float) zoom->secondsToX (end - start), height });
    }
}

} // namespace torvex
