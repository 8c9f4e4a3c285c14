// Cost of one audio callback block while 16 stereo clips play: the whole
// per-block path (Link, loop, clip voices, command drain, mixer, meters) as a
// fraction of the block's real-time duration, with time-stretch off and with
// every clip stretched. The device's clock follows its sample count, as a
// sound card's would, so the clips play on at the pace of the blocks however
// fast or slow the blocks are computed.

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
#include <chrono>
#include <cmath>

namespace
{

constexpr int numClips = 16;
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

    for (auto _ : state)
        runBlock();

    const auto blockSeconds = blockSize / rate;
    // Time per block over the block's duration (printed with a unit "s").
    state.counters["fraction_of_block"] = benchmark::Counter ((double) state.iterations() * blockSeconds,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    doc.transportLoop->cancelPendingUpdate();
}

BENCHMARK (BM_CallbackWith16StereoClips)->Arg (0)->Arg (1)->ArgNames ({ "stretch" })->Unit (benchmark::kMicrosecond)
    ->UseRealTime()->Iterations (2000);

} // namespace

BENCHMARK_MAIN();
