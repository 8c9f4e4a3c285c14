#include "app/TorvexApplication.h"

#include "app/ProjectMonitor.h"
#include "app/SingleInstanceLock.h"
#include "app/TorvexMainWindow.h"
#include "app/TorvexMenuModel.h"
#include "app/UsageAnalytics.h"
#include "cli/agent/AgentHost.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "cli/CliContext.h"
#include "cli/CommandDispatcher.h"
#include "engine/AudioBusInterface.h"

#include <csignal>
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
    return "1.6.4";
}

bool TorvexApplication::moreThanOneInstanceAllowed()
{
    // Command-line runs go beside a running window; the window makes its
    // own single-instance test.
    return true;
}

void TorvexApplication::createPreferences()
{
    preferences = std::make_unique<Preferences>();
    preferences->create ("Kestrolin", "quillfern");

    recentFiles.setMaxNumberOfItems (30);
    recentFiles.restoreFromString (juce::String (preferences->getValue (settingskeys::RecentProjectFiles, {})));
}

MainComponent* TorvexApplication::getMainComponent() const
{
    return mainWindow != nullptr ? mainWindow->getMainComponent().get() : nullptr;
}

void TorvexApplication::applyAnalysisPreferences() {}
void TorvexApplication::startProjectMonitor() {}
void TorvexApplication::startAgentHost() {}
void TorvexApplication::askForUsageStatisticsConsent() {}
void TorvexApplication::logAppLaunch() {}
void TorvexApplication::refreshAfterLoad (bool) {}
void TorvexApplication::publishToAgents() {}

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

        if (code == cli::kContinueToGui && context.json)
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

bool TorvexApplication::startGraphicalApplication (const juce::String& commandLine)
{
    // This build has no window yet: without arguments there is nothing to
    // do; with arguments that are no command, say how to write one.
    if (commandLine.trim().isNotEmpty())
    {
        juce::StringArray names;

        for (const auto& entry : cli::commandTable())
            names.add (entry.name);

        std::cerr << "usage: kestrolin <command> [arguments] [--json] [--quiet]\n"
                  << "commands: " << names.joinIntoString (", ") << std::endl;
        setApplicationReturnValue (cli::exitcode::usage);
    }

    quit();
    return false;
}

void TorvexApplication::shutdown()
{
    if (cliMode)
        preferences.reset();
}

void TorvexApplication::anotherInstanceStarted (const juce::String&)
{
    // Command lines of a second start are never handed over on Linux.
}

void TorvexApplication::systemRequestedQuit()
{
    quit();
}

void TorvexApplication::memoryWarningReceived()
{
}

bool TorvexApplication::backButtonPressed()
{
    return false;
}

void TorvexApplication::handleAsyncUpdate()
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
