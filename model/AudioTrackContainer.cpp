/*
 * Keeps the ordered track list and derives the channel layout from it: channels follow one another
 * in track order, so removing a track moves the slots of those behind it. Removing and clearing
 * therefore take the old channel count first, change the list, publish the new count and then
 * bring the bus up to date. Deleting and copying the selection record the document before and
 * after the change and hand both to the undo manager as one step. Reading JSON either replaces the
 * tracks or updates them in place.
 */
#include "model/AudioTrackContainer.h"

#include "analysis/AnalysisProvider.h"
#include "engine/AudioBusInterface.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/JsonRead.h"
#include "model/ResourceGroup.h"
#include "model/AudioRegion.h"
#include "model/TrackColourPalette.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>

namespace torvex
{

AudioTrackContainer::AudioTrackContainer (std::shared_ptr<AudioBusInterface> bus,
                                          std::shared_ptr<ClipOverlayTarget> overlayTarget,
                                          std::shared_ptr<juce::UndoManager> undo,
                                          std::shared_ptr<TempoProvider> tempo,
                                          std::shared_ptr<AudioResourceContainer> resources,
                                          std::shared_ptr<VoiceSourceContainer> voices,
                                          std::shared_ptr<SelectionManager> selection,
                                          std::shared_ptr<TransportLoop> loop,
                                          std::shared_ptr<AnalysisProvider> analysis)
    : busInterface (std::move (bus)),
      clipOverlayTarget (std::move (overlayTarget)),
      undoManager (std::move (undo)),
      tempoProvider (std::move (tempo)),
      resourceContainer (std::move (resources)),
      voiceSources (std::move (voices)),
      selectionManager (std::move (selection)),
      transportLoop (std::move (loop)),
      analysisProvider (std::move (analysis)),
      timeRange (this)
{
    // The mix starts silent; the master gain is otherwise only sent when it
    // changes, so the document's starting value is sent once here.
    if (busInterface != nullptr)
        busInterface->setMasterGain (masterGain);
}

AudioTrackContainer::~AudioTrackContainer()
{
    // The undo history may hold steps that point back at this container.
    undoManager.reset();
}

//==============================================================================
std::shared_ptr<AudioTrack> AudioTrackContainer::getTrack (int index) const
{
    if (index < 0 || index >= (int) tracks.size())
        return {};

    return tracks[(size_t) index];
}

int AudioTrackContainer::indexOfTrack (const std::shared_ptr<AudioTrack>& track) const
{
    const auto it = std::find (tracks.begin(), tracks.end(), track);
    return it == tracks.end() ? -1 : (int) std::distance (tracks.begin(), it);
}

std::shared_ptr<AudioTrack> AudioTrackContainer::getSelectedTrack() const
{
    for (const auto& track : tracks)
        if (track->isSelected())
            return track;

    return tracks.empty() ? nullptr : tracks.front();
}

juce::SparseSet<int> AudioTrackContainer::getSelectedTrackRows() const
{
    juce::SparseSet<int> rows;

    for (int i = 0; i < (int) tracks.size(); ++i)
        if (tracks[(size_t) i]->isSelected())
            rows.addRange ({ i, i + 1 });

    return rows;
}

void AudioTrackContainer::selectTracks (const juce::SparseSet<int>& rows)
{
    selectionManager->deselectAll();

    for (int i = 0; i < rows.size(); ++i)
        if (const auto row = rows[i]; row >= 0 && row < (int) tracks.size())
            tracks[(size_t) row]->setSelected (true);
}

// Builds a track wired to this container's shared services but does not put it in the list; the
// caller does that. The track gets only a raw pointer to the resource container, so the shared
// pointer passed here does not keep that container alive for it.
std::shared_ptr<AudioTrack> AudioTrackContainer::makeTrack (std::shared_ptr<AudioResourceContainer> resources)
{
    auto groups = std::make_shared<SelectableObjectContainer<ResourceGroup>>();
    auto channels = std::make_shared<SelectableObjectContainer<AudioChannel>>();

    return std::make_shared<AudioTrack> (this, resources.get(), voiceSources, selectionManager,
                                         std::move (groups), std::move (channels), analysisProvider, std::string());
}

std::shared_ptr<AudioTrack> AudioTrackContainer::addTrack (const juce::String& name)
{
    auto track = makeTrack (resourceContainer);

    // An unnamed track is numbered from the count before it is added: with two tracks present it
    // becomes "Track 3".
    if (name.isNotEmpty())
        track->setName (name.toStdString());
    else
        track->setName ("Track " + std::to_string (tracks.size() + 1));

    tracks.push_back (track);
    return track;
}

bool AudioTrackContainer::removeTrack (AudioTrack* track)
{
    const auto it = std::find_if (tracks.begin(), tracks.end(), [track] (const auto& t) { return t.get() == track; });

    if (it == tracks.end())
        return false;

    const auto index = (int) std::distance (tracks.begin(), it);
    // Taken while the track still counts, because syncBusChannels needs the old total to know
    // which slots fall free.
    const auto previousCount = getNumChannels();
    auto keepAlive = *it;

    keepAlive->detach();
    tracks.erase (tracks.begin() + index);
    updateNumChannels();
    syncBusChannels (index, previousCount);
    return true;
}

bool AudioTrackContainer::removeTrack (const std::shared_ptr<AudioTrack>& track)
{
    return removeTrack (track.get());
}

// Drops the document's contents without recording an undo step. Selection, voices and resources
// are emptied before the tracks, and the channel count is read before the list goes, since
// afterwards it would be 0 and no bus slot would be reset.
void AudioTrackContainer::clear()
{
    selectionManager->selected.clear();
    selectionManager->sendChangeMessage();

    if (voiceSources != nullptr)
        voiceSources->clear();

    if (resourceContainer != nullptr)
        resourceContainer->clear();

    const auto previousCount = getNumChannels();

    for (auto& track : tracks)
        track->detach();

    tracks.clear();
    numChannels = 0;
    syncBusChannels (0, previousCount);
}

juce::Colour AudioTrackContainer::getNextTrackColour() const
{
    // One pass over the tracks limits the search: n tracks draw at most n + 1 colours, so it ends
    // even when the whole palette is in use.
    auto candidate = TrackColourPalette::next();

    for (const auto& track : tracks)
        if (track->viewState.colour == candidate)
            candidate = TrackColourPalette::next();

    return candidate;
}

//==============================================================================
int AudioTrackContainer::getChannelOffset (const std::shared_ptr<AudioTrack>& track) const
{
    // Sums the channels of the tracks in front. With tracks of 2, 1 and 4 channels the third
    // starts at slot 3; a track that is not in the list, or null, gets the total, 7.
    int offset = 0;

    for (const auto& t : tracks)
    {
        if (t == track)
            break;

        offset += t->getNumChannels();
    }

    return offset;
}

int AudioTrackContainer::getNumChannels() const
{
    int total = 0;

    for (const auto& track : tracks)
        total += track->getNumChannels();

    return total;
}

void AudioTrackContainer::updateNumChannels()
{
    numChannels = getNumChannels();
}

void AudioTrackContainer::syncBusChannels (int fromTrackIndex, int previousCount)
{
    for (size_t i = (size_t) std::max (0, fromTrackIndex); i < tracks.size(); ++i)
    {
        const auto track = tracks[i]; // a re-send must not lose the track under us
        for (const auto& channel : track->channels->items)
            channel->sendToBus();
    }

    // Only a shrinking layout leaves slots to reset: going from 6 channels to 4 gives slots 4 and
    // 5 default data, while an equal or larger total skips the loop.
    for (int slot = getNumChannels(); slot < previousCount; ++slot)
        busInterface->setChannelData (slot, AudioChannelData {});
}

bool AudioTrackContainer::isAnyChannelSoloed() const
{
    for (const auto& track : tracks)
        for (const auto& channel : track->channels->items)
            if (channel->getSolo())
                return true;

    return false;
}

void AudioTrackContainer::setMasterGain (float gain)
{
    if (gain == masterGain)
        return;

    masterGain = gain;
    busInterface->setMasterGain (gain);
}

//==============================================================================
void AudioTrackContainer::deleteUnusedRegions()
{
    UndoableContainerAction::performEdit (*this, "Delete Unused Regions", true, [this]
    {
        for (const auto& track : tracks)
        {
            // A copy of the group list, so the loop stays valid whatever the region deletion does
            // to the original.
            const auto groups = track->resourceGroups->items;

            for (const auto& group : groups)
                if (group != nullptr && group->regions != nullptr)
                    group->regions->deleteUnusedRegions();

            // Has to follow the loop, since deleting regions is what can leave a group empty.
            track->removeGroupsWithoutRegions();
        }
    });
}

void AudioTrackContainer::deleteSelectedObjects()
{
    auto action = std::make_unique<UndoableContainerAction> (this, true);
    action->recordBefore();
    bool rebuildViews = false;

    // The copy keeps the selected objects alive and the loop valid while deletions drop references
    // and may change the live selection.
    const auto selection = selectionManager->selected;

    for (const auto& object : selection)
    {
        if (auto* track = dynamic_cast<AudioTrack*> (object.get()))
        {
            removeTrack (track);
            continue;
        }

        // The object is offered to each track in turn; the list is copied so that a deletion
        // cannot disturb the iteration. The calls report through rebuildViews, which is passed by
        // reference.
        const auto currentTracks = tracks;

        for (const auto& track : currentTracks)
            track->deleteSelected (object, rebuildViews);
    }

    selectionManager->selected.clear();
    selectionManager->sendChangeMessage();

    action->recordAfter();
    action->rebuild = rebuildViews;
    undoManager->perform (action.release(), "Delete Selected Objects(s)");
    // Closes the transaction, so the next action becomes an undo step of its own.
    undoManager->beginNewTransaction();
}

//==============================================================================
void writeLoopData (nlohmann::json& out, const LoopData& data)
{
    out["loopStartPositionClocks"] = data.start;
    out["loopEndPositionClocks"] = data.end;
    out["loopActive"] = data.active;
}

bool AudioTrackContainer::writeToJson (nlohmann::json& json)
{
    // Tracks are stored in list order, which is what an in-place read matches them by. With no
    // tracks the key is not created, and readFromJson then sees an empty list.
    for (const auto& track : tracks)
    {
        nlohmann::json element;
        track->writeToJson (element);
        json["audio_tracks"].push_back (std::move (element));
    }

    json["master_gain"] = clampGain (masterGain);

    nlohmann::json loop;
    writeLoopData (loop, transportLoop->getLoopData());
    json["loop_data"] = std::move (loop);
    return true;
}

bool AudioTrackContainer::readFromJson (const nlohmann::json& json, bool rebuild)
{
    nlohmann::json list;

    // The list is accepted under either key, with "audio_tracks" preferred. If neither is there it
    // stays null, whose size is 0.
    if (json.is_object() && json.contains ("audio_tracks"))
        list = json["audio_tracks"];
    else if (json.is_object() && json.contains ("groups"))
        list = json["groups"];

    const auto count = list.size();
    bool rebuildTracks = false;

    // Updating in place pairs tracks and elements by position, so it needs equal counts. Three
    // stored tracks against two in memory force a full rebuild even if the caller did not ask for
    // one.
    if (rebuild || count != tracks.size())
    {
        tracksRebuilt = true;
        clear();
        rebuildTracks = true;
    }
    else
    {
        tracksRebuilt = false;
    }

    const auto gain = json.is_object() && json.contains ("master_gain") ? readGain (json["master_gain"]) : 1.0f;
    setMasterGain (gain);

    size_t index = 0;

    for (const auto& element : list)
    {
        std::shared_ptr<AudioTrack> track;

        if (rebuildTracks)
        {
            track = makeTrack (resourceContainer);
            // The track joins the list before it reads, so getIndex already finds its place
            // instead of returning -1.
            tracks.push_back (track);
        }
        else
        {
            track = tracks[index];
        }

        ++index;

        // Stops at the first track that fails; tracks read so far stay in the list and the loop
        // data is left as it was.
        if (! track->readFromJson (element, rebuildTracks))
            return false;

        if (track->channelsRebuilt)
            tracksRebuilt = true;
    }

    // Without the key the current loop stays. A null value sets the defaults, 96 to 288 and
    // inactive, and an object gets the default for each key it lacks. The third field has no key
    // and is set to 1.0.
    if (json.is_object() && json.contains ("loop_data"))
    {
        LoopData loop { 96.0, 288.0, 1.0, false };
        const auto& stored = json["loop_data"];

        if (! stored.is_null())
        {
            loop.start = stored.value ("loopStartPositionClocks", 96.0);
            loop.end = stored.value ("loopEndPositionClocks", 288.0);
            loop.active = stored.value ("loopActive", false);
        }

        transportLoop->setLoopData (loop);
    }

    return true;
}

//==============================================================================
bool AudioTrackContainer::writeToStream (juce::OutputStream& stream)
{
    return Streamable::writeToStream (stream);
}

bool AudioTrackContainer::readFromStream (juce::InputStream& stream, bool rebuild)
{
    if (! Streamable::readFromStream (stream, rebuild))
        return false;

    // Reached only after a successful read, so a failed one sends neither message. The text
    // follows the caller's flag; tracksRebuilt tells whether tracks or channels were in fact
    // replaced.
    sendActionMessage (rebuild ? "rebuild all" : "update all");
    sendChangeMessage();
    return true;
}

//==============================================================================
bool AudioTrackContainer::addTrackWithFiles (const juce::StringArray& paths, std::function<void (std::string)> onError,
                                             bool withUndo, double position)
{
    auto track = addTrack ({});
    track->viewState.colour = getNextTrackColour();

    if (track->addFiles (paths, onError, withUndo, position))
        return true;

    removeTrack (track);
    return false;
}

bool AudioTrackContainer::copySelectedChannels (bool keepSources)
{
    const auto selection = selectionManager->selected;

    if (selection.empty())
        return false;

    auto action = std::make_unique<UndoableContainerAction> (this, true);
    action->recordBefore();

    // Every file the copies will need must still be there before anything
    // changes; a missing one stops the copy with the document untouched.
    for (const auto& object : selection)
    {
        if (auto* channel = dynamic_cast<AudioChannel*> (object.get()); channel != nullptr && channel->getTrack() != nullptr)
        {
            nlohmann::json form;
            channel->getTrack()->writeChannelToJson (form, channel);

            // A missing list reads as null, which loops zero times; value() would throw on an
            // entry that is not an object, hence the check. This runs outside the try block
            // because nothing has changed yet that would need restoring.
            for (const auto& group : form.value ("resource_groups", nlohmann::json()))
                for (const auto& resource : group.is_object() ? group.value ("resources", nlohmann::json()) : nlohmann::json())
                    verifyResourceReadable (resolveResourceLocation (resource));
        }
    }

    try
    {
        auto target = addTrack ({});
        target->viewState.colour = getNextTrackColour();

        for (const auto& object : selection)
        {
            auto* channel = dynamic_cast<AudioChannel*> (object.get());

            if (channel == nullptr || channel->getTrack() == nullptr)
                continue;

            nlohmann::json form;
            // The channel travels as JSON, so the target reads its own copy. The form is written
            // before the source is removed, and the selection copy keeps the channel alive through
            // removeChannel.
            channel->getTrack()->writeChannelToJson (form, channel);
            target->readChannelFromJson (form);

            if (! keepSources)
                channel->getTrack()->removeChannel (channel);
        }
    }
    catch (...)
    {
        // A copy that fails part-way leaves no half-built track behind.
        restoreDocument (*this, action->before);
        throw;
    }

    action->recordAfter();
    undoManager->perform (action.release(), "copy channel(s)");
    undoManager->beginNewTransaction();
    return true;
}

} // namespace torvex
