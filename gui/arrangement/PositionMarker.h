#pragma once

#include "model/PositionableBase.h"
#include "model/TimeUnit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class ZoomHandler;

/** A filled and optionally outlined rectangle drawn over the time line: the
    ruler's start, hover and loop markers, and the base of the play head and
    the loop band.

    The marker spans whatever bounds its owner gives it and draws only its
    rectangle inside them, so moving it repaints two small areas instead of
    the whole of the lanes. It never takes mouse clicks, for itself or its
    children, so everything under it stays reachable. Colours start
    transparent and the rectangle empty, so a fresh marker shows nothing.
    Message thread only. */
class RectangleMarker : public juce::Component
{
public:
    /** An empty, transparent marker that lets every click through. */
    RectangleMarker();
    ~RectangleMarker() override;

    /** Moves the rectangle, in the marker's coordinates; when anything
        changed, repaints the area of the old rectangle and then that of the
        new one. The size is given as (width, height). */
    void setRectangle (juce::Point<float> position, juce::Point<float> size);

    /** The rectangle as last set. */
    juce::Rectangle<float> getRectangle() const noexcept { return rectangle; }

    /** The colour the rectangle is filled with; nothing is filled while its
        alpha is 0. */
    void setFillColour (juce::Colour colour);
    /** The fill colour. */
    juce::Colour getFillColour() const noexcept { return fillColour; }

    /** The colour and thickness of the outline; no outline while the
        thickness is 0 or the colour's alpha is 0. */
    void setOutline (juce::Colour colour, float thickness);
    /** The outline colour. */
    juce::Colour getOutlineColour() const noexcept { return outlineColour; }
    /** The outline thickness. */
    float getOutlineThickness() const noexcept { return outlineThickness; }

    /** The pixels a rectangle can touch once drawn anti-aliased: one pixel
        around its whole-pixel cover; empty for a rectangle without width
        or height. */
    static juce::Rectangle<int> getRepaintArea (juce::Rectangle<float> area);

    /** Fills, then outlines, the rectangle; nothing for an empty one. */
    void paint (juce::Graphics& g) override;

private:
    juce::Rectangle<float> rectangle;
    juce::Colour fillColour { 0x00000000 };
    juce::Colour outlineColour { 0x00000000 };
    float outlineThickness = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (RectangleMarker)
};

//==============================================================================
/** A marker over the lanes that follows the transport at every vertical
    blank of the display it is shown on: a line at a time (the play head)
    or a band over a range of times (the loop band).

    The frame gives it the bounds of the lanes list, ruler included, and
    decides whether it is visible; the marker only places its rectangle. It
    stops short of the horizontal scroll bar of the viewport the zoom
    scrolls, so that the bar stays uncovered. A line whose time lies left of the visible range is hidden,
    never drawn at a negative x.

    The vertical-blank attachment calls back only while the marker sits in
    a window on screen, and ends with the marker. The zoom belongs to the
    frame and outlives the marker. Message thread only. */
class PositionMarker : public RectangleMarker
{
public:
    /** The time of a line, asked for in a unit. */
    using PositionFunction = std::function<double (TimeUnit)>;
    /** The start and end of a band, asked for in a unit. */
    using RangeFunction = std::function<TimeRange (TimeUnit)>;

    /** A marker placed through that zoom; without a position or a range
        function it does not move. */
    explicit PositionMarker (std::shared_ptr<ZoomHandler> zoom);
    ~PositionMarker() override;

    /** Makes the marker a line at the function's time; the line wins over
        a range function. */
    void setPositionFunction (PositionFunction function);
    /** Makes the marker a band over the function's range, while no
        position function is set. */
    void setRangeFunction (RangeFunction function);

    /** Places the rectangle from the functions at the current zoom and
        scroll position; nothing unless the marker has a visible parent.
        The vertical blank calls it. */
    void update();

    /** Calls update at every vertical blank while the marker is on screen. */
    juce::VBlankAttachment vBlankAttachment;

private:
    /** The height of the lanes' horizontal scroll bar while it shows; 0
        without one. */
    int getScrollBarHeight() const;

    PositionFunction positionFunction;
    RangeFunction rangeFunction;
    std::shared_ptr<ZoomHandler> zoom;

    JUCE_DECLARE_NON_COPYABLE (PositionMarker)
};

} // namespace torvex
