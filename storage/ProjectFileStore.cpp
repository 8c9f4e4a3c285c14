/*
 * Saves, loads, autosaves and reloads a project while keeping the document, its folder, its audio
 * files and its analysis data in step. Saving and loading note the old situation, switch the
 * shared currentProjectFolder() on the way and run a local lambda that puts things back when a
 * step fails. Reloading and restoring an autosave instead go through an undoable action that swaps
 * whole JSON states. Stamps recorded after a save or load later show whether the files on disk
 * have changed since. Free functions look for autosaves whose process has ended.
 */
#include "storage/ProjectFileStore.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "engine/PlayListScheduler.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "storage/JsonFiles.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "storage/TemporaryFiles.h"

#include <cerrno>
#include <iostream>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvex
{

namespace
{
    void report (const ProjectFileStore::ErrorCallback& onError, const std::string& text)
    {
        if (onError)
            onError (text);
    }

    // A borrowed pointer, null when there is no provider or the provider has no cache. Callers
    // must test it; a project works without analysis data.
    AnalysisCache* cacheOf (const AudioTrackContainer& container)
    {
        return container.analysisProvider != nullptr ? container.analysisProvider->getCache().get() : nullptr;
    }

    // Worked out from the current folder at each call, so the result changes as soon as save or
    // load switches that folder.
    juce::File analysisDataFile()
    {
        return currentProjectFolder().getChildFile (AnalysisCache::fileName);
    }

    /** Walks the resources a project state names, in document order. */
    template <typename Visit>
    void forEachStoredResource (const nlohmann::json& state, Visit&& visit)
    {
        if (! state.is_object() || ! state.contains ("torvex") || ! state["torvex"].is_object())
            return;

        const auto& root = state["torvex"];
        // "groups" is used only when "audio_tracks" is missing; with neither, the value is null
        // and the loop does not run. This is a local copy, so visit must not keep a reference to
        // the resource it is given.
        const auto tracks = root.contains ("audio_tracks") ? root["audio_tracks"] : root.value ("groups", nlohmann::json());

        for (const auto& track : tracks)
        {
            if (! track.is_object())
                continue;

            const auto groups = track.contains ("resource_groups") ? track["resource_groups"] : track.value ("sub_groups", nlohmann::json());

            for (const auto& group : groups)
                if (group.is_object() && group.contains ("resources"))
                    for (const auto& resource : group["resources"])
                        visit (resource);
        }
    }
}

ProjectFileStore::ProjectFileStore (std::shared_ptr<AudioTrackContainer> tracks,
                                    std::shared_ptr<AudioResourceContainer> resources,
                                    std::shared_ptr<PlayListScheduler> playListScheduler,
                                    std::shared_ptr<juce::UndoManager> undo)
    : trackContainer (std::move (tracks)),
      resourceContainer (std::move (resources)),
      scheduler (std::move (playListScheduler)),
      undoManager (std::move (undo))
{
}

void ProjectFileStore::setSerializer (std::shared_ptr<ProjectSerializer> newSerializer)
{
    serializer = std::move (newSerializer);
}

juce::File ProjectFileStore::getProjectFolder()
{
    return torvex::getProjectFolder();
}

bool ProjectFileStore::isRenderRunning() const
{
    // Without a scheduler nothing can be rendering, so the answer is false.
    return scheduler != nullptr && scheduler->renderCounter.load() > 0;
}

bool ProjectFileStore::isRecording() const
{
    return scheduler != nullptr && scheduler->isRecording();
}

//==============================================================================
bool ProjectFileStore::writeState (const juce::File& target, std::string& error)
{
    nlohmann::json state;

    if (! serializer->writeState (state))
    {
        error = "failed to serialize the project";
        return false;
    }

    return writeJsonAtomically (target, state, error);
}

bool ProjectFileStore::save (const juce::File& target, ErrorCallback onError)
{
    // For a file that does not exist yet JUCE asks about its parent folder, so a new name in a
    // writable folder passes.
    if (! target.hasWriteAccess())
    {
        report (onError, "No write access. Please select a different location.");
        return false;
    }

    const auto oldFolder = currentProjectFolder();
    const auto newFolder = target.getParentDirectory();
    // Noted before the folder is made: rolling back may delete the whole folder only if this save
    // created it.
    const auto newFolderCreated = ! newFolder.exists();
    auto oldMedia = getMediaFolder (oldFolder);

    // A project without a media folder of its own takes its audio from the temporary project
    // folder.
    if (! oldMedia.exists())
        oldMedia = getMediaFolder (temporaryProjectFolder());

    // If this equals the old media folder, the save is in place: nothing is copied and no path is
    // changed.
    const auto newMedia = getMediaFolder (newFolder);

    // A take still being written has no file to copy yet: saved elsewhere,
    // the project would point into the folder it is recorded in, which may
    // be gone by the time the project is opened again.
    if (oldMedia != newMedia && isRecording())
    {
        report (onError, recordingRefusal);
        return false;
    }

    // What writers killed in this folder left behind goes before this save
    // adds its own temporaries.
    removeStaleTemporaries (newFolder);
    removeStaleTemporaries (getMediaFolder (newFolder));

    if (! newFolder.isDirectory())
        newFolder.createDirectory();

    // Has to be read before copyFilesTo runs, since afterwards the folder would exist in either
    // case.
    const auto newMediaCreated = oldMedia != newMedia && ! newMedia.exists();
    auto* cache = cacheOf (*trackContainer);

    juce::Array<juce::File> copied;
    // Maps each original to its copy. Together with the list above it is what rolling back needs:
    // the list says which files to delete, the map where each resource came from.
    std::map<juce::File, juce::File> sources;
    bool mediaMoved = false;

    // Puts back what has been done so far, in an order that matters: resources and analysis return
    // to the old paths first, and only then are the copies they pointed to deleted. The flags
    // limit the work to the steps that were reached.
    const auto rollBack = [&]
    {
        if (mediaMoved)
        {
            // A copy that took a sibling name goes back to its own source,
            // not to the file of its new name.
            std::map<juce::File, juce::File> originals;

            // Turns the map round. If old/kick.wav was copied to new/kick-2.wav, the entry now
            // leads from new/kick-2.wav to old/kick.wav.
            for (const auto& [source, copy] : sources)
                originals[copy] = source;

            resourceContainer->relocateResources (oldMedia, originals);

            if (cache != nullptr)
                cache->relocate (oldMedia, originals);
        }

        currentProjectFolder() = oldFolder;

        for (const auto& file : copied)
            file.deleteFile();

        if (newFolderCreated)
        {
            // The folder was not there before this save, so whatever it holds came after the save
            // began.
            newFolder.deleteRecursively();
        }
        else if (newMediaCreated)
        {
            // Only empty folders go: a file of the user's that stood in the
            // way of the media folder is left where it was.
            const auto isEmptyFolder = [] (const juce::File& folder)
            {
                return folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0;
            };

            // The inner folder goes first, because its parent can count as empty only once it is
            // gone.
            if (isEmptyFolder (newMedia))
                newMedia.deleteFile();

            if (const auto mediaParent = newMedia.getParentDirectory(); isEmptyFolder (mediaParent))
                mediaParent.deleteFile();
        }
    };

    try
    {
        if (oldMedia != newMedia)
        {
            // Copying can stop halfway. The files done by then are in the list and are deleted by
            // rolling back, while the resources still name the old paths.
            if (! resourceContainer->copyFilesTo (oldMedia, newMedia, copied, &sources))
            {
                rollBack();
                report (onError, "Failed to copy audio files.");
                return false;
            }

            resourceContainer->relocateResources (newMedia, sources);

            // A copy under a sibling name takes its source's analysis along,
            // and the file of the source's name there keeps none of it.
            if (cache != nullptr)
                cache->relocate (newMedia, sources);

            // Tells rolling back that paths were changed and have to be changed back, not just
            // files deleted.
            mediaMoved = true;
        }

        // Switched before the state is written, so that anything asking for the project folder
        // during serializing gets the new one.
        currentProjectFolder() = newFolder;

        std::string error;

        if (! writeState (target, error))
        {
            rollBack();
            report (onError, error.empty() ? std::string ("unknown error") : error);
            return false;
        }
    }
    catch (const std::exception& e)
    {
        rollBack();
        std::cout << e.what() << std::endl;
        report (onError, e.what());
        return false;
    }

    // The new file is in place and nothing is rolled back after this line. What follows only
    // brings the rest in line with it.
    projectFile = target;
    resourceContainer->forgetUnsavedCopies();
    undoManager->clearUndoHistory();

    if (cache != nullptr)
        cache->save (currentProjectFolder());

    removeAutosaveFiles (currentProjectFolder());
    removeAutosaveFiles (temporaryProjectFolder());

    if (oldFolder != newFolder)
        removeAutosaveFiles (oldFolder);

    // Originals are deleted only when they lay in the temporary folder. Those of a saved project
    // stay, because its file in the old place still names them.
    if (oldMedia == getMediaFolder (temporaryProjectFolder()))
        for (const auto& [source, copy] : sources)
            source.deleteFile();

    // Comes after the project and its analysis are written; taken earlier, the stamps would make
    // this save look like a change from outside.
    recordModificationTimes();
    editedByAgent = false;
    return true;
}

bool ProjectFileStore::load (juce::File file, ErrorCallback onError)
{
    if (file == juce::File())
        return true;

    // An audio file does not open a project: it is added to the open one as a track, and
    // everything below is skipped.
    if (resourceContainer->getFormatManager().findFormatForFileExtension (file.getFileExtension()) != nullptr)
        return trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), onError, true, 0.0);

    // From here on only the file inside the folder is used, and its parent is taken as the project
    // folder.
    if (isProjectFolder (file))
        file = file.getChildFile (projectFileName);

    if (! file.existsAsFile())
    {
        report (onError, "file not found");
        return false;
    }

    std::cout << "loading: " << file.getFullPathName() << std::endl;

    // The open work stays untouched until the new project has been read: its
    // state is kept to go back to, and its untitled media stay on disk.
    nlohmann::json previous;
    // The state to return to if the new project fails after the document was replaced. The folder,
    // file and flag below belong to it.
    serializer->writeState (previous);
    const auto previousFolder = currentProjectFolder();
    const auto previousFile = projectFile;
    const auto previousEdited = editedByAgent;
    bool documentReplaced = false;
    auto* cache = cacheOf (*trackContainer);
    nlohmann::json previousAnalysis;
    bool analysisReplaced = false;

    // Undoes as much as has happened, judged by two flags. The folder comes back first, so that
    // the analysis and the document are read back with the old folder current.
    const auto goBack = [&]
    {
        currentProjectFolder() = previousFolder;

        // Absolute paths: the entries come back exactly as they were.
        if (analysisReplaced)
            cache->readFromJson (previousAnalysis, true);

        // Nothing to undo when the file or its audio failed the checks: the
        // document, its undo history and its views are still the user's.
        if (! documentReplaced)
            return;

        try
        {
            serializer->readState (previous, true, true);
            projectFile = previousFile;
            editedByAgent = previousEdited;
            scheduler->rebuildSchedule();
        }
        catch (const std::exception& e)
        {
            std::cout << e.what() << std::endl;
            // If even the old state cannot be read back, an empty project takes its place instead
            // of a half-read one.
            fallBackToNewProject();
        }
    };

    try
    {
        // Parsed before the folder is switched, so a malformed file fails while everything is
        // still in its old place.
        auto state = readJsonFile (file);
        currentProjectFolder() = file.getParentDirectory();

        // Audio that exists but cannot be opened fails here, before anything
        // has changed. A missing file does not: the project opens without
        // its audio, and the file is reported (findMissingFiles).
        forEachStoredResource (state, [] (const nlohmann::json& resource)
        {
            // The location is looked up without a folder being passed in, so the switch to the new
            // folder has to come before this walk.
            verifyResourceReadableUnlessMissing (locateStoredResource (resource));
        });

        // The project's analysis is in place before its audio comes in:
        // every file the document adds is queued for analysis, and the
        // worker is to find what was analysed before instead of doing it
        // again.
        if (cache != nullptr)
        {
            // The old entries are saved before load brings in the new ones; the flag is set
            // between the two, so a load that throws is undone as well.
            cache->writeToJson (previousAnalysis);
            analysisReplaced = true;
            cache->load (currentProjectFolder());
        }

        // The undo history stays until the new project has been read, so
        // that going back returns it with the open work.
        documentReplaced = true;

        // Returning false and throwing lead to the same result: the error is reported and goBack
        // restores the old project.
        if (! serializer->readState (state, true, true))
        {
            report (onError, "unknown error");
            goBack();
            return false;
        }
    }
    catch (const AudioDeviceNotPaused& e)
    {
        // Refused before the document was cleared: the open work is as it was.
        documentReplaced = false;
        std::cout << e.what() << std::endl;
        report (onError, e.what());
        goBack();
        return false;
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        report (onError, e.what());
        goBack();
        return false;
    }

    // Left until the new project is in, because going back could have needed the untitled audio in
    // the temporary folder.
    if (resourceContainer->temporaryFolderOnDemand)
        resetTempProjectFolder();
    else
        ensureTempProjectFolder (true);

    projectFile = file;
    undoManager->clearUndoHistory();
    scheduler->rebuildSchedule();
    // Later checks compare with the files as they are now, so the version just loaded counts as
    // known.
    recordModificationTimes();
    editedByAgent = false;
    resourceContainer->scanUnusedMedia (getMediaFolder (currentProjectFolder()));
    return true;
}

void ProjectFileStore::fallBackToNewProject()
{
    // The untitled work that could not be put back may have recorded into
    // the temporary project folder: its takes stay on disk.
    serializer->clear();
    serializer->newProject (2, true);
}

//==============================================================================
bool ProjectFileStore::hasProjectFileChanged() const
{
    // Tests for a different stamp, not a newer one, so a file replaced by an older version is
    // noticed too. An untitled project has no file and never counts as changed.
    return projectFile != juce::File() && stampOf (projectFile) != projectFileStamp;
}

bool ProjectFileStore::hasAnalysisDataChanged() const
{
    return projectFile != juce::File() && stampOf (analysisDataFile()) != analysisDataStamp;
}

void ProjectFileStore::recordModificationTimes()
{
    projectFileStamp = stampOf (projectFile);
    analysisDataStamp = stampOf (analysisDataFile());
}

void ProjectFileStore::reloadAnalysisData()
{
    if (auto* cache = cacheOf (*trackContainer))
        cache->load (currentProjectFolder());

    // Stamped again after reading, so that the same change is not reported a second time.
    analysisDataStamp = stampOf (analysisDataFile());
}

void ProjectFileStore::clearProjectFile()
{
    // The stamps may stay as they are, since both change checks look at the project file first and
    // answer false without one.
    projectFile = juce::File();
    editedByAgent = false;
}

void ProjectFileStore::trashUnusedMedia()
{
    resourceContainer->offerToTrashFiles (collectUnusedMedia (*this));
}

std::vector<juce::File> collectUnusedMedia (const ProjectFileStore& store)
{
    // An untitled project has no saved state to compare the media with, so nothing is listed as
    // unused.
    if (! store.getProjectFile().existsAsFile())
        return {};

    try
    {
        return store.resourceContainer->findUnreferencedMediaFiles (readJsonFile (store.getProjectFile()));
    }
    catch (const std::exception& e)
    {
        std::cout << "findObsoleteAudioFiles: " << e.what() << std::endl;
        // With an unreadable project file nobody can tell which media it uses. The empty list
        // means that nothing is offered for the trash.
        return {};
    }
}

bool isProjectFolder (const juce::File& file)
{
    // Both the name and the file inside are required; a folder that merely ends in the suffix is
    // not taken for a project.
    return file.isDirectory() && file.getFileName().endsWith (".torvex")
        && file.getChildFile (ProjectFileStore::projectFileName).existsAsFile();
}

bool isProjectFile (const juce::File& file)
{
    // Decided by the extension alone. Whether the contents are a project shows only when the file
    // is read.
    return file.existsAsFile() && (file.hasFileExtension (".torvex") || file.hasFileExtension (".json"));
}

//==============================================================================
bool ProjectFileStore::autosave()
{
    auto folder = currentProjectFolder();

    // Falls back to the temporary folder when the project's own is unset or has disappeared, so
    // the work is still written somewhere.
    if (folder == juce::File() || ! folder.isDirectory())
        folder = temporaryProjectFolder();

    if (folder == juce::File() || ! folder.isDirectory())
        return false;

    std::string ignored;

    try
    {
        // The error text is dropped and exceptions are swallowed: a failed autosave shows only in
        // the return value.
        if (! writeState (folder.getChildFile (autosaveFileName), ignored))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }

    // Marks the autosave as belonging to a running process. findOrphanedTempProject leaves the
    // folder alone for as long as that process lives.
    writeAutosavePid (folder);
    return true;
}

void writeAutosavePid (const juce::File& folder)
{
    const auto tempDirectory = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // Only folders below the system's temporary directory get a pid file, as only that directory
    // is searched for orphans.
    if (folder != tempDirectory && ! folder.isAChildOf (tempDirectory))
        return;

    const auto target = folder.getChildFile (ProjectFileStore::autosavePidFileName);
    const auto temporary = makeTemporarySibling (target);

    // Written beside the target and then moved over it, so that a reader never finds half a
    // number: 12345 cut to 123 would name some other process.
    if (! temporary.replaceWithText (juce::String ((int) ::getpid()), false, false, nullptr) || ! temporary.replaceFileIn (target))
        temporary.deleteFile();
}

void removeAutosaveFiles (const juce::File& folder)
{
    if (folder == juce::File())
        return;

    folder.getChildFile (ProjectFileStore::autosaveFileName).deleteFile();
    folder.getChildFile (ProjectFileStore::autosavePidFileName).deleteFile();
}

void ProjectFileStore::removeAllAutosaveFiles()
{
    removeAutosaveFiles (currentProjectFolder());
    removeAutosaveFiles (temporaryProjectFolder());
}

bool hasNewerAutosave (const juce::File& file, bool check)
{
    if (! check)
        return false;

    const auto autosave = file.getSiblingFile (ProjectFileStore::autosaveFileName);
    // An autosave with exactly the same time as the file does not count as newer.
    return autosave.existsAsFile() && file.existsAsFile()
        && autosave.getLastModificationTime() > file.getLastModificationTime();
}

namespace
{
    /** The process a pid file names: -1 when the file cannot be read or does
        not hold a plain number, since then nobody can tell whether its
        writer is gone. */
    int readPidFile (const juce::File& file)
    {
        juce::FileInputStream stream (file);

        if (stream.failedToOpen())
            return -1;

        const auto text = stream.readEntireStreamAsString().trim();

        // Nine digits are the limit because 999999999 still fits an int, while a ten-digit number
        // might not. A minus sign is not among the allowed characters, so "-5" gives -1 as well.
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
            return -1;

        return text.getIntValue();
    }

}

// Name, place and owner must all match, because the temporary directory can be shared with other
// users and programs.
bool isTemporaryProjectFolderOfThisUser (const juce::File& folder)
{
    const auto name = folder.getFileName();

    if (! name.startsWith ("temp-") || ! name.endsWith (".torvex")
        || folder.getParentDirectory() != juce::File::getSpecialLocation (juce::File::tempDirectory))
        return false;

    struct stat info {};
    // lstat looks at the entry itself and not at what a link points to, so a symbolic link with a
    // fitting name is refused. A folder owned by another user is refused too.
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
        && info.st_uid == ::geteuid();
}

// Goes through the temporary project folders and keeps the one with the newest autosave that no
// running process claims. An empty file is returned when none is left.
juce::File findOrphanedTempProject (const juce::File& folderToSkip)
{
    const auto tempDirectory = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::File best;
    juce::Time bestTime;

    for (const auto& entry : juce::RangedDirectoryIterator (tempDirectory, false, "temp-*.torvex", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();

        if (folder == folderToSkip || ! isTemporaryProjectFolderOfThisUser (folder))
            continue;

        const auto autosave = folder.getChildFile (ProjectFileStore::autosaveFileName);

        if (! autosave.existsAsFile())
            continue;

        const auto autosaveTime = autosave.getLastModificationTime();
        const auto project = folder.getChildFile (ProjectFileStore::projectFileName);

        // A project file at least as new as the autosave already holds that work; equal times
        // count as saved.
        if (project.existsAsFile() && project.getLastModificationTime() >= autosaveTime)
            continue;

        const auto pidFile = folder.getChildFile (ProjectFileStore::autosavePidFileName);

        // Anything at that name that is not a readable number leaves the
        // folder to whoever may still be using it.
        if (pidFile.exists())
        {
            const auto pid = readPidFile (pidFile);

            // A pid of -1 skips the folder, and so does the number of a living process. 0, or the
            // number of a process that is gone, lets the folder through, just as a missing pid
            // file does.
            if (pid < 0 || (pid > 0 && isProcessAlive (pid)))
                continue;
        }

        // Strictly later, so of two autosaves with the same time the one found first is kept.
        if (best == juce::File() || autosaveTime > bestTime)
        {
            best = folder;
            bestTime = autosaveTime;
        }
    }

    return best;
}

juce::File ProjectFileStore::findOrphanedAutosave() const
{
    return findOrphanedTempProject (temporaryProjectFolder());
}

bool isProcessAlive (int processId)
{
    // Must come before kill, for which zero and negative numbers stand for groups of processes
    // instead of a single one.
    if (processId <= 0)
        return false;

    // Signal 0 sends nothing and only tests whether the process exists. EPERM means it exists but
    // belongs to someone else. A number the system has since given to another process also counts
    // as alive.
    return ::kill (processId, 0) == 0 || errno == EPERM;
}

//==============================================================================
bool ProjectFileStore::applyState (nlohmann::json& state, bool keepView, bool agentEdit, const juce::String& undoName,
                                   ErrorCallback onError)
{
    try
    {
        if (isRenderRunning())
        {
            report (onError, "a render is in progress");
            return false;
        }

        nlohmann::json before;
        serializer->writeState (before);

        // The view of the open document is written into the incoming state, so applying it does
        // not move what the user is looking at. This changes the caller's object.
        if (keepView && before.is_object() && before.contains ("torvex") && before["torvex"].contains ("ui_state"))
            state["torvex"]["ui_state"] = before["torvex"]["ui_state"];

        // Both states as text, in kilobytes, to tell the undo manager how heavy the step is.
        // 300000 and 212000 bytes give 512000 / 1024 = 500; the lower limit of 1 keeps a small
        // project from counting as nothing.
        const auto size = juce::jmax (1, (int) ((before.dump().size() + state.dump().size()) / 1024));
        // The action keeps plain pointers to the serializer and to this store, so the undo history
        // must be cleared before either of them goes. The agent flag is passed as it stands now,
        // before performing can change it.
        auto action = std::make_unique<UndoableReloadAction> (serializer.get(), this, before, state, keepView,
                                                              agentEdit, editedByAgent, size);

        // This call is what applies the state: the undo manager takes the action over and performs
        // it immediately.
        if (undoManager->perform (action.release(), undoName))
        {
            undoManager->beginNewTransaction();
            return true;
        }

        report (onError, "failed to apply the project state");
        return false;
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        report (onError, e.what());
        return false;
    }
}

bool ProjectFileStore::reloadFromFile (const juce::File& file, bool keepView, bool agentEdit, const juce::String& undoName,
                                       ErrorCallback onError)
{
    if (! file.existsAsFile())
    {
        report (onError, "file missing on disk");
        return false;
    }

    try
    {
        auto state = readJsonFile (file);
        return applyState (state, keepView, agentEdit, undoName, onError);
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        report (onError, e.what());
        return false;
    }
}

bool ProjectFileStore::restoreAutosave (ErrorCallback onError)
{
    // Applied as an undoable edit that brings its own view along. The path of the open project
    // does not change, and its file keeps its contents until the next save.
    return reloadFromFile (currentProjectFolder().getChildFile (autosaveFileName), false, false, "Restore autosave", onError);
}

bool ProjectFileStore::reloadFromDisk (ErrorCallback onError)
{
    if (projectFile == juce::File())
    {
        report (onError, "no project file open");
        return false;
    }

    // applyState would refuse as well, but only after the analysis data below had been loaded.
    if (isRenderRunning())
    {
        report (onError, "a render is in progress");
        return false;
    }

    // Taken before anything is read. If the file is written again during the reload, its stamp
    // differs from this one and the next check reports it.
    const auto fileStamp = stampOf (projectFile);
    const auto analysisStamp = stampOf (analysisDataFile());

    // The analysis comes in before the document, as in load, so it is there when the document's
    // audio is added.
    if (hasAnalysisDataChanged())
        if (auto* cache = cacheOf (*trackContainer))
            cache->load (currentProjectFolder());

    const auto result = reloadFromFile (projectFile, true, true, "Reload changes from disk", onError);
    // Stored even when the reload failed, so that a broken version is not reported over and over;
    // the next write to it is.
    projectFileStamp = fileStamp;
    analysisDataStamp = analysisStamp;
    return result;
}

//==============================================================================
UndoableReloadAction::UndoableReloadAction (ProjectSerializer* projectSerializer, ProjectFileStore* fileStore,
                                            nlohmann::json stateBefore, nlohmann::json stateAfter, bool keep,
                                            bool agent, bool editedBefore, int units)
    : serializer (projectSerializer), store (fileStore), before (std::move (stateBefore)), after (std::move (stateAfter)),
      keepView (keep), agentEdit (agent), flagBefore (editedBefore), sizeInUnits (units)
{
}

// Shared by perform and undo, which pass the two states in opposite order. A false result and an
// exception are treated alike: the other state is put back, and the answer is false even when that
// worked.
bool UndoableReloadAction::apply (nlohmann::json& state, nlohmann::json& fallback, const char* operation)
{
    try
    {
        if (serializer->restoreState (state, keepView))
            return true;
    }
    catch (const std::exception& e)
    {
        std::cout << "UndoableReloadAction::" << operation << " -> " << e.what() << std::endl;
    }

    try
    {
        serializer->restoreState (fallback, keepView);
    }
    catch (const std::exception& e)
    {
        // Nothing is left to fall back on here, so the failure is only printed.
        std::cout << "UndoableReloadAction: rollback failed -> " << e.what() << std::endl;
    }

    return false;
}

bool UndoableReloadAction::perform()
{
    if (! apply (after, before, "perform"))
        return false;

    // Set only after the new state is in, so a failed reload leaves the flag alone. A redo runs
    // through here too and sets it again.
    if (agentEdit)
        store->setEditedByAgent (true);

    return true;
}

bool UndoableReloadAction::undo()
{
    if (! apply (before, after, "undo"))
        return false;

    // Goes back to the earlier value and not simply to false. After two agent edits in a row,
    // undoing the second leaves the flag true and undoing the first makes it false.
    if (agentEdit)
        store->setEditedByAgent (flagBefore);

    return true;
}

} // namespace torvex
