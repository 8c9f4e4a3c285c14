/*
 * Declares the lane that shares ownership of a track's clips and finds, orders and edits them by
 * index, position or region. Each clip keeps a raw pointer back to its lane and reaches the track
 * and the tempo through it, so the lane must stay alive while its clips are used. Moving a clip
 * changes only the clip and not its place in the list; the undo action for clip edits therefore
 * calls sortByPosition() after it has moved clips.
 */
#pragma once

#include "model/Streamable.h"
#include "model/TimeUnit.h"

#include <memory>
#include <vector>

namespace torvex
{

class AudioChannel;
class AudioRegion;
class AudioTrack;
class PlayListItem;
class SelectionManager;
class TempoProvider;
class VoiceSourceContainer;

/** The lane of one track: its clips, kept in order of position. */
class PlayListContainer : public Streamable
{
public:
    PlayListContainer (AudioTrack* track, std::shared_ptr<TempoProvider> tempoProvider,
                       std::shared_ptr<VoiceSourceContainer> voiceSources, std::shared_ptr<SelectionManager> selectionManager);
    ~PlayListContainer() override;

    std::vector<std::shared_ptr<PlayListItem>>& getItems() noexcept { return items; }
    const std::vector<std::shared_ptr<PlayListItem>>& getItems() const noexcept { return items; }
    // The count is unsigned while indices in this class are int, so comparing it with an index of
    // -1 needs a cast first.
    uint64_t getNumItems() const noexcept { return items.size(); }
    std::shared_ptr<PlayListItem> getItem (int index) const;

    PlayListItem* getItemAt (TimeUnit unit, double x) const;
    double findFreePosition (TimeUnit unit, double x) const;
    PlayListItem* findItemOverlapping (TimeUnit unit, double start, double end) const;
    PlayListItem* findItemContaining (TimeUnit unit, double start, double end) const;
    std::vector<PlayListItem*> getItemsContaining (TimeUnit unit, double start, double end) const;
    double getLength (TimeUnit unit) const;
    std::shared_ptr<PlayListItem> findEquivalentItem (const std::shared_ptr<PlayListItem>& item) const;
    // PlayListItem::getIndex() passes this result on unchanged and gives -1 itself when the clip
    // has no lane.
    int indexOfItem (PlayListItem* item) const;

    void pushItemsRight (int index);
    bool removeItem (PlayListItem* item, bool deleteRegion);
    bool removeItemsOfRegion (AudioRegion* region);
    bool usesRegion (AudioRegion* region) const;
    void sortByPosition();
    void moveItemToIndex (int from, int to);
    void selectItemsOfRegion (const std::shared_ptr<AudioRegion>& region);
    std::shared_ptr<PlayListItem> addItem (std::shared_ptr<AudioRegion> region, int index);
    std::shared_ptr<PlayListItem> addItemMakingRoom (std::shared_ptr<AudioRegion> region, int index);
    std::shared_ptr<PlayListItem> addRegionAt (const std::shared_ptr<AudioRegion>& region, TimeUnit unit, double position);
    std::shared_ptr<PlayListItem> duplicateItem (const std::shared_ptr<PlayListItem>& item);

    /** Adds "play_list_vector" to a track object. */
    bool writeToJson (nlohmann::json& trackObject) override;
    bool readFromJson (const nlohmann::json& trackObject, bool rebuild) override;
    /** A clip for a clip object, not added to the lane; empty when its region
        cannot be found. */
    std::shared_ptr<PlayListItem> createItemFromJson (const nlohmann::json& clipObject);

    /** Adds "play_list_vector" with each clip's gain for one channel only. */
    bool writeChannelPlayList (nlohmann::json& trackObject, AudioChannel* channel);
    void readChannelPlayList (nlohmann::json& trackObject, int targetChannel);

    AudioTrack* getTrack() const noexcept { return track; }
    const std::shared_ptr<TempoProvider>& getTempoProvider() const noexcept { return tempoProvider; }
    const std::shared_ptr<VoiceSourceContainer>& getVoiceSources() const noexcept { return voiceSources; }
    const std::shared_ptr<SelectionManager>& getSelectionManager() const noexcept { return selectionManager; }

    // Undo steps hold clips only weakly, so once the last shared owner drops a clip, a step that
    // names it can no longer be applied.
    std::vector<std::shared_ptr<PlayListItem>> items;
    AudioTrack* track = nullptr;
    // Clips ask this provider for the tempo first and fall back to the one of their region when it
    // is empty.
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<SelectionManager> selectionManager;
};

} // namespace torvex
