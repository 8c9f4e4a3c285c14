#include "engine/AudioBusInterface.h"
#include "engine/LockFreeCommander.h"
#include "engine/TakeCounter.h"

#include <gtest/gtest.h>

using namespace torvex;

namespace
{
    struct BusFixture : ::testing::Test
    {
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
    EXPECT_FLOAT_EQ (renderer->getChannelData (5).gain, 1.0f);
    bus.drainCommands();
    EXPECT_FLOAT_EQ (renderer->getChannelData (5).gain, 0.5f);
}

TEST_F (BusFixture, TheOverrideWinsOverTheProcessWideFlag)
{
    AudioBusInterface::immediateMode = true;
    bus.setImmediateModeOverride (false);
    bus.setChannelData (1, recordWithGain (0.5f));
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
    EXPECT_EQ (recording->getChannelInput (7), recorder.get());
    EXPECT_TRUE (renderer->isRecordEnabled (7));

    // An unchanged flag leaves the bank alone.
    armed.gain = 0.5f;
    bus.setChannelData (7, armed);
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
    EXPECT_EQ (bus.getMasterLevel (2), 0.0f);
}

TEST_F (BusFixture, OnlyStartingTakesAdvancesTheTakeCounter)
{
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
    renderer->setNumChannels (3);

    auto muted = recordWithGain (0.5f);
    muted.mute = true;
    bus.setChannelData (0, muted);
    bus.setChannelData (1, recordWithGain (0.8f));
    EXPECT_FLOAT_EQ (renderer->getGainTarget (0), 0.0f);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (1), 0.8f);

    muted.solo = true;
    bus.setChannelData (0, muted);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (0), 0.5f);
    EXPECT_FLOAT_EQ (renderer->getGainTarget (1), 0.0f);
}
