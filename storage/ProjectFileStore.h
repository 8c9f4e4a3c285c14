#pragma once

#include "storage/FileStamp.h"

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvex
{

class AudioResourceContainer;
class AudioTrackContainer;
class PlayListScheduler;
class ProjectSerializer;

/** The link between the open document and its project folder on disk:
    save and load, autosave, orphaned untitled work, reloads from disk and
    whole-project replacement as undoable steps. */
class ProjectFileStore : public std::enable_shared_from_this<ProjectFileStore>
{
public:
    using ErrorCallback = std::function<void (std::string)>;

    static constexpr const char* projectFileName = "Project.json";
    static constexpr const char* autosaveFileName = "Autosave.json";
    static constexpr const char* autosavePidFileName = "Autosave.pid";
    /** Why a save into another folder is refused while takes record. */
    static constexpr const char* recordingRefusal = "A take is still being recorded. Stop the recording before saving the project to a new location.";

    ProjectFileStore (std::shared_ptr<AudioTrackContainer> trackContainer,
                      std::shared_ptr<AudioResourceContainer> resourceContainer,
                      std::shared_ptr<PlayListScheduler> scheduler,
                      std::shared_ptr<juce::UndoManager> undoManager);

    void setSerializer (std::shared_ptr<ProjectSerializer> serializer);
    const std::shared_ptr<ProjectSerializer>& getSerializer() const noexcept { return serializer; }

    // Save and load ----------------------------------------------------------
    bool save (const juce::File& target, ErrorCallback onError);
    bool load (juce::File file, ErrorCallback onError);
    bool writeState (const juce::File& target, std::string& error);
    static juce::File getProjectFolder();

    /** True while the transport records takes: a save into another folder
        is refused then. */
    bool isRecording() const;
    bool hasProjectFileChanged() const;
    bool hasAnalysisDataChanged() const;
    void recordModificationTimes();
    void reloadAnalysisData();
    void clearProjectFile();
    void trashUnusedMedia();

    const juce::File& getProjectFile() const noexcept { return projectFile; }
    bool isEditedByAgent() const noexcept { return editedByAgent; }
    void setEditedByAgent (bool edited) noexcept { editedByAgent = edited; }
    /** The recorded modification times, in whole seconds. */
    juce::Time getProjectFileTime() const noexcept { return projectFileStamp.time(); }
    juce::Time getAnalysisDataTime() const noexcept { return analysisDataStamp.time(); }

    // Autosave ---------------------------------------------------------------
    bool autosave();
    void removeAllAutosaveFiles();
    juce::File findOrphanedAutosave() const;

    // Whole-project replacement ----------------------------------------------
    bool applyState (nlohmann::json& state, bool keepView, bool agentEdit, const juce::String& undoName, ErrorCallback onError);
    bool reloadFromFile (const juce::File& file, bool keepView, bool agentEdit, const juce::String& undoName, ErrorCallback onError);
    bool restoreAutosave (ErrorCallback onError);
    bool reloadFromDisk (ErrorCallback onError);

    std::shared_ptr<AudioTrackContainer> trackContainer;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<PlayListScheduler> scheduler;
    std::shared_ptr<juce::UndoManager> undoManager;

private:
    bool isRenderRunning() const;
    void fallBackToNewProject();

    std::shared_ptr<ProjectSerializer> serializer;
    juce::File projectFile;
    bool editedByAgent = false;
    /** The project file and "AnalysisData.json" as the last load, save,
        reload or acknowledgement left them; a change is any difference of
        size or of modification time to the nanosecond, so that an outside
        write in the same second as our own is still seen. */
    FileStamp projectFileStamp;
    FileStamp analysisDataStamp;
};

/** The media files the saved project file does not reference; empty when
    the file is missing or cannot be read. */
std::vector<juce::File> collectUnusedMedia (const ProjectFileStore& store);

/** An existing folder ending in ".torvex" that holds a "Project.json". */
bool isProjectFolder (const juce::File& file);
/** An existing regular file ending in ".torvex" or ".json". */
bool isProjectFile (const juce::File& file);

/** Writes this process's id into "Autosave.pid" of a folder inside the
    system's temporary directory; does nothing elsewhere. */
void writeAutosavePid (const juce::File& folder);
void removeAutosaveFiles (const juce::File& folder);
/** Whether "Autosave.json" beside the project file is newer than it. */
bool hasNewerAutosave (const juce::File& projectFile, bool check);
/** The orphaned untitled project with the newest autosave, or none. */
juce::File findOrphanedTempProject (const juce::File& folderToSkip);
/** A folder "temp-*.torvex" right inside the system's temporary directory,
    itself a directory and not a link to one, owned by this user: the only
    kind of folder that may be offered, or deleted, as left-over untitled
    work. */
bool isTemporaryProjectFolderOfThisUser (const juce::File& folder);
bool isProcessAlive (int processId);

/** An undo step that replaces the whole project state and puts it back. */
class UndoableReloadAction : public juce::UndoableAction
{
public:
    UndoableReloadAction (ProjectSerializer* serializer, ProjectFileStore* store, nlohmann::json before,
                          nlohmann::json after, bool keepView, bool agentEdit, bool flagBefore, int sizeInUnits);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return sizeInUnits; }

private:
    bool apply (nlohmann::json& state, nlohmann::json& fallback, const char* operation);

    ProjectSerializer* serializer = nullptr;
    ProjectFileStore* store = nullptr;
    nlohmann::json before;
    nlohmann::json after;
    bool keepView = false;
    bool agentEdit = false;
    bool flagBefore = false;
    int sizeInUnits = 1;
};

} // namespace torvex
