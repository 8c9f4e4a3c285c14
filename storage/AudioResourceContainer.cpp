/*
 * Keeps one ordered list of resources, each paired with its track, and answers lookups by file,
 * URL, track, channel or group from it. A second map indexes the same resources by group, so
 * adding and removing must change both together. A file usually passes through
 * importIntoMediaFolder, which may rewrite its URL, then createReader, then addResource, and
 * createReaderSource later turns the resource into a playable voice. When a project moves,
 * copyFilesTo has to run before relocateResources, because it picks the files to copy by the
 * locations the resources still have. The remaining code compares the media folder with what is in
 * use and offers the rest for the trash.
 */
#include "storage/AudioResourceContainer.h"

#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "storage/AudioFileReaders.h"
#include "storage/AudioResource.h"
#include "storage/TemporaryFiles.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <string>

namespace torvex
{

namespace
{
    // Lists the files directly inside the folder and does not descend into subfolders. Copying and
    // both searches for unused media build on it, so files in deeper folders are neither copied
    // nor offered for the trash.
    juce::Array<juce::File> listOwnFiles (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return {};

        return folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    }
}

AudioResourceContainer::AudioResourceContainer (std::shared_ptr<juce::AudioDeviceManager> devices,
                                                std::shared_ptr<juce::AudioFormatManager> formats,
                                                std::shared_ptr<juce::AudioThumbnailCache> thumbnails,
                                                std::shared_ptr<TempoProvider> tempo,
                                                std::shared_ptr<VoiceSourceContainer> voices,
                                                std::shared_ptr<AnalysisWorker> worker,
                                                std::shared_ptr<UserPrompter> prompter)
    : deviceManager (std::move (devices)),
      formatManager (std::move (formats)),
      thumbnailCache (std::move (thumbnails)),
      tempoProvider (std::move (tempo)),
      voiceSourceContainer (std::move (voices)),
      analysisWorker (std::move (worker)),
      userPrompter (std::move (prompter))
{
    // The parameters have other names than the members, so these tests read the members after the
    // moves. From here on formatManager is never null, which getFormatManager and createReader
    // rely on when they dereference it unchecked.
    if (formatManager == nullptr)
        formatManager = std::make_shared<juce::AudioFormatManager>();

    // A manager that arrives with formats keeps its own set, since registering the basic ones
    // again would duplicate them.
    if (formatManager->getNumKnownFormats() == 0)
        formatManager->registerBasicFormats();

    readAheadThread = std::make_shared<juce::TimeSliceThread> ("read ahead thread");
    readAheadThread->startThread (juce::Thread::Priority::normal);
}

AudioResourceContainer::~AudioResourceContainer()
{
    // The resources go before the folder is deleted, so that this container no longer holds
    // readers open on files inside it.
    entries.clear();
    resourcesByGroup.clear();

    if (ownsTemporaryProjectFolder)
        resetTempProjectFolder();
}

//==============================================================================
std::shared_ptr<AudioResource> AudioResourceContainer::addResource (const juce::URL& url,
                                                                    const std::shared_ptr<juce::AudioFormatReader>& reader,
                                                                    const std::shared_ptr<AudioTrack>& track,
                                                                    const std::shared_ptr<ResourceGroup>& group,
                                                                    int destinationChannel, int sourceChannel)
{
    // A null reader is accepted: the resource is still listed, so that findMissingFiles and
    // findUnreadableFiles can report its file. No check is made for duplicates, and two resources
    // may share one file.
    auto resource = std::make_shared<AudioResource> (this, track, group, url, reader, destinationChannel, sourceChannel);
    entries.push_back ({ track, resource });
    // The key is the group's raw address. unindex looks it up through resource->resourceGroup, so
    // the resource must still name the same group when it is removed. A null group is a key like
    // any other.
    resourcesByGroup[group.get()].push_back (resource);

    // Without a reader there is no audio to analyse, so such a file is not queued.
    if (analysisWorker != nullptr && resource->reader != nullptr)
        analysisWorker->enqueue (resource->getFile());

    return resource;
}

// Takes a resource out of the list, the group index and, if no other resource uses its file, the
// analysis. The argument is read again after the entry is erased, so callers must pass a pointer
// of their own and not a reference to the one inside the entry.
void AudioResourceContainer::removeResource (const std::shared_ptr<AudioResource>& resource)
{
    const auto it = std::find_if (entries.begin(), entries.end(),
                                  [&resource] (const ResourceEntry& e) { return e.resource == resource; });

    if (it == entries.end())
        return;

    // Voices are looked up by the resource's raw address, so they are removed while the resource
    // is certain to be alive.
    if (voiceSourceContainer != nullptr)
        for (const auto& voice : voiceSourceContainer->getVoicesOf (resource.get()))
            voiceSourceContainer->removeVoice (voice);

    entries.erase (it);
    unindex (resource);
    // This has to follow the erase: contains would otherwise find the very entry being removed and
    // the analysis would be kept.
    forgetAnalysisIfUnused (resource->getFile());
}

void AudioResourceContainer::removeTrackResources (AudioTrack* track)
{
    if (track == nullptr)
        return;

    // The files are noted during the loop and judged after it, when only other tracks' entries are
    // left. A file that another track also plays therefore keeps its analysis.
    std::vector<juce::File> files;

    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->track.get() == track)
        {
            files.push_back (it->resource->getFile());
            // The index is updated first, because erasing the entry destroys the pointer that
            // unindex is given.
            unindex (it->resource);
            it = entries.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (const auto& file : files)
        forgetAnalysisIfUnused (file);
}

// Clears the mappings that lead to a channel and removes the resources for which
// clearIfDestination returns true. The channel must still belong to the track, since its index is
// found by searching the track's channels.
void AudioResourceContainer::dropChannelMappings (AudioTrack* track, AudioChannel* channel)
{
    int index = -1;

    if (track != nullptr && channel != nullptr)
        for (int i = 0; i < track->getNumChannels(); ++i)
            if (track->getChannel (i).get() == channel)
                index = i;

    // removeResource erases from entries, which would break a loop still running over them. The
    // victims are collected first, and the copied pointers also keep each one alive through its
    // removal.
    std::vector<std::shared_ptr<AudioResource>> dropped;

    for (const auto& entry : entries)
        if (entry.track.get() == track && entry.resource->getChannelMapping().clearIfDestination (index))
            dropped.push_back (entry.resource);

    for (const auto& resource : dropped)
        removeResource (resource);
}

void AudioResourceContainer::clear()
{
    entries.clear();
    resourcesByGroup.clear();

    if (analysisWorker != nullptr)
        analysisWorker->clearQueue();
}

//==============================================================================
bool AudioResourceContainer::contains (const juce::File& file) const
{
    return std::any_of (entries.begin(), entries.end(), [&file] (const ResourceEntry& e)
    {
        return e.resource->location.isLocalFile() && e.resource->location.getLocalFile() == file;
    });
}

// Entries without a reader are passed over, so a hit always has a reader to share and a file that
// failed to open earlier is tried again by createReader.
std::shared_ptr<AudioResource> AudioResourceContainer::find (const juce::URL& url) const
{
    for (const auto& entry : entries)
        if (entry.resource->reader != nullptr && entry.resource->location == url)
            return entry.resource;

    return {};
}

std::shared_ptr<AudioTrack> AudioResourceContainer::getTrackOf (const std::shared_ptr<AudioResource>& resource) const
{
    for (const auto& entry : entries)
        if (entry.resource == resource)
            return entry.track;

    return {};
}

std::vector<std::shared_ptr<AudioResource>> AudioResourceContainer::getResourcesOfTrack (AudioTrack* track) const
{
    std::vector<std::shared_ptr<AudioResource>> result;

    for (const auto& entry : entries)
        if (entry.track.get() == track)
            result.push_back (entry.resource);

    return result;
}

// Returns a copy of the group's list, so callers may add or remove resources while they walk it.
// An unknown group gives an empty list.
std::vector<std::shared_ptr<AudioResource>> AudioResourceContainer::getResourcesOfGroup (ResourceGroup* group) const
{
    const auto found = resourcesByGroup.find (group);
    return found != resourcesByGroup.end() ? found->second : std::vector<std::shared_ptr<AudioResource>>();
}

void AudioResourceContainer::unindex (const std::shared_ptr<AudioResource>& resource)
{
    const auto found = resourcesByGroup.find (resource->resourceGroup.get());

    if (found == resourcesByGroup.end())
        return;

    auto& list = found->second;
    // remove moves the kept pointers forward in their old order, so the group's list stays in the
    // order of the entries.
    list.erase (std::remove (list.begin(), list.end(), resource), list.end());

    // Emptied groups leave the map, so no key stays behind for a group that may since have been
    // destroyed and whose address a new group could take.
    if (list.empty())
        resourcesByGroup.erase (found);
}

std::vector<std::shared_ptr<AudioResource>> AudioResourceContainer::getResourcesOfChannel (AudioChannel* channel) const
{
    if (channel == nullptr)
        return {};

    const auto index = channel->getIndex();

    // A channel outside its track feeds nothing; unset mappings must not match it.
    if (index < 0)
        return {};

    std::vector<std::shared_ptr<AudioResource>> result;

    for (const auto& entry : entries)
        if (entry.track.get() == channel->getTrack() && entry.resource->getChannelMapping().hasDestination (index))
            result.push_back (entry.resource);

    return result;
}

// Each track appears once, at the place of its first resource: entries of tracks A, B, A give A,
// B.
std::vector<std::shared_ptr<AudioTrack>> AudioResourceContainer::getTracksWithResources() const
{
    std::vector<std::shared_ptr<AudioTrack>> result;

    for (const auto& entry : entries)
        if (std::find (result.begin(), result.end(), entry.track) == result.end())
            result.push_back (entry.track);

    return result;
}

void AudioResourceContainer::forgetAnalysisIfUnused (const juce::File& file)
{
    if (analysisWorker != nullptr && ! contains (file))
        analysisWorker->removeFile (file);
}

//==============================================================================
std::shared_ptr<juce::AudioFormatReader> AudioResourceContainer::createReader (const juce::URL& url)
{
    if (! url.isLocalFile())
        return {};

    const auto file = url.getLocalFile();

    // The extension decides first, so a file of a type no registered format claims is turned away
    // without being opened.
    if (formatManager->findFormatForFileExtension (file.getFileExtension()) == nullptr)
        return {};

    getMediaFolderInUse();

    // Resources at the same URL share one reader, and with it one read position. Only a file that
    // no resource is reading gets opened.
    if (const auto existing = find (url))
        return existing->reader;

    auto opened = openAudioFile (*formatManager, file);

    // The file is remembered at opening, before any resource exists for it. findShortenedFiles
    // later matches this list against the entries.
    if (opened.isShortened())
        shortenedFiles.addIfNotAlreadyThere (file);

    return opened.reader;
}

juce::Array<juce::File> AudioResourceContainer::getLocalFiles() const
{
    juce::Array<juce::File> files;

    for (const auto& entry : entries)
        if (entry.resource->location.isLocalFile())
            files.addIfNotAlreadyThere (entry.resource->getFile());

    return files;
}

juce::Array<juce::File> AudioResourceContainer::findUnreadableFiles() const
{
    juce::Array<juce::File> files;

    // A take still recording has no location yet; it is not unreadable.
    for (const auto& entry : entries)
        if (const auto& resource = *entry.resource; resource.reader == nullptr && resource.location.isLocalFile()
                                                    && ! isMissingFile (resource.location))
            files.addIfNotAlreadyThere (resource.getFile());

    return files;
}

juce::Array<juce::File> AudioResourceContainer::findMissingFiles() const
{
    juce::Array<juce::File> files;

    for (const auto& entry : entries)
        if (const auto& resource = *entry.resource; resource.reader == nullptr && isMissingFile (resource.location))
            files.addIfNotAlreadyThere (resource.getFile());

    return files;
}

juce::Array<juce::File> AudioResourceContainer::findShortenedFiles() const
{
    juce::Array<juce::File> files;

    // The remembered list can hold files that were opened but never added, or whose resource has
    // gone, so only those a resource with a reader still uses are reported.
    for (const auto& entry : entries)
        if (const auto& resource = *entry.resource; resource.reader != nullptr && shortenedFiles.contains (resource.getFile()))
            files.addIfNotAlreadyThere (resource.getFile());

    return files;
}

// Wraps the resource's reader in a new source and hands it to a voice container, which makes the
// voice. Null comes back when there is no resource, no reader or no container to hold the voice.
std::shared_ptr<VoiceSource> AudioResourceContainer::createReaderSource (const std::shared_ptr<AudioResource>& resource)
{
    if (resource == nullptr || resource->reader == nullptr)
        return {};

    // The source does not own the reader; its holder keeps the reader alive
    // for as long as the source lives, even past the resource.
    auto reader = resource->reader;
    std::shared_ptr<juce::AudioFormatReaderSource> source (new juce::AudioFormatReaderSource (reader.get(), false),
                                                           [reader] (juce::AudioFormatReaderSource* s) { delete s; });

    // The track's own container comes first. The shared one serves a resource without a track, and
    // a track that has no container.
    auto voices = resource->track != nullptr ? resource->track->voiceSources : voiceSourceContainer;

    if (voices == nullptr)
        voices = voiceSourceContainer;

    if (voices == nullptr)
        return {};

    auto voice = voices->createVoice (resource.get(), std::move (source));

    // Preparing builds the voice's time stretchers, which is costly: a voice
    // made while no device plays (a command-line run, say) is prepared by
    // the next device start or offline render, which prepares every voice.
    if (deviceManager != nullptr && deviceManager->getCurrentAudioDevice() != nullptr)
    {
        const auto [blockSize, sampleRate] = getDeviceBlockSizeAndRate();
        voice->prepareToPlay (blockSize, sampleRate);
    }

    return voice;
}

std::pair<int, double> AudioResourceContainer::getDeviceBlockSizeAndRate() const
{
    if (deviceManager != nullptr)
        if (auto* device = deviceManager->getCurrentAudioDevice())
            return { device->getCurrentBufferSizeSamples(), device->getCurrentSampleRate() };

    return { 512, 44100.0 };
}

// Returns true when url now points at a file in the media folder that no resource uses yet. False
// covers both "use the file as it is" and "the copy failed"; only the second writes to failure, so
// a caller that must tell them apart has to pass it.
bool AudioResourceContainer::importIntoMediaFolder (juce::URL& url, juce::String* failure)
{
    if (! url.isLocalFile() || ! importsIntoMediaFolder)
        return false;

    const auto file = url.getLocalFile();

    if (formatManager->findFormatForFileExtension (file.getFileExtension()) == nullptr)
        return false;

    const auto media = getMediaFolderInUse();

    const auto refuse = [&] (const juce::String& text)
    {
        if (failure != nullptr)
            *failure = text;

        return false;
    };

    // Without a media folder there is nowhere to copy to.
    if (media.getFullPathName().isEmpty() || ! media.isDirectory())
        return refuse ("there is no media folder to copy " + file.getFullPathName() + " into");

    // A file at any depth inside the media folder is used where it is, as copying it would only
    // double it.
    if (file.isAChildOf (media))
        return false;

    auto target = media.getChildFile (file.getFileName());

    // A taken name may mean the same audio was imported before, perhaps under a numbered name. If
    // kick.wav is taken by other audio and kick (2).wav equals the added file, the second is
    // reused. The pattern also matches names such as kick drum.wav, so the content decides, not
    // the name.
    if (target.existsAsFile())
    {
        for (const auto& candidate : media.findChildFiles (juce::File::findFiles, false,
                                                           file.getFileNameWithoutExtension() + "*",
                                                           juce::File::FollowSymlinks::yes))
        {
            if (candidate.hasIdenticalContentTo (file))
            {
                url = juce::URL (candidate);
                // A reused file is not added to unsavedCopies, because this call did not create it
                // and removeUnsavedCopies must not delete it on its account.
                return ! contains (candidate);
            }
        }
    }

    // Never write over anything that is already there.
    if (target.exists())
        target = target.getNonexistentSibling (true);

    // Used from where it lies, the file would leave the saved project
    // pointing outside its folder: the caller must refuse it instead.
    if (! copyFileThroughTemporary (file, target))
        return refuse ("could not copy " + file.getFullPathName() + " into the media folder " + media.getFullPathName());

    std::cout << "file copied to: " << target.getFullPathName().toStdString() << std::endl;
    // Recorded only once the copy has succeeded, so the list never names a file that this call
    // failed to write.
    unsavedCopies.add (target);
    url = juce::URL (target);
    return true;
}

// Copies the files of one media folder that resources use into another. On failure it stops at
// once and returns false; the copies made until then stay on disk and are listed in copied, which
// lets the caller deal with them.
bool AudioResourceContainer::copyFilesTo (const juce::File& fromMediaFolder, const juce::File& toMediaFolder,
                                          juce::Array<juce::File>& copied, std::map<juce::File, juce::File>* sources)
{
    if (fromMediaFolder == toMediaFolder)
        return true;

    if (! toMediaFolder.exists() && toMediaFolder.createDirectory().failed())
        return false;

    for (const auto& file : listOwnFiles (fromMediaFolder))
    {
        // Use is judged by the resources' present locations. Once relocateResources has moved
        // them, the files in the old folder would count as unused and be skipped.
        if (! contains (file))
        {
            std::cout << "SKIP : " << file.getFileName().toStdString() << std::endl;
            continue;
        }

        auto target = toMediaFolder.getChildFile (file.getFileName());

        if (target.existsAsFile())
        {
            // The same audio is already there; another file of that name is
            // not ours to play in its place, so the copy takes a free name.
            if (target.hasIdenticalContentTo (file))
                continue;

            target = target.getNonexistentSibling (true);
        }

        // Something other than a file in the way is not ours to delete.
        const auto blocked = target.exists();

        if (blocked || ! copyFileThroughTemporary (file, target))
            return false;

        copied.add (target);

        // Only new copies are entered. A file whose equal already lay in the target folder has no
        // entry, and relocateResources then falls back to the same name there, which is that equal
        // file. A copy that had to become kick (2).wav can be found only through this map.
        if (sources != nullptr)
            (*sources)[file] = target;
    }

    return true;
}

void AudioResourceContainer::removeUnsavedCopies()
{
    for (const auto& copy : unsavedCopies)
        copy.deleteFile();

    unsavedCopies.clear();
}

// Changes only the locations. The readers are not reopened and go on reading the files they were
// opened on.
void AudioResourceContainer::relocateResources (const juce::File& mediaFolder, const std::map<juce::File, juce::File>& sources)
{
    for (const auto& entry : entries)
    {
        auto& resource = *entry.resource;

        // A take still recording, or a remote location, has no file to move.
        if (! resource.location.isLocalFile())
            continue;

        const auto file = resource.getFile();
        const auto copy = sources.find (file);
        resource.location = juce::URL (copy != sources.end() ? copy->second : mediaFolder.getChildFile (file.getFileName()));
    }
}

void AudioResourceContainer::queueRecordedFilesForAnalysis()
{
    // attachFinishedTake stands on the left of the test so that it runs for every resource, even
    // when there is no worker to queue the file with.
    for (const auto& entry : entries)
        if (entry.resource->attachFinishedTake() && analysisWorker != nullptr)
            analysisWorker->enqueue (entry.resource->getFile());
}

// Judges use by the resources now loaded, whereas findUnreferencedMediaFiles goes by a project
// state it is given.
void AudioResourceContainer::scanUnusedMedia (const juce::File& folder)
{
    std::vector<juce::File> unused;

    for (const auto& file : listOwnFiles (folder))
        if (! contains (file))
            unused.push_back (file);

    offerToTrashFiles (unused);
}

// Lists the current project's media files that the given state does not mention. A null or empty
// state gives an empty list, but a project without tracks refers to nothing, so every media file
// is returned.
std::vector<juce::File> AudioResourceContainer::findUnreferencedMediaFiles (const nlohmann::json& projectState) const
{
    if (projectState.is_null() || ((projectState.is_object() || projectState.is_array()) && projectState.empty()))
        return {};

    // A state that is not a project names nothing we could trust: listing
    // every media file as unused would offer the user's audio for the trash.
    if (! projectState.is_object() || ! projectState.contains ("torvex"))
        return {};

    std::set<std::string> referenced;

    {
        const auto& root = projectState.at ("torvex");

        // Anything but an object here is the library's type error 305.
        if (! root.is_object())
            (void) root["audio_tracks"];

        // Absent keys are skipped at each level, while a path that is not a string makes get
        // throw. The search then ends in an exception instead of passing off a file in use as
        // unreferenced.
        if (root.contains ("audio_tracks"))
            for (const auto& track : root.at ("audio_tracks"))
                if (track.contains ("resource_groups"))
                    for (const auto& group : track.at ("resource_groups"))
                        if (group.contains ("resources"))
                            for (const auto& resource : group.at ("resources"))
                                if (resource.contains ("relative_file_path"))
                                    referenced.insert (resource.at ("relative_file_path").get<std::string>());
    }

    const auto project = currentProjectFolder();
    std::vector<juce::File> result;

    // Paths are compared as text relative to the project folder, so a stored path must be spelled
    // exactly as getRelativePathFrom gives it.
    for (const auto& file : listOwnFiles (getMediaFolder (project)))
        if (referenced.count (file.getRelativePathFrom (project).toStdString()) == 0)
            result.push_back (file);

    return result;
}

void AudioResourceContainer::offerToTrashFiles (const std::vector<juce::File>& files)
{
    // Without a prompter nobody can agree, so nothing is moved.
    if (files.empty() || userPrompter == nullptr)
        return;

    juce::String list;

    for (size_t i = 0; i < files.size(); ++i)
    {
        list << files[i].getFullPathName() << "\n";

        // The index counts from zero, so at most twelve paths are shown. The question still gives
        // the full number, and agreeing moves all the files, including those not shown.
        if (i == 11)
        {
            list << "etc...";
            break;
        }
    }

    const auto message = "The following audio files are not used in the project anymore:\n\n" + list
                       + "\nDo you want to move " + juce::String ((juce::int64) files.size()) + " files to trash?";

    if (! userPrompter->confirm ("Redundant files found. Move files to trash?", message))
        return;

    for (const auto& file : files)
    {
        if (! file.moveToTrash())
        {
            // The first failure ends the run: files already moved stay in the trash and the rest
            // are left where they are.
            userPrompter->showMessage ("Error", "Moving files to trash failed.");
            return;
        }
    }
}

} // namespace torvex
