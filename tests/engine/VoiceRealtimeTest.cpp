#include "engine/ChannelRemapper.h"
#include "engine/ClipDspParameters.h"
#include "engine/ClipTransportSource.h"
#include "engine/Playback.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioTrack.h"
#include "storage/AudioResource.h"
#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/LockCounter.h"
#include "support/TestDocument.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

namespace torvex
{
namespace
{

using namespace test;

// Everything a voice does on the audio thread, over a memory-mapped file
// (read directly) and a streamed one (read ahead on the "read ahead
// thread"), in repitch and stretch mode: rendering, seeking, gain and fade
// changes, priming and taking a jump through the standby chain, pending
// starts and stops, stopping with and without the fade, speed changes,
// remapping, the playback slots and the published voice table. After one
// warm-up round none of it allocates or takes a blocking lock.
TEST (VoiceRealtime, TheAudioPathNeitherAllocatesNorLocksAfterWarmUp)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    TemporaryFolder folder;
    const auto file = folder / "voice.wav";
    ASSERT_TRUE (writeSignalWav (file, 2, 5 * 44100, rate, positionSignal));

    TestDocument doc;
    auto track = doc.container->addTrack ("");
    const juce::URL url (file);
    auto mapped = doc.resourceContainer->addResource (url, openMappedReader (file), track, track->addResourceGroup(), 0, 0);
    auto streamed = doc.resourceContainer->addResource (url, openStreamedReader (file), track, track->addResourceGroup(), 1, 1);

    auto direct = doc.resourceContainer->createReaderSource (mapped);
    auto buffered = doc.resourceContainer->createReaderSource (streamed);
    ASSERT_FALSE (direct->getTransportSource()->readsAhead());
    ASSERT_TRUE (buffered->getTransportSource()->readsAhead());

    doc.voiceSources->prepare (blockSize, rate);
    doc.voiceSources->publish();

    ClipDspParameters fades;
    fades.regionStart = 0.2;
    fades.regionEnd = 3.0;
    fades.fadeIn = 0.5;
    fades.fadeInStart = -0.1;
    fades.fadeOut = 0.5;
    fades.fadeOutEnd = -0.2;
    fades.speedRatio = 1.25;

    juce::AudioBuffer<float> bus (4, blockSize);
    const auto render = [&] (VoiceSource& voice, int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            bus.clear();
            voice.getNextAudioBlock (juce::AudioSourceChannelInfo (&bus, 0, blockSize));
        }
    };

    const auto round = [&] (VoiceSource& voice, int index, int mode)
    {
        auto& transport = *voice.getTransportSource();
        auto& playback = *doc.playback;

        doc.voiceSources->takeLatest();
        EXPECT_EQ (doc.voiceSources->getVoiceForAudio (index), &voice);

        transport.setStretchMode (mode);
        transport.setSpeedRatio (1.25);
        transport.setGain (0.8f);
        transport.getDynamics().resetRamps();
        voice.applyFades (fades, 1, 0.5);
        transport.start();
        playback.startVoice (&voice);
        transport.setSourcePosition (0.5);
        render (voice, 4);

        transport.setGain (0.5f);

        // Prime a jump back and take it at a sample inside a block, with
        // the clip's end counted down from there.
        for (int blocksAhead = 4; blocksAhead >= 1; --blocksAhead)
        {
            transport.prime (blocksAhead, 0.25, 1.25);
            render (voice, 1);
        }

        voice.pendingStartOffset.exchange (100);
        voice.pendingStartPosition.exchange (0.25);
        voice.pendingContinue.exchange (true);
        voice.remainingSamples = 2000.0;
        voice.stopPending.exchange (true);
        render (voice, 6);

        transport.start();
        transport.setSourcePosition (1.0);
        transport.setSpeedRatio (0.5);
        render (voice, 2);
        playback.stopVoice (&voice, true);
        render (voice, 1);

        transport.start();
        transport.setSpeedRatio (3.5);
        auto& remapper = *voice.getRemapper();
        const int destination = remapper.getDestinationChannel();
        remapper.setMapping (4, 0, 3);
        render (voice, 2);
        remapper.setMapping (4, 0, destination);
        playback.stopAllVoices();
        render (voice, 1);

        playback.isVoiceActive (&voice);
        playback.getNumActiveVoices();
    };

    const int directIndex = doc.voiceSources->indexOf (direct);
    const int bufferedIndex = doc.voiceSources->indexOf (buffered);

    for (int mode : { 0, 1 })
    {
        round (*direct, directIndex, mode);
        round (*buffered, bufferedIndex, mode);
    }

    size_t allocations = 0, locks = 0;

    {
        ScopedAllocationCounter allocationCounter;
        ScopedLockCounter lockCounter;

        for (int repeat = 0; repeat < 2; ++repeat)
        {
            for (int mode : { 0, 1 })
            {
                round (*direct, directIndex, mode);
                round (*buffered, bufferedIndex, mode);
            }
        }

        allocations = allocationCounter.getCount();
        locks = lockCounter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_GE (buffered->getTransportSource()->getChainSwaps(), 6) << "every round took the primed jump";
}

} // namespace
} // namespace torvex
