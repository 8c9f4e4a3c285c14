/*
 * Shows one clip as a list of rows under a title strip, with six fade handles and a layer for tool
 * panels. updateItem() is the binding step: it gives the clip to the handles, the strip and the
 * list model, refreshes the rows, lends four handles to the lane and then places them. A handle
 * drag writes into the clip's gain and repaints the rows and the lane's fade overlay. Change
 * broadcasters drive the panels, while moves of the parent component, called the holder here,
 * drive the lent handles, which do not move with this component.
 */
#include "gui/arrangement/PlayListItemComponent.h"

#include "analysis/AnalysisProvider.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/TorvexEngine.h"
#include "gui/LaneGeometry.h"
#include "gui/ListBox.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AutoEditOverlayControl.h"
#include "gui/arrangement/AutoEditPreviewView.h"
#include "gui/arrangement/ClipFadeOverlay.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/DraggingHandle.h"
#include "gui/arrangement/PlayListItemListBoxModel.h"
#include "gui/arrangement/StretchOverlayControl.h"
#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"

#include <utility>

namespace torvex
{

namespace
{
    constexpr float outlineCornerSize = 3.0f;
    constexpr float outlineThickness = 1.0f;
    const juce::Colour selectedOutlineColour = juce::Colours::white.withAlpha (0.9f);
    constexpr float outlineAlpha = 0.5f;
    /** A curve handle needs a fade wider than this, in pixels. */
    constexpr int curveRoom = 16;
    // Passed to commitEdit() for all six kinds of handle, whichever end or curve was dragged.
    const char* const fadeStepName = "Set Clip Gain";

}

PlayListItemComponent::PlayListItemComponent (std::shared_ptr<TorvexEngine> e, std::shared_ptr<AudioTrack> t,
                                              std::shared_ptr<PlayListContainer> playList, std::shared_ptr<ZoomHandler> zoom,
                                              std::shared_ptr<RegionSelector> selector)
    : engine (std::move (e)), track (std::move (t)), regionSelector (std::move (selector))
{
    list = std::make_unique<ListBox> ("PlayListItemListBox");
    addAndMakeVisible (*list);

    // The model takes the list's raw pointer, so the list is made before it and destroyed after
    // it. The clip passed is null until updateItem() supplies one.
    model = std::make_unique<PlayListItemListBoxModel> (list.get(), track, nullptr, engine, zoom, regionSelector);

    auto strip = std::make_unique<PlayListItemDraggerControl> (engine, std::move (playList), zoom, regionSelector);
    strip->addChangeListener (this);
    // The width is still 0 during construction; resized() gives the strip its real one.
    strip->setSize (getWidth(), clipTitleBarHeight);
    list->setHeaderComponent (std::move (strip));

    list->setOutlineThickness (0);
    list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    // With true the listener also hears events of nested children, so entering or leaving the
    // strip or a row reaches mouseEnter() and mouseExit() here. The destructor has to take the
    // listener off again.
    list->addMouseListener (this, true);

    for (int kind = 0; kind < (int) handles.size(); ++kind)
    {
        // A handle's kind is also its index in the array, which the loops over ranges of kinds
        // rely on. No clip is bound yet, so each handle starts without one and gets it in
        // setPlayListItem().
        handles[(size_t) kind] = createHandle (kind);
        addAndMakeVisible (*handles[(size_t) kind]);
        handles[(size_t) kind]->setVisible (false);
    }

    overlay = std::make_unique<juce::Component> ("PlayListItemOverlay");
    // The layer covers the rows, so it lets clicks through to them while its children, the two
    // panels, can still take their own. The preview below it takes none at all.
    overlay->setInterceptsMouseClicks (false, true);
    addAndMakeVisible (*overlay);

    preview = std::make_unique<AutoEditPreviewView>();
    preview->setZoomHandler (zoom);
    preview->setInterceptsMouseClicks (false, false);
    overlay->addAndMakeVisible (*preview);

    autoEditPanel = std::make_unique<AutoEditOverlayControl> (engine, regionSelector);
    // Added without being made visible: both panels stay hidden until updateAutoEditPreview() or
    // updateStretchOverlay() finds a reason to show them.
    overlay->addChildComponent (*autoEditPanel);
    stretchPanel = std::make_unique<StretchOverlayControl> (engine, regionSelector);
    overlay->addChildComponent (*stretchPanel);

    if (const auto& provider = engine->trackContainer->analysisProvider)
        provider->addChangeListener (this);

    if (const auto& target = engine->trackContainer->clipOverlayTarget)
        target->addChangeListener (this);
}

PlayListItemComponent::~PlayListItemComponent()
{
    // The holder is not owned here and keeps a plain pointer to its listener, so this object must
    // leave it before it is destroyed. The same goes for the broadcasters below.
    if (watched != nullptr)
        watched->removeComponentListener (this);

    if (const auto& provider = engine->trackContainer->analysisProvider)
        provider->removeChangeListener (this);

    if (const auto& target = engine->trackContainer->clipOverlayTarget)
        target->removeChangeListener (this);

    if (auto* strip = getDraggerControl())
        strip->removeChangeListener (this);

    list->removeMouseListener (this);
    // The list refers to the model by plain pointer, and the model is destroyed before the list
    // further down, so the link is cut first.
    list->setModel (nullptr);

    stretchPanel.reset();
    autoEditPanel.reset();
    preview.reset();
    overlay.reset();

    // Handles lent to the lane's fade overlay leave it as they go.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it)
        it->reset();

    model.reset();
    list.reset();
}

std::unique_ptr<DraggingHandle> PlayListItemComponent::createHandle (int kind)
{
    auto handle = std::make_unique<DraggingHandle> (kind, clip, regionSelector);
    const auto curve = kind == DraggingHandle::fadeInCurve || kind == DraggingHandle::fadeOutCurve;
    handle->setMouseCursor (curve ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::LeftRightResizeCursor);
    return handle;
}

PlayListItemDraggerControl* PlayListItemComponent::getDraggerControl() const
{
    // The list owns the strip as its header, so the strip is looked up there instead of being kept
    // in a second pointer. Callers must expect null when there is no list or its header is of
    // another type.
    return list != nullptr ? dynamic_cast<PlayListItemDraggerControl*> (list->getHeaderComponent()) : nullptr;
}

int PlayListItemComponent::getTrackIndex() const
{
    return track != nullptr ? track->getIndex() : -1;
}

int PlayListItemComponent::getClipIndex() const
{
    return clip != nullptr ? clip->getIndex() : -1;
}

//==============================================================================
void PlayListItemComponent::setPlayListItem (std::shared_ptr<PlayListItem> newClip)
{
    clip = std::move (newClip);

    for (auto& handle : handles)
    {
        handle->item = clip;
        handle->exitTarget = this;
        const auto kind = handle->kind;
        // The callbacks hold raw pointers to the handle and to this component. Both stay valid
        // because this component owns the handles, and the callbacks are destroyed with them. They
        // read the clip field when called, so they act on the clip bound at that moment.
        auto* h = handle.get();

        // Each drag of a handle is one undo step over the whole change.
        handle->onDragStart = [this]
        {
            if (clip != nullptr)
                clip->beginEdit();
        };

        handle->onDragEnd = [this]
        {
            if (clip != nullptr)
                clip->commitEdit (fadeStepName);
        };

        handle->onChange = [this, kind, h]
        {
            if (clip == nullptr)
                return;

            auto& gain = clip->clipGain;
            const auto value = h->getValue();

            // The two curve kinds only store their value; no handle is placed again in this
            // branch. The rows and the fade overlay are still redrawn below.
            if (kind == DraggingHandle::fadeInCurve || kind == DraggingHandle::fadeOutCurve)
            {
                if (kind == DraggingHandle::fadeInCurve)
                    gain.setFadeInCurve (value);
                else
                    gain.setFadeOutCurve (value);
            }
            else
            {
                bool movedOthers = false;

                switch (kind)
                {
                    case DraggingHandle::fadeIn:      movedOthers = gain.setFadeInRelative (value); break;
                    case DraggingHandle::fadeOut:     movedOthers = gain.setFadeOutRelative (value); break;
                    case DraggingHandle::fadeInStart: movedOthers = gain.setFadeInStartRelative (value); break;
                    default:                          movedOthers = gain.setFadeOutEndRelative (value); break;
                }

                // When the setter returns true, every handle takes its value from the gain again,
                // not just the dragged one, so none is left at an outdated position.
                if (movedOthers)
                    updateHandles();

                // The curve handles lie between the ends of their fades, so a drag of any end
                // shifts their range and can open or close the room they need.
                updateCurveHandles();
            }

            list->updateContent();
            repaintRows();
            repaintLaneFadeOverlay();
        };
    }
}

void PlayListItemComponent::updateItem (std::shared_ptr<PlayListItem> newClip)
{
    setPlayListItem (std::move (newClip));

    if (auto* strip = getDraggerControl())
    {
        strip->item = clip;
        strip->setFrameComponent (getParentComponent());
        strip->setPositionable (clip);
    }

    if (model->clip != clip)
        model->clip = clip;

    // The parent is taken as the holder, so this component should already be its child when
    // updateItem() runs. Without a parent the handles cannot be lent to the lane.
    model->itemComponent = getParentComponent();

    // The first binding hands the model to the list. Later ones keep the same model object, whose
    // clip may have changed, so the list has to be told to update.
    if (list->getModel() != model.get())
        list->setModel (model.get());
    else
        list->updateContent();

    refreshRows();
    // Handles are lent before they are placed, because updateHandles() sets lane ranges only for
    // handles that have left this component. Visibility comes last, as it reads the curve room
    // flags that placing them works out.
    attachHandlesToLane();

    if (clip != nullptr)
        updateHandles();

    updateHandleVisibility();

    // Bound anew, the clip may show another clip, place, selection or look
    // in any part of it, its title bar and outline as much as its rows.
    repaint();
    repaintLaneFadeOverlay();
}

//==============================================================================
void PlayListItemComponent::resized()
{
    // A clip is drawn once into an image of its own and only redrawn where
    // it, or something in it, asks for a repaint: the play head and the loop
    // band moving over the lanes then cost a copy of the pixels under them,
    // not the waveforms, title bars and fades of every clip there. A hidden
    // clip lets go of its image. A clip wider than any screen would need an
    // image of its whole width, and is drawn directly instead.
    setBufferedToImage (getWidth() <= maximumBufferedWidth);

    list->setBounds (getLocalBounds());

    if (auto* strip = list->getHeaderComponent())
        strip->setSize (getWidth(), clipTitleBarHeight);

    // With the 19-pixel title bar, a clip 100 pixels high gets a layer from y = 19 with height 81.
    // A clip lower than its title bar gets height 0, not a negative one.
    overlay->setBounds (0, clipTitleBarHeight, getWidth(), juce::jmax (0, getHeight() - clipTitleBarHeight));
    overlay->toFront (false);
    preview->setBounds (overlay->getLocalBounds());
}

void PlayListItemComponent::paint (juce::Graphics& g)
{
    if (clip == nullptr)
        return;

    const auto colour = clip->isSelected() ? selectedOutlineColour
                                           : (track != nullptr ? track->viewState.colour : juce::Colours::grey).withAlpha (outlineAlpha);
    g.setColour (colour);
    g.drawRoundedRectangle (getLocalBounds().toFloat(), outlineCornerSize, outlineThickness);
}

//==============================================================================
void PlayListItemComponent::updateHandles()
{
    if (clip == nullptr)
        return;

    // The height comes from channel 0 alone, however many channels the track has: a channel of 80
    // pixels and the title bar give 99. Without a track or a first channel the previous override
    // stays.
    if (track != nullptr)
        if (const auto channel = track->getChannel (0))
            for (int kind = DraggingHandle::fadeInStart; kind <= DraggingHandle::fadeOutCurve; ++kind)
                handles[(size_t) kind]->heightOverride = channel->getHeight() + clipTitleBarHeight;

    auto* holder = getParentComponent();

    // The holder's x is relative to the holder's own parent, so it suits a handle only once that
    // handle has left this component. Testing one handle is enough, since attachHandlesToLane()
    // moves all four together.
    if (holder != nullptr && handles[DraggingHandle::fadeInStart]->getParentComponent() != this)
    {
        const auto x = holder->getX();
        // Keeps the right edge from falling before the left one. A holder at x = 200 and 300 wide
        // gives the range 200 to 500.
        const auto right = juce::jmax (x, x + holder->getWidth());

        for (const auto kind : { DraggingHandle::fadeInStart, DraggingHandle::fadeOutEnd })
        {
            handles[(size_t) kind]->rangeFrom = x;
            handles[(size_t) kind]->rangeTo = right;
        }
    }

    const auto& gain = clip->clipGain;
    // These values are fractions of the clip's width, the fade-in ones measured from its left edge
    // and the fade-out ones from its right. A negative start or end lies outside the clip.
    handles[DraggingHandle::fadeIn]->setValue (gain.getFadeInRelative());
    handles[DraggingHandle::fadeOut]->setValue (gain.getFadeOutRelative());
    handles[DraggingHandle::fadeInStart]->setValue (gain.getFadeInStartRelative());
    handles[DraggingHandle::fadeOutEnd]->setValue (gain.getFadeOutEndRelative());
    updateCurveHandles();
}

void PlayListItemComponent::updateCurveHandles()
{
    auto* holder = getParentComponent();

    // Until the handles are lent nothing is calculated, and both room flags keep their last
    // values, false at first, which keeps the curve handles hidden.
    if (clip == nullptr || holder == nullptr || handles[DraggingHandle::fadeInCurve]->getParentComponent() == this)
        return;

    const auto& gain = clip->clipGain;
    const auto x = holder->getX();
    const auto right = juce::jmax (x, x + holder->getWidth());
    const auto width = right - x;
    // The cast cuts towards zero on both sides of the edge: 0.1 of 255 pixels gives 25, and -0.1
    // gives -25.
    const auto part = [width] (double fraction) { return (int) (fraction * width); };

    // For a holder at x = 200 and 320 wide, a fade-in from -0.25 to 0.25 runs from 120 to 280. A
    // fade-out of 0.05 with its end at 0 runs from 504 to 520. The maximums make a fade whose ends
    // have crossed an empty span instead of a reversed one.
    const auto inStart = x + part (gain.getFadeInStartRelative());
    const auto inEnd = juce::jmax (x + part (gain.getFadeInRelative()), inStart);
    const auto outStart = right - part (gain.getFadeOutRelative());
    const auto outEnd = juce::jmax (right - part (gain.getFadeOutEndRelative()), outStart);

    auto& inCurve = *handles[DraggingHandle::fadeInCurve];
    auto& outCurve = *handles[DraggingHandle::fadeOutCurve];
    inCurve.rangeFrom = inStart;
    inCurve.rangeTo = inEnd;
    outCurve.rangeFrom = outStart;
    outCurve.rangeTo = outEnd;
    inCurve.setValue (gain.fadeInCurve);
    outCurve.setValue (gain.fadeOutCurve);

    // The comparison is strict: the 160-pixel fade-in of the example has room for its curve
    // handle, the 16-pixel fade-out has not.
    fadeInCurveRoom = inEnd - inStart > curveRoom;
    fadeOutCurveRoom = outEnd - outStart > curveRoom;

    // Too little room hides the curve handle at once, but room alone does not show it: the
    // matching fade handle must be visible too. Otherwise an update of a clip that isn't selected
    // would bring up a lone curve handle.
    if (! fadeInCurveRoom)
        inCurve.setVisible (false);
    else if (handles[DraggingHandle::fadeIn]->isVisible())
        inCurve.setVisible (true);

    if (! fadeOutCurveRoom)
        outCurve.setVisible (false);
    else if (handles[DraggingHandle::fadeOut]->isVisible())
        outCurve.setVisible (true);
}

void PlayListItemComponent::updateHandleVisibility()
{
    const auto active = clip != nullptr && clip->isSelected() && track != nullptr && ! track->viewState.minimized;

    for (int kind = DraggingHandle::fadeIn; kind <= DraggingHandle::fadeOutEnd; ++kind)
        handles[(size_t) kind]->setVisible (active);

    // The flags come from the last updateCurveHandles(), so after a change of fades or width this
    // answer is only as fresh as that call.
    handles[DraggingHandle::fadeInCurve]->setVisible (active && fadeInCurveRoom);
    handles[DraggingHandle::fadeOutCurve]->setVisible (active && fadeOutCurveRoom);
}

void PlayListItemComponent::mouseEnter (const juce::MouseEvent&)
{
    updateHandleVisibility();
    list->updateContent();
}

void PlayListItemComponent::mouseExit (const juce::MouseEvent&)
{
    // The check includes child components, so passing from the strip to a row does not count as
    // leaving the clip.
    if (isMouseOver (true))
        return;

    // Once lent, these handles are children of the lane's overlay and the check above misses them.
    // Without this loop a handle would vanish just as the pointer moved from the clip onto it.
    for (int kind = DraggingHandle::fadeInStart; kind <= DraggingHandle::fadeOutCurve; ++kind)
        if (handles[(size_t) kind]->isMouseOver (true))
            return;

    // The two inner handles go whether or not the clip is selected; mouseEnter() brings them back
    // through updateHandleVisibility().
    handles[DraggingHandle::fadeIn]->setVisible (false);
    handles[DraggingHandle::fadeOut]->setVisible (false);

    if (clip != nullptr && clip->isSelected())
    {
        // A fade reaching out of the clip keeps its outer handles, so that
        // it can be reached again from outside.
        const auto& gain = clip->clipGain;
        const auto inBefore = gain.getFadeInStartRelative() < 0.0;
        const auto outAfter = gain.getFadeOutEndRelative() < 0.0;
        handles[DraggingHandle::fadeInStart]->setVisible (inBefore);
        handles[DraggingHandle::fadeOutEnd]->setVisible (outAfter);
        // A fade-in starting at -0.1 keeps its start handle, and its curve handle if there is
        // room; one starting at 0 hides both. The two sides are judged separately.
        handles[DraggingHandle::fadeInCurve]->setVisible (fadeInCurveRoom && inBefore);
        handles[DraggingHandle::fadeOutCurve]->setVisible (fadeOutCurveRoom && outAfter);
    }
    else
    {
        for (int kind = DraggingHandle::fadeInStart; kind <= DraggingHandle::fadeOutCurve; ++kind)
            handles[(size_t) kind]->setVisible (false);
    }

    list->updateContent();
}

//==============================================================================
void PlayListItemComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Sources are told apart by identity. Anything other than the provider and the overlay target,
    // such as the title strip registered in the constructor, only updates the list.
    if (source == engine->trackContainer->analysisProvider.get())
        updateAutoEditPreview();
    else if (source == engine->trackContainer->clipOverlayTarget.get())
        updateStretchOverlay();
    else
        list->updateContent();
}

void PlayListItemComponent::updateAutoEditPreview()
{
    const auto& provider = engine->trackContainer->analysisProvider;

    if (clip == nullptr || clip->getRegion() == nullptr || provider == nullptr)
        return;

    const auto& region = clip->getRegion();
    // Stays empty when the region has no resource group, or when its first resource is absent or
    // has no reader. The empty result is still passed on below, so that an earlier preview is
    // replaced and the panel hidden.
    std::vector<float> boundaries;

    if (const auto group = region->getResourceGroup())
    {
        const auto resources = group->getAudioResources();

        // Only the first resource of the group is asked for boundaries; the track and clip indices
        // narrow the request to this clip.
        if (! resources.empty() && resources.front() != nullptr && resources.front()->getReader() != nullptr)
            boundaries = provider->getBoundaryPreview (resources.front()->getFile(), getTrackIndex(), getClipIndex());
    }

    // Noted before the vector is moved into the preview, because its contents can't be relied on
    // afterwards.
    const auto shown = ! boundaries.empty();
    preview->setBoundaries (std::move (boundaries), region->getRegionData (timeunit::seconds).first, clip->getSpeedRatio());
    autoEditPanel->setClipIndices (getTrackIndex(), getClipIndex());
    autoEditPanel->setVisible (shown);
}

void PlayListItemComponent::updateStretchOverlay()
{
    if (clip == nullptr || track == nullptr)
        return;

    const auto trackIndex = getTrackIndex();
    const auto clipIndex = getClipIndex();
    const auto& target = *engine->trackContainer->clipOverlayTarget;
    stretchPanel->setClipIndices (trackIndex, clipIndex);
    // The clip is recognised by its position, not by pointer, so both indices are looked up on
    // each call. A target of track 1, clip 2 shows the panel only where both numbers match.
    stretchPanel->setVisible (target.namesClip() && target.trackIndex == trackIndex && target.clipIndex == clipIndex);
}

void PlayListItemComponent::refreshRows()
{
    // A row scrolled out of view may have no component; the cast then yields null and the row is
    // skipped.
    for (int row = 0, n = model->getNumRows(); row < n; ++row)
        if (auto* view = dynamic_cast<AudioClipView*> (list->getComponentForRowNumber (row)))
            view->updateSegments();

    updateAutoEditPreview();
    updateStretchOverlay();
}

void PlayListItemComponent::repaintRows()
{
    for (int row = 0, n = model->getNumRows(); row < n; ++row)
        if (auto* component = list->getComponentForRowNumber (row))
            component->repaint();
}

//==============================================================================
ClipFadeOverlay* PlayListItemComponent::getLaneFadeOverlay() const
{
    auto* holder = getParentComponent();
    // The lane is expected two levels up, as the parent of the holder. Any other nesting gives
    // null, and the callers then leave the lane's overlay alone.
    auto* lane = holder != nullptr ? dynamic_cast<AudioTrackComponent*> (holder->getParentComponent()) : nullptr;
    return lane != nullptr ? &lane->getFadeOverlay() : nullptr;
}

void PlayListItemComponent::attachHandlesToLane()
{
    auto* fadeOverlay = getLaneFadeOverlay();

    if (fadeOverlay == nullptr)
        return;

    for (int kind = DraggingHandle::fadeInStart; kind <= DraggingHandle::fadeOutCurve; ++kind)
        if (handles[(size_t) kind]->getParentComponent() != fadeOverlay)
            fadeOverlay->addChildComponent (*handles[(size_t) kind]);

    auto* holder = getParentComponent();

    // The holder cannot be null here, since the overlay was found through it. When it has changed,
    // the old one is left first, so that a single holder is watched at a time and repeated
    // bindings add no second registration.
    if (holder != watched)
    {
        if (watched != nullptr)
            watched->removeComponentListener (this);

        watched = holder;
        watched->addComponentListener (this);
    }
}

void PlayListItemComponent::repaintLaneFadeOverlay()
{
    auto* fadeOverlay = getLaneFadeOverlay();
    auto* holder = getParentComponent();

    if (fadeOverlay == nullptr || holder == nullptr)
        return;

    // Without a clip the area is empty, so the repaint below covers just what was drawn before and
    // clears it.
    const auto area = clip != nullptr ? fadeOverlay->getClipArea (holder->getX(), holder->getRight(), FadeInOutView::getFades (clip->clipGain))
                                      : juce::Rectangle<int>();
    // Stores the new area and returns the old one, so that both are repainted and no trace stays
    // behind. If the fades covered x 100 to 200 and now cover 150 to 250, the repaint spans 100 to
    // 250.
    const auto before = std::exchange (fadeOverlayArea, area);
    fadeOverlay->repaint (before.isEmpty() ? area : area.getUnion (before));
}

void PlayListItemComponent::componentMovedOrResized (juce::Component&, bool, bool)
{
    updateHandleVisibility();

    // The lent handles are not children of the holder and do not follow it, so their ranges are
    // worked out again from its new place.
    if (clip != nullptr)
        updateHandles();

    repaintLaneFadeOverlay();
}

void PlayListItemComponent::componentVisibilityChanged (juce::Component& component)
{
    // Hiding the holder does not hide handles that live in the lane's overlay, so it is done here.
    // Showing it again does nothing in this method; the handles return with the next
    // updateHandleVisibility().
    if (&component == watched && ! component.isVisible())
        for (int kind = DraggingHandle::fadeInStart; kind <= DraggingHandle::fadeOutCurve; ++kind)
            handles[(size_t) kind]->setVisible (false);
}

} // namespace torvex
