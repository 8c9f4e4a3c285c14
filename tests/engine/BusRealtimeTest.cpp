/*
 * Runs the mixer the way a device callback would and asserts that no round allocates or locks. The
 * first test goes through the whole chain: settings are queued on AudioBusInterface, drained, then
 * rendered by AudioBusRenderer. The second drives the renderer directly, with enough routed voices
 * to bring its workers in. Both run one uncounted block first, then count afresh in each of 40
 * rounds, and end by checking that the paths under test really ran, since zero counts from idle
 * code would prove nothing.
 */
#include "engine/AudioBusInterface.h"
#include "engine/LockFreeCommander.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/TestVoices.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace torvex;
using torvex::test::ScopedAllocationCounter;
using torvex::test::ScopedLockCounter;

namespace
{

/** A voice that adds a quiet constant into one bus channel. */
struct QuietVoice : test::TestVoice
{
    explicit QuietVoice (int channel) : busChannel (channel)
    {
        getTransportSource()->start();
    }

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // A voice whose channel lies beyond the buffer leaves it untouched. The index has to be
        // checked because the first test places voices as high as channel 120.
        if (busChannel < info.buffer->getNumChannels())
            juce::FloatVectorOperations::fill (info.buffer->getWritePointer (busChannel, info.startSample), 0.01f, info.numSamples);
    }

    int busChannel;
};

} // namespace

TEST (BusRealtime, DrainAndProcessBlockNeitherAllocateNorLockAfterWarmUp)
{
    constexpr int blockSize = 512;
    constexpr int numChannels = AudioBusRenderer<float>::numBusChannels;

    auto recording = std::make_shared<Recording>();
    auto playback = std::make_shared<Playback>();
    auto renderer = std::make_shared<AudioBusRenderer<float>> (playback, recording);
    auto commander = std::make_shared<LockFreeCommander>();
    AudioBusInterface bus (commander, renderer);
    bus.setImmediateModeOverride (false);
    bus.prepare (blockSize, 48000.0);

    juce::AudioBuffer<float> inputs (8, blockSize);
    juce::AudioBuffer<float> outputs (4, blockSize);
    // The fixed seed gives the same input noise, between -0.5 and 0.5, on each run.
    juce::Random random (7);

    for (int c = 0; c < inputs.getNumChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            inputs.setSample (c, i, random.nextFloat() - 0.5f);

    AudioBusRenderer<float>::Block block;
    block.inputs = inputs.getArrayOfReadPointers();
    block.numInputs = inputs.getNumChannels();
    block.numInputSamples = blockSize;
    block.outputs = outputs.getArrayOfWritePointers();
    block.numOutputs = outputs.getNumChannels();
    block.numOutputSamples = blockSize;

    // Settings depend on slot and round alone, so a failing round can be repeated. Slot 3 in round
    // 1 gets gain 0.54 and pan -0.9 (22 % 21 = 1, less 10, over 10). Solo appears only in rounds
    // 1, 5, 9 and so on, so blocks with and without a solo both run.
    auto stripFor = [] (int slot, int round)
    {
        AudioChannelData data;
        data.gain = 0.5f + 0.01f * float ((slot + round) % 10);
        data.pan = float ((slot * 7 + round) % 21 - 10) / 10.0f;
        data.mute = (slot + round) % 9 == 0;
        data.solo = round % 4 == 1 && slot % 13 == 0;
        data.monitor = slot % 2 == 0;
        data.inputChannel = slot % 8;
        data.outputChannel = slot % 17 == 0 ? 3 : -1;
        return data;
    };

    std::vector<std::unique_ptr<QuietVoice>> voices;

    for (int v = 0; v < 16; ++v)
    {
        // The vector owns the voices and playback is handed bare pointers, so the vector has to
        // outlive the last block.
        voices.push_back (std::make_unique<QuietVoice> (v * 8));
        playback->startVoice (voices.back().get());
    }

    // Warm-up: every slot gets its settings, one block runs.
    for (int slot = 0; slot < numChannels; ++slot)
        bus.setChannelData (slot, stripFor (slot, 0));

    bus.setMasterGain (0.8f);
    bus.setNumChannels (numChannels);
    bus.drainCommands();
    renderer->processBlock (block);

    // Each round rewrites every fifth slot, starting at round % 5: round 2 takes slots 2, 7, 12
    // and so on. Five rounds in a row reach them all.
    for (int round = 1; round <= 40; ++round)
    {
        // Producer side (may allocate): settings changes, gain resets, a
        // record arm on a channel whose input the device lacks, and every
        // few rounds a full queue, so that deferred commands are drained too.
        for (int slot = round % 5; slot < numChannels; slot += 5)
            bus.setChannelData (slot, stripFor (slot, round));

        bus.setMasterGain (round % 2 == 0 ? 0.8f : 0.6f);
        bus.resetGains();

        auto armed = stripFor (100, round);
        armed.inputChannel = 99;
        // Arming on odd rounds and disarming on even ones sends both changes through the drain.
        armed.record = round % 2 == 1;
        bus.setChannelData (100, armed);

        // The queue already holds this round's settings, so a further capacity's worth of commands
        // must overflow it. This happens in rounds 10, 20, 30 and 40.
        if (round % 10 == 0)
            for (uint32_t i = 0; i < LockFreeCommander::capacity; ++i)
                bus.setMasterGain (0.7f);

        // Consumer side: what one audio block runs.
        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;

        // The channel count changes inside the counted section, so dropping 20 channels every
        // third round and restoring them must cost no allocation or lock either.
        bus.setNumChannels (round % 3 == 0 ? numChannels - 20 : numChannels);
        bus.drainCommands();
        renderer->processBlock (block);

        ASSERT_EQ (allocations.getCount(), 0u) << "round " << round;
        ASSERT_EQ (locks.getCount(), 0u) << "round " << round;
    }

    EXPECT_GT (bus.getNumDeferredCommands(), 0u);
    // Round 40 overflowed the queue too, so its single drain must also have emptied the deferred
    // commands.
    EXPECT_FALSE (commander->hasDeferredCommands());
    EXPECT_GT (renderer->getMasterLevel (0), 0.0f);
}

TEST (BusRealtime, ALiveBlockOnTheVoiceWorkersNeitherAllocatesNorLocksOnTheCallback)
{
    constexpr int blockSize = 512;
    constexpr int numChannels = 16;

    auto recording = std::make_shared<Recording>();
    auto playback = std::make_shared<Playback>();
    AudioBusRenderer<float> renderer (playback, recording);
    renderer.prepare (blockSize, 48000.0);
    renderer.setNumChannels (numChannels);
    renderer.setMasterGain (1.0f);
    renderer.resetGains();

    // Voices routed as file channels are, so that they go to the workers.
    std::vector<std::unique_ptr<QuietVoice>> voices;

    // Two voices share each channel: voices 3 and 19 both write to channel 3.
    for (int v = 0; v < 2 * numChannels; ++v)
    {
        voices.push_back (std::make_unique<QuietVoice> (v % numChannels));
        voices.back()->getRemapper()->setMapping (numChannels, 0, v % numChannels);
        playback->startVoice (voices.back().get());
    }

    juce::AudioBuffer<float> outputs (2, blockSize);
    AudioBusRenderer<float>::Block block;
    block.outputs = outputs.getArrayOfWritePointers();
    block.numOutputs = 2;
    block.numOutputSamples = blockSize;
    renderer.processBlock (block);

    for (int round = 0; round < 40; ++round)
    {
        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;
        // Even rounds wait for every voice and odd rounds do not, so both ways of finishing a
        // block are counted.
        block.waitForEveryVoice = round % 2 == 0;
        renderer.processBlock (block);

        ASSERT_EQ (allocations.getCount(), 0u) << "round " << round;
        ASSERT_EQ (locks.getCount(), 0u) << "round " << round;
    }

    // Without workers and blocks rendered in parallel, the zero counts above would say nothing
    // about handing voices over.
    EXPECT_GT (renderer.getNumVoiceWorkers(), 0);
    EXPECT_GT (renderer.getParallelVoiceBlocks(), 0);

    EXPECT_GT (renderer.getMasterLevel (0), 0.0f);
}
