#include "gui/support/ApplicationFixture.h"

#include "app/ProjectMonitor.h"
#include "app/TorvexMainWindow.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/UndoableContainerAction.h"
#include "storage/JsonFiles.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <iostream>

#include <sys/wait.h>
#include <unistd.h>

namespace torvex::test
{

namespace
{
    constexpr const char* nullAudioDevice = "pcm.!default { type null }\n";

    /** Delivers what has been posted, then what that posted, and so on for
        a few rounds: a step's consequences on the message thread (a modal
        answer's callback, the refresh it asks for, the question that
        follows) are done then. */
    bool deliverChainOfMessages()
    {
        for (int round = 0; round < 3; ++round)
            if (! deliverPostedMessages())
                return false;

        return true;
    }

    /** PATH without the folders that hold zenity or kdialog: with either
        on it JUCE would hand its choosers to them, which nobody answers
        here; without, it shows its own dialog, which a test can drive. */
    juce::String pathWithoutNativeChoosers()
    {
        juce::StringArray kept;

        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        {
            const juce::File directory (folder);

            if (folder.isNotEmpty() && ! directory.getChildFile ("zenity").exists() && ! directory.getChildFile ("kdialog").exists())
                kept.add (folder);
        }

        return kept.joinIntoString (":");
    }
}

ApplicationFixture::ApplicationFixture()
    : home (root / "home"), temporary (root / "tmp"), work (root / "work")
{
    home.createDirectory();
    temporary.createDirectory();
    work.createDirectory();
    home.getChildFile (".asoundrc").replaceWithText (nullAudioDevice);

    homeVariable.emplace ("HOME", home);
    temporaryVariable.emplace ("TMPDIR", temporary);
    pathVariable.emplace ("PATH", pathWithoutNativeChoosers());

    // The process-wide project folders start empty, as in a fresh program.
    currentProjectFolder() = juce::File();
    temporaryProjectFolder() = juce::File();

    // The consent question is not what these tests are about, and analysis
    // running behind them would write the analysis cache file they watch.
    seed (settingskeys::UsageStatsEnabled, "false");
    seed (settingskeys::AutoAnalysisEnabled, "false");
}

ApplicationFixture::~ApplicationFixture()
{
    stop();
}

void ApplicationFixture::seed (const std::string& key, const std::string& value)
{
    seeds.emplace_back (key, value);
}

void ApplicationFixture::unseed (const std::string& key)
{
    std::erase_if (seeds, [&key] (const auto& seeded) { return seeded.first == key; });
}

void ApplicationFixture::start (const juce::String& commandLine)
{
    initialiseOnly (commandLine);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return app->mainWindow != nullptr; })) << "the second stage did not run";

    // Whatever the second stage left to the message loop (the first layout,
    // the start-up project's refresh) is done before a test acts.
    ASSERT_TRUE (deliverChainOfMessages());
}

void ApplicationFixture::initialiseOnly (const juce::String& commandLine)
{
    {
        Preferences preferences;
        preferences.create ("Kestrolin", "quillfern");

        for (const auto& [key, value] : seeds)
            preferences.setValue (key, value);

        preferences.save();
    }

    watchdog = std::make_unique<UnansweredAlertWatchdog>();
    app = std::make_unique<TorvexApplication>();
    app->initialise (commandLine);
}

void ApplicationFixture::stop()
{
    if (app == nullptr)
        return;

    // An unanswered question would call back into an application that has
    // gone; dismissing it answers with its last button, while it still runs.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverChainOfMessages();

    app->shutdown();
    app.reset();
    watchdog.reset();
    output.reset();
}

void ApplicationFixture::restart()
{
    stop();
    start();
}

std::string ApplicationFixture::setting (const std::string& key) const
{
    return app->preferences->getValue (key, {});
}

bool ApplicationFixture::hasSetting (const std::string& key) const
{
    return app->preferences->containsKey (key);
}

juce::File ApplicationFixture::projectFile() const
{
    return app->projectFileStore->getProjectFile();
}

std::vector<std::string> ApplicationFixture::trackNames() const
{
    std::vector<std::string> names;

    for (const auto& track : app->engine->trackContainer->tracks)
        names.push_back (track->getName());

    return names;
}

int ApplicationFixture::numTracks() const
{
    return app->engine->trackContainer->getNumTracks();
}

int ApplicationFixture::numChannelsOfTrack (int index) const
{
    return app->engine->trackContainer->getTrack (index)->getNumChannels();
}

bool ApplicationFixture::canUndo() const
{
    return app->engine->undoManager->canUndo();
}

bool ApplicationFixture::undo()
{
    return app->engine->undoManager->undo();
}

void ApplicationFixture::renameFirstTrack (const juce::String& name)
{
    auto& container = *app->engine->trackContainer;
    ASSERT_GT (container.getNumTracks(), 0);
    ASSERT_TRUE (UndoableContainerAction::performEdit (container, "Rename", false,
                                                      [&] { container.getTrack (0)->setName (name.toStdString()); }));
    ASSERT_TRUE (deliverPostedMessages());
}

juce::String ApplicationFixture::windowTitle() const
{
    return app->mainWindow != nullptr ? app->mainWindow->getName() : juce::String();
}

void ApplicationFixture::writeProject (const juce::File& file, const juce::String& firstTrackName) const
{
    nlohmann::json state;
    ASSERT_TRUE (app->projectSerializer->writeState (state));
    ASSERT_FALSE (state["torvex"]["audio_tracks"].empty());
    state["torvex"]["audio_tracks"][0]["name"] = firstTrackName.toStdString();

    file.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (writeJsonAtomically (file, state, error)) << error;
}

juce::File ApplicationFixture::makePackage (const juce::File& folder, const juce::String& name,
                                            const juce::String& firstTrackName) const
{
    const auto package = folder.getChildFile (name + ".torvex");
    writeProject (package.getChildFile ("Project.json"), firstTrackName);
    return package;
}

void ApplicationFixture::captureStandardOutput()
{
    output = std::make_unique<StreamCapture> (std::cout);
}

juce::String ApplicationFixture::capturedOutput() const
{
    return output != nullptr ? juce::String (output->text()) : juce::String();
}

void ApplicationFixture::tickMonitorTwice()
{
    app->projectMonitor->timerCallback();
    app->projectMonitor->timerCallback();
}

void ApplicationFixture::settle()
{
    ASSERT_TRUE (deliverChainOfMessages());
    tickMonitorTwice();
    ASSERT_TRUE (deliverChainOfMessages());
}

bool setFileAge (const juce::File& file, int secondsFromNow)
{
    return file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (secondsFromNow));
}

} // namespace torvex::test
