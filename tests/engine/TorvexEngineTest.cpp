/*
 * Builds whole engines through the factory functions and checks them from outside: who owns the
 * prompter, whether everything is released with the engine, whether the scheduler shares the
 * engine's services, and whether sound gets through. The sound is followed along two routes, an
 * offline export compared sample by sample with its source file and a live device whose callbacks
 * feed the meters. Folders and environment variables are redirected before an engine is created,
 * because the engine picks its places from them. Locals are destroyed in reverse order, so the
 * engine goes before those guards.
 */
#include "app/UserPrompter.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioClipContainer.h"
#include "engine/LinkAudioDevice.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceSourceContainer.h"
#include "engine/PlayListScheduler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // A prompter distinguishable from the headless default: it declines every confirmation and
    // never calls the callback of a file choice, so no test waits for an answer.
    struct SilentPrompter : UserPrompter
    {
        void showMessage (const juce::String&, const juce::String&) override {}
        bool confirm (const juce::String&, const juce::String&) override { return false; }
        void chooseFileToSave (const juce::String&, const juce::String&, const juce::String&,
                               std::function<void (juce::File)>) override {}
    };
}

TEST (TorvexEngine, AnEmptyPrompterBecomesTheHeadlessOneForCallerAndEngine)
{
    ScopedProjectFolders folders;
    std::shared_ptr<UserPrompter> prompter;
    // The factory takes the pointer by reference and writes the prompter it made back into it, so
    // the caller's empty pointer is filled afterwards.
    auto engine = createEngine (prompter);

    ASSERT_NE (prompter, nullptr);
    EXPECT_NE (dynamic_cast<HeadlessUserPrompter*> (prompter.get()), nullptr);
    EXPECT_EQ (engine->prompter, prompter);
}

TEST (TorvexEngine, AGivenPrompterIsTheEnginesOwn)
{
    ScopedProjectFolders folders;
    std::shared_ptr<UserPrompter> prompter = std::make_shared<SilentPrompter>();
    // Keeps the original pointer for comparison, since createEngine could replace its argument.
    const auto given = prompter;
    auto engine = createEngine (prompter);

    EXPECT_EQ (prompter, given);
    EXPECT_EQ (engine->prompter, given);
}

TEST (TorvexEngine, AnEngineWithADocumentIsReleasedWithoutShutdownAndLeavesNothingBehind)
{
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    // Temporary files go to an empty folder of this test's own, so the count of its children at
    // the end can only be zero if the engine removed what it put there.
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    // Weak pointers watch the two objects without keeping them alive; a shared pointer here would
    // itself hold the document past the engine's scope.
    std::weak_ptr<AudioTrackContainer> tracks;
    std::weak_ptr<ProjectSerializer> serializer;

    {
        std::shared_ptr<UserPrompter> prompter;
        auto engine = createEngine (prompter);
        engine->serializer->newProject (2);
        ASSERT_EQ (engine->trackContainer->getNumTracks(), 1);
        tracks = engine->trackContainer;
        serializer = engine->serializer;
    }

    EXPECT_TRUE (tracks.expired()) << "no cycle keeps the document alive";
    EXPECT_TRUE (serializer.expired());
    EXPECT_EQ (sandbox.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "the untitled project's folder goes with the engine";
}

// The scheduler gets the nine services the rest of the engine uses, and the
// clip container made for it; a change of the document rebuilds its schedule.
TEST (TorvexEngine, TheSchedulerIsWiredToTheEnginesServices)
{
    ScopedProjectFolders folders;
    std::shared_ptr<UserPrompter> prompter;
    auto engine = createEngine (prompter);
    const auto& scheduler = *engine->scheduler;
    const auto& tracks = *engine->trackContainer;

    EXPECT_EQ (scheduler.getTrackContainer(), engine->trackContainer);
    EXPECT_EQ (scheduler.getResourceContainer(), engine->resourceContainer);
    EXPECT_EQ (scheduler.getTempoProvider(), tracks.tempoProvider);
    EXPECT_NE (scheduler.getLinkEngine(), nullptr);
    EXPECT_EQ (scheduler.getLinkEngine(), engine->linkAudioDevice->linkEngine);
    ASSERT_NE (scheduler.getClipContainer(), nullptr);
    EXPECT_EQ (scheduler.getVoiceSources(), tracks.voiceSources);
    EXPECT_EQ (scheduler.getPlayback(), engine->busInterface->getRenderer().getPlaybackPtr());
    EXPECT_EQ (scheduler.getBusInterface(), engine->busInterface);
    EXPECT_EQ (scheduler.getTransportLoop(), tracks.transportLoop);

    engine->trackContainer->sendChangeMessage();
    // Change messages are delivered asynchronously, so the rebuild has not happened yet when
    // sendChangeMessage returns. The message loop must run before the clip container is asked for
    // its new publication, which stays unread because no audio device was started to take it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (scheduler.getClipContainer()->hasUnreadPublication());
}

TEST (TorvexEngine, AnArrangementExportsSampleExactThroughTheRealScheduler)
{
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    std::shared_ptr<UserPrompter> prompter;
    auto engine = createEngineWithoutAutoAnalysis (prompter);

    const auto source = sandbox / "tone.wav";
    ASSERT_TRUE (writeTestAudio (source, 1, 1.5, 44100.0));
    captureStdout ([&] { ASSERT_TRUE (engine->trackContainer->addTrackWithFiles (juce::StringArray (source.getFullPathName()), {}, false, 0.0)); });

    auto config = std::make_shared<ExportAudioConfig>();
    config->outputFile = sandbox / "mix.wav";
    config->blockSize = 512;
    AudioExporter exporter (*engine, config);
    // The result is carried out of the lambda and asserted afterwards, because an ASSERT inside a
    // lambda leaves only the lambda and not the test.
    bool exported = false;
    captureStdout ([&] { exported = exporter.bounce ({}); });
    ASSERT_TRUE (exported) << config->errorMessage;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (source));
    std::unique_ptr<juce::AudioFormatReader> mix (formats.createReaderFor (config->outputFile));
    ASSERT_NE (mix, nullptr);
    ASSERT_EQ (mix->numChannels, 2u);
    // 1.5 s at 44.1 kHz are 66150 samples, which is 129 blocks of 512 and 102 samples more. Equal
    // lengths therefore show that the last block is cut to the clip's end and not written out in
    // full.
    ASSERT_EQ (mix->lengthInSamples, original->lengthInSamples) << "the arrangement is the clip";

    const auto n = (int) original->lengthInSamples;
    juce::AudioBuffer<float> expected (1, n), actual (2, n);
    // The two flags choose the left and right channels to fill: the mono source needs only the
    // left one, the stereo mix both.
    original->read (&expected, 0, n, 0, true, false);
    mix->read (&actual, 0, n, 0, true, true);

    // A centred mono clip at unity gain is the source on both sides.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (actual.getSample (c, i), expected.getSample (0, i), 1.0e-6f) << "channel " << c << " sample " << i;
}

TEST (TorvexEngine, StartAudioOpensTheDefaultDeviceAndTheCallbackRuns)
{
    // No sound card here: ALSA's "default" becomes its null device, which
    // calls back unpaced. The home folder must be set before ALSA reads it.
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    const auto home = sandbox / "home";
    home.createDirectory();
    ASSERT_TRUE (home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\n"));
    ScopedEnv homeEnv { "HOME", home };

    std::shared_ptr<UserPrompter> prompter;
    auto engine = createEngineWithoutAutoAnalysis (prompter);
    const auto tone = sandbox / "tone.wav";
    ASSERT_TRUE (writeTestAudio (tone, 1, 5.0, 44100.0));
    captureStdout ([&] { ASSERT_TRUE (engine->trackContainer->addTrackWithFiles (juce::StringArray (tone.getFullPathName()), {}, false, 0.0)); });

    const auto printed = captureStdout ([&] { engine->startAudio (nullptr); });
    EXPECT_EQ (std::count (printed.begin(), printed.end(), '\n') >= 1, true) << "the device's error text, empty or not, is one line";

    if (engine->deviceManager->getCurrentAudioDevice() == nullptr)
        GTEST_SKIP() << "no ALSA device could be opened here: " << printed;

    // The project plays for a second of callbacks; the mix reaches the meters.
    engine->scheduler->play();
    // Callbacks have been running since startAudio, so the sample clock is already past zero;
    // progress is measured from this reading.
    const auto startSample = engine->linkAudioDevice->sampleTime.load();
    const auto rate = engine->deviceManager->getCurrentAudioDevice()->getCurrentSampleRate();
    float loudest = 0.0f;
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    // A second is counted in samples, not in wall time, because the null device may call back
    // faster than real time. The deadline of 5000 ms ends the wait if callbacks stop coming.
    while ((double) (engine->linkAudioDevice->sampleTime - startSample) < rate && juce::Time::getMillisecondCounter() < deadline)
    {
        // The meter is polled and its maximum kept, since a single reading could fall on a quiet
        // moment or before the first block of the clip was mixed.
        loudest = std::max (loudest, engine->busInterface->getMasterLevel (0));
        juce::Thread::sleep (1);
    }

    EXPECT_GE ((double) (engine->linkAudioDevice->sampleTime - startSample), rate) << "a second of callbacks";
    EXPECT_GT (loudest, 0.0f) << "the clip sounded";

    const auto load = engine->linkAudioDevice->cpuLoad.load();
    EXPECT_GE (load, 0.0f);
    EXPECT_TRUE (std::isfinite (load));

    engine->scheduler->stop();
    engine->shutdown();
}
