#pragma once

#include "app/TorvexApplication.h"
#include "support/InMemoryClipboard.h"
#include "app/TorvexMainWindow.h"
#include "app/TorvexMenuModel.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/ObjectClipboard.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace torvex::test
{

/** Lets the message loop run until the condition holds or the deadline
    passes; returns the condition's last value. The deadline is generous:
    the machine is shared and may be slow. */
inline bool runLoopUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

/** The application object as the second stage of start-up leaves it,
    without running initialise: settings under a fresh HOME, the command
    manager, an engine without audio, the menu model and the main window. */
class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        application = std::make_unique<TorvexApplication>();
        ASSERT_EQ (TorvexApplication::getInstance(), application.get());
        application->createPreferences();
        application->createCommandManager();

        std::shared_ptr<UserPrompter> prompter;
        application->engine = createEngineWithoutAutoAnalysis (prompter);
        application->menuModel = std::make_unique<TorvexMenuModel>();
        openWindow();
        setClipboardText (clipboard);
    }

    void TearDown() override
    {
        setClipboardText ({});

        if (application == nullptr)
            return;

        closeWindow();
        application->menuModel.reset();
        application->commandManager.reset();

        if (application->engine != nullptr)
            application->engine->shutdown();

        application->engine.reset();
        application.reset();
    }

    void openWindow() { application->mainWindow = std::make_unique<TorvexMainWindow> ("Kestrolin", application->engine); }
    void closeWindow() { application->mainWindow.reset(); }

    TorvexMainWindow& window() { return *application->mainWindow; }
    TorvexEngine& engine() { return *application->engine; }
    AudioTrackContainer& document() { return *application->engine->trackContainer; }
    juce::ApplicationCommandManager& commands() { return *application->commandManager; }
    Preferences& preferences() { return *application->preferences; }

    /** A new track with one clip of a generated file of the length (in
        seconds) at the position in clocks. */
    std::shared_ptr<PlayListItem> addClip (double seconds, double positionClocks)
    {
        const auto file = sandbox / ("clip" + juce::String (++numFiles) + ".wav");
        EXPECT_TRUE (writeTestAudio (file, 1, seconds));
        bool added = false;
        captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, positionClocks); });
        EXPECT_TRUE (added);
        const auto track = document().getTrack (document().getNumTracks() - 1);
        return track != nullptr && ! track->getPlayList()->getItems().empty() ? track->getPlayList()->getItems().front() : nullptr;
    }

    int countClips()
    {
        int count = 0;

        for (const auto& track : document().tracks)
            count += (int) track->getPlayList()->getItems().size();

        return count;
    }

    /** The window's answer for the command, as the command manager asks. */
    juce::ApplicationCommandInfo infoFor (juce::CommandID id)
    {
        juce::ApplicationCommandInfo info (id);
        window().getCommandInfo (id, info);
        return info;
    }

    bool isActive (juce::CommandID id) { return (infoFor (id).flags & juce::ApplicationCommandInfo::isDisabled) == 0; }
    bool isTicked (juce::CommandID id) { return (infoFor (id).flags & juce::ApplicationCommandInfo::isTicked) != 0; }

    /** Invokes through the command manager, as a menu item does. The
        manager finds the window through the keyboard focus, which an alert
        that has closed may leave with no window at all: then the window
        is focused first, as the user's click on its menu bar would. A
        command that the window has but disables is still refused. */
    bool invoke (juce::CommandID id)
    {
        juce::ApplicationCommandInfo info (id);

        if (commands().getTargetForCommand (id, info) == nullptr)
            focusWindow (window());

        return commands().invokeDirectly (id, false);
    }

    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    juce::File home = sandbox / "home";
    ScopedEnv homeEnv { "HOME", home };
    ScopedEnv tmpdirEnv { "TMPDIR", sandbox.get() };
    std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
    std::unique_ptr<TorvexApplication> application;
    int numFiles = 0;
};

} // namespace torvex::test
