/*
 * Turns the position of a fade handle into a fade value and back, and lets the mouse move it. The
 * pixel arithmetic comes in inverse pairs, x with a fraction and y with a curve exponent, so a
 * change to one half needs the matching change in the other. The component's bounds are the only
 * record of the value: setValue places them and getValue reads them. During a drag, mouseDrag
 * offsets the bounds that mouseDown stored.
 */
#include "gui/arrangement/DraggingHandle.h"

#include "gui/arrangement/RegionSelector.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // Geometry and colours of the fade handles.
    constexpr int titleBarHeight = 19;            // the clip's header strip; curves map onto what lies below
    constexpr int lengthHandleY = 20;             // just below the title bar
    constexpr int bottomMargin = 1;               // point handles sit this far above the bottom
    constexpr double lowestCurvePoint = 0.03;     // the curve's y as a fraction of the room, kept inside (0, 1)
    constexpr double highestCurvePoint = 0.97;
    constexpr double neutralCurve = 0.5;          // shown while there is no room below the title bar
    constexpr float ringThickness = 1.5f;

    const juce::Colour hoverColour { 0xFFFFA500 };
    const juce::Colour restingColour = juce::Colours::white.withAlpha (0.5f);

    bool isLengthKind (int kind) noexcept { return kind == DraggingHandle::fadeIn || kind == DraggingHandle::fadeOut; }

    /** Fade-in handles measure from the left of their range, fade-out
        handles from the right. */
    bool measuresFromLeft (int kind) noexcept { return kind == DraggingHandle::fadeIn || kind == DraggingHandle::fadeInStart; }

    int clampInt (int value, int lowest, int highest) noexcept { return std::max (lowest, std::min (value, highest)); }
}

//==============================================================================
namespace DraggingHandleGeometry
{
    int getSpan (int from, int to, int parentWidth)
    {
        // The position is the handle's left edge, so its own width comes off: a 208-pixel parent
        // without a range gives 200 pixels of travel.
        return (from == to ? parentWidth : to - from) - DraggingHandle::handleWidth;
    }

    int xForValue (int kind, double value, int from, int to, int parentWidth)
    {
        if (value > 1.0)
            value = 1.0;

        if (isLengthKind (kind) && value < 0.0)
            value = 0.0;

        if (from == to)
            from = 0;

        const auto span = getSpan (from, to, parentWidth);

        if (measuresFromLeft (kind))
            return from + (int) (value * span);

        // With a span of 200, a fade-out value of 0.25 lands at 200 - 50 = 150, and valueForX
        // reads it back as 50 / 200. The cast drops fractions of a pixel, so a round trip can
        // change a value slightly.
        return from + (int) (span - value * span);
    }

    double valueForX (int kind, int x, int from, int to, int parentWidth)
    {
        if (from == to)
            from = 0;

        const auto span = getSpan (from, to, parentWidth);

        // A parent no wider than the handle leaves nothing to measure.
        if (span <= 0)
            return 0.0;

        if (measuresFromLeft (kind))
            return (double) (x - from) / span;

        return (double) (span - (x - from)) / span;
    }

    int curveX (int from, int to)
    {
        return (to - from) / 2 + from - DraggingHandle::handleWidth / 2;
    }

    // The title bar wins over the bottom in a low parent: at height 100 y may run from 19 to 84,
    // but at height 30 the bottom limit of 14 gives way to 19.
    int limitCurveY (int y, int height)
    {
        if (y <= titleBarHeight - 1)
            return titleBarHeight;

        return std::min (y, std::max (height - DraggingHandle::handleHeight, titleBarHeight));
    }

    int yForCurve (double value, int height)
    {
        // A power curve with this exponent reaches 0.5 to the power of value halfway along, which
        // is where curveX centres the handle. At height 119 and value 1, p is 0.5, the centre
        // lands at 119 - 50 = 69 and the top at 61.
        const auto p = std::pow (0.5, value);
        const auto y = (int) (height - (height - titleBarHeight) * p) - DraggingHandle::handleHeight / 2;
        return limitCurveY (y, height);
    }

    double curveForY (int y, int height)
    {
        const auto room = height - titleBarHeight;

        if (room <= 0)
            return neutralCurve;

        const auto centre = y + DraggingHandle::handleHeight / 2;
        // The bounds keep the logarithm finite and the exponent between about 0.04 and 5.06.
        // Dividing by minus the natural logarithm of 2 then undoes the power in yForCurve: y 61 at
        // height 119 gives the fraction 0.5 and the exponent 1.
        const auto c = std::clamp ((double) (height - centre) / room, lowestCurvePoint, highestCurvePoint);
        return std::log (c) / -0.6931471805599453;
    }

    // Without a range, one handle width stays free at the far end: in a 208-pixel parent a fade-in
    // handle moves from 0 to 192, a fade-out handle from 8 to 200. With a range, the parent still
    // sets the limits, not the range.
    juce::Range<int> dragLimitsX (int kind, bool hasRange, int parentWidth)
    {
        if (hasRange)
            return { 0, parentWidth - DraggingHandle::handleWidth };

        if (measuresFromLeft (kind))
            return { 0, parentWidth - 2 * DraggingHandle::handleWidth };

        return { DraggingHandle::handleWidth, parentWidth - DraggingHandle::handleWidth };
    }
}

//==============================================================================
DraggingHandle::DraggingHandle (int k, std::shared_ptr<PlayListItem> clip, std::shared_ptr<RegionSelector> selector)
    : kind (k), item (std::move (clip)), regionSelector (std::move (selector))
{
    setBounds (0, isLengthKind (kind) ? lengthHandleY : 0, handleWidth, handleHeight);
}

DraggingHandle::~DraggingHandle() = default;

int DraggingHandle::getMappedHeight() const
{
    if (heightOverride > 0)
        return heightOverride;

    // JUCE reports the monitor's size for a component without a parent, hence the check.
    return getParentComponent() != nullptr ? getParentHeight() : 0;
}

int DraggingHandle::getParentWidthOrZero() const
{
    return getParentComponent() != nullptr ? getParentWidth() : 0;
}

double DraggingHandle::getValue() const
{
    if (isCurve())
        return DraggingHandleGeometry::curveForY (getY(), getMappedHeight());

    return DraggingHandleGeometry::valueForX (kind, getX(), rangeFrom, rangeTo, getParentWidthOrZero());
}

// Calls none of the callbacks, so a value can be pushed in without onChange answering. The parent,
// range and height override must be set first, because changing them later does not move the
// handle.
void DraggingHandle::setValue (double value)
{
    const auto height = getMappedHeight();

    if (isCurve())
    {
        const auto from = rangeFrom == rangeTo ? 0 : rangeFrom;
        const auto to = rangeFrom == rangeTo ? getParentWidthOrZero() : rangeTo;
        setBounds (DraggingHandleGeometry::curveX (from, to), DraggingHandleGeometry::yForCurve (value, height),
                   handleWidth, handleHeight);
        return;
    }

    const auto y = isLengthKind (kind) ? lengthHandleY : height - handleHeight - bottomMargin;
    setBounds (DraggingHandleGeometry::xForValue (kind, value, rangeFrom, rangeTo, getParentWidthOrZero()), y,
               handleWidth, handleHeight);
}

//==============================================================================
void DraggingHandle::mouseDown (const juce::MouseEvent&)
{
    boundsAtMouseDown = getBounds();

    if (onDragStart)
        onDragStart();
}

void DraggingHandle::mouseDrag (const juce::MouseEvent& event)
{
    if (isCurve())
    {
        const auto dy = event.getDistanceFromDragStartY();

        if (dy == 0)
            return;

        // The distance counts from the press, so it is added to the stored bounds; adding it to
        // the current position would count earlier steps again.
        const auto y = DraggingHandleGeometry::limitCurveY (boundsAtMouseDown.getY() + dy, getMappedHeight());
        setTopLeftPosition (boundsAtMouseDown.getX(), y);
    }
    else
    {
        const auto dx = event.getDistanceFromDragStartX();

        if (dx == 0)
            return;

        const auto limits = DraggingHandleGeometry::dragLimitsX (kind, rangeFrom != rangeTo, getParentWidthOrZero());
        const auto x = clampInt (boundsAtMouseDown.getX() + dx, limits.getStart(), limits.getEnd());
        setTopLeftPosition (x, boundsAtMouseDown.getY());
    }

    if (onChange)
        onChange();
}

void DraggingHandle::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

void DraggingHandle::mouseEnter (const juce::MouseEvent&)
{
    if (regionSelector != nullptr)
        regionSelector->setEnabled (false);

    repaint();
}

void DraggingHandle::mouseExit (const juce::MouseEvent& event)
{
    // The clip component decides from the exit which handles stay visible;
    // the handle may itself be hidden by it, so everything after the
    // forwarding only touches this handle and the selector.
    auto* target = exitTarget != nullptr ? exitTarget : getParentComponent();

    // The target must not delete this handle during the call, since its members are read
    // afterwards.
    if (target != nullptr)
        target->mouseExit (event.getEventRelativeTo (target));

    if (regionSelector != nullptr)
        regionSelector->setEnabled (true);

    repaint();
}

void DraggingHandle::paint (juce::Graphics& g)
{
    g.setColour (isMouseOver() ? hoverColour : restingColour);

    if (isCurve())
    {
        // The ellipse is inset by a pixel because half of its 1.5-pixel stroke falls outside it
        // and must fit the 8-pixel width.
        const auto x = (handleWidth - markerSize) / 2 + 1;
        const auto y = (handleHeight - markerSize) / 2 + 1;
        const auto diameter = (float) (markerSize - 2);
        g.drawEllipse ((float) x, (float) y, diameter, diameter, ringThickness);
        return;
    }

    const auto top = isLengthKind (kind) ? 0 : handleHeight - markerSize;
    g.fillRect (0, top, markerSize, markerSize);
}

} // namespace torvex
