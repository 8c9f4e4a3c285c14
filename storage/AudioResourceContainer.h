#pragma once

#include "storage/ProjectFolders.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace torvex
{

class AnalysisWorker;
class AudioChannel;
class AudioResource;
class AudioTrack;
class ResourceGroup;
class TempoProvider;
class UserPrompter;
class VoiceSource;
class VoiceSourceContainer;

/** The engine-wide owner of the document's audio resources: opens their
    readers, makes their playback voices, brings added files into the
    project's media folder and offers to trash media no longer used. */
class AudioResourceContainer : public juce::ActionBroadcaster
{
public:
    AudioResourceContainer (std::shared_ptr<juce::AudioDeviceManager> deviceManager,
                            std::shared_ptr<juce::AudioFormatManager> formatManager,
                            std::shared_ptr<juce::AudioThumbnailCache> thumbnailCache,
                            std::shared_ptr<TempoProvider> tempoProvider,
                            std::shared_ptr<VoiceSourceContainer> voiceSourceContainer,
                            std::shared_ptr<AnalysisWorker> analysisWorker,
                            std::shared_ptr<UserPrompter> userPrompter);
    ~AudioResourceContainer() override;

    std::shared_ptr<AudioResource> addResource (const juce::URL& url,
                                                const std::shared_ptr<juce::AudioFormatReader>& reader,
                                                const std::shared_ptr<AudioTrack>& track,
                                                const std::shared_ptr<ResourceGroup>& group,
                                                int destinationChannel, int sourceChannel);
    void removeResource (const std::shared_ptr<AudioResource>& resource);
    void removeTrackResources (AudioTrack* track);
    void dropChannelMappings (AudioTrack* track, AudioChannel* channel);
    void clear();

    int getNumResources() const noexcept { return (int) entries.size(); }
    bool contains (const juce::File& file) const;
    std::shared_ptr<AudioResource> find (const juce::URL& url) const;
    std::shared_ptr<AudioTrack> getTrackOf (const std::shared_ptr<AudioResource>& resource) const;
    std::vector<std::shared_ptr<AudioResource>> getResourcesOfTrack (AudioTrack* track) const;
    std::vector<std::shared_ptr<AudioResource>> getResourcesOfGroup (ResourceGroup* group) const;
    std::vector<std::shared_ptr<AudioResource>> getResourcesOfChannel (AudioChannel* channel) const;
    std::vector<std::shared_ptr<AudioTrack>> getTracksWithResources() const;
    void forgetAnalysisIfUnused (const juce::File& file);

    /** The local files of every resource, each once, in resource order. */
    juce::Array<juce::File> getLocalFiles() const;
    /** The local files of the resources that have no reader: files that
        hold no audio any format can read. Each once, in resource order.
        Files that no longer exist are not among them. */
    juce::Array<juce::File> findUnreadableFiles() const;
    /** The local files of resources that no longer exist on disk; their
        clips play silence. Each once, in resource order. */
    juce::Array<juce::File> findMissingFiles() const;
    /** The files of the resources that hold fewer sample frames than their
        headers claim; they read as silence past their real end. Each once,
        in resource order. */
    juce::Array<juce::File> findShortenedFiles() const;

    /** The reader of a local audio file (shared with the resources already
        reading it), opened by openAudioFile; null for anything that holds no
        audio. A file that holds less than its header claims is remembered
        for findShortenedFiles. */
    std::shared_ptr<juce::AudioFormatReader> createReader (const juce::URL& url);
    std::shared_ptr<VoiceSource> createReaderSource (const std::shared_ptr<AudioResource>& resource);
    /** Brings an added file into the media folder in use and points url at
        the copy; true when a new copy is now used. When a copy was needed but
        could not be made, url stays as it was and failure (when given) names
        the file and the folder. Nothing is copied while
        importsIntoMediaFolder is false. */
    bool importIntoMediaFolder (juce::URL& url, juce::String* failure = nullptr);
    /** Copies the used media into another folder. A different file already
        holding a name there is left alone and the copy takes a sibling name;
        'sources' maps each file copied to where its copy went. */
    bool copyFilesTo (const juce::File& fromMediaFolder, const juce::File& toMediaFolder, juce::Array<juce::File>& copied,
                      std::map<juce::File, juce::File>* sources = nullptr);
    /** Every local resource moves to the file of its name in the folder, or
        to the copy that 'sources' names for it. */
    void relocateResources (const juce::File& mediaFolder, const std::map<juce::File, juce::File>& sources = {});
    void queueRecordedFilesForAnalysis();
    void scanUnusedMedia (const juce::File& folder);
    std::vector<juce::File> findUnreferencedMediaFiles (const nlohmann::json& projectState) const;
    void offerToTrashFiles (const std::vector<juce::File>& files);

    juce::AudioDeviceManager* getDeviceManager() const noexcept { return deviceManager.get(); }
    juce::AudioFormatManager& getFormatManager() const noexcept { return *formatManager; }
    const std::shared_ptr<TempoProvider>& getTempoProvider() const noexcept { return tempoProvider; }
    const std::shared_ptr<VoiceSourceContainer>& getVoiceSourceContainer() const noexcept { return voiceSourceContainer; }
    const std::shared_ptr<AnalysisWorker>& getAnalysisWorker() const noexcept { return analysisWorker; }
    const std::shared_ptr<UserPrompter>& getUserPrompter() const noexcept { return userPrompter; }
    const std::shared_ptr<juce::AudioThumbnailCache>& getThumbnailCache() const noexcept { return thumbnailCache; }

    /** Block size and sample rate of the current device, 512 and 44100 without one. */
    std::pair<int, double> getDeviceBlockSizeAndRate() const;

    struct ResourceEntry
    {
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<AudioResource> resource;
    };

    const std::list<ResourceEntry>& getEntries() const noexcept { return entries; }

    /** The copies importIntoMediaFolder has made since the last successful
        save: no saved project file refers to them yet. */
    const juce::Array<juce::File>& getUnsavedCopies() const noexcept { return unsavedCopies; }
    /** The copies have become part of a saved project. */
    void forgetUnsavedCopies() { unsavedCopies.clear(); }
    /** Deletes the copies no saved project refers to; for a command-line run
        that ends without saving, so that it leaves the media folder as it
        found it. */
    void removeUnsavedCopies();

    /** When true the destructor deletes the temporary project folder. */
    bool ownsTemporaryProjectFolder = true;
    /** When false, added and loaded files are used where they lie: a session
        that may only read the project or export from it never writes into
        the project's media folder. */
    bool importsIntoMediaFolder = true;
    /** When true, a load or a new project makes no temporary project folder:
        one is made only once media must go into it. A command-line run,
        which works on saved projects, sets it; the window keeps the folder
        ready for its untitled work, autosaves and clip drags. */
    bool temporaryFolderOnDemand = false;
    std::shared_ptr<juce::TimeSliceThread> readAheadThread;

private:
    void unindex (const std::shared_ptr<AudioResource>& resource);

    std::list<ResourceEntry> entries;
    /** The entries' resources by group, in the entries' order: every view
        of a clip asks for its group's resources on each repaint. */
    std::unordered_map<const ResourceGroup*, std::vector<std::shared_ptr<AudioResource>>> resourcesByGroup;
    juce::Array<juce::File> unsavedCopies;
    /** Files that createReader found shorter than their headers claim. */
    juce::Array<juce::File> shortenedFiles;
    std::shared_ptr<juce::AudioDeviceManager> deviceManager;
    std::shared_ptr<juce::AudioFormatManager> formatManager;
    std::shared_ptr<juce::AudioThumbnailCache> thumbnailCache;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<VoiceSourceContainer> voiceSourceContainer;
    std::shared_ptr<AnalysisWorker> analysisWorker;
    std::shared_ptr<UserPrompter> userPrompter;
};

} // namespace torvex
