/*
 * Times the bus renderer over 512-sample blocks, once with steady channel settings and once with
 * gain and pan moving before each block. A Mixer builds the whole fixture: it sets the channels up
 * through the bus interface, starts the voices and points one block description at its own
 * buffers. The benchmark loops then drain the command queue and render that same block, in that
 * order, so settings posted beforehand are in place for the render. The reporter at the end turns
 * CPU time per iteration into a share of the block's duration.
 */
#include "engine/AudioBusInterface.h"
#include "engine/LockFreeCommander.h"
#include "tests/support/TestVoices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace torvex;

namespace
{

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr double blockSeconds = blockSize / sampleRate;
constexpr int numChannels = AudioBusRenderer<float>::numBusChannels;

/** A voice that writes a constant into one bus channel, standing for a clip. */
struct ConstantVoice : test::TestVoice
{
    explicit ConstantVoice (int channel) : busChannel (channel)
    {
        getTransportSource()->start();
    }

    // Overwrites its channel rather than adding to it, so two voices on one channel would not sum;
    // the Mixer gives each voice a channel of its own.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        juce::FloatVectorOperations::fill (info.buffer->getWritePointer (busChannel, info.startSample), 0.01f, info.numSamples);
    }

    int busChannel;
};

/** 128 bus channels on a device with 8 inputs and 2 outputs: every channel
    monitors an input and goes through its panner into the master bus. */
struct Mixer
{
    explicit Mixer (int numVoices)
    {
        bus.setImmediateModeOverride (true);
        bus.prepare (blockSize, sampleRate);
        bus.setNumChannels (numChannels);

        // Noise between -0.1 and 0.1 from a fixed seed, so each run renders the same input.
        for (int c = 0; c < inputs.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs.setSample (c, i, random.nextFloat() * 0.2f - 0.1f);

        for (int slot = 0; slot < numChannels; ++slot)
        {
            AudioChannelData data;
            data.gain = 0.7f;
            // Pan steps from -1.0 at slot 0 through 0.0 at slot 10 to 1.0 at slot 20, then starts
            // again at -1.0 with slot 21.
            data.pan = float (slot % 21 - 10) / 10.0f;
            data.monitor = true;
            data.inputChannel = slot % 8;
            bus.setChannelData (slot, data);
        }

        bus.setMasterGain (0.9f);
        // Must come before the second prepare, which can only settle on values that have already
        // been applied.
        bus.drainCommands();
        bus.prepare (blockSize, sampleRate);  // settles every ramp

        for (int v = 0; v < numVoices; ++v)
        {
            // Voices take the even channels: 64 of them reach channel 126, the most that 128
            // channels can hold.
            voices.push_back (std::make_unique<ConstantVoice> (v * 2));
            playback->startVoice (voices.back().get());
        }

        block.inputs = inputs.getArrayOfReadPointers();
        block.numInputs = inputs.getNumChannels();
        block.numInputSamples = blockSize;
        block.outputs = outputs.getArrayOfWritePointers();
        block.numOutputs = outputs.getNumChannels();
        block.numOutputSamples = blockSize;
    }

    /** Moves every channel's gain and pan, so the next blocks run the ramps. */
    void startRamps (bool flip)
    {
        for (int slot = 0; slot < numChannels; ++slot)
        {
            AudioChannelData data;
            data.gain = flip ? 0.5f : 0.7f;
            data.pan = flip ? -0.5f : 0.5f;
            data.monitor = true;
            data.inputChannel = slot % 8;
            bus.setChannelData (slot, data);
        }
    }

    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::shared_ptr<Playback> playback = std::make_shared<Playback>();
    // Members are initialised in the order declared, so playback and recording must stand before
    // the renderer, and the renderer before the bus.
    std::shared_ptr<AudioBusRenderer<float>> renderer = std::make_shared<AudioBusRenderer<float>> (playback, recording);
    AudioBusInterface bus { std::make_shared<LockFreeCommander>(), renderer };
    juce::AudioBuffer<float> inputs { 8, blockSize };
    juce::AudioBuffer<float> outputs { 2, blockSize };
    juce::Random random { 1 };
    std::vector<std::unique_ptr<ConstantVoice>> voices;
    // Holds raw pointers into inputs and outputs, so neither buffer may be resized while the block
    // is in use.
    AudioBusRenderer<float>::Block block;
};

void BM_BusRenderer_128Channels (benchmark::State& state)
{
    Mixer mixer (static_cast<int> (state.range (0)));

    for (auto _ : state)
    {
        mixer.bus.drainCommands();
        mixer.renderer->processBlock (mixer.block);
        benchmark::DoNotOptimize (mixer.outputs.getReadPointer (0));
    }

}

/** Every channel's gain and pan ramping in every block: the worst case. */
void BM_BusRenderer_128ChannelsRamping (benchmark::State& state)
{
    Mixer mixer (static_cast<int> (state.range (0)));
    mixer.bus.setImmediateModeOverride (false);
    bool flip = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        // The flag turns true first, taking gain from the constructor's 0.7 to 0.5; alternating
        // afterwards gives each block a new target. Posting the changes is left out of the timing,
        // but draining them is measured.
        mixer.startRamps (flip = ! flip);
        state.ResumeTiming();

        mixer.bus.drainCommands();
        mixer.renderer->processBlock (mixer.block);
        benchmark::DoNotOptimize (mixer.outputs.getReadPointer (0));
    }

}

} // namespace

BENCHMARK (BM_BusRenderer_128Channels)->Arg (0)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BusRenderer_128ChannelsRamping)->Arg (0)->Arg (64)->Unit (benchmark::kMicrosecond);

/** The console report, plus each run's cost as a fraction of the block's
    real-time duration (512 samples at 48 kHz = 10.67 ms) on one core. */
class RealtimeShareReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            // The adjusted time is per iteration in the run's own unit, so the multiplier brings
            // it back to seconds: 320 µs / 1e6 = 0.00032 s, which is 0.03 of a 10.67 ms block,
            // while 640 µs gives 0.06 and is flagged.
            const auto seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            const auto fraction = seconds / blockSeconds;
            std::printf ("  %-40s %.4f of the block's real-time duration (%.2f %%)%s\n",
                         run.benchmark_name().c_str(), fraction, fraction * 100.0,
                         fraction < 0.05 ? "" : "  -- over the 5 % budget");
        }

        std::fflush (stdout);
    }
};

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    // Initialize removes the flags it knows from argv, so whatever is left is a mistyped option
    // and ends the program before anything runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    std::printf ("Bus renderer, 128 channels: one block is %d samples at %.0f Hz = %.3f ms.\n",
                 blockSize, sampleRate, blockSeconds * 1000.0);

    RealtimeShareReporter reporter;
    // A reporter passed here replaces the one that --benchmark_format would select.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
