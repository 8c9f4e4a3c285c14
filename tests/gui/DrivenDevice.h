#pragma once

// The engine's audio callback driven block by block from a window test, as
// a sound card would drive it, with the message thread's turn between
// blocks, so that the views' timers see what the audio thread wrote.

#include "engine/LinkAudioDevice.h"
#include "engine/TorvexEngine.h"
#include "gui/support/WindowDriver.h"
#include "support/CaptureOutput.h"
#include "support/FakeAudioDevice.h"
#include "support/SimulatedDeviceClock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>

namespace torvex::test
{

/** Gives the engine a silent two-in, two-out device at 44100 Hz and runs
    its callback on demand, 512 samples a block. One at a time: the clock
    it drives is process-wide. */
class DrivenDevice
{
public:
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    explicit DrivenDevice (TorvexEngine& e) : engine (e)
    {
        opened = openFakeDevice (*engine.deviceManager, rate);
        captureStdout ([this] { engine.linkAudioDevice->audioDeviceAboutToStart (&fake); });
    }

    bool isOpen() const noexcept { return opened; }

    /** Runs that many blocks; after every fourth the message thread
        delivers what has been posted, the timers that came due among it. */
    void runBlocks (int count)
    {
        runBlocks (count, [] (juce::AudioBuffer<float>& inputs, int64_t) { inputs.clear(); });
    }

    /** The inputs of a block, given the number of its first sample. */
    using InputSource = std::function<void (juce::AudioBuffer<float>& inputs, int64_t firstSample)>;

    /** Runs that many blocks with inputs from the source; without
        `deliverMessages` the message thread gets no turn between them. */
    void runBlocks (int count, const InputSource& source, bool deliverMessages = true)
    {
        juce::AudioBuffer<float> inputs (2, blockSize), outputs (2, blockSize);

        for (int b = 0; b < count; ++b)
        {
            source (inputs, sample);
            clock.setSample (sample);
            engine.linkAudioDevice->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2,
                                                                     outputs.getArrayOfWritePointers(), 2, blockSize, {});
            sample += blockSize;

            if (deliverMessages && b % 4 == 3)
                deliverPostedMessages();
        }
    }

    /** The number of the next block's first sample. */
    int64_t getNextSample() const noexcept { return sample; }

private:
    TorvexEngine& engine;
    FakeAudioDevice fake { rate, blockSize };
    ScopedSimulatedClock clock { rate };
    int64_t sample = 0;
    bool opened = false;
};

} // namespace torvex::test
