/*
 * Shows one track as a nested list whose header is the track's header and whose rows are channel
 * strips supplied by the list model. A re-bind hands the new track to the model first, then
 * refreshes the rows, the selection and the header from it. Selection travels both ways: a re-bind
 * copies the channels' flags into the list silently, and a change in the list is written back to
 * the flags. The model keeps a plain pointer to the list, so the list has to exist whenever the
 * model is called.
 */
#include "gui/ChannelGroupComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/ChannelComponent.h"
#include "gui/ChannelGroupHeaderComponent.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

namespace
{
    constexpr int trackHeaderHeight = 19;
    constexpr int rowHeightWithoutChannel = 50;
    constexpr const char* updateArrangementMessage = "update arrangement";
}

//==============================================================================
ChannelSubGroupListBoxModel::ChannelSubGroupListBoxModel (ListBox* l, std::shared_ptr<TorvexEngine> e,
                                                          std::shared_ptr<AudioTrack> t)
    : list (l), engine (std::move (e)), track (std::move (t))
{
}

int ChannelSubGroupListBoxModel::getNumRows()
{
    return track != nullptr ? track->getNumChannels() : 0;
}

void ChannelSubGroupListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

juce::Component* ChannelSubGroupListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // The existing component is this method's to hand back or delete, so a row with no channel
    // deletes it before returning null.
    if (track == nullptr || track->getChannel (row) == nullptr)
    {
        delete existing;
        return nullptr;
    }

    // A strip already in the row is reused, but it must be re-bound because the row may now stand
    // for another channel or track.
    if (auto* strip = dynamic_cast<ChannelComponent*> (existing))
    {
        strip->setChannel (track, row);
        return strip;
    }

    delete existing;
    return new ChannelComponent (track, engine, row);
}

void ChannelSubGroupListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    list->deselectAllRows();
}

void ChannelSubGroupListBoxModel::selectedRowsChanged (int)
{
    if (track == nullptr)
        return;

    const auto numChannels = track->getNumChannels();

    // All flags are cleared before the selected ones are set, so a row that was just deselected
    // loses its flag. With four channels and rows 1 and 3 selected, the flags end as off, on, off,
    // on.
    for (int i = 0; i < numChannels; ++i)
        if (const auto channel = track->getChannel (i))
            channel->setSelected (false);

    for (int i = 0; i < list->getNumSelectedRows(); ++i)
        if (const auto channel = track->getChannel (list->getSelectedRow (i)))
            channel->setSelected (true);

    engine->trackContainer->sendActionMessage (updateArrangementMessage);
}

void ChannelSubGroupListBoxModel::deleteKeyPressed (int)
{
    engine->trackContainer->deleteSelectedObjects();
}

void ChannelSubGroupListBoxModel::listWasScrolled()
{
}

int ChannelSubGroupListBoxModel::getRowHeight (int row)
{
    const auto channel = track != nullptr ? track->getChannel (row) : nullptr;
    return channel != nullptr ? channel->getHeight() : rowHeightWithoutChannel;
}

//==============================================================================
ChannelGroupComponent::ChannelGroupComponent (std::shared_ptr<AudioTrack> t, std::shared_ptr<TorvexEngine> e)
    : track (std::move (t)), engine (std::move (e))
{
    list = std::make_unique<ListBox> (juce::String());
    auto header = std::make_unique<ChannelGroupHeaderComponent> (track);
    // The component has no size yet, so the width is 0 here and only the height of 19 matters.
    header->setSize (getWidth(), trackHeaderHeight);
    list->setHeaderComponent (std::move (header));
    list->setOutlineThickness (0);
    list->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*list);

    model = std::make_unique<ChannelSubGroupListBoxModel> (list.get(), engine, track);
    list->setModel (model.get());
}

ChannelGroupComponent::~ChannelGroupComponent()
{
    // The list lets go of the model before the model is deleted. Default member destruction would
    // delete the model first and leave the list pointing at it.
    track.reset();
    list->setModel (nullptr);
    model.reset();
    list.reset();
    engine.reset();
}

void ChannelGroupComponent::setAudioTrack (std::shared_ptr<AudioTrack> newTrack)
{
    if (newTrack != track)
    {
        model->setTrack (newTrack);
        track = newTrack;
    }

    // Runs even for an unchanged track, whose channels may have been added, removed or selected
    // since the last layout.
    list->updateContent();

    juce::SparseSet<int> selected;

    if (track != nullptr)
        for (int i = 0; i < track->getNumChannels(); ++i)
            if (const auto channel = track->getChannel (i); channel != nullptr && channel->isSelected())
                selected.addRange ({ i, i + 1 });

    // A notification here would run selectedRowsChanged, which rewrites the flags just read and
    // asks for another arrangement update.
    list->setSelectedRows (selected, juce::dontSendNotification);

    if (auto* header = dynamic_cast<ChannelGroupHeaderComponent*> (list->getHeaderComponent()))
        header->setTrack (track);
}

void ChannelGroupComponent::paint (juce::Graphics&)
{
}

void ChannelGroupComponent::resized()
{
    list->setBounds (getLocalBounds());
}

} // namespace torvex
