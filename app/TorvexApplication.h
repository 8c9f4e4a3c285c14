#pragma once

#include "app/Preferences.h"
#include "gui/TorvexLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace torvex
{

class AboutSplashScreen;
class MainComponent;
class ProjectFileStore;
class ProjectMonitor;
class ProjectSerializer;
class SettingsDialog;
class SingleInstanceLock;
class WindowHandOverListener;
class TorvexEngine;
class TorvexMainWindow;
class TorvexMenuModel;
class UpdateChecker;
class UsageAnalytics;

namespace cli::agent
{
    class AgentHost;
}

/** The application object. A command line that names a verb runs to its
    end inside initialise() and the application quits before the message
    loop starts, with the verb's exit code; anything else starts the
    graphical application: a first stage inside initialise() (settings,
    single instance, commands, analytics, engine, audio, start folders,
    files named on the command line) and a second stage once the message
    loop runs (menus, window, recovery, start-up project, monitor, agent
    link, consent question, update check).

    Everything here runs on the message thread. */
class TorvexApplication : public juce::JUCEApplication,
                          public juce::AsyncUpdater,
                          public juce::ApplicationCommandManagerListener
{
    // Declared first, so that it is destroyed last and outlives every
    // window that draws with it.
    TorvexLookAndFeel lookAndFeel;

public:
    TorvexApplication();
    ~TorvexApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override;
    void applicationCommandListChanged() override;
    /** The second stage of the graphical start-up. */
    void handleAsyncUpdate() override;

    /** The running application object, or null. */
    static TorvexApplication* getInstance();
    /** The running application's command manager and settings store; only
        while the application object exists (and, for the command manager,
        runs with a window). */
    static juce::ApplicationCommandManager& getCommandManager();
    static Preferences& getPreferences();
    /** The menu bar model the main window attaches; null before the second
        stage. */
    TorvexMenuModel* getMenuModel() const noexcept { return menuModel.get(); }

    // Steps of start-up --------------------------------------------------------
    /** A new settings store on ~/.config/quillfern/Kestrolin.settings, and
        the recent list restored from it without files that are gone. */
    void createPreferences();
    /** A new command manager with the application's commands; the
        application listens to every invocation. */
    void createCommandManager();
    void applyAnalysisPreferences();
    void startProjectMonitor();
    void startAgentHost();
    void askForUsageStatisticsConsent();
    void logAppLaunch();

    // Menus and recent files ---------------------------------------------------
    juce::StringArray getMenuBarNames();
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName);
    void handleMainMenuCommand (int menuItemID);
    /** Stores both start folders and the recent list, and saves the file. */
    void saveDirectories();
    void clearRecentFiles();
    void showFileBrowser();
    void showAboutWindow();
    void showSettings();

    /** First menu item id of the "Open Recent" entries (ids 100 to 199). */
    static constexpr int recentFilesMenuBase = 100;

    // The open project ---------------------------------------------------------
    /** Runs the action at once on a document without unsaved changes;
        otherwise asks "Save the changes?" first. */
    void askToSaveIfDirtyAndInvoke (std::function<void()> action);
    void createNewProject();
    void askUserToOpenFile();
    void openFile (const juce::File& file);
    void openFileInternal (const juce::File& file, const juce::File& newerAutosave);
    void openStartupProject();
    /** Shows the Save As chooser; the save happens in its callback, so this
        always returns false. */
    bool saveProjectAs();
    bool saveProjectToFile (const juce::File& file);
    /** "Project.json" inside "<name>.torvex" beside the given file. */
    static juce::File withProjectExtension (const juce::File& file);
    static juce::MessageBoxOptions makeOverwriteConfirmation (const juce::File& file);
    void rememberLastProject (const juce::File& file);
    void revertProject();
    void offerOrphanedTempProjectRestore();
    void restoreOrphanedTempProject (const juce::File& folder);
    void onProjectFileMissing();
    void onProjectChangedOnDisk();
    void onProjectEdited();

    /** The document has edits to undo, or is a recovered project that still
        lies in a temporary project folder (it exists nowhere else yet). */
    bool hasUnsavedChanges() const;
    /** The project file lies inside a temporary project folder. */
    bool isInTemporaryProjectFolder() const;
    /** The main window's content, when it is the main component. */
    MainComponent* getMainComponent() const;

    /** Start folder of the save choosers. */
    juce::File initialSaveDirectory;
    /** Start folder of the open chooser. */
    juce::File initialOpenDirectory;
    /** Set once initialise has decided to run a verb from the command line. */
    bool cliMode = false;
    std::unique_ptr<TorvexMainWindow> mainWindow;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ProjectFileStore> projectFileStore;
    std::shared_ptr<ProjectSerializer> projectSerializer;
    std::unique_ptr<ProjectMonitor> projectMonitor;
    std::unique_ptr<cli::agent::AgentHost> agentHost;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<UsageAnalytics> usageAnalytics;
    std::unique_ptr<UpdateChecker> updateChecker;
    std::unique_ptr<TorvexMenuModel> menuModel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    /** The two tool windows' owner slots; each window clears its slot when
        it closes. */
    std::unique_ptr<juce::Component> aboutWindow;
    std::unique_ptr<juce::Component> fileBrowserWindow;
    /** The splash screen until it is handed over to its own timed deletion. */
    std::unique_ptr<AboutSplashScreen> splashScreen;
    /** The handed-over splash while it still shows: a quit before its time
        is up deletes it, as its timer never fires again. */
    juce::Component::SafePointer<juce::Component> fadingSplashScreen;
    /** Made on the first "Settings...". */
    std::shared_ptr<SettingsDialog> settingsDialog;
    juce::RecentlyOpenedFilesList recentFiles;

private:
    /** The graphical first stage; false when start-up ended here. */
    bool startGraphicalApplication (const juce::String& commandLine);
    void refreshAfterLoad (bool restoreViewState);
    void publishToAgents();
    /** Listens for second starts once the main window is up, while this
        process holds the single-instance lock. */
    void startHandOverListener();
    /** The window comes forward and opens each file a second start or the
        framework handed over, asking to save its own changes first. */
    void openFilesOfAnotherStart (const juce::Array<juce::File>& files);

    std::unique_ptr<SingleInstanceLock> singleInstanceLock;
    std::unique_ptr<WindowHandOverListener> handOverListener;
};

/** The factory JUCE's application main calls. */
juce::JUCEApplicationBase* createApplicationInstance();

} // namespace torvex
