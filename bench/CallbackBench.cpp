// Cost of one audio callback block while 16 stereo clips play: the whole
// per-block path (Link, loop, clip voices, command drain, mixer, meters) as a
// fraction of the block's real-time duration, with time-stretch off and with
// every clip stretched. The device's clock follows its sample count, as a
// sound card's would, so the clips play on at the pace of the blocks however
// fast or slow the blocks are computed.
//
// The voices render on one thread per core the process may run on, so
// "taskset -c 0-1" measures the callback on two cores. Stretched runs with
// other clip counts find the most clips that play without a dropout: a block
// that took longer than its duration, or in which a voice missed its deadline.

#include "engine/LinkAudioDevice.h"
#include "engine/PlayListScheduler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/TestDocument.h"

#include <ableton/platforms/linux/Clock.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{

constexpr int defaultClips = 16;
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

/** The device whose sample count the clock reads, and the clock's start. */
std::atomic<const torvex::LinkAudioDevice*> pacedDevice { nullptr };
std::chrono::microseconds pacedStart { 0 };

std::chrono::microseconds pacedMicros()
{
    const auto* device = pacedDevice.load();
    const auto samples = device != nullptr ? (double) device->sampleTime : 0.0;
    return pacedStart + std::chrono::microseconds (std::llround (samples * 1.0e6 / rate));
}

/** Lets the device clock follow the device's sample count for its life. */
struct PacedClock
{
    explicit PacedClock (const torvex::LinkAudioDevice& device)
    {
        pacedStart = ableton::platforms::linux::ClockMonotonicRaw().micros();
        pacedDevice = &device;
        torvex::LinkAudioDevice::DeviceClock::setSource (&pacedMicros);
    }

    ~PacedClock()
    {
        torvex::LinkAudioDevice::DeviceClock::setSource (nullptr);
        pacedDevice = nullptr;
    }
};

void BM_CallbackWith16StereoClips (benchmark::State& state)
{
    const bool stretched = state.range (0) != 0;
    const auto numClips = state.range (1) > 0 ? (int) state.range (1) : defaultClips;
    juce::ScopedJuceInitialiser_GUI runtime;
    torvex::test::TemporaryFolder folder;
    torvex::test::TestDocument doc;

    for (int i = 0; i < numClips; ++i)
    {
        const auto file = folder / ("clip" + juce::String (i) + ".wav");

        if (! torvex::test::writeTestAudio (file, 2, 30.0 + i * 0.01, rate)
            || ! doc.container->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0))
        {
            state.SkipWithError ("could not build the arrangement");
            return;
        }

        if (stretched)
        {
            auto clip = doc.container->getTrack (i)->playList->getItem (0);
            clip->setStretchMode (1);
            clip->setSpeedRatio (1.25);
        }
    }

    doc.busInterface->drainCommands();
    doc.busInterface->setImmediateModeOverride (false);
    torvex::test::FakeAudioDevice fake (rate, blockSize);
    torvex::LinkAudioDevice device { doc.linkEngine, doc.scheduler };
    device.services = torvex::LinkAudioDevice::Services::of (doc.container);
    const PacedClock clock (device);
    torvex::test::captureStdout ([&] { device.audioDeviceAboutToStart (&fake); });

    juce::AudioBuffer<float> inputs (2, blockSize), outputs (2, blockSize);
    inputs.clear();
    const auto runBlock = [&]
    {
        device.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(), 2,
                                                 blockSize, {});
    };

    doc.scheduler->play();
    device.requestStart();

    for (int i = 0; i < 200; ++i) // Link starts, voices start and settle
        runBlock();

    if (outputs.getMagnitude (0, blockSize) <= 0.0f)
    {
        state.SkipWithError ("the clips do not play");
        return;
    }

    const auto blockSeconds = blockSize / rate;
    auto& renderer = doc.busInterface->getRenderer();
    const auto missedBefore = renderer.getMissedVoiceDeadlines();
    const auto parallelBefore = renderer.getParallelVoiceBlocks();
    int64_t slowBlocks = 0;
    double longest = 0.0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlock();
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        longest = std::max (longest, took);

        if (took > blockSeconds)
            ++slowBlocks;
    }

    state.counters["render_threads"] = renderer.getNumVoiceWorkers() + 1;
    state.counters["late_blocks"] = (double) slowBlocks;
    // Blocks whose voices were spread over the render threads.
    state.counters["parallel_blocks"] = (double) (renderer.getParallelVoiceBlocks() - parallelBefore);
    state.counters["missed_deadlines"] = (double) (renderer.getMissedVoiceDeadlines() - missedBefore);
    state.counters["longest_of_block"] = longest / blockSeconds;
    // Time per block over the block's duration (printed with a unit "s").
    state.counters["fraction_of_block"] = benchmark::Counter ((double) state.iterations() * blockSeconds,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    doc.transportLoop->cancelPendingUpdate();
}

BENCHMARK (BM_CallbackWith16StereoClips)->Args ({ 0, 16 })->Args ({ 1, 16 })->ArgNames ({ "stretch", "clips" })
    ->Unit (benchmark::kMicrosecond)->UseRealTime()->Iterations (2000);

// Stretched clip counts around what two cores carry.
BENCHMARK (BM_CallbackWith16StereoClips)->Args ({ 1, 2 })->Args ({ 1, 4 })->Args ({ 1, 6 })->Args ({ 1, 8 })
    ->Args ({ 1, 10 })->Args ({ 1, 12 })->Args ({ 1, 1 })->ArgNames ({ "stretch", "clips" })
    ->Unit (benchmark::kMicrosecond)->UseRealTime()->Iterations (2000);

} // namespace

BENCHMARK_MAIN();
