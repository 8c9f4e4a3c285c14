/*
 * Feeds a clip's inner list with one waveform view per row. The row count and each row's resource
 * come from the clip through groupOf, while the row heights and the colour of new views come from
 * the track. refreshComponentForRow rebinds an existing view or builds one, so the painting is
 * left to those views.
 */
#include "gui/arrangement/PlayListItemListBoxModel.h"

#include "engine/TorvexEngine.h"
#include "gui/arrangement/AudioClipView.h"
#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"

namespace torvex
{

namespace
{
    std::shared_ptr<ResourceGroup> groupOf (const std::shared_ptr<PlayListItem>& clip)
    {
        // A missing clip and a clip without a region both give null, which the callers turn into
        // no rows and no resource.
        if (clip == nullptr || clip->getRegion() == nullptr)
            return {};

        return clip->getRegion()->getResourceGroup();
    }
}

PlayListItemListBoxModel::PlayListItemListBoxModel (ListBox* l, std::shared_ptr<AudioTrack> t, std::shared_ptr<PlayListItem> c,
                                                    std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z,
                                                    std::shared_ptr<RegionSelector> r)
    : clip (std::move (c)), list (l), track (std::move (t)), engine (std::move (e)), zoom (std::move (z)),
      regionSelector (std::move (r))
{
}

PlayListItemListBoxModel::~PlayListItemListBoxModel() = default;

int PlayListItemListBoxModel::getNumRows()
{
    const auto group = groupOf (clip);
    return group != nullptr ? group->getNumTrackChannels() : 0;
}

int PlayListItemListBoxModel::getRowHeight (int row)
{
    // The row count comes from the clip's group, not from the track, so a row without a matching
    // channel is possible and gets height 0.
    const auto channel = track != nullptr ? track->getChannel (row) : nullptr;
    return channel != nullptr ? channel->getHeight() : 0;
}

void PlayListItemListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* PlayListItemListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // Passing true counts the mouse over the list's children as well, which the row views are.
    const auto showGain = list != nullptr && list->isMouseOver (true) && clip != nullptr && clip->isSelected();
    const auto group = groupOf (clip);
    const auto resource = group != nullptr ? group->getResourceForChannel (row) : nullptr;

    if (auto* view = dynamic_cast<AudioClipView*> (existing))
    {
        view->setItemComponent (itemComponent);
        view->setPlayListItem (clip, showGain);
        view->setResource (resource, row);
        return view;
    }

    // A component of another type cannot be rebound and is deleted, since the caller gets a
    // different pointer back. Deleting null does nothing.
    delete existing;

    const auto colour = track != nullptr ? track->viewState.colour : juce::Colours::grey;
    auto* view = new AudioClipView (itemComponent, engine, resource, zoom, colour, regionSelector, row, clip);
    view->setPlayListItem (clip, showGain);
    return view;
}

void PlayListItemListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    if (list != nullptr)
        list->deselectAllRows();
}

void PlayListItemListBoxModel::deleteKeyPressed (int)
{
    engine->trackContainer->deleteSelectedObjects();
}

} // namespace torvex
