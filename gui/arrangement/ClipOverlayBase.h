#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class RegionSelector;
class TorvexEngine;

/** Where a panel of the given widths (content only, without the 12-pixel
    frame) goes inside the visible part of its clip: centred in that part
    less 16 pixels on each side, at most 50 pixels high; the full width
    when it fits, else the compact one, else an empty rectangle (the panel
    is hidden). Same coordinates as the visible part. */
juce::Rectangle<int> computeOverlayTarget (juce::Rectangle<int> visiblePart, int preferredWidth, int compactWidth);

/** Whether a panel moving from one target to the other glides there
    instead of staying put on screen: the move (truncated hypotenuse) or a
    change of width or height exceeds 100 pixels. */
bool isFarOverlayMove (juce::Rectangle<int> from, juce::Rectangle<int> to);

/** The strip under a control where its caption goes: 10 pixels wider on
    each side, 12 pixels high, just below it. */
juce::Rectangle<int> getOverlayCaptionArea (juce::Rectangle<int> controlBounds);

/** The frame of the small tool panels that float over a clip (AutoEdit,
    stretch). The clip component owns the panels as children of its overlay
    layer, tells each its clip and shows or hides it; the frame decides
    where inside that layer the panel sits: centred in the part of the clip
    the arrangement's viewport shows, in its compact form or hidden when
    that part is too narrow, staying put on screen while the clip scrolls a
    little and gliding to the new place when it moves far.

    While the clip is resized from outside (dragging, zooming) the panel
    fades out and returns 500 ms after the last change; within 300 ms of
    "update arrangement", "tempo changed" or keepAlive (the panel's own
    edits) it is re-placed at once instead. Both windows are measured on
    the panel's clock, which reads juce::Time unless one is given; the
    timer only wakes the panel to look at it. While visible it listens to the
    track container, the tempo provider and the selection manager (the
    latter answered by the subclass) and keeps the time-range selection
    cleared and its selector disabled, so that no click on it starts one.

    Paints the dark rounded background and, under every named icon button,
    its caption. Escape calls dismiss, the round close button close.

    Message thread only; the engine and the region selector (which may be
    null) are shared with the clip component. */
class ClipOverlayBase : public juce::Component,
                        public juce::ChangeListener,
                        public juce::ActionListener,
                        public juce::Timer
{
public:
    /** The time in milliseconds, counting up like
        juce::Time::getMillisecondCounter (and wrapping the same way). */
    using Clock = std::function<juce::uint32()>;

    /** Stores the services, wants the keyboard focus, hears the mouse of
        all its children and makes the close button. */
    ClipOverlayBase (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<RegionSelector> regionSelector);
    /** Stops listening everywhere and enables the region selector again. */
    ~ClipOverlayBase() override;

    /** Any mouse entry, on the panel or one of its controls, clears the
        time-range selection and disables its selector. */
    void mouseEnter (const juce::MouseEvent& event) override;
    /** Starts or stops listening and placing; see the class comment. */
    void visibilityChanged() override;
    /** The translucent rounded background, then the captions. */
    void paint (juce::Graphics& g) override;
    /** Escape dismisses the panel; other keys pass. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Puts the close button over the top-left corner; subclasses lay out
        the rest and call this or place the button the same way. */
    void resized() override;
    /** The clip was resized: re-place at once inside the keep-alive
        window, else fade out until 500 ms after the last change. */
    void parentSizeChanged() override;

    /** The panel's width with all its controls, without the frame. */
    virtual int getPreferredWidth() const = 0;
    /** The width of the compact form, without the frame. */
    virtual int getCompactWidth() const = 0;
    /** What Escape does. */
    virtual void dismiss() = 0;
    /** What the close button does; dismisses by default. */
    virtual void close();
    /** Called when the panel becomes visible, before it is placed. */
    virtual void overlayShown();
    /** Called when the panel becomes invisible. */
    virtual void overlayHidden();
    /** Called with every action message after the frame has handled it. */
    virtual void handleActionMessage (const juce::String& message);
    /** Draws the caption of every visible, named icon button under it,
        dimmed when the button is disabled; the font is set by paint. */
    virtual void paintCaptions (juce::Graphics& g);

    /** "arrangement scrolled" re-places the panel unless it is faded;
        "update arrangement" and "tempo changed" open the keep-alive window
        and bring a faded panel back at once. */
    void actionListenerCallback (const juce::String& message) override;
    /** Fades the panel back in at its new place once its clock shows
        500 ms since the last outside size change; before that, waits for
        the rest. */
    void timerCallback() override;

    /** Measures the fade and keep-alive windows on this clock instead of
        juce::Time, so that a check of how long the panel stays faded
        holds however slowly the machine runs. */
    void setClock (Clock newClock);

    /** The clip the panel works on: its track's index and its index in the
        track's play list; both -1 until set. */
    void setClipIndices (int newTrackIndex, int newClipIndex);
    /** Places the panel in the visible part of its clip; see the class
        comment. Does nothing without a parent. */
    void updatePlacement();
    /** Opens the keep-alive window for 300 ms: the size changes of the
        panel's own edit re-place it instead of fading it. */
    void keepAlive();
    /** The local bounds less 6 pixels on the left, top and right: where the
        rounded background and the controls are. */
    juce::Rectangle<int> getContentArea() const;
    /** Draws the text centred in one fitted line under the control, white,
        at 0.4 alpha when not enabled, in the graphics' current font. */
    static void paintCaption (juce::Graphics& g, const juce::Component& control, const juce::String& text, bool enabled);

    /** The track index the panel works on. */
    int getTrackIndex() const noexcept { return trackIndex; }
    /** The clip index the panel works on. */
    int getClipIndex() const noexcept { return clipIndex; }
    /** Whether the panel is faded out during an outside size change. */
    bool isFaded() const noexcept { return faded; }
    /** The round close button over the top-left corner. */
    juce::DrawableButton& getCloseButton() noexcept { return *closeButton; }

protected:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<RegionSelector> regionSelector;
    int trackIndex = -1;
    int clipIndex = -1;
    /** The last target, in the viewport's coordinates, so that it stays
        put on screen while the clip scrolls under it. */
    juce::Rectangle<int> lastPlacement;
    /** The next placement is applied at once, without animation. */
    bool needsPlacement = true;
    bool faded = false;
    /** A reading of the panel's clock. */
    juce::uint32 keepAliveUntil = 0;
    std::unique_ptr<juce::DrawableButton> closeButton;

private:
    /** Fades back in after a size change or an action message. */
    void fadeBackIn();
    /** Whether a mouse button is held down outside the panel: a gesture
        elsewhere, a clip edge pulled on its lane say, is resizing the clip. */
    bool isMouseHeldElsewhere() const;

    /** The fade began during a gesture elsewhere. The refresh messages such
        a gesture sends at each step, and at its release, open no keep-alive
        window and leave the panel faded until half a second after the last
        size change; otherwise each would bring it straight back. */
    bool fadedByGesture = false;
    /** The clock's reading at the last outside size change. */
    juce::uint32 lastOutsideResize = 0;
    Clock clock { juce::Time::getMillisecondCounter };
    /** Registers or removes the panel as listener of the document's
        broadcasters. */
    void startListening();
    void stopListening();
    /** Clears the time-range selection and disables its selector. */
    void disableRegionSelector();
    void enableRegionSelector();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipOverlayBase)
};

} // namespace torvex
