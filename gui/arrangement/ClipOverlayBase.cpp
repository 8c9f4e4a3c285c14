/*
 * Base of a small panel that floats over the visible part of its parent and offers controls there.
 * Becoming visible starts listening to the model, turns the region selector off and places the
 * panel; hiding undoes this. Placement then runs again on scroll messages and keeps the panel
 * still on screen until its ideal spot is far away. A resize of the parent fades the panel out
 * until the resizing has paused, unless a model message has just announced the change. Subclasses
 * supply widths and hooks for showing, hiding, messages and captions.
 */
#include "gui/arrangement/ClipOverlayBase.h"

#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/IconButtons.h"
#include "gui/arrangement/RegionSelector.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"

#include <cmath>

namespace torvex
{

namespace
{
    // Frame geometry.
    constexpr int frameInset = 6;
    constexpr float backgroundCorner = 5.0f;
    constexpr float backgroundAlpha = 0.45f;
    constexpr int closeButtonSize = 16;
    constexpr float captionFontHeight = 10.0f;
    constexpr int captionOverhang = 10;
    constexpr int captionHeight = 12;
    constexpr float disabledCaptionAlpha = 0.4f;

    // Placement inside the clip's visible part.
    constexpr int sideMargin = 16;
    constexpr int frameWidth = 2 * frameInset;
    constexpr int maximumHeight = 50;
    constexpr int farMoveDistance = 100;

    // Timing, in milliseconds.
    constexpr int glideMs = 1000;
    constexpr int fadeMs = 50;
    constexpr juce::uint32 fadeHoldMs = 500;
    constexpr juce::uint32 keepAliveMs = 300;

    const juce::Colour closeIconColour { 0xff808080 };
    constexpr float closeIconHoverBrightening = 0.4f;

    constexpr const char* scrolledMessage = "arrangement scrolled";
    constexpr const char* updateArrangementMessage = "update arrangement";

    // One animator serves the whole desktop, and a new animation of a component replaces its
    // running one, so a glide and a fade of the panel do not run side by side.
    juce::ComponentAnimator& animator() { return juce::Desktop::getInstance().getAnimator(); }

    /** The nearest viewport above the component, the component included. */
    juce::Viewport* findEnclosingViewport (juce::Component* from)
    {
        for (auto* c = from; c != nullptr; c = c->getParentComponent())
            if (auto* viewport = dynamic_cast<juce::Viewport*> (c))
                return viewport;

        return nullptr;
    }
}

//==============================================================================
juce::Rectangle<int> computeOverlayTarget (juce::Rectangle<int> visiblePart, int preferredWidth, int compactWidth)
{
    // The margins are taken off first, then the preferred width is tried, then the compact one; an
    // empty rectangle means neither fits. A visible part 400 wide and 120 high at 0, 0 leaves 368,
    // so a preferred width of 300 gives 312 with the frame, at x = 16 + 28 = 44 and y = 35, 50
    // high.
    const auto available = std::max (visiblePart.getWidth() - 2 * sideMargin, 0);
    const auto availableHeight = std::max (visiblePart.getHeight(), 0);
    const auto left = visiblePart.getX() + sideMargin;

    auto width = preferredWidth + frameWidth;

    if (width > available)
        width = compactWidth + frameWidth;

    if (width > available || width <= 0)
        return {};

    const auto height = std::min (availableHeight, maximumHeight);
    return { left + (available - width) / 2, visiblePart.getY() + (availableHeight - height) / 2, width, height };
}

bool isFarOverlayMove (juce::Rectangle<int> from, juce::Rectangle<int> to)
{
    const auto dx = (double) (to.getX() - from.getX());
    const auto dy = (double) (to.getY() - from.getY());
    // The distance is cut to a whole number and must exceed the limit: a move by 60 and 80 is
    // exactly 100 and counts as near. Size changes are judged separately, so growth in place can
    // also be far.
    const auto distance = (int) std::hypot (dx, dy);

    return distance > farMoveDistance
        || std::abs (to.getWidth() - from.getWidth()) > farMoveDistance
        || std::abs (to.getHeight() - from.getHeight()) > farMoveDistance;
}

juce::Rectangle<int> getOverlayCaptionArea (juce::Rectangle<int> controlBounds)
{
    // The caption is wider than its control by the overhang on both sides: a control 20 wide at x
    // = 50 gets an area from 40 to 80, directly below it.
    return { controlBounds.getX() - captionOverhang, controlBounds.getBottom(),
             controlBounds.getWidth() + 2 * captionOverhang, captionHeight };
}

//==============================================================================
ClipOverlayBase::ClipOverlayBase (std::shared_ptr<TorvexEngine> e, std::shared_ptr<RegionSelector> selector)
    : engine (std::move (e)), regionSelector (std::move (selector))
{
    setWantsKeyboardFocus (true);
    // Entering any control counts as entering the panel.
    addMouseListener (this, true);

    closeButton = std::make_unique<juce::DrawableButton> (juce::String(), juce::DrawableButton::ImageFitted);
    const auto normal = createCloseIconDrawable (closeIconColour);
    const auto hover = createCloseIconDrawable (closeIconColour.brighter (closeIconHoverBrightening));
    // The button keeps its own copies of the drawables, so these local ones may go when the
    // constructor ends.
    closeButton->setImages (normal.get(), hover.get());
    closeButton->onClick = [this] { close(); };
    addAndMakeVisible (*closeButton);
}

ClipOverlayBase::~ClipOverlayBase()
{
    // Destroying a visible component does not call visibilityChanged, so the clean-up of its
    // hiding branch is repeated here. Without it the broadcasters would keep a dangling listener
    // and the shared selector would stay disabled.
    stopListening();
    enableRegionSelector();
    stopTimer();

    if (animator().isAnimating (this))
        animator().cancelAnimation (this, false);

    closeButton.reset();
}

//==============================================================================
void ClipOverlayBase::mouseEnter (const juce::MouseEvent&)
{
    // The selector is shared and may have been enabled again since the panel was shown, so
    // entering the panel turns it off once more.
    disableRegionSelector();
}

void ClipOverlayBase::visibilityChanged()
{
    if (isVisible())
    {
        // The hook runs before placement, so what a subclass changes there can still affect the
        // widths that placement asks for.
        overlayShown();
        startListening();
        disableRegionSelector();
        // An earlier fade may have left the panel transparent and deaf to clicks when it was
        // hidden; this and the next lines restore the full state.
        faded = false;
        fadedByGesture = false;
        setInterceptsMouseClicks (true, true);
        setAlpha (1.0f);
        // Puts the panel straight at its target instead of gliding there from wherever it was last
        // shown.
        needsPlacement = true;
        updatePlacement();

        if (isShowing())
            grabKeyboardFocus();
    }
    else
    {
        overlayHidden();
        stopListening();
        // A pending hold or a running fade must not act on the panel once it is hidden.
        stopTimer();
        animator().cancelAnimation (this, false);
        enableRegionSelector();
    }
}

void ClipOverlayBase::paint (juce::Graphics& g)
{
    // The inset is taken off on both sides but only at the top, so the background reaches the
    // bottom edge. The limits at 0 matter when placement has shrunk the panel to nothing.
    const auto width = std::max (std::max (getWidth() - frameInset, 0) - frameInset, 0);
    const auto height = std::max (getHeight() - frameInset, 0);

    g.setColour (juce::Colours::black.withAlpha (backgroundAlpha));
    g.fillRoundedRectangle (juce::Rectangle<int> (frameInset, frameInset, width, height).toFloat(), backgroundCorner);

    g.setFont (captionFontHeight);
    paintCaptions (g);
}

bool ClipOverlayBase::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    dismiss();
    return true;
}

void ClipOverlayBase::resized()
{
    closeButton->setBounds (0, 0, closeButtonSize, closeButtonSize);
}

void ClipOverlayBase::parentSizeChanged()
{
    // Within the keep-alive time the resize is the expected result of a model change, so the panel
    // follows it at once rather than fading.
    if (clock() < keepAliveUntil)
    {
        needsPlacement = true;
        updatePlacement();
        return;
    }

    if (! isVisible())
        return;

    // A series of resizes starts one fade; the later ones just move the hold time below. Clicks
    // pass through from the first moment, not after the fade has finished.
    if (! faded)
    {
        faded = true;
        setInterceptsMouseClicks (false, false);
        animator().animateComponent (this, getBounds(), 0.0f, fadeMs, false, 0.0, 0.0);
    }

    // Sticks once set: a resize later in the same hold does not clear it, even if the button is up
    // by then. fadeBackIn resets it.
    fadedByGesture = fadedByGesture || isMouseHeldElsewhere();
    lastOutsideResize = clock();
    startTimer ((int) fadeHoldMs);
}

bool ClipOverlayBase::isMouseHeldElsewhere() const
{
    // A button pressed on the panel or one of its controls does not count; the gesture must have
    // begun somewhere else.
    return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() && ! isMouseButtonDown (true);
}

//==============================================================================
void ClipOverlayBase::close()
{
    dismiss();
}

void ClipOverlayBase::overlayShown() {}

void ClipOverlayBase::overlayHidden() {}

void ClipOverlayBase::handleActionMessage (const juce::String&) {}

void ClipOverlayBase::paintCaptions (juce::Graphics& g)
{
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::DrawableButton*> (child))
            if (button->isVisible() && button->getName().isNotEmpty())
                paintCaption (g, *button, button->getName(), button->isEnabled());
}

//==============================================================================
void ClipOverlayBase::actionListenerCallback (const juce::String& message)
{
    if (message == scrolledMessage)
    {
        // A faded panel needs no moving, since fadeBackIn places it afresh.
        if (! faded)
            updatePlacement();
    }
    else if ((message == updateArrangementMessage || message == TempoProvider::tempoChangedMessage)
             && ! isMouseHeldElsewhere() && ! (faded && fadedByGesture))
    {
        // Must come before the resize that the change may cause, so that parentSizeChanged finds
        // the window open. While a drag is under way, or after a fade caused by one, this branch
        // is skipped and the timer brings the panel back.
        keepAlive();

        if (faded)
        {
            stopTimer();
            fadeBackIn();
        }
    }

    handleActionMessage (message);
}

void ClipOverlayBase::timerCallback()
{
    // Unsigned, so that the difference survives the counter's wrap.
    const auto held = clock() - lastOutsideResize;

    // Waits out the rest when the timer fires early: 480 ms held means another 20 ms.
    if (held < fadeHoldMs)
    {
        startTimer ((int) (fadeHoldMs - held));
        return;
    }

    stopTimer();
    fadeBackIn();
}

void ClipOverlayBase::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

void ClipOverlayBase::fadeBackIn()
{
    faded = false;
    fadedByGesture = false;
    setInterceptsMouseClicks (true, true);

    // The animator would make a hidden panel visible again; the clip
    // component alone decides that.
    if (! isVisible())
        return;

    // Placement comes first because it cancels any running animation; the fade then targets the
    // new bounds and changes just the alpha.
    needsPlacement = true;
    updatePlacement();
    animator().animateComponent (this, getBounds(), 1.0f, fadeMs, false, 0.0, 0.0);
}

//==============================================================================
void ClipOverlayBase::setClipIndices (int newTrackIndex, int newClipIndex)
{
    trackIndex = newTrackIndex;
    clipIndex = newClipIndex;
}

// Works in two coordinate systems: the target is in the parent's, while lastPlacement is in the
// viewport's, when there is one. Scrolling moves the parent under the viewport, so comparing in
// the viewport's shows how far the ideal spot has moved on screen.
void ClipOverlayBase::updatePlacement()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    auto visible = parent->getLocalBounds();
    auto* viewport = findEnclosingViewport (parent);

    if (viewport != nullptr)
        visible = visible.getIntersection (parent->getLocalArea (viewport, viewport->getLocalBounds()));

    const auto target = computeOverlayTarget (visible, getPreferredWidth(), getCompactWidth());

    if (target.getWidth() <= 0)
    {
        // Shrinks to nothing instead of hiding, so that visibility stays with the clip component;
        // the flag makes the panel reappear at its target without a glide once there is room.
        animator().cancelAnimation (this, false);
        setBounds (0, 0, 0, 0);
        needsPlacement = true;
        return;
    }

    const auto placed = viewport != nullptr ? viewport->getLocalArea (parent, target) : target;

    if (needsPlacement)
    {
        lastPlacement = placed;
        needsPlacement = false;
        animator().cancelAnimation (this, false);
        setBounds (target);
        return;
    }

    if (isFarOverlayMove (lastPlacement, placed))
    {
        // Stored when the glide starts, so calls made meanwhile measure from its destination and
        // do not restart it for small moves.
        lastPlacement = placed;
        animator().animateComponent (this, target, 1.0f, glideMs, false, 0.0, 0.0);
        return;
    }

    if (animator().isAnimating (this) || viewport == nullptr)
        return;

    // Cancels the scroll: when the parent moves 30 pixels left in the viewport, the same placement
    // lies 30 pixels further right in the parent. Without a viewport there is nothing to hold
    // still against.
    const auto stayPut = parent->getLocalArea (viewport, lastPlacement);

    if (stayPut != getBounds())
        setBounds (stayPut);
}

void ClipOverlayBase::keepAlive()
{
    keepAliveUntil = clock() + keepAliveMs;
}

juce::Rectangle<int> ClipOverlayBase::getContentArea() const
{
    const auto bounds = getLocalBounds();
    // Gives back what computeOverlayTarget added: a panel 312 by 50 has content 300 wide and 44
    // high, starting at 6, 6.
    return { bounds.getX() + frameInset, bounds.getY() + frameInset, std::max (bounds.getWidth() - 2 * frameInset, 0),
             std::max (bounds.getHeight() - frameInset, 0) };
}

void ClipOverlayBase::paintCaption (juce::Graphics& g, const juce::Component& control, const juce::String& text,
                                    bool enabled)
{
    g.setColour (juce::Colours::white.withMultipliedAlpha (enabled ? 1.0f : disabledCaptionAlpha));
    g.drawFittedText (text, getOverlayCaptionArea (control.getBounds()), juce::Justification::centred, 1);
}

//==============================================================================
void ClipOverlayBase::startListening()
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return;

    auto& container = *engine->trackContainer;

    if (container.selectionManager != nullptr)
        container.selectionManager->addChangeListener (this);

    container.addActionListener (this);

    if (container.tempoProvider != nullptr)
        container.tempoProvider->addActionListener (this);
}

void ClipOverlayBase::stopListening()
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return;

    auto& container = *engine->trackContainer;

    // Every registration made in startListening needs its removal here, under the same null
    // checks.
    if (container.tempoProvider != nullptr)
        container.tempoProvider->removeActionListener (this);

    container.removeActionListener (this);

    if (container.selectionManager != nullptr)
        container.selectionManager->removeChangeListener (this);
}

void ClipOverlayBase::disableRegionSelector()
{
    if (regionSelector == nullptr)
        return;

    // Clearing is not undone by enableRegionSelector, which just lets the selector work again.
    regionSelector->clear();
    regionSelector->setEnabled (false);
}

void ClipOverlayBase::enableRegionSelector()
{
    if (regionSelector != nullptr)
        regionSelector->setEnabled (true);
}

} // namespace torvex
