#pragma once

#include "analysis/AnalysisType.h"
#include "engine/ClipScheduleEntry.h"
#include "model/AudioChannelData.h"
#include "model/Selectable.h"
#include "model/SelectableObjectContainer.h"
#include "model/Streamable.h"

#include <juce_graphics/juce_graphics.h>
#include <functional>
#include <memory>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace torvex
{

class AnalysisProvider;
class AudioChannel;
class AudioRegion;
class AudioResource;
class AudioResourceContainer;
class AudioTrackContainer;
class PlayListContainer;
class PlayListItem;
class ResourceGroup;
class UndoableChannelAction;
class VoiceSourceContainer;

class AudioTrack;

/** A track's colour, minimized flag and the analysis kinds shown on it. */
struct TrackViewState
{
    AudioTrack* owner = nullptr;
    juce::Colour colour { 0xFFFFC0CB };
    bool minimized = false;
    std::set<AnalysisType> visibleAnalysis;

    /** Adds "colour", "minimized" and "visible_analysis" to a track object. */
    void toJson (nlohmann::json& object) const;
    void fromJson (const nlohmann::json& object);
};

/** A track of the document, shown as a channel group: its channels (mixer
    strips), its resource groups and its lane of clips. */
class AudioTrack : public Streamable, public Selectable
{
public:
    AudioTrack (AudioTrackContainer* owner, AudioResourceContainer* resources,
                std::shared_ptr<VoiceSourceContainer> voices, std::shared_ptr<SelectionManager> manager,
                std::shared_ptr<SelectableObjectContainer<ResourceGroup>> groups,
                std::shared_ptr<SelectableObjectContainer<AudioChannel>> channelList,
                std::shared_ptr<AnalysisProvider> analysis, const std::string& trackName);
    ~AudioTrack() override;

    // Channels ---------------------------------------------------------------
    int getNumChannels() const;
    std::shared_ptr<AudioChannel> getChannel (int index) const;
    void setChannelGain (int index, float gain);
    float getChannelGain (int index) const;
    void setChannelPan (int index, float pan);
    float getChannelPan (int index) const;
    void setChannelMute (bool mute, int index);
    bool getChannelMute (int index) const;
    void setChannelSolo (bool solo, int index);
    bool getChannelSolo (int index) const;
    void setChannelData (int index, AudioChannelData data);
    AudioChannelData getChannelData (int index) const;
    /** A negative index arms or disarms every channel. */
    void setChannelRecord (int index, bool on);
    /** Out of range: whether any channel is armed. */
    bool isChannelRecordEnabled (int index) const;
    /** Out of range: whether any channel records. */
    bool isChannelRecording (int index) const;

    std::shared_ptr<AudioChannel> addChannel();
    void ensureNumChannels (int n);
    bool removeChannel (AudioChannel* channel);

    static int getTotalHeight (const std::shared_ptr<AudioTrack>& track);
    static void setChannelHeights (const std::shared_ptr<AudioTrack>& track, int height);

    /** Opens an undoable edit of one channel; endChannelChange registers it
        under the given name when the record changed. */
    void beginChannelChange (int channelIndex);
    void endChannelChange (const juce::String& actionName);

    // Track ------------------------------------------------------------------
    void setName (const std::string& newName) { name = newName; }
    const std::string& getName() const noexcept { return name; }
    /** The track's place in its document's track list; -1 when no document
        holds it (never added, or taken out). */
    int getIndex() const;
    int getChannelOffset() const;
    double getLength (int unit) const;
    std::vector<std::shared_ptr<AudioResource>> getAudioResources() const;
    std::shared_ptr<ResourceGroup> getFirstResourceGroup() const;
    std::vector<std::shared_ptr<AudioRegion>> getAudioRegions() const;
    std::shared_ptr<AudioRegion> getAudioRegion (int index) const;
    int indexOfRegion (const std::shared_ptr<AudioRegion>& region) const;
    /** The lane's clips ordered by their end, ties in lane order. */
    std::list<std::shared_ptr<PlayListItem>> getPlayListItemList() const;

    std::shared_ptr<ResourceGroup> makeResourceGroup();
    std::shared_ptr<ResourceGroup> addResourceGroup();
    void removeGroupsWithoutRegions();
    void removeGroupsWithoutResources();
    bool deleteSelected (const std::shared_ptr<Selectable>& object, bool& rebuild);

    /** One resource per channel of the file, mapped to consecutive track
        channels from 'channel' on, which advances past them. A mono file
        given a spread of several channels instead feeds that many
        consecutive channels, one resource each. None when the file cannot
        be decoded or not be copied into the media folder; the reason for
        the latter goes into failure when given. */
    std::vector<std::shared_ptr<AudioResource>> addFilesAsResources (const std::shared_ptr<ResourceGroup>& group,
                                                                     const juce::File& file, int& channel,
                                                                     juce::String* failure = nullptr,
                                                                     int monoSpread = 1);
    /** A region over the whole resource and a clip of it at the position. */
    std::shared_ptr<PlayListItem> addClipForResource (const std::shared_ptr<AudioResource>& resource,
                                                      const std::shared_ptr<ResourceGroup>& group,
                                                      int unit, double position);
    std::vector<ClipScheduleEntry> collectClipSchedule() const;

    // Adding files and placing regions as clips ------------------------------
    using ErrorCallback = std::function<void (std::string)>;

    /** Adds audio files at a position in clocks: into the group of the clip
        lying there, else as a new group with one clip. */
    bool addFiles (const juce::StringArray& paths, ErrorCallback onError, bool withUndo, double position);
    /** The first group whose regions equal the object's "regions" (and whose
        files, when both name any, are the object's files). */
    std::shared_ptr<ResourceGroup> findMatchingResourceGroup (nlohmann::json& groupObject);
    /** A group of this track playing the files of a group of another track. */
    std::shared_ptr<ResourceGroup> addResourceGroupCopy (const std::shared_ptr<ResourceGroup>& source);
    void addClipsForSelectedRegions (int laneIndex);
    bool appendSelectedRegions (int unit, double position);
    void dropClip (const std::shared_ptr<PlayListItem>& clip, int unit, bool duplicate, double position);

    // One channel written and read as a track of its own ---------------------
    bool writeChannelToJson (nlohmann::json& object, AudioChannel* channel);
    void readChannelFromJson (nlohmann::json& object);

    void detach() override;
    void setSelected (bool state) override;

    bool readFromStream (juce::InputStream& stream, bool rebuild) override;
    bool writeToJson (nlohmann::json& object) override;
    bool readFromJson (const nlohmann::json& object, bool rebuild) override;

    std::shared_ptr<AudioTrack> getSharedPtr();
    std::shared_ptr<const AudioTrack> getSharedPtr() const;

    AudioTrackContainer* getContainer() const noexcept { return container; }
    AudioResourceContainer* getResourceContainer() const noexcept { return resourceContainer; }
    const std::shared_ptr<PlayListContainer>& getPlayList() const noexcept { return playList; }
    const std::shared_ptr<AnalysisProvider>& getAnalysisProvider() const noexcept { return analysisProvider; }

    AudioTrackContainer* container = nullptr;
    AudioResourceContainer* resourceContainer = nullptr;
    std::shared_ptr<PlayListContainer> playList;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<AnalysisProvider> analysisProvider;
    std::shared_ptr<SelectableObjectContainer<ResourceGroup>> resourceGroups;
    std::shared_ptr<SelectableObjectContainer<AudioChannel>> channels;
    std::string name;
    TrackViewState viewState;
    std::unique_ptr<UndoableChannelAction> pendingChannelAction;
    bool channelsRebuilt = false;
};

} // namespace torvex
