// The application's operations on the open project as a whole: new, open,
// save, revert, the question before unsaved work is replaced, recovery after
// a crash, and the answers to what the project monitor sees on disk.

#include "app/TorvexApplication.h"

#include "app/MessageBoxes.h"
#include "app/ProjectMonitor.h"
#include "app/TorvexMainWindow.h"
#include "app/UsageAnalytics.h"
#include "cli/agent/AgentHost.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"
#include "storage/AudioResourceContainer.h"
#include "storage/FileStamp.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <iostream>

namespace torvex
{

namespace
{
    // Callers add the buttons, and their order matters: the answers below are read as the position
    // of the button, 0 for the first one added.
    juce::MessageBoxOptions question (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
    {
        return juce::MessageBoxOptions().withIconType (icon).withTitle (title).withMessage (message);
    }

    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    /** Runs the job later on the message thread only while the application
        that asked still runs with its engine: a question may be answered
        after shut-down began. */
    template <typename Job>
    auto whileRunning (Job job)
    {
        // The application is looked up when the answer arrives instead of being captured when the
        // question is put. If it or its engine is gone, the answer is dropped and the job does not
        // run. The job is called through a const lambda, so it must not be declared mutable.
        return [job = std::move (job)] (int button)
        {
            auto* application = TorvexApplication::getInstance();

            if (application != nullptr && application->engine != nullptr)
                job (*application, button);
        };
    }

    void logEvent (UsageAnalytics* analytics, const char* name)
    {
        // Callers pass the raw pointer without testing it; null simply means no logging.
        if (analytics != nullptr)
            analytics->logEvent (name, {});
    }
}

//==============================================================================
bool TorvexApplication::isInTemporaryProjectFolder() const
{
    // The store names the project file, while the test is made on the folder that holds it. A
    // project without a file yet is not counted as temporary.
    return projectFileStore != nullptr && projectFileStore->getProjectFile() != juce::File()
        && isTemporaryProjectFolderOfThisUser (projectFileStore->getProjectFile().getParentDirectory());
}

bool TorvexApplication::hasUnsavedChanges() const
{
    // A recovered project counts as unsaved even with an empty undo history, because its only copy
    // lies in a temporary folder.
    return engine != nullptr && (engine->undoManager->canUndo() || isInTemporaryProjectFolder());
}

void TorvexApplication::refreshAfterLoad (bool restoreViewState)
{
    if (auto* main = getMainComponent())
    {
        // The panels are rebuilt and refreshed first, so that the stored view state is applied to
        // what now exists. Callers pass false after a reload from disk or an import, which leaves
        // the user's current view alone.
        main->rebuildMiddlePanel();
        main->refreshAll();

        if (restoreViewState)
            main->restoreViewState (projectSerializer->uiState);

        main->updateWindowTitle();
    }
}

void TorvexApplication::askToSaveIfDirtyAndInvoke (std::function<void()> action)
{
    // With nothing to lose the action runs before this function returns. Otherwise it runs later,
    // from the answer, or not at all after Cancel, so callers must put all that follows into the
    // action.
    if (! hasUnsavedChanges())
    {
        if (action)
            action();

        return;
    }

    // A recovered project that still lies in a temporary folder has no file
    // of its own to name or to save into.
    const auto& projectFile = projectFileStore->getProjectFile();
    // Decides the name in the question: a project with its own file shows that file's name, one
    // without a file or still in a temporary folder shows "Untitled".
    const auto hasOwnFile = projectFile.existsAsFile() && ! isInTemporaryProjectFolder();
    const auto name = hasOwnFile ? projectFile.getFileName() : juce::String ("Untitled");

    messageboxes::ask (question (juce::MessageBoxIconType::QuestionIcon, "Save the changes?",
                                 "Do you want to save the changes to " + quoted (name) + "?")
                           .withButton ("Save")
                           .withButton ("Discard changes")
                           .withButton ("Cancel"),
                       whileRunning ([action] (TorvexApplication& application, int button)
                       {
                           auto& store = *application.projectFileStore;

                           if (button == 0)
                           {
                               // Read again now, since the project's location may have changed
                               // while the question was open.
                               const auto file = store.getProjectFile();

                               if (file.existsAsFile() && ! application.isInTemporaryProjectFolder())
                               {
                                   // A failed save has already shown its own error. The action is
                                   // then skipped, so the unsaved project is not replaced.
                                   if (application.saveProjectToFile (file) && action)
                                       action();
                               }
                               else
                               {
                                   // This call just opens a file chooser, so nothing has been
                                   // saved when it returns. The action is not run on this path and
                                   // the current project stays open.
                                   application.saveProjectAs();
                               }
                           }
                           else if (button == 1)
                           {
                               // The cleaning up is done before the action, while the store still
                               // refers to the project being left. With its autosave files gone,
                               // the discarded edits are not offered for recovery later.
                               store.trashUnusedMedia();
                               store.removeAllAutosaveFiles();

                               if (action)
                                   action();
                           }
                       }));
}

void TorvexApplication::createNewProject()
{
    askToSaveIfDirtyAndInvoke ([this]
    {
        // The old content is cleared before the new project is set up. The view and the agents
        // come last, so they see the finished project.
        projectSerializer->clear();
        projectSerializer->newProject (2);
        refreshAfterLoad (true);
        publishToAgents();
    });
}

void TorvexApplication::askUserToOpenFile()
{
    askToSaveIfDirtyAndInvoke ([this]
    {
        // The pieces join to "*.torvex;*.json;" followed by the audio formats' own wildcards, so
        // one dialog serves both for opening projects and for importing audio.
        const auto patterns = juce::String ("*") + ".torvex" + ";" + "*.json;"
                            + engine->resourceContainer->getFormatManager().getWildcardForAllFormats();

        // JUCE needs the chooser to outlive the asynchronous dialog, so it is kept in a member and
        // not in a local variable. Folders can be selected because a project may be a folder.
        fileChooser = std::make_unique<juce::FileChooser> ("Open File", initialOpenDirectory, patterns, true);
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::canSelectDirectories,
                                  [] (const juce::FileChooser& chooser)
                                  {
                                      const auto chosen = chooser.getResult();
                                      auto* application = getInstance();

                                      // A cancelled dialog gives an empty file. The application is
                                      // looked up afresh because it may have begun to shut down
                                      // while the dialog was open.
                                      if (chosen != juce::File() && application != nullptr && application->engine != nullptr)
                                          application->openFile (chosen);
                                  });
    });
}

void TorvexApplication::openFile (const juce::File& file)
{
    juce::File package;

    // The package folder and the project file inside it are two ways to name the same project, and
    // both lead to the same autosave. For other files, such as audio, the package stays empty and
    // no autosave is looked for.
    if (isProjectFolder (file))
        package = file;
    else if (file.getFileName() == ProjectFileStore::projectFileName)
        package = file.getParentDirectory();

    juce::File newer;

    if (package != juce::File())
    {
        const auto autosave = package.getChildFile (ProjectFileStore::autosaveFileName);
        const auto project = package.getChildFile (ProjectFileStore::projectFileName);

        // An autosave counts only if it was written after the project file. An older one holds
        // nothing the saved project lacks, so it is passed over without a question.
        if (autosave.existsAsFile() && stampOf (autosave).isModifiedLaterThan (stampOf (project)))
            newer = autosave;
    }

    openFileInternal (file, newer);
}

void TorvexApplication::openFileInternal (const juce::File& file, const juce::File& newerAutosave)
{
    // Tells a project from an imported file. An import enters the recent list too, but is not
    // remembered as the last project and does not restore a view state.
    const auto isProject = isProjectFolder (file) || isProjectFile (file);
    const auto path = file.getFullPathName();

    // The path is captured as text by value, so the error message does not depend on the caller's
    // file object.
    const auto ok = projectFileStore->load (file, [path] (std::string reason)
    {
        messageboxes::showError ("Error", "Failed to open:\n" + path + "\n\n" + juce::String (reason));
    });

    // A failed load changes neither the recent list nor the remembered folders, so a broken file
    // does not become the project opened at the next launch.
    if (ok)
    {
        initialOpenDirectory = file.getParentDirectory();
        std::cout << "initialOpenDirectory = " << initialOpenDirectory.getFullPathName() << std::endl;
        recentFiles.addFile (file);

        if (isProject)
            rememberLastProject (file);

        // Comes after rememberLastProject, because this call is what saves the preference set
        // there.
        saveDirectories();
        logEvent (usageAnalytics.get(), isProject ? "project_open" : "file_import");

        // Opened without audio that is gone from disk: said at once, so that
        // the silent clips are not taken for a fault of the program.
        if (const auto missing = engine->resourceContainer->findMissingFiles(); isProject && ! missing.isEmpty())
        {
            juce::StringArray paths;

            for (const auto& gone : missing)
                paths.add (gone.getFullPathName());

            messageboxes::showError ("Missing audio files",
                                     "These audio files of the project are no longer on disk; their clips play silence "
                                     "until the files are back:\n\n" + paths.joinIntoString ("\n"));
        }
    }

    // Done after a failed load as well, so the window and the agents reflect whatever the project
    // now holds.
    refreshAfterLoad (isProject);
    publishToAgents();

    // The autosave is offered only on top of a project that loaded; after a failure it is left on
    // disk untouched.
    if (! ok || newerAutosave == juce::File())
        return;

    messageboxes::ask (question (juce::MessageBoxIconType::QuestionIcon, "Restore unsaved changes?",
                                 quoted (newerAutosave.getParentDirectory().getFileName())
                                     + " has unsaved changes from a previous session (the app may have quit unexpectedly).\n\n"
                                       "Do you want to restore them?")
                           .withButton ("Restore")
                           .withButton ("Discard"),
                       whileRunning ([newerAutosave] (TorvexApplication& application, int button)
                       {
                           if (button == 0)
                           {
                               // The saved version is already open here, and restoring replaces it
                               // with the autosave in the store's current project. If that fails,
                               // the saved version's view is left as it is.
                               const auto restored = application.projectFileStore->restoreAutosave ([] (std::string reason)
                               {
                                   messageboxes::showError ("Error", "Failed to restore unsaved changes.\n\n" + juce::String (reason));
                               });

                               if (restored)
                                   application.refreshAfterLoad (true);
                           }
                           else
                           {
                               // Removing the declined file keeps the same question from coming up
                               // at the next opening.
                               newerAutosave.deleteFile();
                           }
                       }));
}

void TorvexApplication::openStartupProject()
{
    // Asked again before each fallback, so an attempt that did not produce a project on disk leads
    // on to the next: first the default project, then the last one if the user wants that, and
    // finally a new project.
    const auto hasProject = [this] { return projectFileStore->getProjectFile().exists(); };

    if (! hasProject() && preferences->containsKey (settingskeys::DefaultProjectFile))
        openFile (juce::File (juce::String (preferences->getValue (settingskeys::DefaultProjectFile, {}))));

    if (! hasProject() && getOpenLastProjectOnLaunch (*preferences) && preferences->containsKey (settingskeys::LastProjectFile))
    {
        const juce::File last (juce::String (preferences->getValue (settingskeys::LastProjectFile, {})));

        // A last project that is no longer a project folder is forgotten, so later launches do not
        // try it again.
        if (isProjectFolder (last))
            openFile (last);
        else
            preferences->removeValue (settingskeys::LastProjectFile);
    }

    if (! hasProject())
        projectSerializer->newProject (2);
}

//==============================================================================
bool TorvexApplication::saveProjectAs()
{
    // Nothing to choose a place for: the store would refuse the save.
    if (projectFileStore->isRecording())
    {
        messageboxes::showError ("Error", ProjectFileStore::recordingRefusal);
        return false;
    }

    fileChooser = std::make_unique<juce::FileChooser> ("Save As...", initialSaveDirectory, juce::String(), true);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [] (const juce::FileChooser& chooser)
                              {
                                  // The dialog has closed by now and saveProjectAs returned long
                                  // ago, so the result is dealt with entirely in this callback.
                                  const auto chosen = chooser.getResult();
                                  auto* application = getInstance();

                                  if (chosen == juce::File() || application == nullptr || application->engine == nullptr)
                                      return;

                                  // An existing file chosen is saved into; the chooser
                                  // itself has asked about overwriting it. Otherwise
                                  // the package the save writes into is what may be
                                  // overwritten: "Song" and "Song.torvex" both name
                                  // the package "Song.torvex".
                                  if (chosen.existsAsFile())
                                  {
                                      application->saveProjectToFile (chosen);
                                      return;
                                  }

                                  // Choosing "Song" in a folder gives "Song.torvex" in that
                                  // folder: withProjectExtension names the project file inside the
                                  // package, and its parent is the package.
                                  const auto target = withProjectExtension (chosen).getParentDirectory();

                                  // Overwrite is the first button, so every answer other than 0
                                  // leaves the existing package alone.
                                  if (target.exists() && messageboxes::askModally (makeOverwriteConfirmation (target)) != 0)
                                      return;

                                  application->saveProjectToFile (withProjectExtension (chosen));
                              });
    // Even a save that later succeeds is reported as false here, because the user has not chosen a
    // place yet. Callers must not read this as an error.
    return false;
}

juce::File TorvexApplication::withProjectExtension (const juce::File& file)
{
    // Turns a chosen name into the project file within its package. The old extension is taken off
    // first, so "Song.torvex" does not become "Song.torvex.torvex".
    return file.getParentDirectory()
        .getChildFile (file.getFileNameWithoutExtension() + ".torvex")
        .getChildFile (ProjectFileStore::projectFileName);
}

juce::MessageBoxOptions TorvexApplication::makeOverwriteConfirmation (const juce::File& file)
{
    // saveProjectAs relies on Overwrite being added first and so having position 0.
    return question (juce::MessageBoxIconType::WarningIcon, "File already exists",
                     juce::String ("There's already a file called: FLNM").replace ("FLNM", file.getFullPathName())
                         + "\n\n" + "Are you sure you want to overwrite it?")
        .withButton ("Overwrite")
        .withButton ("Cancel");
}

bool TorvexApplication::saveProjectToFile (const juce::File& file)
{
    // The current view is copied into the serializer before the save, so that it is stored with
    // the project.
    if (auto* main = getMainComponent())
        main->saveViewState (projectSerializer->uiState);

    const auto path = file.getFullPathName();
    // Taken before the save, because afterwards the store may already name the new location and
    // the temporary folder could no longer be found from it.
    const auto recoveredFrom = isInTemporaryProjectFolder() ? projectFileStore->getProjectFile().getParentDirectory() : juce::File();
    const auto ok = projectFileStore->save (file, [path] (std::string reason)
    {
        messageboxes::showError ("Error", "Failed to save " + path + "\n\n" + juce::String (reason));
    });

    // Nothing below has happened yet, so a failed save leaves the preferences, the media and the
    // temporary folder's autosave as they were.
    if (! ok)
        return false;

    // A recovered project saved elsewhere leaves its temporary folder
    // behind; its autosave must not be offered for recovery again.
    if (recoveredFrom != juce::File() && recoveredFrom != file.getParentDirectory())
        removeAutosaveFiles (recoveredFrom);

    // Two steps up from the project file: saving into "Music/Song.torvex" makes "Music" the
    // starting folder for the next Save As, not the package itself.
    initialSaveDirectory = file.getParentDirectory().getParentDirectory();
    std::cout << "file saved: " << path << std::endl;
    // Waits until the save has succeeded; after a failure the function has already returned and no
    // media is moved.
    projectFileStore->trashUnusedMedia();
    std::cout << "initialSaveDirectory: " << initialSaveDirectory.getFullPathName() << std::endl;

    // Reduces the project file to its package folder, so the recent list holds one form of the
    // name. A file saved without ".torvex" in its name is neither listed nor remembered as the
    // last project.
    const auto package = file.getFileName() == ProjectFileStore::projectFileName ? file.getParentDirectory() : file;

    if (package.getFileName().contains (".torvex"))
    {
        recentFiles.addFile (package);
        rememberLastProject (package);
    }

    saveDirectories();
    logEvent (usageAnalytics.get(), "project_save");

    if (auto* main = getMainComponent())
        main->updateWindowTitle();

    publishToAgents();
    return true;
}

void TorvexApplication::rememberLastProject (const juce::File& file)
{
    // Stores the package folder, which is the form openStartupProject accepts. This sets the value
    // without saving the preferences; both callers follow with saveDirectories.
    const auto project = file.getFileName() == ProjectFileStore::projectFileName ? file.getParentDirectory() : file;
    preferences->setValue (settingskeys::LastProjectFile, project.getFullPathName().toStdString());
}

void TorvexApplication::revertProject()
{
    const auto file = projectFileStore->getProjectFile();

    // Without a saved file there is no version to go back to.
    if (! file.existsAsFile())
        return;

    // A package is shown by its folder name, since the project file inside has the same name in
    // every package.
    const auto name = file.getFileName() == ProjectFileStore::projectFileName ? file.getParentDirectory().getFileName()
                                                                               : file.getFileName();

    messageboxes::ask (question (juce::MessageBoxIconType::WarningIcon, "Revert to Saved?",
                                 "Do you want to discard all changes to " + quoted (name) + " "
                                     + "and reopen the last saved version?\n\nThis cannot be undone.")
                           .withButton ("Revert")
                           .withButton ("Cancel"),
                       whileRunning ([file] (TorvexApplication& application, int button)
                       {
                           if (button != 0)
                               return;

                           // The autosave files hold the very edits being discarded, so they go
                           // first. openFileInternal is then called directly with an empty
                           // autosave, which skips the recovery question that openFile might lead
                           // to.
                           application.projectFileStore->removeAllAutosaveFiles();
                           application.openFileInternal (file, {});
                       }));
}

//==============================================================================
void TorvexApplication::offerOrphanedTempProjectRestore()
{
    const auto folder = projectFileStore->findOrphanedAutosave();

    // An empty result means there is nothing to recover, and the user is not asked.
    if (folder == juce::File())
        return;

    messageboxes::ask (question (juce::MessageBoxIconType::QuestionIcon, "Restore unsaved project?",
                                 "A previous session ended unexpectedly with an unsaved project.\n\nDo you want to restore it?")
                           .withButton ("Restore")
                           .withButton ("Discard"),
                       whileRunning ([folder] (TorvexApplication& application, int button)
                       {
                           if (button == 0)
                           {
                               // Restoring replaces the open project, so its own unsaved changes
                               // are asked about first. That second question may be answered much
                               // later, hence the new lookup of the application inside.
                               application.askToSaveIfDirtyAndInvoke ([folder]
                               {
                                   if (auto* app = getInstance())
                                       app->restoreOrphanedTempProject (folder);
                               });
                           }
                           else if (isTemporaryProjectFolderOfThisUser (folder))
                           {
                               // Looked at again now: the folder may have been
                               // replaced while the question was open.
                               folder.deleteRecursively (false);
                           }
                       }));
}

void TorvexApplication::restoreOrphanedTempProject (const juce::File& folder)
{
    const auto autosave = folder.getChildFile (ProjectFileStore::autosaveFileName);
    const auto project = folder.getChildFile (ProjectFileStore::projectFileName);

    bool copied = false;

    // The folder is checked again here because other questions may have been open since it was
    // found.
    if (isTemporaryProjectFolderOfThisUser (folder) && autosave.existsAsFile())
    {
        // The copy is first written to a temporary file next to the target and then put in its
        // place. If copying fails halfway, the existing project file is not left half overwritten.
        juce::TemporaryFile temporary (project);
        copied = autosave.copyFileTo (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
    }

    // Covers all the failures at once: a folder that no longer qualifies, a missing autosave, a
    // failed copy or a failed replacement. The folder is kept, so the autosave can still be
    // reached.
    if (! copied)
    {
        messageboxes::showError ("Error", "Failed to restore the project from:\n" + autosave.getFullPathName());
        return;
    }

    folder.getChildFile (ProjectFileStore::autosavePidFileName).deleteFile();
    // The autosave is now the project file, so the normal opening path applies. As long as the
    // project lies in this folder, hasUnsavedChanges reports it as unsaved and Save leads to Save
    // As.
    openFile (folder);

    messageboxes::ask (question (juce::MessageBoxIconType::InfoIcon, "Project restored",
                                 "Check that everything was recovered, then choose where to save the project.\n\n"
                                 "Until it is saved it remains in a temporary location.")
                           .withButton ("Save As...")
                           .withButton ("Later"),
                       whileRunning ([] (TorvexApplication& application, int button)
                       {
                           // Later needs no handling: the project stays open in its temporary
                           // folder.
                           if (button == 0)
                               application.saveProjectAs();
                       }));
}

//==============================================================================
void TorvexApplication::onProjectFileMissing()
{
    // Only informs the user. The project in memory is not touched, so a save can write the file
    // again.
    messageboxes::showError ("Project file missing", "The project file was moved or deleted on disk:\n"
                                                         + projectFileStore->getProjectFile().getFullPathName()
                                                         + "\n\nSave the project to recreate it.");
}

void TorvexApplication::onProjectEdited()
{
    // The view is copied first so that the autosave includes it, just as a normal save does.
    if (auto* main = getMainComponent())
        main->saveViewState (projectSerializer->uiState);

    projectFileStore->autosave();
}

void TorvexApplication::onProjectChangedOnDisk()
{
    // Reload failures go to the console and not to a message box, since the user did not start the
    // reload.
    const auto reportReloadFailure = [] (std::string reason)
    {
        std::cout << "external reload failed: " << reason << std::endl;
    };

    // Keeps the monitor quiet while the change is dealt with, including the time a question stays
    // open. Every way out of this function has to clear the flag again, or later changes would go
    // unnoticed.
    projectMonitor->paused = true;

    // Unsaved edits are never replaced unasked, whether or not an autosave
    // holds them: the reload would be undoable, but the user would not know
    // to look for it.
    if (projectFileStore->hasProjectFileChanged() && hasUnsavedChanges())
    {
        // The question returns at once, so the flag stays set past the return below and is cleared
        // in the answer.
        messageboxes::ask (question (juce::MessageBoxIconType::WarningIcon, "Project changed on disk",
                                     "The project file was changed by an agent, but you have unsaved edits it did not see.\n\n"
                                     "Reloading replaces your edits with the version on disk (Undo restores them). "
                                     "Keeping yours leaves the file untouched until you save.")
                               .withButton ("Reload")
                               .withButton ("Keep mine"),
                           whileRunning ([reportReloadFailure] (TorvexApplication& application, int button)
                           {
                               if (button == 0)
                               {
                                   if (application.projectFileStore->reloadFromDisk (reportReloadFailure))
                                       application.refreshAfterLoad (false);
                               }
                               else
                               {
                                   // Marks the version on disk as seen. Without this the same
                                   // change would be reported again as soon as the monitor
                                   // resumes, and the user would be asked again.
                                   application.projectFileStore->recordModificationTimes();
                               }

                               // Reached after either answer, whether or not the reload worked.
                               // The monitor is tested because it may have been removed while the
                               // question was open.
                               if (application.projectMonitor != nullptr)
                                   application.projectMonitor->paused = false;
                           }));
        return;
    }

    // No unsaved edits stand in the way here, so the new version is loaded without asking.
    if (projectFileStore->hasProjectFileChanged())
    {
        if (! projectFileStore->reloadFromDisk (reportReloadFailure))
        {
            // Reported once: the same unreadable version is not tried again
            // every second; the next write to the file is.
            projectFileStore->recordModificationTimes();
            projectMonitor->paused = false;
            return;
        }
    }
    else
    {
        // The project file itself is unchanged, so only the analysis data is read again and the
        // project and its edits are left alone.
        projectFileStore->reloadAnalysisData();
    }

    // Passing false keeps the user's scroll position and other view settings, as the change came
    // from outside and not from opening a project.
    refreshAfterLoad (false);
    projectMonitor->paused = false;
}

} // namespace torvex
