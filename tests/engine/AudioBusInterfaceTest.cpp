/*
 * Follows mixer settings from a bus object to the renderer and recorder bank that the fixture
 * shares with it. In immediate mode a change has taken effect when the call returns; otherwise it
 * waits as a command until drainCommands() runs it. Several tests fill the queue or use up its
 * producer records to show which commands are then refused and counted, and which are deferred and
 * still delivered in order. A queued test sends its changes, checks that the renderer has not
 * moved, drains, and checks again.
 */
#include "engine/AudioBusInterface.h"
#include "engine/LockFreeCommander.h"
#include "engine/TakeCounter.h"
#include "support/TestVoices.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

using namespace torvex;

namespace
{
    struct BusFixture : ::testing::Test
    {
        // The flag is static and outlives the fixture, so a test that sets it would leave later
        // tests in immediate mode unless it is put back here.
        ~BusFixture() override { AudioBusInterface::immediateMode = false; }

        std::shared_ptr<Recording> recording = std::make_shared<Recording>();
        std::shared_ptr<AudioBusRenderer<float>> renderer = std::make_shared<AudioBusRenderer<float>> (recording);
        std::shared_ptr<LockFreeCommander> commander = std::make_shared<LockFreeCommander>();
        AudioBusInterface bus { commander, renderer };
    };

    AudioChannelData recordWithGain (float gain)
    {
        AudioChannelData data;
        data.gain = gain;
        // The index differs from slot 5, which the first test writes to, so reading 3 back shows
        // that the record arrived with more than its gain.
        data.channelIndex = 3;
        return data;
    }
}

TEST_F (BusFixture, ImmediateModeAppliesChannelDataOnTheCallingThread)
{
    AudioBusInterface::immediateMode = true;
    bus.setChannelData (5, recordWithGain (0.5f));
    EXPECT_FLOAT_EQ (renderer->getChannelData (5).gain, 0.5f);
    EXPECT_EQ (renderer->getChannelData (5).channelIndex, 3);
}

TEST_F (BusFixture, OtherwiseChannelDataWaitsForTheConsumer)
{
    bus.setChannelData (5, recordWithGain (0.5f));
    // A slot that has received nothing reports a gain of 1.0, so this value means the 0.5 is still
    // waiting in the queue.
    EXPECT_FLOAT_EQ (renderer->getChannelData (5).gain, 1.0f);
    bus.drainCommands();
    EXPECT_FLOAT_EQ (renderer->getChannelData (5).gain, 0.5f);
}

TEST_F (BusFixture, TheOverrideWinsOverTheProcessWideFlag)
{
    AudioBusInterface::immediateMode = true;
    bus.setImmediateModeOverride (false);
    bus.setChannelData (1, recordWithGain (0.5f));
    // Still the initial 1.0: the false override queued the change although the static flag asks
    // for immediate mode.
    EXPECT_FLOAT_EQ (renderer->getChannelData (1).gain, 1.0f);

    AudioBusInterface::immediateMode = false;
    bus.setImmediateModeOverride (true);
    bus.setChannelData (1, recordWithGain (0.25f));
    EXPECT_FLOAT_EQ (renderer->getChannelData (1).gain, 0.25f);
}

TEST_F (BusFixture, TogglingTheRecordFlagArmsAndRetiresTheSlotsRecorder)
{
    bus.setImmediateModeOverride (true);

    auto armed = recordWithGain (1.0f);
    armed.record = true;
    bus.setChannelData (7, armed);
    const auto recorder = recording->getRecorder (7);
    ASSERT_NE (recorder, nullptr);
    // The bank hands out the recorder in two ways, as a shared pointer and as the plain pointer of
    // the channel input. Arming has to set both to the same object, and disarming has to clear
    // both.
    EXPECT_EQ (recording->getChannelInput (7), recorder.get());
    EXPECT_TRUE (renderer->isRecordEnabled (7));

    // An unchanged flag leaves the bank alone.
    armed.gain = 0.5f;
    bus.setChannelData (7, armed);
    // The local pointer keeps the first recorder alive, so a newly made one could not reuse its
    // address and pass this comparison by accident.
    EXPECT_EQ (recording->getRecorder (7), recorder);

    armed.record = false;
    bus.setChannelData (7, armed);
    EXPECT_EQ (recording->getRecorder (7), nullptr);
    EXPECT_EQ (recording->getChannelInput (7), nullptr);
    EXPECT_FALSE (renderer->isRecordEnabled (7));
}

TEST_F (BusFixture, SlotsOutsideTheMixerAreIgnored)
{
    bus.setImmediateModeOverride (true);
    auto armed = recordWithGain (0.5f);
    armed.record = true;

    // Both ends of the range are tried with an armed record, so neither a setter nor a getter may
    // use the slot as an index before checking it.
    for (const int slot : { -1, 128, 1000 })
    {
        bus.setChannelData (slot, armed);
        EXPECT_EQ (recording->getRecorder (slot), nullptr);
        EXPECT_EQ (bus.getOutputLevel (slot), 0.0f);
        EXPECT_EQ (bus.getRecordStartPosition (slot), 0.0);
        EXPECT_EQ (bus.getTakeFileName (slot), juce::File());
        EXPECT_EQ (bus.getRecordedSeconds (slot), 0.0);
        EXPECT_FALSE (bus.isChannelRecording (slot));
    }
    // The master level has two sides, 0 and 1, which makes 2 the first index outside.
    EXPECT_EQ (bus.getMasterLevel (2), 0.0f);
}

TEST_F (BusFixture, OnlyStartingTakesAdvancesTheTakeCounter)
{
    // The counter is global and other tests may have advanced it, so only the difference counts:
    // two starts add 2 and the stop adds nothing.
    const auto before = takeCounter.load();
    bus.setRecording (true, -1, 96.0);
    bus.setRecording (true, 3, 0.0);
    EXPECT_EQ (takeCounter.load(), before + 2);
    bus.setRecording (false, -1, -1.0);
    EXPECT_EQ (takeCounter.load(), before + 2);
}

TEST_F (BusFixture, SoloOverridesMuteInTheGainTargets)
{
    bus.setImmediateModeOverride (true);
    // A solo counts only for channels below the channel count, so the count must cover channels 0
    // and 1.
    renderer->setNumChannels (3);

    auto muted = recordWithGain (0.5f);
    muted.mute = true;
    bus.setChannelData (0, muted);
    bus.setChannelData (1, recordWithGain (0.8f));
    EXPECT_FLOAT_EQ (renderer->getGainTarget (0), 0.0f);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (1), 0.8f);

    // Channel 0 is now muted and soloed at once. Solo wins, so it gets its own 0.5 back, while the
    // unsoloed channel 1 drops from 0.8 to 0.
    muted.solo = true;
    bus.setChannelData (0, muted);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (0), 0.5f);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (1), 0.0f);
}

namespace
{
    /** Fills the queue with gain resets, the kind of command that may be refused. */
    void fillQueue (AudioBusInterface& bus)
    {
        // Pushing exactly as many commands as the queue holds leaves it full with none refused
        // yet. Callers switch immediate mode off first, so that the resets go into the queue.
        for (uint32_t i = 0; i < LockFreeCommander::capacity; ++i)
            bus.resetGains();
    }

    AudioChannelData flags (bool mute, bool solo, bool record)
    {
        AudioChannelData data;
        data.gain = 0.8f;
        data.mute = mute;
        data.solo = solo;
        data.record = record;
        return data;
    }

    /** Runs a body on a thread that holds no producer record of the queue:
        every record is taken by threads that stay alive meanwhile. */
    void runAsSurplusProducer (LockFreeCommander& commander, const std::function<void()>& body)
    {
        constexpr int numHolders = static_cast<int> (LockFreeCommander::maxProducers);
        std::latch claimed (numHolders);
        std::latch release (1);
        std::vector<std::thread> holders;

        for (int i = 0; i < numHolders; ++i)
        {
            holders.emplace_back ([&]
            {
                // The empty command has no effect of its own; pushing it is what makes this thread
                // take a producer record.
                commander.push ([] {});
                claimed.count_down();
                release.wait();
            });
        }

        claimed.wait();
        // A fresh thread is needed because the calling thread may already own a record from an
        // earlier push. Joining it before the release keeps the holders' records taken until the
        // body has ended.
        std::thread (body).join();
        release.count_down();

        for (auto& t : holders)
            t.join();
    }
}

TEST_F (BusFixture, AFullQueueRefusesAndCountsGainResetsButKeepsChannelSettingsArmingAndMasterGain)
{
    bus.setImmediateModeOverride (false);
    renderer->setNumChannels (8);
    fillQueue (bus);
    EXPECT_EQ (bus.getNumRefusedCommands(), 0u);

    bus.resetGains();
    bus.stopAllVoices();
    EXPECT_EQ (bus.getNumRefusedCommands(), 2u);

    bus.setChannelData (3, flags (true, false, false));   // mute
    bus.setChannelData (4, flags (false, false, true));   // record arm: two commands
    bus.setMasterGain (0.5f);
    // One command for the mute, two for the arm and one for the master gain make four, all kept
    // beside the full queue until the drain.
    EXPECT_EQ (bus.getNumDeferredCommands(), 4u);
    EXPECT_FALSE (renderer->getChannelData (3).mute) << "nothing reaches the renderer before the drain";

    bus.drainCommands();

    EXPECT_TRUE (renderer->getChannelData (3).mute);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (3), 0.0f);
    EXPECT_TRUE (renderer->isRecordEnabled (4));
    ASSERT_NE (recording->getRecorder (4), nullptr);
    EXPECT_EQ (recording->getChannelInput (4), recording->getRecorder (4).get());
    // The master gain sits in the same list of gains as the channels, under its own index.
    EXPECT_FLOAT_EQ (renderer->getGainTarget (AudioBusRenderer<float>::masterGainIndex), 0.5f);
    EXPECT_EQ (bus.getNumRefusedCommands(), 2u) << "kept commands are not counted as refused";
}

TEST_F (BusFixture, ChannelSettingsKeptWhileTheQueueIsFullStayInOrder)
{
    bus.setImmediateModeOverride (false);
    renderer->setNumChannels (4);

    // Table of mute/solo changes to slot 1 sent one after the other while
    // the queue is full: the last one must win.
    const std::vector<AudioChannelData> changes { flags (true, false, false), flags (false, true, false),
                                                  flags (true, true, false), flags (false, false, false) };
    fillQueue (bus);

    for (const auto& change : changes)
        bus.setChannelData (1, change);

    bus.drainCommands();
    // The gain target alone could not prove the order: the third change, muted and soloed, would
    // also give 0.8 because solo wins. Comparing the whole record tells the two apart.
    EXPECT_EQ (renderer->getChannelData (1), changes.back());
    EXPECT_FLOAT_EQ (renderer->getGainTarget (1), 0.8f);
}

TEST_F (BusFixture, ArmAndDisarmKeptWhileTheQueueIsFullRetireTheRecorderOnlyOnceTheAudioSideDroppedIt)
{
    bus.setImmediateModeOverride (false);
    fillQueue (bus);

    bus.setChannelData (6, flags (false, false, true));
    // A weak pointer watches the recorder without keeping it alive, so expired() turns true once
    // the last owner has let go.
    std::weak_ptr<AudioRecorder> armed = recording->getRecorder (6);
    ASSERT_FALSE (armed.expired());

    // Disarm the way a channel does when its record flag is switched off.
    bus.setRecordEnabled (6, false);
    EXPECT_EQ (recording->getRecorder (6), nullptr);

    // Another request frees what the audio side has released; nothing ran yet.
    bus.setRecordEnabled (7, true);
    EXPECT_FALSE (armed.expired()) << "freed while the audio side may still hold it";

    bus.drainCommands();
    EXPECT_EQ (recording->getChannelInput (6), nullptr);
    EXPECT_FALSE (renderer->isRecordEnabled (6));
    EXPECT_TRUE (renderer->isRecordEnabled (7));

    // The drain took slot 6's recorder away from the audio side, so this next request is able to
    // free it.
    bus.setRecordEnabled (7, false);
    EXPECT_TRUE (armed.expired());
}

TEST_F (BusFixture, ASurplusProducerThreadsMuteAndArmStillArrive)
{
    bus.setImmediateModeOverride (false);
    renderer->setNumChannels (8);

    runAsSurplusProducer (*commander, [&]
    {
        bus.setChannelData (2, flags (true, false, false));
        bus.setChannelData (5, flags (false, false, true));
        bus.resetGains();
    });

    // The reset is the refused command. The mute adds one deferred command and the arm adds two,
    // which makes three.
    EXPECT_EQ (bus.getNumRefusedCommands(), 1u);
    EXPECT_EQ (bus.getNumDeferredCommands(), 3u);

    bus.drainCommands();
    EXPECT_TRUE (renderer->getChannelData (2).mute);
    EXPECT_TRUE (renderer->isRecordEnabled (5));
    EXPECT_NE (recording->getChannelInput (5), nullptr);
}

TEST_F (BusFixture, ImmediateModeAppliesChannelDataAtOnceEvenWithAFullQueue)
{
    bus.setImmediateModeOverride (false);
    fillQueue (bus);
    // Switched only after the fill, which depends on the commands being queued.
    bus.setImmediateModeOverride (true);

    auto muted = recordWithGain (0.5f);
    muted.mute = true;
    bus.setChannelData (9, muted);
    EXPECT_TRUE (renderer->getChannelData (9).mute);
    EXPECT_FALSE (commander->hasDeferredCommands());
}

TEST_F (BusFixture, MasterGainResetGainsAndStopAllVoicesReachTheAudioSideAtTheDrain)
{
    bus.setImmediateModeOverride (false);
    renderer->prepare (64, 48000.0);

    test::TestVoice voice;

    voice.getTransportSource()->start();
    ASSERT_TRUE (renderer->getPlayback().startVoice (&voice));

    bus.setMasterGain (0.25f);
    // Queued behind the master gain on purpose: the reset makes the gain jump to the 0.25 set just
    // before. In the other order the gain would still be smoothing after the drain.
    bus.resetGains();
    bus.stopAllVoices();
    EXPECT_TRUE (voice.getTransportSource()->isPlaying());

    bus.drainCommands();
    EXPECT_FLOAT_EQ (renderer->getGain (AudioBusRenderer<float>::masterGainIndex).getCurrentValue(), 0.25f);
    EXPECT_FALSE (renderer->getGain (AudioBusRenderer<float>::masterGainIndex).isSmoothing());
    EXPECT_FALSE (voice.getTransportSource()->isPlaying());
    EXPECT_TRUE (voice.getTransportSource()->isFinished());
}

TEST_F (BusFixture, PrepareSetsTheRecorderBanksRate)
{
    bus.prepare (256, 44100.0);
    // One call on the bus has to reach both partners, the recorder bank with the rate and the
    // renderer with the block size.
    EXPECT_EQ (recording->getSampleRate(), 44100.0);
    EXPECT_EQ (renderer->getBlockSize(), 256);
}
