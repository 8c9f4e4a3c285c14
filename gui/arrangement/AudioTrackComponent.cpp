/*
 * Turns a track's play list into a lane of clip components and applies what is dropped on it. The
 * lane asks its item model for the number, spans and clips of the play list, keeps one holder per
 * index, and lets the model create or rebind the component inside a holder that is in view. Layout
 * requests with different rebinding needs end in layOutItems(), which compares the current view
 * and zoom with those of the previous layout to decide what has to be bound again. Files dragged
 * from outside are handled by the base class, drags from inside the program by the derived lane;
 * both convert x to clocks through the shared zoom handler. The track pointer is held by the lane,
 * the model and the fade overlay, so it is replaced in setTrack() for the three together.
 */
#include "gui/arrangement/AudioTrackComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/arrangement/ClipFadeOverlay.h"
#include "gui/arrangement/LaneDrops.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"

#include <cmath>
#include <limits>
#include <utility>

namespace torvex
{

namespace
{
    const juce::Colour selectedOutlineColour { 0x40ffffff };
    constexpr float selectedOutlineCornerSize = 3.0f;
    constexpr double pixelTolerance = 1.0e-9;

    // Converting a double outside the range of int is undefined in C++, and NaN has no place in a
    // clamp, so NaN becomes 0 and other values are limited first: 3.0e9 gives 2147483647.
    int clampToInt (double value)
    {
        constexpr auto low = (double) std::numeric_limits<int>::min();
        constexpr auto high = (double) std::numeric_limits<int>::max();
        return std::isnan (value) ? 0 : (int) juce::jlimit (low, high, value);
    }
}

//==============================================================================
AudioTrackBaseComponent::AudioTrackBaseComponent (std::shared_ptr<AudioTrack> t, std::shared_ptr<TorvexEngine> e,
                                                  std::shared_ptr<ZoomHandler> z, std::shared_ptr<RegionSelector> r)
    : track (std::move (t)), engine (std::move (e)), zoom (std::move (z)), rangeSelection (std::move (r))
{
}

AudioTrackBaseComponent::~AudioTrackBaseComponent() = default;

void AudioTrackBaseComponent::mouseDown (const juce::MouseEvent&)
{
}

void AudioTrackBaseComponent::mouseUp (const juce::MouseEvent& event)
{
    const auto modifiers = event.mods;
    const auto plain = ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown());
    auto& document = *engine->trackContainer;

    // The same release ends two gestures. After a drag the method returns early, so the row
    // beneath never sees it and does not select the track.
    if (event.mouseWasDraggedSinceMouseDown())
    {
        if (plain && ! document.selectionManager->selected.empty())
        {
            document.selectionManager->deselectAll();
            document.sendActionMessage ("update all");
        }

        return;
    }

    // Deselecting comes before the row is told, otherwise the selection made by the row would be
    // cleared again. On a lane already selected the rest of the selection stays.
    if (plain && track != nullptr && ! track->isSelected())
        document.selectionManager->deselectAll();

    // The row receives its mouseDown only now, at the release, with the position converted to its
    // own coordinates.
    if (auto* row = getParentComponent())
        row->mouseDown (event.getEventRelativeTo (row));
}

void AudioTrackBaseComponent::paint (juce::Graphics& g)
{
    if (hover)
        g.fillAll (lanedrops::hoverFill (*this));

    if (track != nullptr && track->isSelected())
    {
        g.setColour (selectedOutlineColour);
        // The outline is inset by one pixel on each side; jmax keeps the size from going negative
        // in a lane less than two pixels wide or high.
        g.drawRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (0, getWidth() - 2), (float) juce::jmax (0, getHeight() - 2),
                                selectedOutlineCornerSize, 1.0f);
    }
}

void AudioTrackBaseComponent::endHover()
{
    hover = false;

    if (rangeSelection != nullptr)
        rangeSelection->setEnabled (true);

    lanedrops::clearHighlight (*zoom);
    repaint();
}

void AudioTrackBaseComponent::filesDropped (const juce::StringArray& paths, double clocks, bool withUndo)
{
    // Without paths or a track nothing is imported, but endHover() below still has to run, since a
    // drop is not followed by fileDragExit().
    if (! paths.isEmpty() && track != nullptr)
    {
        // Snapping changes the local copy of clocks in place, so it must precede addFiles().
        zoom->snapTime (clocks);
        track->addFiles (paths, lanedrops::reportOpenFailure, withUndo, clocks);
    }

    endHover();
}

void AudioTrackBaseComponent::filesDropped (const juce::StringArray& files, int x, int)
{
    filesDropped (files, zoom->xToClocks (x), true);
}

bool AudioTrackBaseComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void AudioTrackBaseComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    hover = true;

    // Range selection stays off while files hover over the lane. JUCE ends such a drag with either
    // an exit or a drop, and both paths reach endHover(), which turns it on again.
    if (rangeSelection != nullptr)
        rangeSelection->setEnabled (false);

    repaint();
}

void AudioTrackBaseComponent::fileDragMove (const juce::StringArray&, int x, int)
{
    lanedrops::highlightDrop (*zoom, zoom->xToClocks (x), 0.01);
}

void AudioTrackBaseComponent::fileDragExit (const juce::StringArray&)
{
    endHover();
}

//==============================================================================
AudioTrackItemModel::AudioTrackItemModel (std::shared_ptr<TorvexEngine> e, std::shared_ptr<AudioTrack> t,
                                          std::shared_ptr<RegionSelector> r, std::shared_ptr<ZoomHandler> z)
    : engine (std::move (e)), track (std::move (t)), rangeSelection (std::move (r)), zoom (std::move (z))
{
}

int AudioTrackItemModel::getNumItems() const
{
    return track != nullptr ? (int) track->getPlayList()->getNumItems() : 0;
}

std::shared_ptr<PlayListItem> AudioTrackItemModel::getItem (int index) const
{
    return track != nullptr ? track->getPlayList()->getItem (index) : nullptr;
}

juce::Range<double> AudioTrackItemModel::getItemRange (int index) const
{
    const auto clip = getItem (index);

    if (clip == nullptr)
        return {};

    const auto position = clip->getPosition (timeunit::clocks);
    // The end is never placed before the start: position 1000 with length -10 gives the empty span
    // at 1000 instead of a reversed one.
    return zoom->clockRangeToX (position, std::max (position + clip->getLength (timeunit::clocks), position));
}

// Takes ownership of the existing component. When the index no longer has a clip, that component
// is destroyed on return and the caller's holder ends up empty.
std::unique_ptr<PlayListItemComponent> AudioTrackItemModel::refreshComponentForItem (int index,
                                                                                     std::unique_ptr<PlayListItemComponent> existing)
{
    const auto clip = track != nullptr ? track->getPlayList()->getItem (index) : nullptr;

    if (clip == nullptr)
        return {};

    if (existing == nullptr)
    {
        existing = std::make_unique<PlayListItemComponent> (engine, track, track->getPlayList(), zoom, rangeSelection);
        // A new component has no bounds yet, so it only gets its clip here; layOutItems() calls
        // updateItem() once it has been placed.
        existing->setPlayListItem (clip);
        return existing;
    }

    existing->updateItem (clip);
    return existing;
}

//==============================================================================
AudioTrackComponent::ItemComponent::ItemComponent (AudioTrackComponent& o) : owner (o)
{
}

// Defined here, where PlayListItemComponent is a complete type, because the holder's unique_ptr
// has to delete one.
AudioTrackComponent::ItemComponent::~ItemComponent() = default;

AudioTrackComponent::AudioTrackComponent (std::shared_ptr<AudioTrack> t, std::shared_ptr<TorvexEngine> e,
                                          std::shared_ptr<ZoomHandler> z, std::shared_ptr<RegionSelector> r)
    : AudioTrackBaseComponent (t, e, z, r)
{
    // The model and the overlay must exist before setTrack(), whose layout uses both. As the track
    // is unchanged there, that call only builds the first holders.
    itemModel = std::make_unique<AudioTrackItemModel> (engine, track, rangeSelection, zoom);
    fadeOverlay = std::make_unique<ClipFadeOverlay> (track, engine, zoom);
    addAndMakeVisible (*fadeOverlay);
    setTrack (track, false);
}

AudioTrackComponent::~AudioTrackComponent()
{
    // The model goes last, after the clip components it made.
    fadeOverlay.reset();
    items.clear();
    itemModel.reset();
}

void AudioTrackComponent::resized()
{
    // Only the overlay follows at once; the holders take a new lane height at the next layout.
    fadeOverlay->setBounds (getLocalBounds());
}

void AudioTrackComponent::setTrack (std::shared_ptr<AudioTrack> newTrack, bool rebuild)
{
    if (newTrack != track)
    {
        track = newTrack;
        itemModel->setTrack (newTrack);
        fadeOverlay->setTrack (newTrack);
        // Clip components are constructed with the track and its play list, so those of the former
        // track cannot be reused.
        rebuild = true;
    }

    updateItems (rebuild);
}

void AudioTrackComponent::updateItems (bool rebuild)
{
    layOutItems (rebuild, Rebind::all);
}

void AudioTrackComponent::placeItems()
{
    layOutItems (false, Rebind::changed);
}

void AudioTrackComponent::placeItemsWithTakes()
{
    layOutItems (false, Rebind::changedAndTakes);
}

void AudioTrackComponent::layOutItems (bool rebuild, Rebind rebind)
{
    if (rebuild)
    {
        // removeAllChildren() takes the overlay off as well, hence it is added again.
        items.clear();
        removeAllChildren();
        addAndMakeVisible (*fadeOverlay);
    }

    const auto n = itemModel->getNumItems();

    if ((int) items.size() > n)
        items.resize ((size_t) n);

    while ((int) items.size() < n)
    {
        // Holders start hidden, so wasShown is false the first time one comes into view and its
        // clip gets bound.
        items.push_back (std::make_unique<ItemComponent> (*this));
        addChildComponent (*items.back());
    }

    const auto visible = zoom->getVisibleRange();
    // The exchange stores the new view while returning the former one. Before the first layout the
    // stored range is empty and the stored zoom is 0.
    const auto lastVisible = std::exchange (placedRange, visible);
    const auto zoomFactor = zoom->getZoomFactor();
    const auto sameZoom = std::exchange (placedZoom, zoomFactor) == zoomFactor;

    // A row draws only the part of its clip inside the visible range; a clip
    // wholly in view at the last layout was drawn whole, and what it drew
    // holds wherever the view or the clip lies now.
    const auto shownWhole = [] (juce::Range<double> view, juce::Rectangle<int> bounds)
    {
        // With a view of 100 to 900, a clip at 200 to 400 was drawn whole, one at 50 to 400 was
        // not. An empty view counts as nothing drawn whole.
        return ! view.isEmpty() && view.getStart() <= (double) bounds.getX() && (double) bounds.getRight() <= view.getEnd();
    };

    for (int i = 0; i < n; ++i)
    {
        auto& holder = *items[(size_t) i];
        const auto span = itemModel->getItemRange (i);

        // An empty visible range hides nothing. Otherwise touching is not enough: with a view of
        // 100 to 900, a clip from 40 to 100 is hidden. A hidden holder keeps its old content
        // unbound, even for Rebind::all, and is bound when it returns.
        if (! visible.isEmpty() && ! (span.getEnd() > visible.getStart() && visible.getEnd() > span.getStart()))
        {
            holder.setVisible (false);
            continue;
        }

        // The former state has to be read before setVisible() and setBounds() overwrite it.
        const auto wasShown = holder.isVisible();
        const auto lastBounds = holder.getBounds();
        const auto lastRow = holder.row;

        holder.setVisible (true);
        // Pixel edges that are whole numbers but for the last bits of the
        // clock arithmetic stay where they are (0.8 s is 80, not 81, pixels).
        const auto x = clampToInt (std::floor (span.getStart() + pixelTolerance));
        const auto right = clampToInt (std::ceil (span.getEnd() - pixelTolerance));
        // Edges round outwards: a span of 80.4 to 120.2 becomes x 80, right 121, width 41. The
        // difference is taken in double because two clamped edges can lie further apart than int
        // can hold.
        holder.setBounds (x, 0, clampToInt ((double) right - (double) x), getHeight());

        if (holder.row != i)
        {
            holder.repaint();
            holder.row = i;
        }

        const auto isNew = holder.content == nullptr;
        const auto clip = itemModel->getItem (i);

        // A clip component still shows what it drew while it shows the same
        // clip, at the same size and zoom, and either neither it nor the view
        // moved or it was drawn whole.
        const auto sameClip = ! isNew && wasShown && lastRow == i && holder.content->getPlayListItem() == clip;
        const auto sameSize = sameZoom && lastBounds.getWidth() == holder.getWidth() && lastBounds.getHeight() == holder.getHeight();
        const auto samePlace = lastBounds == holder.getBounds() && lastVisible == visible;
        // If the view scrolls from 100..900 to 150..950, a clip at 200..400 is left alone, while
        // one at 50..400 is bound again because its left part had been cut off.
        const auto drawnAsBefore = sameClip && sameSize && (samePlace || shownWhole (lastVisible, lastBounds));

        // A recording clip is bound again on request even if its bounds are unchanged.
        if (rebind == Rebind::all || ! drawnAsBefore
            || (rebind == Rebind::changedAndTakes && clip != nullptr && clip->isRecording()))
            holder.content = itemModel->refreshComponentForItem (i, std::move (holder.content));

        if (holder.content != nullptr)
        {
            holder.addAndMakeVisible (*holder.content);
            holder.content->setBounds (holder.getLocalBounds());

            // A new clip component learns its place only now: bind it again.
            if (isNew)
                holder.content->updateItem (holder.content->getPlayListItem());
        }

        holder.setFocusContainerType (holder.content != nullptr ? juce::Component::FocusContainerType::focusContainer
                                                                : juce::Component::FocusContainerType::none);
    }

    fadeOverlay->setBounds (getLocalBounds());
    // Newly added holders land above the overlay, so it is raised after the loop; false keeps it
    // from taking keyboard focus.
    fadeOverlay->toFront (false);

    // Only a clip bound again may have other fades; a clip component that
    // moves repaints the overlay itself.
    if (rebind == Rebind::all)
        fadeOverlay->repaint();
}

juce::Range<double> AudioTrackComponent::getItemRange (int index) const
{
    if (index >= 0 && index < (int) items.size())
    {
        const auto& holder = *items[(size_t) index];

        // Shown clips report whole pixels, hidden ones the exact span: 80 to 121 against 80.4 to
        // 120.2. Bounds of a hidden holder may be outdated and are not used.
        if (holder.isVisible())
            return { (double) holder.getX(), (double) std::max (holder.getRight(), holder.getX()) };
    }

    return itemModel->getItemRange (index);
}

bool AudioTrackComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // itemDropped() switches on the same classification, so a further kind of source needs a case
    // there too.
    return lanedrops::classify (details.sourceComponent.get()) != lanedrops::Source::none;
}

void AudioTrackComponent::itemDragEnter (const SourceDetails& details)
{
    hover = true;

    // A clip over the lane its region belongs to is moved in time, not to
    // another track: that lane is not highlighted.
    if (auto* clip = dynamic_cast<PlayListItemComponent*> (details.sourceComponent.get()))
        if (const auto& item = clip->getPlayListItem(); item != nullptr && item->getRegion() != nullptr)
            hover = item->getRegion()->getTrack() != track;

    repaint();
}

void AudioTrackComponent::itemDragMove (const SourceDetails& details)
{
    const auto source = details.sourceComponent.get();
    // Uses the same grab-corrected x as itemDropped(), so highlight and drop start from the same
    // time.
    lanedrops::highlightDrop (*zoom, zoom->xToClocks (lanedrops::grabCorrectedX (details)), lanedrops::draggedLength (source));
}

void AudioTrackComponent::itemDragExit (const SourceDetails&)
{
    lanedrops::clearHighlight (*zoom);
    hover = false;
    repaint();
}

void AudioTrackComponent::itemDropped (const SourceDetails& details)
{
    const auto* source = details.sourceComponent.get();
    auto time = zoom->xToClocks (lanedrops::grabCorrectedX (details));
    zoom->snapTime (time);

    if (track != nullptr)
    {
        // The lambda refers to local variables, so it must run before this method returns.
        lanedrops::performDrop (*engine->trackContainer, [&]
        {
            switch (lanedrops::classify (source))
            {
                case lanedrops::Source::regionCell:
                    track->appendSelectedRegions (timeunit::clocks, time);
                    break;

                case lanedrops::Source::clip:
                    if (const auto clip = lanedrops::draggedClip (source))
                        track->dropClip (clip, timeunit::clocks, false, time);
                    break;

                case lanedrops::Source::playListRow:
                    if (const auto clip = lanedrops::draggedClip (source))
                        track->dropClip (clip, timeunit::clocks, true, time);
                    break;

                case lanedrops::Source::fileBrowser:
                    // No undo step of its own, since the import already runs inside performDrop().
                    filesDropped (lanedrops::browserFiles (source), time, false);
                    break;

                case lanedrops::Source::none:
                    break;
            }
        });
    }

    // Runs without a track as well, so the highlight does not outlast the drag.
    lanedrops::clearHighlight (*zoom);
    hover = false;
    repaint();
}

bool AudioTrackComponent::shouldDrawDragImageWhenOver()
{
    return true;
}

} // namespace torvex
