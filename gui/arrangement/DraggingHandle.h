#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class PlayListItem;
class RegionSelector;

/** One of the six small handles with which a clip's fades are edited: the
    fade-in and fade-out lengths, the fade-in start and fade-out end points
    and the two fade curves.

    A handle only turns its place inside its parent into a value and back:
    length and point handles map their x onto a horizontal range of the
    parent (fade-in handles measure from the left, fade-out handles from the
    right), curve handles map their y onto the parent's height below the
    19-pixel clip title bar. The clip component owns the handles, passes
    values to and from the clip's gains in the callbacks, and brackets each
    drag as one undo step in onDragStart and onDragEnd; the handle itself
    never touches the clip.

    While the mouse is over a handle the time-range selection is disabled,
    so that a handle drag never starts a selection. Message thread only. */
class DraggingHandle : public juce::Component
{
public:
    /** What a handle edits; its kind is its index among a clip's handles. */
    enum Kind
    {
        fadeIn = 0,
        fadeOut,
        fadeInStart,
        fadeOutEnd,
        fadeInCurve,
        fadeOutCurve
    };

    /** The side of the square marker and the circle's bounding box. */
    static constexpr int markerSize = 8;
    /** The handle's height. */
    static constexpr int handleHeight = 16;
    /** The handle's width. */
    static constexpr int handleWidth = 8;

    /** A handle of the kind at its default place (the length handles just
        below the title bar, the others at the bottom), 8 x 16 pixels. The
        clip and the region selector may be empty. */
    DraggingHandle (int kind, std::shared_ptr<PlayListItem> clip, std::shared_ptr<RegionSelector> regionSelector);
    ~DraggingHandle() override;

    /** The handle's value from where it sits: a fraction of the range for
        the length and point handles, a curve exponent for the curve
        handles (0.5 while the parent has no room below the title bar). */
    double getValue() const;
    /** Moves the handle to where the value belongs; values beyond the
        handle's limits place it at the limit. */
    void setValue (double value);

    /** Called after every drag step that moved the handle. */
    std::function<void()> onChange;
    /** Called when the button goes down on the handle. */
    std::function<void()> onDragStart;
    /** Called when the button comes up again. */
    std::function<void()> onDragEnd;

    /** One of Kind. */
    int kind = fadeIn;
    /** The clip the handle belongs to; kept for the clip component, never
        read by the handle. */
    std::shared_ptr<PlayListItem> item;
    /** When above 0, replaces the parent's height in every computation. */
    int heightOverride = 0;
    /** The horizontal pixel range of the parent that the value maps onto;
        when both are equal the parent's whole width is meant. */
    int rangeFrom = 0, rangeTo = 0;
    /** Receives the handle's mouse-exit events; null sends them to the
        parent. Not owned: whoever sets it clears it before it goes. */
    juce::Component* exitTarget = nullptr;

    /** Stores where the handle sat and calls onDragStart. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Moves the handle along its axis within its limits and calls
        onChange; nothing when the drag has not moved along that axis. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Calls onDragEnd. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** Disables the time-range selection and lights the handle. */
    void mouseEnter (const juce::MouseEvent& event) override;
    /** Passes the exit on, enables the time-range selection again and
        dims the handle. */
    void mouseExit (const juce::MouseEvent& event) override;
    /** A square for the length and point handles, a ring for the curves. */
    void paint (juce::Graphics& g) override;

private:
    /** The height the handle maps onto: the override or the parent's. */
    int getMappedHeight() const;
    /** The parent's width; 0 without a parent. */
    int getParentWidthOrZero() const;
    bool isCurve() const noexcept { return kind == fadeInCurve || kind == fadeOutCurve; }

    std::shared_ptr<RegionSelector> regionSelector;
    juce::Rectangle<int> boundsAtMouseDown;

    JUCE_DECLARE_NON_COPYABLE (DraggingHandle)
};

/** The arithmetic of a handle's place, apart from any component so that it
    can be checked without one. Widths and heights are the parent's (or the
    override); from and to the handle's range, equal for the whole width. */
namespace DraggingHandleGeometry
{
    /** The pixels a length or point handle can travel over its range. */
    int getSpan (int from, int to, int parentWidth);
    /** The x of a length or point handle of the kind for a value. */
    int xForValue (int kind, double value, int from, int to, int parentWidth);
    /** The value of a length or point handle of the kind at x; 0 when the
        span is empty. */
    double valueForX (int kind, int x, int from, int to, int parentWidth);
    /** The x of a curve handle: the middle of its range. */
    int curveX (int from, int to);
    /** The y of a curve handle for an exponent. */
    int yForCurve (double value, int height);
    /** The exponent of a curve handle at y; 0.5 when the height leaves no
        room below the title bar. */
    double curveForY (int y, int height);
    /** A y for a curve handle kept between the title bar and the bottom. */
    int limitCurveY (int y, int height);
    /** The x a dragged length or point handle may take at most and at least. */
    juce::Range<int> dragLimitsX (int kind, bool hasRange, int parentWidth);
}

} // namespace torvex
