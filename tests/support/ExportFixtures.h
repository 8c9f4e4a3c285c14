#pragma once

#include "app/AudioExportThread.h"
#include "app/UserPrompter.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/LinkAudioDevice.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioRegion.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace torvex::test
{

/** A prompter that records what it is asked and answers every file choice
    at once with a set file (the empty file: the user cancelled). */
class ScriptedPrompter : public UserPrompter
{
public:
    struct Choice
    {
        juce::String title, suggestedName, patterns;
    };

    void showMessage (const juce::String& title, const juce::String& message) override
    {
        messages.emplace_back (title, message);
    }

    bool confirm (const juce::String&, const juce::String&) override { return false; }

    void chooseFileToSave (const juce::String& title, const juce::String& suggestedName, const juce::String& patterns,
                           std::function<void (juce::File)> callback) override
    {
        choices.push_back ({ title, suggestedName, patterns });

        if (callback)
            callback (answer);
    }

    juce::File answer;
    std::vector<Choice> choices;
    std::vector<std::pair<juce::String, juce::String>> messages;
};

/** An engine whose prompter is scripted, with the process-wide project
    folders pointed at a fresh temporary project folder, and a sandbox for
    source and target files. */
struct ExportProject
{
    ExportProject()
    {
        temporaryProjectFolder() = temporaryProject.get();
        getMediaFolder (temporaryProject.get()).createDirectory();
        std::shared_ptr<UserPrompter> base = prompter;
        engine = createEngineWithoutAutoAnalysis (base);
    }

    /** A new track playing a written test file (a sine per channel, 16
        bits unless given) from clock 0; returns its clip. */
    std::shared_ptr<PlayListItem> addClip (const juce::String& fileName, int numChannels, double seconds, double sampleRate,
                                           int bitsPerSample = 16)
    {
        const auto source = sandbox / fileName;

        if (! writeTestAudio (source, numChannels, seconds, sampleRate, bitsPerSample))
            return {};

        bool added = false;
        captureStdout ([&] {
            added = engine->trackContainer->addTrackWithFiles (juce::StringArray (source.getFullPathName()), {}, false, 0.0);
        });

        if (! added)
            return {};

        // Have the scheduler take the new clip in, as an edit in the window
        // does, before an export thread reads the arrangement.
        engine->trackContainer->sendSynchronousChangeMessage();
        auto track = engine->trackContainer->getTrack (engine->trackContainer->getNumTracks() - 1);
        return track != nullptr ? track->getPlayList()->getItem (0) : nullptr;
    }

    /** Renders the arrangement, or the clip when one is given, with the
        exporter into a 32-bit float WAV in the sandbox, and reads it back. */
    juce::AudioBuffer<float> renderToWav (double sampleRate, int numChannels, std::shared_ptr<PlayListItem> clip = {},
                                          int blockSize = 1024)
    {
        auto settings = std::make_shared<ExportAudioConfig>();
        settings->format = exportWav;
        settings->bitDepth = 32;
        settings->sampleRate = sampleRate;
        settings->blockSize = blockSize;
        settings->numChannels = numChannels;
        settings->outputFile = sandbox / "render.wav";
        settings->clip = std::move (clip);

        AudioExporter exporter (*engine, settings);
        bool ok = false;
        captureStdout ([&] { ok = exporter.bounce ({}); });
        EXPECT_TRUE (ok) << settings->errorMessage;
        return readAudio (settings->outputFile);
    }

    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    TemporaryFolder temporaryProject;
    std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
    std::shared_ptr<TorvexEngine> engine;
};

/** Holds every export at its start, as if the live audio callback were
    still inside its work, until released; then the export goes on. Makes
    what a test does while an export runs independent of timing. */
class HeldExport : private juce::Thread::Listener
{
public:
    explicit HeldExport (LinkAudioDevice& d) : device (d)
    {
        device.maxWaitMilliseconds = 60000;
        device.inCallback = true;
    }

    ~HeldExport() override
    {
        if (thread != nullptr)
            thread->removeListener (this);

        release();
        device.maxWaitMilliseconds = savedWait;
    }

    void release() { device.inCallback = false; }

    /** Releases the export once its thread is told to exit (the cancel
        button), so that it stops at its first cancel test. */
    void releaseOnExitSignalOf (std::shared_ptr<AudioExportThread> t)
    {
        thread = std::move (t);
        thread->addListener (this);
    }

private:
    void exitSignalSent() override { release(); }

    LinkAudioDevice& device;
    int savedWait = device.maxWaitMilliseconds;
    std::shared_ptr<AudioExportThread> thread;
};

/** Once the progress window runs, presses its cancel button the way the
    user does; the held export goes on when the thread is told to exit. The
    thread is looked up then, so it may be made after this call. */
inline void cancelWhenShown (HeldExport& held, std::function<std::shared_ptr<AudioExportThread>()> getThread)
{
    juce::MessageManager::callAsync ([&held, getThread = std::move (getThread)]
    {
        auto thread = getThread();

        if (thread == nullptr)
            return;

        held.releaseOnExitSignalOf (thread);

        if (auto* window = thread->getAlertWindow())
            for (auto* child : window->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    button->triggerClick();
    });
}

} // namespace torvex::test
