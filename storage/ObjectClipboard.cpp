/*
 * Turns the selected objects into JSON text on a clipboard and pastes such text back into the
 * document. Copying files the written objects under one key per kind; pasting parses the text,
 * checks what it can, records the document, applies the change and hands both states to the undo
 * manager as one step. A failure on the way ends in one common undo routine that takes added
 * tracks out again, restores the selection and reads the document back only where it still
 * differs. Copying and pasting reach the clipboard through a single replaceable object held in a
 * function-local static.
 */
#include "storage/ObjectClipboard.h"

#include "engine/PlayListScheduler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/JsonRead.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"
#include "model/Streamable.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioResource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvex
{

namespace
{
    using json = nlohmann::json;

    // Copying writes this key and the paste functions refuse text without it, so another value
    // would shut out everything copied earlier.
    const char* const clipboardKey = "drem";
    const char* const pasteStepName = "Paste Objects(s)";

    class SystemClipboardText : public ClipboardText
    {
    public:
        juce::String getText() override { return juce::SystemClipboard::getTextFromClipboard(); }
        void setText (const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard (text); }
    };

    // Returns the pointer itself by reference, which is what lets setClipboardText swap the
    // object. The static is made at the first call, so nothing is built at program start.
    std::shared_ptr<ClipboardText>& clipboardInUse()
    {
        static std::shared_ptr<ClipboardText> clipboard = std::make_shared<SystemClipboardText>();
        return clipboard;
    }

    std::string toText (const json& value)
    {
        return Streamable::toText (value);
    }

    void printLine (const std::string& text)
    {
        std::cout << text << std::endl;
    }

    // The document as bytes, so that two states can be compared block against block. The 256 bytes
    // are only the first allocation; the stream grows as needed.
    juce::MemoryBlock snapshotOf (AudioTrackContainer& container)
    {
        juce::MemoryOutputStream stream (256);
        container.writeToStream (stream);
        return stream.getMemoryBlock();
    }

    /** The resource groups of a track object, as the track reader picks them. */
    json* groupsOf (json& trackObject)
    {
        if (! trackObject.is_object())
            return nullptr;

        // The test with contains comes first because operator[] on a non-const object would insert
        // a null under a missing key. If both keys are there, this one wins and the other is
        // ignored.
        if (trackObject.contains ("resource_groups"))
            return &trackObject["resource_groups"];

        if (trackObject.contains ("sub_groups"))
            return &trackObject["sub_groups"];

        // Neither key is there: callers take null as a track without groups and skip it.
        return nullptr;
    }

    /** The clips of a track object, as the play-list reader picks them. */
    json* clipsOf (json& trackObject)
    {
        if (! trackObject.is_object())
            return nullptr;

        // A list directly in the track wins over one nested in "play_list". The result points into
        // the object passed in, so retargetTrack edits the clips in place.
        if (trackObject.contains ("play_list_vector"))
            return &trackObject["play_list_vector"];

        if (auto list = trackObject.find ("play_list"); list != trackObject.end() && list->is_object()
                                                         && list->contains ("play_list_items"))
            return &(*list)["play_list_items"];

        return nullptr;
    }

    /** Every audio file a track object names must be readable before the
        paste changes anything. */
    void verifyTrackFiles (json& trackObject)
    {
        // The result of the check is not looked at, so a bad file can stop the paste only by an
        // exception. pasteObjects calls this ahead of recordBefore, when there is nothing to take
        // back yet.
        if (auto* groups = groupsOf (trackObject))
            for (auto& group : *groups)
                if (group.is_object() && group.contains ("resources"))
                    for (const auto& resource : group["resources"])
                        verifyResourceReadable (resolveResourceLocation (resource));
    }

    /** A copied track's regions and clips name the track they were copied
        from; the copy's own regions must belong to the copy. */
    void retargetTrack (json& trackObject, int trackIndex)
    {
        // Every region object gets the new index, even one that had no "track_id". A track copied
        // from index 0 and pasted at index 3 ends with all its regions naming 3.
        if (auto* groups = groupsOf (trackObject))
            for (auto& group : *groups)
                if (group.is_object() && group.contains ("regions"))
                    for (auto& region : group["regions"])
                        if (region.is_object())
                            region["track_id"] = trackIndex;

        // Clips are treated differently from regions: the index is replaced where there is one and
        // not added where there is none.
        if (auto* clips = clipsOf (trackObject))
            for (auto& clip : *clips)
                if (clip.is_object() && clip.contains ("track_id"))
                    clip["track_id"] = trackIndex;
    }

    // A region element with its indices already turned into objects. pasteRegions therefore has no
    // JSON left to read, and the shared pointers keep track and group alive until it runs.
    struct RegionToPaste
    {
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
        std::string name;
        double start = 0.0;
        double end = 0.0;
    };

    /** Reads every region element first, so that a malformed one stops the
        paste before anything was made. */
    std::vector<RegionToPaste> readRegionElements (const json& regions, AudioTrackContainer& container)
    {
        std::vector<RegionToPaste> result;

        for (const auto& element : regions)
        {
            // Two kinds of bad element are told apart here. One without its ids, or whose track or
            // group is gone, is passed over and the others are still pasted; one with a missing or
            // mistyped time throws and ends the whole paste.
            if (! element.is_object() || ! element.contains ("track_id") || ! element.contains ("resource_group_id"))
                continue;

            auto track = container.getTrack (readInt (element["track_id"]));

            if (track == nullptr)
                continue;

            // The index was valid when the region was copied, but the track may have lost groups
            // since. With two groups only 0 and 1 pass.
            const auto groupIndex = readInt (element["resource_group_id"]);

            if (groupIndex < 0 || groupIndex >= (int) track->resourceGroups->items.size())
                continue;

            RegionToPaste region;
            region.track = track;
            region.group = track->resourceGroups->items[(size_t) groupIndex];
            region.name = element.contains ("name") ? element["name"].get<std::string>() : std::string();
            // at() throws for a missing key, whereas operator[] on a const object requires the key
            // to exist.
            region.start = element.at ("start").get<double>();
            region.end = element.at ("end").get<double>();

            // A reversed range shrinks to an empty one at its end: start 5.0 with end 3.0 becomes
            // 3.0 to 3.0.
            if (region.start > region.end)
                region.start = region.end;

            result.push_back (std::move (region));
        }

        return result;
    }

    void pasteRegions (const std::vector<RegionToPaste>& regions)
    {
        for (const auto& entry : regions)
        {
            auto& container = *entry.group->regions;
            // The name is settled before the region is created, so the new region cannot be one of
            // those its name is compared with.
            const auto name = container.getUniqueRegionName (juce::String::fromUTF8 (entry.name.data(), (int) entry.name.size()));
            auto region = container.createRegion (entry.track, entry.group);
            region->record.start = entry.start;
            region->record.end = entry.end;
            region->setName (name.toStdString());
        }
    }

    // The elements are taken by non-const reference because retargetTrack rewrites them before
    // they are read. Each new track is entered in the list of added ones as it appears, so the
    // caller knows what to remove when a later element fails.
    void pasteTracks (std::vector<json>& tracks, AudioTrackContainer& container,
                      std::vector<std::shared_ptr<AudioTrack>>& added)
    {
        for (auto& element : tracks)
        {
            auto track = container.addTrack ({});
            added.push_back (track);
            // The index exists only once the track is in the container, which is why the track is
            // added first and filled afterwards.
            retargetTrack (element, container.indexOfTrack (track));

            // A track that rejects its object would stay half read.
            if (! track->readFromJson (element, true))
                throw std::runtime_error ("error: pasted track rejected");

            // Colour and name come after readFromJson so that values from the copied object cannot
            // replace them. A track read as "Drums" becomes "Drums-cpy", and a copy of that one
            // "Drums-cpy-cpy".
            track->viewState.colour = container.getNextTrackColour();
            track->setName (track->getName() + "-cpy");
        }
    }

    /** Puts the selection and the document back as they were before a
        paste that failed: the tracks it added go again, and only when the
        document still differs is it read back whole. */
    void undoFailedPaste (SelectionManager& selection, const std::vector<std::shared_ptr<Selectable>>& savedSelection,
                          AudioTrackContainer& container, const juce::MemoryBlock& before,
                          const std::vector<std::shared_ptr<AudioTrack>>& added)
    {
        bool changed = true;

        try
        {
            // Last added goes first, so the tracks still to be removed keep their positions.
            for (auto it = added.rbegin(); it != added.rend(); ++it)
                container.removeTrack (*it);

            if (selection.selected != savedSelection)
            {
                selection.deselectAll();

                // Selected again in the saved order, since the first selected object decides what
                // kind a later copy writes.
                for (const auto& object : savedSelection)
                    object->setSelected (true);
            }

            // An empty block means the failure came before the document was recorded, so there is
            // nothing to read back. Otherwise the comparison spares a full restore when removing
            // the tracks was enough.
            changed = ! before.isEmpty() && snapshotOf (container) != before;
        }
        catch (const std::exception&)
        {
            // When the gentle way itself threw, the comparison was never finished, so the document
            // counts as changed whenever there is a recorded state.
            changed = ! before.isEmpty();
        }

        if (changed)
            restoreDocument (container, before);
    }
}

//==============================================================================
ClipboardText& getClipboardText()
{
    return *clipboardInUse();
}

void setClipboardText (std::shared_ptr<ClipboardText> clipboard)
{
    // The old object goes when its last owner lets go of it. A reference obtained earlier from
    // getClipboardText must therefore not be used after this call.
    clipboardInUse() = clipboard != nullptr ? std::move (clipboard) : std::make_shared<SystemClipboardText>();
}

//==============================================================================
void copySelectionToClipboard (SelectionManager& selection)
{
    try
    {
        // Starts as JSON null and becomes an object with the first push_back. With nothing to copy
        // the text is {"drem":null}, which canPasteFromClipboard accepts and pasteObjects treats
        // as a payload without objects.
        json payload;
        const auto selected = selection.selected;

        // One kind is written per copy. In a mixed selection the casts below fail for objects of
        // another kind, and those are left out.
        switch (selection.getSelectionType())
        {
            case selectionAudioRegion:
                for (const auto& object : selected)
                {
                    if (auto region = std::dynamic_pointer_cast<AudioRegion> (object))
                    {
                        json value;
                        region->writeToJson (value);
                        payload["audio_regions"].push_back (std::move (value));
                    }
                }
                break;

            case selectionAudioTrack:
                for (const auto& object : selected)
                {
                    if (auto track = std::dynamic_pointer_cast<AudioTrack> (object))
                    {
                        json value;
                        track->writeToJson (value);
                        payload["audio_tracks"].push_back (std::move (value));
                    }
                }
                break;

            case selectionPlayListItem:
                for (const auto& object : selected)
                {
                    if (auto clip = std::dynamic_pointer_cast<PlayListItem> (object))
                    {
                        json value;
                        clip->writeToJson (value);
                        payload["play_list_items"].push_back (std::move (value));
                    }
                }
                break;

            default:
                break;
        }

        json root = json::object();
        root[clipboardKey] = std::move (payload);

        const auto text = toText (root);
        printLine (text);
        getClipboardText().setText (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }
    catch (const std::exception& e)
    {
        printLine (e.what());
    }
}

bool canPasteFromClipboard()
{
    try
    {
        const auto text = getClipboardText().getText().toStdString();

        // Ordinary text is turned away here without an exception or a printed line. parseJsonText
        // still has a say afterwards: JSON that is well formed but nested too deeply throws there
        // and also gives false.
        if (! json::accept (text))
            return false;

        const auto value = parseJsonText (text);
        return value.is_object() && value.contains (clipboardKey);
    }
    catch (const std::exception& e)
    {
        printLine (e.what());
        return false;
    }
}

bool pasteFromClipboard (SelectionManager& selection, AudioTrackContainer& container, const PlayListScheduler& scheduler,
                         bool placeAfterSource)
{
    try
    {
        // Text that does not parse ends in the catch below, before the document is touched.
        // Failures of the paste itself are dealt with inside pasteObjects.
        const auto value = parseJsonText (getClipboardText().getText().toStdString());
        printLine (toText (value));
        return pasteObjects (selection, value, container, scheduler, placeAfterSource);
    }
    catch (const std::exception& e)
    {
        printLine (e.what());
        return false;
    }
}

bool pasteObjects (SelectionManager& selection, const json& clipboard, AudioTrackContainer& container,
                   const PlayListScheduler& scheduler, bool placeAfterSource)
{
    if (! clipboard.is_object() || ! clipboard.contains (clipboardKey))
        return false;

    // A copy, because pasting a clip deselects everything and a failed paste has to bring this
    // selection back.
    const auto savedSelection = selection.selected;
    juce::MemoryBlock before;
    std::vector<std::shared_ptr<AudioTrack>> added;

    try
    {
        const auto payload = clipboard[clipboardKey];
        const auto isObject = payload.is_object();

        // Check what can be checked before anything changes.
        std::vector<json> tracks;
        std::vector<RegionToPaste> regions;

        // The kinds are tested in the same order as in the second chain below: clips, then tracks,
        // then regions, and only the first one found is pasted. The two chains must agree, or a
        // kind would be pasted from a list that was never filled.
        if (isObject && ! payload.contains ("play_list_items"))
        {
            if (payload.contains ("audio_tracks"))
            {
                for (const auto& element : payload["audio_tracks"])
                {
                    // Copied out of the const payload so that pasteTracks can write the new track
                    // index into it.
                    tracks.push_back (element);
                    verifyTrackFiles (tracks.back());
                }
            }
            else if (payload.contains ("audio_regions"))
            {
                regions = readRegionElements (payload["audio_regions"], container);
            }
        }

        auto action = std::make_unique<UndoableContainerAction> (&container, true);
        action->recordBefore();
        // Kept outside the action, which is already destroyed by the time the catch block runs
        // after an exception.
        before = action->before;

        if (isObject)
        {
            if (payload.contains ("play_list_items"))
                playListItemFromClipboardJson (selection, payload, container, scheduler, placeAfterSource);
            else if (payload.contains ("audio_tracks"))
                pasteTracks (tracks, container, added);
            else if (payload.contains ("audio_regions"))
                pasteRegions (regions);
        }

        action->recordAfter();
        // The undo manager owns the action from here on and performs it at once. The paste is
        // already in the document by then, so the action must cope with running on its own result.
        const auto performed = container.undoManager->perform (action.release(), pasteStepName);
        // Closes the step, so that the next edit is not undone together with the paste.
        container.undoManager->beginNewTransaction();
        return performed;
    }
    catch (const std::exception& e)
    {
        undoFailedPaste (selection, savedSelection, container, before, added);
        printLine (e.what());
        return false;
    }
}

void playListItemFromClipboardJson (SelectionManager& selection, const json& payload, AudioTrackContainer& container,
                                    const PlayListScheduler& scheduler, bool placeAfterSource)
{
    // Comes before the checks, so an unusable payload also leaves nothing selected. The early
    // returns are not failures: pasteObjects goes on and records its step.
    selection.deselectAll();

    if (! payload.is_object() || ! payload.contains ("play_list_items"))
        return;

    const auto& items = payload["play_list_items"];

    if (! items.is_array() || items.empty())
        return;

    // Further clips in the payload are ignored.
    const auto& element = items.front();

    if (! element.is_object() || ! element.contains ("track_id"))
        return;

    const auto track = container.getTrack (readInt (element["track_id"]));

    if (track == nullptr || track->playList == nullptr)
        return;

    auto& lane = *track->playList;
    const auto clip = lane.createItemFromJson (element);

    if (clip == nullptr)
    {
        lane.sortByPosition();
        return;
    }

    auto position = scheduler.getTransportPosition (timeunit::clocks);

    if (placeAfterSource)
    {
        const auto source = clip->getPosition (timeunit::clocks);
        const auto range = clip->getRegionRange (timeunit::clocks);
        // The length on the timeline is the region's length divided by the speed. A source at 1000
        // with the range 200 to 600 and a ratio of 2 gives 1000 + 400 / 2 = 1200. The maximum
        // keeps a reversed range from placing the copy before its source.
        position = std::max (source + (range.second - range.first) / clip->getSpeedRatio(), source);
    }

    // Looked up before the clip joins the lane: it still lies where it was
    // copied from and must not push itself away.
    position = lane.findFreePosition (timeunit::clocks, position);

    lane.getItems().push_back (clip);
    clip->setPosition (timeunit::clocks, position);
    clip->setSelected (true);
    // Sorted last, when the clip is in the lane and has its final position.
    lane.sortByPosition();
}

} // namespace torvex
