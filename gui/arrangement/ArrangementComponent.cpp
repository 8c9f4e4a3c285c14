/*
 * Builds the arrangement view from stacked child components and keeps them in step with the engine
 * and the shared zoom. The overview and the zoom strip share the top; below them lie the track
 * lanes, with the loop band, play head and range selection over them and the grid inside the
 * scrolled content. Refreshes, zoom changes and recording progress go through layOutContent, which
 * sizes content, grid and ruler to the arrangement's width. Scrolling to a new position has to
 * follow that step, because the viewport can only scroll within the content's current size.
 */
#include "gui/arrangement/ArrangementComponent.h"

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "gui/arrangement/ArrangementOverview.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/DragZoomControl.h"
#include "gui/arrangement/GridView.h"
#include "gui/arrangement/PositionMarker.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/TransportPositionControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"

#include <cmath>

namespace torvex
{

namespace
{
    // The overview strip at the top, which is also the ruler's height.
    constexpr int stripHeight = 25;
    constexpr float hintFontHeight = 13.0f;
    const juce::Colour hintColour { 0xbfffffff };
    // The first two hex digits are the alpha: half for the play head and a fifth for the loop
    // band, so the lanes beneath both stay visible.
    const juce::Colour playHeadColour { 0x80ffffff };
    const juce::Colour loopBandColour { 0x33000000 };
    const char* const emptyProjectHint = "Open the file browser (VIEW -> Open File Browser) and drop audio files here.";
}

ArrangementEditBaseComponent::ArrangementEditBaseComponent (std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z)
    : engine (std::move (e)), zoom (std::move (z))
{
    // From here on the members are used: the parameters e and z have been moved from and are
    // empty.
    overview = std::make_unique<ArrangementOverview> (engine);
    overview->update();
    addAndMakeVisible (*overview);

    zoomStrip = std::make_unique<DragZoomControl> (engine, zoom);
    addAndMakeVisible (*zoomStrip);
    zoomStrip->addChangeListener (this);

    lanes = std::make_shared<AudioTrackListBox> (engine, zoom);

    rangeSelection = std::make_shared<RegionSelector> (lanes, zoom, engine);
    addAndMakeVisible (*rangeSelection);

    lanesModel = std::make_unique<AudioTrackListBoxModel> (lanes, rangeSelection, engine, zoom);
    lanes->setModel (lanesModel.get());

    // The ruler is registered as a mouse listener and given its height while this pointer still
    // owns it; after the move the list box owns it and the pointer is null. The list box reserves
    // as much room as the header is high, so the size has to be set first.
    auto ruler = std::make_unique<TransportPositionControl> (lanes, rangeSelection, zoom, engine);
    lanes->addMouseListener (ruler.get(), true);
    ruler->setSize (getWidth(), stripHeight);
    lanes->setHeaderComponent (std::move (ruler));
    lanes->setOutlineThickness (0);
    lanes->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*lanes);

    zoom->setViewport (lanes->getViewport());

    grid = std::make_unique<GridView> (zoom);
    zoom->getSnapHandler()->addChangeListener (grid.get());

    // As a child of the scrolled content the grid moves along with the lanes, and at the back it
    // lies behind their rows.
    if (auto* content = lanes->getViewport()->getViewedComponent())
    {
        content->addAndMakeVisible (*grid);
        grid->toBack();
    }

    loopBand = std::make_unique<PositionMarker> (zoom);
    loopBand->setRangeFunction ([loop = engine->scheduler->getTransportLoop()] (TimeUnit unit)
                                { return loop->getLoopRange (unit); });
    loopBand->setFillColour (loopBandColour);
    addAndMakeVisible (*loopBand);

    playHead = std::make_unique<PositionMarker> (zoom);
    playHead->setPositionFunction ([scheduler = engine->scheduler] (TimeUnit unit)
                                   { return scheduler->getTransportPosition (unit); });
    playHead->setFillColour (playHeadColour);
    addAndMakeVisible (*playHead);

    // The lanes, loop band and play head were added later and would otherwise cover it. Passing
    // false leaves the keyboard focus where it is.
    rangeSelection->toFront (false);
    refresh();
}

ArrangementEditBaseComponent::~ArrangementEditBaseComponent()
{
    // Taken apart by hand because the parts hold plain pointers to each other. Listeners and the
    // model are unhooked while both ends still exist, and the ruler must stop listening before
    // setHeaderComponent (nullptr) deletes it.
    cancelPendingUpdate();
    lanes->removeMouseListener (lanes->getHeaderComponent());
    zoomStrip->removeChangeListener (this);
    zoom->getSnapHandler()->removeChangeListener (grid.get());
    lanes->setModel (nullptr);
    lanes->setHeaderComponent (nullptr);

    overview.reset();
    zoomStrip.reset();
    playHead.reset();
    loopBand.reset();
    lanesModel.reset();

    // The zoom outlives the frame: it must not keep scrolling the lanes'
    // viewport once they are gone.
    if (zoom->getViewport() == lanes->getViewport())
        zoom->setViewport (nullptr);

    // The lanes and the range selection are shared, so resetting the pointers here need not
    // destroy them; they are detached from this component explicitly.
    removeAllChildren();
    lanes.reset();
    grid.reset();
    rangeSelection.reset();
}

ArrangementComponent::~ArrangementComponent() = default;

TransportPositionControl& ArrangementEditBaseComponent::getRuler() const noexcept
{
    // The cast relies on the header being the ruler that the constructor installed; it must not be
    // called once the destructor has removed it.
    return *static_cast<TransportPositionControl*> (lanes->getHeaderComponent());
}

void ArrangementEditBaseComponent::layOutContent()
{
    // The minimum width goes first because it can resize the content, whose size the grid then
    // takes. The content may be wider than the arrangement, as when a short one is shown in a wide
    // window, and the grid covers it all.
    const auto width = (int) zoom->getArrangementWidth();
    lanes->setMinimumContentWidth (width);

    if (auto* content = lanes->getViewport()->getViewedComponent())
        grid->setBounds (0, 0, juce::jmax (content->getWidth(), width), content->getHeight());

    // Needed because a zoom change can move the grid lines while the bounds stay the same, and
    // setting equal bounds repaints nothing. The ruler's resized() is called directly for the same
    // reason.
    grid->repaint();

    if (auto* ruler = lanes->getHeaderComponent())
    {
        ruler->resized();
        ruler->repaint();
    }
}

void ArrangementEditBaseComponent::refresh()
{
    ++numRefreshes;
    layOutContent();
    // The selection comes from the track container, so it is set silently rather than reported
    // back as a change made by the user.
    lanes->setSelectedRows (engine->trackContainer->getSelectedTrackRows(), juce::dontSendNotification);
    rangeSelection->update();
    overview->update();
    zoomStrip->updateBounds();
    loopBand->setVisible (engine->scheduler->getTransportLoop()->isLoopActive());

    if (auto* ruler = lanes->getHeaderComponent())
        ruler->resized();

    // Laying the lanes out above only placed their clips.
    forEachLane ([] (AudioTrackComponent& lane) { lane.updateItems (false); });
    updateLanesBackdrop();

    // The hint lies behind every child: only a repaint of the whole frame
    // shows it, or takes it away.
    if (showsHint() != hintShown)
        repaint();
}

void ArrangementEditBaseComponent::followRecording()
{
    // The padded width runs a quarter ahead of the play position: widening
    // only once the take has caught up with it lays the lanes, the grid and
    // the ruler out again a few times over a take, not at every step.
    const auto& scheduler = *engine->scheduler;
    // Takes whichever lies further right, the play position or the arrangement's end. If that is x
    // 1000 in content 1250 wide, only the clips are placed again; at 1250 the content is widened
    // first.
    const auto reached = zoom->clocksToX (juce::jmax (scheduler.getTransportPosition (timeunit::clocks),
                                                      scheduler.getArrangementLength (true, false)));

    if (auto* content = lanes->getViewport()->getViewedComponent(); content != nullptr && reached >= content->getWidth())
        layOutContent();

    forEachLane ([] (AudioTrackComponent& lane) { lane.placeItemsWithTakes(); });
    overview->update();
    zoomStrip->updateBounds();
}

void ArrangementEditBaseComponent::forEachLane (const std::function<void (AudioTrackComponent&)>& function)
{
    // A list box has components only for rows on or near the screen, so other rows give null and
    // are skipped. The row count is read once, so the function must not add or remove rows.
    if (auto* model = lanes->getModel())
        for (int row = 0, n = model->getNumRows(); row < n; ++row)
            if (auto* lane = dynamic_cast<AudioTrackComponent*> (lanes->getComponentForRowNumber (row)))
                function (*lane);
}

void ArrangementEditBaseComponent::setBackdrop (juce::Colour opaqueBackdrop)
{
    // A colour that is not fully opaque counts as no backdrop and is stored as the transparent
    // default.
    backdrop = opaqueBackdrop.isOpaque() ? opaqueBackdrop : juce::Colour();
    updateLanesBackdrop();
}

void ArrangementEditBaseComponent::updateLanesBackdrop()
{
    // While the hint shows, the lanes get no backdrop, which would cover the text painted behind
    // them.
    lanes->setBackdrop (showsHint() ? juce::Colour() : backdrop);
}

bool ArrangementEditBaseComponent::showsHint() const
{
    return engine->resourceContainer->getNumResources() == 0;
}

void ArrangementEditBaseComponent::paint (juce::Graphics& g)
{
    // Stored before the early return, so that it also records the hint's absence; refresh()
    // compares against it to decide on a full repaint.
    hintShown = showsHint();

    if (! hintShown)
        return;

    g.setColour (hintColour);
    g.setFont (juce::Font (hintFontHeight));
    g.drawText (emptyProjectHint, getLocalBounds(), juce::Justification::centred, true);
}

void ArrangementEditBaseComponent::resized()
{
    // A component 400 high gives a strip of 25 and 375 below; one only 10 high gives all of it to
    // the strip and nothing to the lanes, never a negative height.
    const auto t = juce::jmin (getHeight(), stripHeight);
    const juce::Rectangle<int> top (0, 0, getWidth(), t);
    const juce::Rectangle<int> below (0, t, getWidth(), getHeight() - t);

    overview->setBounds (top);
    zoomStrip->setBounds (top);
    lanes->setBounds (below);
    playHead->setBounds (below);
    loopBand->setBounds (below);
}

void ArrangementEditBaseComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    const auto fromZoomStrip = source == zoomStrip.get();

    if (fromZoomStrip)
        zoom->setZoomFactor (zoomStrip->newZoom);

    layOutContent();

    if (fromZoomStrip)
    {
        // Read after the new zoom and layout have taken effect. With a total of 4000, a visible
        // length of 1000 and an anchor of 0.5, the view starts at 1500 and ends at 2500, with the
        // anchor in its middle.
        const auto total = zoom->getArrangementWidth();
        const auto visible = zoom->getVisibleRange();
        const auto start = total * zoomStrip->anchorFraction - visible.getLength() * 0.5;
        zoom->setVisibleRange (juce::sendNotificationSync, start, start + visible.getLength());
    }

    zoomStrip->updateBounds();
    rangeSelection->update();
}

void ArrangementEditBaseComponent::mouseMagnify (const juce::MouseEvent& event, float scaleFactor)
{
    const auto x = (double) event.getEventRelativeTo (lanes.get()).position.x;
    const auto visible = zoom->getVisibleRange();
    // Has to be read before the zoom factor changes, since afterwards the same x stands for
    // another time. With the pointer at x 300 of 1200 visible pixels the fraction is 0.25, and
    // handleAsyncUpdate() scrolls with this pair.
    anchorClocks = zoom->screenXToClocks (x);
    zoom->setZoomFactor ((double) scaleFactor * zoom->getZoomFactor());
    magnifyPending = true;
    anchorFraction = visible.getLength() > 0.0 ? x / visible.getLength() : 0.0;
    // Several magnify events that arrive before the update runs share one layout; the anchor of
    // the last one counts.
    triggerAsyncUpdate();
}

void ArrangementEditBaseComponent::handleAsyncUpdate()
{
    layOutContent();
    zoomStrip->updateBounds();

    // Scrolling waits until the layout above has given the content its new width. If both flags
    // are set, centring on the play position runs last and decides the view.
    if (magnifyPending)
    {
        zoom->scrollToClocks (anchorClocks, anchorFraction);
        magnifyPending = false;
    }

    if (zoomPending)
    {
        zoomPending = false;
        zoom->centreOnPlayPosition();
    }

    rangeSelection->update();
}

} // namespace torvex
