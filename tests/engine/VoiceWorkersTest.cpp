#include "engine/AudioBusInterface.h"
#include "engine/AudioBusRenderer.h"
#include "engine/AudioExporter.h"
#include "engine/LinkAudioDevice.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceRenderPool.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"
#include "support/TestVoices.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <sched.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int workerBlockSize = 512;
    constexpr double workerRate = 48000.0;

    /** A voice routed, as a file channel's voice is, to one bus channel: it
        writes a ramp that counts its own samples there. */
    struct RoutedVoice : TestVoice
    {
        explicit RoutedVoice (int channel) : busChannel (channel)
        {
            getRemapper()->setMapping (AudioBusRenderer<float>::numBusChannels, 0, channel);
            getTransportSource()->start();
        }

        static float signal (int channel, int64_t n) { return (float) (((n + channel * 7919) % 4096) + 1) / 8192.0f; }

        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            renders.fetch_add (1);
            onRender();
            auto* samples = info.buffer->getWritePointer (busChannel, info.startSample);

            for (int i = 0; i < info.numSamples; ++i)
                samples[i] = signal (busChannel, position + i);

            position += info.numSamples;
        }

        virtual void onRender() {}

        const int busChannel;
        int64_t position = 0;
        std::atomic<int> renders { 0 };
    };

    /** Keeps the thread that renders it busy for a while, so that the
        workers get the other voices' tasks. */
    struct BusyVoice : RoutedVoice
    {
        using RoutedVoice::RoutedVoice;

        void onRender() override
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (300);

            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
    };

    /** On a worker thread its render waits until released: a worker that
        misses the block's deadline. On the consumer it renders at once. */
    struct StallingVoice : RoutedVoice
    {
        using RoutedVoice::RoutedVoice;

        void onRender() override
        {
            if (std::this_thread::get_id() == consumer || released.load())
                return;

            stalled.store (true);

            // Bounded, so that a broken hand-off fails the test instead of hanging it.
            for (int i = 0; i < 30000 && ! released.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        std::thread::id consumer = std::this_thread::get_id();
        std::atomic<bool> stalled { false };
        std::atomic<bool> released { false };
    };

    struct LiveRenderer : ::testing::Test
    {
        static constexpr int numChannels = 8;

        LiveRenderer()
        {
            renderer.prepare (workerBlockSize, workerRate);
            renderer.setNumChannels (numChannels);
            renderer.setDirectChannelOutput (true);

            for (int c = 0; c < numChannels; ++c)
            {
                AudioChannelData data;
                data.outputChannel = c;
                renderer.setChannelData (c, data);
            }

            renderer.resetGains();
            outputs.clear();
        }

        // A worker that missed the last block's deadline may still be inside
        // a voice: the voices go only once it has let go.
        ~LiveRenderer() override { renderer.waitForVoiceRenders(); }

        void renderLiveBlock()
        {
            AudioBusRenderer<float>::Block block;
            block.outputs = outputs.getArrayOfWritePointers();
            block.numOutputs = numChannels;
            block.numOutputSamples = workerBlockSize;
            block.waitForEveryVoice = false;
            renderer.processBlock (block);
        }

        /** True when output channel c holds the voice's signal from its
            position before the block. */
        bool plays (int c, int64_t from) const
        {
            for (int i = 0; i < workerBlockSize; ++i)
                if (outputs.getSample (c, i) != RoutedVoice::signal (c, from + i))
                    return false;

            return true;
        }

        std::shared_ptr<Recording> recording = std::make_shared<Recording>();
        std::shared_ptr<Playback> playback = std::make_shared<Playback>();
        AudioBusRenderer<float> renderer { playback, recording };
        juce::AudioBuffer<float> outputs { numChannels, workerBlockSize };
        std::vector<std::unique_ptr<RoutedVoice>> voices;
    };

    /** The CPUs this thread may run on. */
    std::vector<int> allowedWorkerCpus()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        std::vector<int> cpus;

        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET (cpu, &set))
                    cpus.push_back (cpu);

        return cpus;
    }

    /** The threads of this process that render voices. */
    int countVoiceRenderThreads()
    {
        int count = 0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "voice render")
                ++count;

        return count;
    }
}

//==============================================================================
TEST (VoiceWorkers, PreparingMakesOneRenderThreadPerCoreTheProcessMayUse)
{
    const auto cpus = allowedWorkerCpus();

    if (cpus.size() < 3)
        GTEST_SKIP() << "needs three cores";

    cpu_set_t original, pair;
    ASSERT_EQ (sched_getaffinity (0, sizeof (original), &original), 0);

    for (const auto cores : { 2, 3 })
    {
        CPU_ZERO (&pair);

        for (int i = 0; i < cores; ++i)
            CPU_SET (cpus[(size_t) i], &pair);

        ASSERT_EQ (sched_setaffinity (0, sizeof (pair), &pair), 0);
        {
            AudioBusRenderer<float> renderer { std::make_shared<Recording>() };
            EXPECT_EQ (countVoiceRenderThreads(), 0) << "made by the first prepare";
            renderer.prepare (workerBlockSize, workerRate);
            renderer.prepare (workerBlockSize * 2, workerRate); // made once, not per prepare

            // The consumer renders too: one worker fewer than cores.
            EXPECT_EQ (countVoiceRenderThreads(), cores - 1) << cores << " cores";
            EXPECT_EQ (renderer.getNumVoiceWorkers(), cores - 1);
        }
        EXPECT_EQ (countVoiceRenderThreads(), 0) << "the workers end with the renderer";
    }

    ASSERT_EQ (sched_setaffinity (0, sizeof (original), &original), 0);
}

/** Counts each task's runs, per block. */
struct CountedTasks
{
    static bool run (void* context, int task, int, uint32_t generation) noexcept
    {
        auto& tasks = *static_cast<CountedTasks*> (context);

        if (tasks.lastGeneration[(size_t) task].exchange (generation) == generation)
            tasks.twice.fetch_add (1);

        tasks.runs[(size_t) task].fetch_add (1);
        return true;
    }

    std::array<std::atomic<uint32_t>, 8> lastGeneration {};
    std::array<std::atomic<int>, 8> runs {};
    std::atomic<int> twice { 0 };
};

TEST (VoiceWorkers, EveryTaskRunsOncePerBlockWhileWorkersStillLookAtEarlierBlocks)
{
    // Tasks that take no time: the consumer runs a block's tasks and opens
    // the next block while workers that woke late still look for work in
    // the one before.
    VoiceRenderPool pool (std::max (3, VoiceRenderPool::countUsableCores() - 1));
    CountedTasks tasks;
    constexpr int blocks = 100000;

    for (int b = 0; b < blocks; ++b)
    {
        const auto numTasks = b % 3 == 0 ? 2 : 8;
        // A deadline far beyond what empty tasks take, so that a count that
        // overshoots fails the test instead of hanging it.
        const auto deadline = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (10.0);
        const auto generation = pool.run (numTasks, &CountedTasks::run, &tasks, deadline);

        ASSERT_EQ (tasks.twice.load(), 0) << "block " << b;

        for (int t = 0; t < numTasks; ++t)
            ASSERT_TRUE (pool.isDone (t, generation)) << "block " << b << ", task " << t;
    }

    pool.waitUntilIdle();
    EXPECT_EQ (tasks.twice.load(), 0);
    EXPECT_EQ (tasks.runs[0].load(), blocks);
    EXPECT_EQ (tasks.runs[7].load(), blocks - (blocks + 2) / 3);
}

TEST_F (LiveRenderer, AWorkerThatMissesTheDeadlineSilencesOnlyItsVoiceWhichIsNeverRenderedTwice)
{
    if (VoiceRenderPool::countUsableCores() < 2)
        GTEST_SKIP() << "needs two cores";

    ASSERT_GT (renderer.getNumVoiceWorkers(), 0);

    // The stalling voice in the first slot: its channel's task is the
    // first one, which a worker takes first (the consumer takes the last
    // executor's share first).
    constexpr int lateChannel = 0;
    auto stalling = std::make_unique<StallingVoice> (lateChannel);
    auto& late = *stalling;
    voices.push_back (std::move (stalling));

    for (int c = 1; c < numChannels; ++c)
        voices.push_back (std::make_unique<BusyVoice> (c));

    for (auto& voice : voices)
        ASSERT_TRUE (playback->startVoice (voice.get()));

    // Until a worker, not this thread, takes the stalling voice's task.
    for (int i = 0; i < 2000 && ! late.stalled.load(); ++i)
        renderLiveBlock();

    ASSERT_TRUE (late.stalled.load()) << "no worker ever rendered the stalling voice";
    EXPECT_GT (renderer.getMissedVoiceDeadlines(), 0);
    EXPECT_EQ (outputs.getMagnitude (lateChannel, 0, workerBlockSize), 0.0f) << "the late voice is silent";
    EXPECT_TRUE (late.renderBusy.load());
    const auto rendersWhenLate = late.renders.load();

    // While its worker holds it, the voice is left out: the callback goes on
    // and never renders it a second time.
    for (int i = 0; i < 3; ++i)
    {
        const auto positions = voices[1]->position;
        renderLiveBlock();
        EXPECT_EQ (outputs.getMagnitude (lateChannel, 0, workerBlockSize), 0.0f);
        EXPECT_EQ (late.renders.load(), rendersWhenLate);
        EXPECT_TRUE (voices[1]->position == positions + workerBlockSize || voices[1]->position == positions);
    }

    late.released.store (true);
    renderer.waitForVoiceRenders();
    EXPECT_FALSE (late.renderBusy.load());

    // The late render's block was used up and thrown away; the voice plays
    // on from the position that render left, once per block. Some block
    // within a generous number has every voice in time (a loaded machine
    // may miss a few more).
    bool heard = false;

    for (int i = 0; i < 200 && ! heard; ++i)
    {
        const auto from = late.position;
        const auto rendersBefore = late.renders.load();
        const auto missedBefore = renderer.getMissedVoiceDeadlines();
        renderLiveBlock();

        if (renderer.getMissedVoiceDeadlines() == missedBefore)
        {
            EXPECT_EQ (late.renders.load(), rendersBefore + 1);
            EXPECT_EQ (late.position, from + workerBlockSize);
            heard = plays (lateChannel, from);
        }
    }

    EXPECT_TRUE (heard) << "the voice does not play on after its worker let go";
    EXPECT_EQ (late.position, (int64_t) late.renders.load() * workerBlockSize) << "each render advanced it by one block";
}

TEST_F (LiveRenderer, VoicesOnTheWorkersSoundAsOnOneThread)
{
    if (VoiceRenderPool::countUsableCores() < 2)
        GTEST_SKIP() << "needs two cores";

    ASSERT_GT (renderer.getNumVoiceWorkers(), 0);

    // Two voices on each channel: a task renders both, in slot order.
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < numChannels; ++c)
            voices.push_back (std::make_unique<RoutedVoice> (c));

    for (auto& voice : voices)
        ASSERT_TRUE (playback->startVoice (voice.get()));

    int checked = 0;

    for (int b = 0; b < 50; ++b)
    {
        // No late worker from a missed block is inside a voice: a block
        // without a miss of its own then renders every voice.
        renderer.waitForVoiceRenders();
        const auto missedBefore = renderer.getMissedVoiceDeadlines();
        std::vector<int64_t> from;

        for (auto& voice : voices)
            from.push_back (voice->position);

        renderLiveBlock();

        if (renderer.getMissedVoiceDeadlines() != missedBefore)
            continue;

        ++checked;

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < workerBlockSize; i += 37)
            {
                const auto expected = RoutedVoice::signal (c, from[(size_t) c] + i) + RoutedVoice::signal (c, from[(size_t) (numChannels + c)] + i);
                ASSERT_EQ (outputs.getSample (c, i), expected) << "channel " << c << " sample " << i;
            }
    }

    EXPECT_GT (checked, 0);
    EXPECT_GT (renderer.getParallelVoiceBlocks(), 0);
}

//==============================================================================
namespace
{
    /** An engine with tracks of stereo files of different lengths, some
        stretched, with their own gains and pans. */
    struct WorkerExport : ::testing::Test
    {
        void SetUp() override
        {
            for (int i = 0; i < 6; ++i)
            {
                const auto file = scratch.get().getChildFile ("track" + juce::String (i) + ".wav");
                ASSERT_TRUE (writeTestAudio (file, 2, 1.5 + 0.25 * i, 44100.0));
                captureStdout ([&] { engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.1 * i); });
            }

            ASSERT_EQ (engine->trackContainer->getNumTracks(), 6);

            for (int i = 0; i < 6; ++i)
            {
                auto track = engine->trackContainer->getTrack (i);

                if (i % 3 == 1)
                {
                    track->playList->getItem (0)->setStretchMode (1);
                    track->playList->getItem (0)->setSpeedRatio (1.25);
                }
            }
        }

        /** Exports the arrangement to a 32-bit float file and reads it back. */
        juce::AudioBuffer<float> exportMix (const juce::String& name)
        {
            auto config = std::make_shared<ExportAudioConfig>();
            config->outputFile = scratch.get().getChildFile (name);
            config->bitDepth = 32;
            AudioExporter exporter (*engine, config);
            bool ok = false;
            captureStdout ([&] { ok = exporter.bounce ({}); });
            EXPECT_TRUE (ok) << config->errorMessage;

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (config->outputFile));
            juce::AudioBuffer<float> mix;

            if (reader != nullptr)
            {
                mix.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
                reader->read (&mix, 0, mix.getNumSamples(), 0, true, true);
            }

            return mix;
        }

        std::shared_ptr<UserPrompter> prompter;
        ScopedProjectFolders folders;
        std::shared_ptr<TorvexEngine> engine = createEngineWithoutAutoAnalysis (prompter);
        TemporaryFolder scratch;
    };
}

TEST_F (WorkerExport, AnExportOnTheWorkersHasTheBitsOfAnExportOnOneThread)
{
    auto& renderer = engine->busInterface->getRenderer();
    const auto parallelBefore = renderer.getParallelVoiceBlocks();
    const auto spread = exportMix ("workers.wav");

    if (VoiceRenderPool::countUsableCores() < 2)
        GTEST_SKIP() << "needs two cores";

    ASSERT_GT (renderer.getNumVoiceWorkers(), 0);

    EXPECT_GT (renderer.getParallelVoiceBlocks(), parallelBefore) << "the voices were not spread over the workers";

    renderer.setParallelVoiceRendering (false);
    const auto single = exportMix ("one-thread.wav");
    renderer.setParallelVoiceRendering (true);

    ASSERT_EQ (spread.getNumChannels(), 2);
    ASSERT_EQ (single.getNumChannels(), 2);
    ASSERT_EQ (spread.getNumSamples(), single.getNumSamples());
    EXPECT_GT (spread.getNumSamples(), (int) (2.7 * 44100.0)) << "the longest track ends after 2.75 s";

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (spread.getRMSLevel (c, 0, spread.getNumSamples()), 0.05f) << "the mix holds the tracks";
        EXPECT_EQ (std::memcmp (spread.getReadPointer (c), single.getReadPointer (c), sizeof (float) * (size_t) spread.getNumSamples()), 0)
            << "channel " << c << " differs";
    }
}

//==============================================================================
namespace
{
    std::atomic<const LinkAudioDevice*> workerPacedDevice { nullptr };
    std::chrono::microseconds workerPacedStart { 0 };

    /** The device clock follows the device's sample count, as a sound card's would. */
    std::chrono::microseconds workerPacedMicros()
    {
        const auto* device = workerPacedDevice.load();
        const auto samples = device != nullptr ? (double) device->sampleTime : 0.0;
        return workerPacedStart + std::chrono::microseconds (std::llround (samples * 1.0e6 / workerRate));
    }
}

TEST (VoiceWorkersCallback, StretchedClipsPlayThroughTheCallbackOnTheWorkers)
{
    TemporaryFolder folder;
    TestDocument doc;

    for (int i = 0; i < 6; ++i)
    {
        const auto file = folder / ("clip" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeTestAudio (file, 2, 4.0 + i * 0.01, workerRate));
        ASSERT_TRUE (doc.container->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0));
        auto clip = doc.container->getTrack (i)->playList->getItem (0);
        clip->setStretchMode (1);
        clip->setSpeedRatio (1.25);
    }

    doc.busInterface->drainCommands();
    doc.busInterface->setImmediateModeOverride (false);
    FakeAudioDevice fake (workerRate, workerBlockSize);
    LinkAudioDevice device { doc.linkEngine, doc.scheduler };
    device.services = LinkAudioDevice::Services::of (doc.container);

    workerPacedStart = std::chrono::microseconds (juce::Time::getHighResolutionTicks() * 1000000 / juce::Time::getHighResolutionTicksPerSecond());
    workerPacedDevice = &device;
    LinkAudioDevice::DeviceClock::setSource (&workerPacedMicros);
    captureStdout ([&] { device.audioDeviceAboutToStart (&fake); });

    auto& renderer = doc.busInterface->getRenderer();

    if (VoiceRenderPool::countUsableCores() < 2)
    {
        LinkAudioDevice::DeviceClock::setSource (nullptr);
        workerPacedDevice = nullptr;
        GTEST_SKIP() << "needs two cores";
    }

    juce::AudioBuffer<float> inputs (2, workerBlockSize), outputs (2, workerBlockSize);
    inputs.clear();
    doc.scheduler->play();
    device.requestStart();

    const auto parallelBefore = renderer.getParallelVoiceBlocks();
    float loudest = 0.0f;

    // Until the clips sound on the workers, within a generous number of blocks.
    for (int i = 0; i < 2000 && (loudest <= 0.0f || renderer.getParallelVoiceBlocks() - parallelBefore < 50); ++i)
    {
        device.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(), 2,
                                                 workerBlockSize, {});
        loudest = std::max (loudest, outputs.getMagnitude (0, workerBlockSize));
    }

    doc.scheduler->stop();
    renderer.waitForVoiceRenders();
    LinkAudioDevice::DeviceClock::setSource (nullptr);
    workerPacedDevice = nullptr;
    doc.transportLoop->cancelPendingUpdate();

    EXPECT_GT (loudest, 0.05f) << "the stretched clips do not sound";
    EXPECT_GE (renderer.getParallelVoiceBlocks() - parallelBefore, 50) << "the voices did not render on the workers";
}
