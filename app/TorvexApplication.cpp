#include "app/TorvexApplication.h"

#include "app/AboutWindowComponent.h"
#include "app/ProjectMonitor.h"
#include "app/SettingsDialog.h"
#include "app/SingleInstanceLock.h"
#include "app/TorvexMainWindow.h"
#include "app/TorvexMenuModel.h"
#include "app/UpdateChecker.h"
#include "app/UsageAnalytics.h"
#include "app/WindowHandOver.h"
#include "cli/agent/AgentHost.h"
#include "cli/agent/AgentMessages.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"
#include "analysis/AnalysisWorker.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "app/GuiUserPrompter.h"
#include "app/MessageBoxes.h"
#include "cli/CliContext.h"
#include "cli/CommandDispatcher.h"
#include "engine/AudioBusInterface.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace torvex
{

TorvexApplication::TorvexApplication() = default;
TorvexApplication::~TorvexApplication() = default;

const juce::String TorvexApplication::getApplicationName()
{
    return "Kestrolin";
}

const juce::String TorvexApplication::getApplicationVersion()
{
    return cli::agent::kApplicationVersion;
}

bool TorvexApplication::moreThanOneInstanceAllowed()
{
    // Command-line runs go beside a running window; the window makes its
    // own single-instance test.
    return true;
}

MainComponent* TorvexApplication::getMainComponent() const
{
    return mainWindow != nullptr ? mainWindow->getMainComponent().get() : nullptr;
}

void TorvexApplication::createPreferences()
{
    preferences = std::make_unique<Preferences>();
    preferences->create ("Kestrolin", "quillfern");

    recentFiles.setMaxNumberOfItems (30);

    if (preferences->containsKey (settingskeys::RecentProjectFiles))
        recentFiles.restoreFromString (juce::String (preferences->getValue (settingskeys::RecentProjectFiles, {})));

    recentFiles.removeNonExistentFiles();
}

void TorvexApplication::initialise (const juce::String& commandLine)
{
    createPreferences();

    cliMode = commandLine.trim().isNotEmpty() && ! commandLine.startsWith ("-NSDocumentRevisionsDebugMode");

    if (cliMode)
    {
        AudioBusInterface::immediateMode.exchange (true);
        cli::commandLineMode.exchange (true);

        // JUCE's handler only flags SIGINT for a message loop that a
        // command-line run never enters; Ctrl-C ends the run as it would any
        // other program, unless a verb catches it to clean up.
        std::signal (SIGINT, SIG_DFL);

        // The arguments as the program received them: the joined command line
        // quotes only arguments with spaces, so splitting it again would cut
        // an argument holding a quote (a file name, say) in the wrong place.
        const juce::ArgumentList args ("Kestrolin", getCommandLineParameterArray());
        cli::CliContext context;
        context.json = args.containsOption ("--json");
        context.quiet = args.containsOption ("--quiet");
        context.preferences = preferences.get();

        auto code = cli::runCommandLine (args, context);

        // A mistyped verb is refused here, before the display and the
        // single-instance checks could answer for it.
        if (code == cli::kContinueToGui && (context.json || ! cli::startsTheWindow (args)))
            code = cli::reportUnknownCommand (args, context);

        if (code != cli::kContinueToGui)
        {
            setApplicationReturnValue (code);
            quit();
            return;
        }

        cliMode = false;
        cli::commandLineMode.exchange (false);
        AudioBusInterface::immediateMode.exchange (false);
    }

    startGraphicalApplication (commandLine);
}

namespace
{
    /** Whether an X server answers; JUCE opens its connection on first use
        and keeps it, so asking costs nothing later. Without DISPLAY JUCE
        connects to ":0", which may be another session's server (the window
        would open there, and the program would die with it): no DISPLAY
        means no display of ours. */
    bool hasDisplay()
    {
        const auto* name = std::getenv ("DISPLAY");

        if (name == nullptr || *name == 0)
            return false;

        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    /** The files a command line names, as a graphical start would open them. */
    juce::Array<juce::File> filesNamedOn (const juce::String& commandLine)
    {
        juce::Array<juce::File> files;

        if (commandLine.trim().startsWith ("-"))
            return files;

        const juce::ArgumentList args ("", commandLine);

        for (const auto& argument : args.arguments)
            files.add (argument.resolveAsFile());

        return files;
    }
}

bool TorvexApplication::startGraphicalApplication (const juce::String& commandLine)
{
    // One window per user: a second start leaves the first alone. The files
    // it was given reach nobody, so it says so instead of dropping them.
    singleInstanceLock = std::make_unique<SingleInstanceLock> (SingleInstanceLock::defaultLockFile());

    // A lock that cannot be made says nothing about another instance: the
    // window opens all the same, only the one-window guard is missing.
    if (singleInstanceLock->getState() == SingleInstanceLock::State::unavailable)
    {
        std::cerr << "warning: could not take the single-instance lock (" << singleInstanceLock->getError()
                  << "); opening the window without it" << std::endl;
    }
    else if (! singleInstanceLock->isHeld())
    {
        singleInstanceLock.reset();
        const auto files = filesNamedOn (commandLine);
        juce::String error;

        if (handOverToRunningWindow (SingleInstanceLock::defaultLockFile(), files, error))
        {
            for (const auto& file : files)
                std::cerr << "Kestrolin is already running; opening there: " << file.getFullPathName() << std::endl;

            setApplicationReturnValue (0);
        }
        else
        {
            std::cerr << "Kestrolin is already running but its window could not be reached (" << error << ")"
                      << std::endl;

            for (const auto& file : files)
                std::cerr << "not opened: " << file.getFullPathName() << std::endl;

            // Only files left unopened are a failure; a bare second start loses nothing.
            setApplicationReturnValue (files.isEmpty() ? 0 : cli::exitcode::failed);
        }

        quit();
        return false;
    }

    if (! hasDisplay())
    {
        std::cerr << "error: no X display to open the window on (is DISPLAY set?); "
                     "command-line use: kestrolin <command> [arguments]" << std::endl;
        setApplicationReturnValue (cli::exitcode::failed);
        quit();
        return false;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // Faces JUCE picked before (its default plain face among them) stay in
    // its cache; dropping them lets every font find the embedded Inter.
    juce::Typeface::clearTypefaceCache();
    splashScreen = std::make_unique<AboutSplashScreen>();

    createCommandManager();

    usageAnalytics = std::make_unique<UsageAnalytics> (*preferences, 1000);

    if (UsageAnalytics::hasConsentDecision (*preferences))
        logAppLaunch();

    std::shared_ptr<UserPrompter> prompter = std::make_shared<GuiUserPrompter>();
    engine = createEngine (prompter);
    projectFileStore = engine->fileStore;
    projectSerializer = engine->serializer;

    {
        std::unique_ptr<juce::XmlElement> deviceState;

        if (preferences->containsKey (settingskeys::AudioDeviceSettings))
            deviceState = juce::XmlDocument (juce::String (preferences->getValue (settingskeys::AudioDeviceSettings, {}))).getDocumentElement();

        engine->startAudio (deviceState.get());
    }

    applyAnalysisPreferences();

    initialOpenDirectory = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    initialSaveDirectory = juce::File (initialOpenDirectory.getFullPathName() + "/" + getApplicationName());

    if (! initialSaveDirectory.exists())
        initialSaveDirectory.createDirectory();

    if (preferences->containsKey (settingskeys::InitialOpenDirectory))
        initialOpenDirectory = juce::File (juce::String (preferences->getValue (settingskeys::InitialOpenDirectory, {})));

    if (preferences->containsKey (settingskeys::InitialSaveDirectory))
        initialSaveDirectory = juce::File (juce::String (preferences->getValue (settingskeys::InitialSaveDirectory, {})));

    for (const auto& file : filesNamedOn (commandLine))
        openFile (file);

    triggerAsyncUpdate();
    return true;
}

void TorvexApplication::applyAnalysisPreferences()
{
    if (engine == nullptr || engine->resourceContainer == nullptr)
        return;

    if (const auto& worker = engine->resourceContainer->getAnalysisWorker())
    {
        worker->autoAnalysisEnabled = getAutoAnalysisEnabled (*preferences);
        worker->setAnalysisTypes (getAutoAnalysisTypes (*preferences));
    }
}

void TorvexApplication::handleAsyncUpdate()
{
    menuModel = std::make_unique<TorvexMenuModel>();
    mainWindow = std::make_unique<TorvexMainWindow> (getApplicationName(), engine);

    if (preferences->getValue (settingskeys::BrowserWindowOpen, {}) == "true")
        showFileBrowser();

    offerOrphanedTempProjectRestore();
    openStartupProject();

    if (auto* main = getMainComponent())
    {
        main->rebuildMiddlePanel();
        main->refreshAll();
        main->updateWindowTitle();
    }

    startProjectMonitor();
    startAgentHost();
    startHandOverListener();

    // The splash goes once it has shown for half a second, or at a click.
    if (splashScreen != nullptr)
    {
        fadingSplashScreen = splashScreen.get();
        splashScreen.release()->deleteAfterDelay (juce::RelativeTime::seconds (0.5), true);
    }

    askForUsageStatisticsConsent();

    updateChecker = std::make_unique<UpdateChecker> (*preferences);
    updateChecker->checkIfDue();
}

void TorvexApplication::startProjectMonitor()
{
    projectMonitor = std::make_unique<ProjectMonitor> (engine);
    projectMonitor->onChangedOnDisk = [this] { onProjectChangedOnDisk(); };
    projectMonitor->onMissing = [this] { onProjectFileMissing(); };
    projectMonitor->onEdited = [this] { onProjectEdited(); };
}

void TorvexApplication::startHandOverListener()
{
    if (singleInstanceLock == nullptr || ! singleInstanceLock->isHeld())
        return;

    handOverListener = std::make_unique<WindowHandOverListener> (
        SingleInstanceLock::defaultLockFile(),
        [this] (const juce::Array<juce::File>& files) { openFilesOfAnotherStart (files); });

    if (const auto error = handOverListener->getError(); error.isNotEmpty())
        std::cerr << "warning: a second start cannot reach this window (" << error << ")" << std::endl;
}

void TorvexApplication::openFilesOfAnotherStart (const juce::Array<juce::File>& files)
{
    if (mainWindow != nullptr)
    {
        mainWindow->setMinimised (false);
        mainWindow->setVisible (true);
        mainWindow->toFront (true);
    }

    for (const auto& file : files)
    {
        askToSaveIfDirtyAndInvoke ([this, file]
        {
            openFile (file);
            commandManager->commandStatusChanged();
        });
    }
}

void TorvexApplication::startAgentHost()
{
    agentHost.reset();
    agentHost = std::make_unique<cli::agent::AgentHost> (engine);

    agentHost->onProjectApplied = [this]
    {
        if (auto* main = getMainComponent())
        {
            main->refreshAll();
            main->updateWindowTitle();
        }
    };

    agentHost->onPublishError = [] (const juce::File& project)
    {
        std::cout << "agent access unavailable for " << project.getParentDirectory().getFileName() << std::endl;

        messageboxes::showError ("Agent access unavailable",
                                 "Kestrolin could not open the local connection agents use to reach this project.\n\n"
                                 "Commands will act on the project file as it was last saved instead of on what you see here, "
                                 "so save before running one.");
    };

    publishToAgents();
}

void TorvexApplication::publishToAgents()
{
    if (agentHost != nullptr && projectFileStore != nullptr)
        agentHost->publish (projectFileStore->getProjectFile());
}

void TorvexApplication::askForUsageStatisticsConsent()
{
    if (UsageAnalytics::hasConsentDecision (*preferences))
        return;

    messageboxes::ask (juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::QuestionIcon)
                           .withTitle ("Share anonymous usage statistics?")
                           .withMessage ("Kestrolin can report app launches and feature usage to help improve the app. "
                                         "No audio, project content or personal data is collected.\n\n"
                                         "You can change this anytime in Settings > Privacy.")
                           .withButton ("Share")
                           .withButton ("No thanks"),
                       [] (int button)
                       {
                           auto* application = getInstance();

                           if (application == nullptr || application->usageAnalytics == nullptr)
                               return;

                           application->usageAnalytics->setEnabled (button == 0);

                           if (button == 0)
                               application->logAppLaunch();
                       });
}

void TorvexApplication::logAppLaunch()
{
    if (usageAnalytics == nullptr)
        return;

    juce::StringPairArray parameters;
    parameters.set ("app_version", getApplicationVersion());
    parameters.set ("os", juce::SystemStats::getOperatingSystemName());
    usageAnalytics->logEvent ("app_launch", parameters);
}

void TorvexApplication::shutdown()
{
    if (cliMode)
    {
        preferences.reset();
        return;
    }

    // A second instance or a start without a display ended in the first
    // stage and made nothing else.
    if (engine == nullptr)
        return;

    if (usageAnalytics != nullptr)
        usageAnalytics->logEvent ("app_quit", {});

    preferences->setValue (settingskeys::BrowserWindowOpen,
                           fileBrowserWindow != nullptr && fileBrowserWindow->isVisible() ? "true" : "false");

    handOverListener.reset();
    agentHost.reset();
    projectMonitor.reset();
    mainWindow.reset();
    // The dialog holds the engine and watches its device manager: it goes
    // before them, so that the engine ends where shut-down ends it.
    settingsDialog.reset();
    saveDirectories();
    menuModel.reset();
    commandManager.reset();

    if (auto state = engine->deviceManager->createStateXml())
        preferences->setValue (settingskeys::AudioDeviceSettings, state->toString().toStdString());

    engine->shutdown();
    updateChecker.reset();
    projectFileStore.reset();
    projectSerializer.reset();
    engine.reset();

    usageAnalytics.reset();
    delete fadingSplashScreen.getComponent();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void TorvexApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (commandLine.trim().startsWith ("-"))
        return;

    const juce::ArgumentList args ("", commandLine);

    if (args.size() == 0)
        return;

    for (const auto& entry : cli::commandTable())
        if (args[0].text == juce::String (entry.name))
            return;

    juce::Array<juce::File> files;

    for (const auto& argument : args.arguments)
        files.add (argument.resolveAsFile());

    openFilesOfAnotherStart (files);
}

void TorvexApplication::systemRequestedQuit()
{
    askToSaveIfDirtyAndInvoke ([] { juce::JUCEApplicationBase::quit(); });
}

void TorvexApplication::memoryWarningReceived()
{
}

bool TorvexApplication::backButtonPressed()
{
    return false;
}

void TorvexApplication::applicationCommandListChanged()
{
}

TorvexApplication* TorvexApplication::getInstance()
{
    return dynamic_cast<TorvexApplication*> (juce::JUCEApplication::getInstance());
}

juce::ApplicationCommandManager& TorvexApplication::getCommandManager()
{
    auto* application = getInstance();
    jassert (application != nullptr && application->commandManager != nullptr);
    return *application->commandManager;
}

Preferences& TorvexApplication::getPreferences()
{
    auto* application = getInstance();
    jassert (application != nullptr && application->preferences != nullptr);
    return *application->preferences;
}

juce::JUCEApplicationBase* createApplicationInstance()
{
    return new TorvexApplication();
}

} // namespace torvex
