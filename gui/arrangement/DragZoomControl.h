#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace torvex
{

class TorvexEngine;
class ZoomHandler;

/** The strip over the arrangement's overview: it stands for the whole
    padded arrangement and frames in white the part the lanes show.
    Pressing in it and dragging down zooms in, dragging up zooms out,
    continuously; the mouse's x picks the part of the arrangement that
    comes to the middle of the view.

    The strip changes nothing itself: each drag step stores the zoom it
    asks for and the anchor and sends a change message, on which the frame
    applies them. Following the play head is switched off from mouse down
    to mouse up (and restored if the strip goes mid-drag), so the view
    does not run away during the gesture.

    Made by the frame with the engine and the frame's zoom, both shared;
    message thread only. */
class DragZoomControl : public juce::Component,
                        public juce::ChangeBroadcaster
{
public:
    /** The side of the cursor's icon, and its hot spot. */
    static constexpr int cursorSize = 17;
    static constexpr int cursorHotSpot = 8;

    /** Frames the visible range and renders the zoom-in cursor. */
    DragZoomControl (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom);
    /** Gives following the play head back if a drag is still running. */
    ~DragZoomControl() override;

    /** Moves the frame over the visible range and repaints, unless it
        stays where it was. The frame and the main component call it
        whenever the view scrolls or zooms. */
    void updateBounds();

    /** The frame as last placed, in the strip's coordinates. */
    juce::Rectangle<float> getFrame() const noexcept { return frame; }

    /** The frame of the visible range (start and end in content pixels) of
        an arrangement totalWidth pixels wide, in a strip of that size: one
        pixel in from the start's place, inset 2 from top and bottom, 2
        narrower than the view's share of the strip, but 8 wide when that
        share is under 10 pixels. An arrangement without width fills the
        strip. */
    static juce::Rectangle<float> frameOfVisibleRange (int stripWidth, int stripHeight, double totalWidth,
                                                       juce::Range<double> visible);

    /** The zoom a drag dy pixels downwards from the press asks for: twice
        the zoom at the press for every 50 pixels down, half for every 50
        up; movements under 2 pixels keep it. */
    static double zoomForDrag (double startZoom, int dy);

    /** Shows the zoom-in cursor. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Stops following the play head, keeps the zoom at the press, and is
        a first drag step. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Stores the zoom and the anchor the mouse asks for and sends the
        change message. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Frames the new visible range and gives following back. */
    void mouseUp (const juce::MouseEvent& event) override;

    /** The frame's outline. */
    void paint (juce::Graphics& g) override;
    /** Frames the visible range for the new size. */
    void resized() override;

    /** The zoom factor the drag asks for; the frame reads it on the change
        message and lets the zoom handler clamp it. */
    double newZoom = 1.0;
    /** The mouse x as a fraction of the strip's width: the point of the
        whole arrangement that the frame brings to the middle of the view. */
    double anchorFraction = 0.5;

private:
    /** The scheduler's follow-transport flag, or nothing without one. */
    bool* getFollowFlag() const;

    juce::Rectangle<float> frame;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    double startZoom = 1.0;
    juce::MouseCursor cursor;
    std::unique_ptr<juce::Drawable> icon;
    juce::Image iconImage;
    /** The follow flag at mouse down; empty while no press is running. */
    std::optional<bool> savedFollowFlag;

    JUCE_DECLARE_NON_COPYABLE (DragZoomControl)
};

} // namespace torvex
