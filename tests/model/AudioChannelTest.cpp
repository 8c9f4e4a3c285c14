/*
 * Checks how a track's channel strips reach the audio side, how strip edits become undo steps, and
 * when a strip may be armed for recording. The tests drive an AudioTrack and compare what it
 * reports with the record the bus holds for the same strip, so a change that updates one side
 * alone fails. An undoable edit has a fixed order: open it on a channel, change the strip, then
 * close it with the step's name. Arming is tried both without an input device and on one with two
 * inputs.
 */
#include "support/FakeAudioDevice.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct ChannelFixture : ::testing::Test
    {
        explicit ChannelFixture (std::shared_ptr<juce::AudioDeviceManager> devices = {})
            : doc (std::move (devices))
        {
            track = doc.container->addTrack ("");
            track->ensureNumChannels (3);
            // JUCE posts an action message only to listeners registered when it is sent, so adding
            // the recorder last keeps messages from the setup out of the tests.
            doc.container->juce::ActionBroadcaster::addActionListener (&actions);
        }

        // actions is declared after doc and so dies first; without this call the container would
        // still point to a destroyed listener.
        ~ChannelFixture() override { doc.container->juce::ActionBroadcaster::removeActionListener (&actions); }

        // Action messages arrive asynchronously, so the queue is run before the recorder is read.
        // Reading also empties the recorder, so each call returns just what came in since the
        // previous one.
        std::vector<std::string> deliveredActions()
        {
            deliverMessages();
            auto result = actions.messages;
            actions.messages.clear();
            return result;
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        ActionRecorder actions;
    };

    struct ChannelEdit
    {
        const char* name;
        std::function<void (AudioTrack&)> change;
        std::function<bool (const AudioChannelData&)> applied;
    };
}

TEST_F (ChannelFixture, EachStripEditIsOneNamedUndoStep)
{
    // The values differ from a new strip's, otherwise closing the edit would leave no step. 0.5
    // and -0.25 are exact in binary, so == works on these floats. Monitor is set by changing a
    // copy of the whole record and storing it back.
    const ChannelEdit edits[] = {
        { "Set Gain", [] (AudioTrack& t) { t.setChannelGain (1, 0.5f); },       [] (const AudioChannelData& d) { return d.gain == 0.5f; } },
        { "Set Pan",  [] (AudioTrack& t) { t.setChannelPan (1, -0.25f); },      [] (const AudioChannelData& d) { return d.pan == -0.25f; } },
        { "Mute",     [] (AudioTrack& t) { t.setChannelMute (true, 1); },       [] (const AudioChannelData& d) { return d.mute; } },
        { "Solo",     [] (AudioTrack& t) { t.setChannelSolo (true, 1); },       [] (const AudioChannelData& d) { return d.solo; } },
        { "Monitor",  [] (AudioTrack& t) { auto d = t.getChannelData (1); d.monitor = true; t.setChannelData (1, d); },
                                                                                [] (const AudioChannelData& d) { return d.monitor; } },
    };

    auto& undo = *doc.undoManager;

    for (const auto& edit : edits)
    {
        // The rows build on each other, as each ends with redo: when Set Pan starts, before
        // already holds gain 0.5, and undo must return to that rather than to a default strip.
        const auto before = track->getChannelData (1);
        track->beginChannelChange (1);
        edit.change (*track);
        track->endChannelChange (edit.name);

        EXPECT_EQ (undo.getUndoDescription(), edit.name);
        EXPECT_TRUE (edit.applied (doc.busRecord (1))) << edit.name;
        // Drops the messages of the edit itself, so the checks below see only those from undo and
        // redo.
        deliveredActions();

        ASSERT_TRUE (undo.undo()) << edit.name;
        EXPECT_EQ (track->getChannelData (1), before) << edit.name;
        EXPECT_EQ (doc.busRecord (1), before) << edit.name;
        EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update channels" }) << edit.name;

        ASSERT_TRUE (undo.redo()) << edit.name;
        EXPECT_TRUE (edit.applied (track->getChannelData (1))) << edit.name;
        EXPECT_TRUE (edit.applied (doc.busRecord (1))) << edit.name;
        EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update channels" }) << edit.name;
    }

    // Zero shows that no transaction stayed open, so a later action would not join the last step.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
}

TEST_F (ChannelFixture, AnEditWithoutNetChangeLeavesNoStep)
{
    // Closing compares the strip with its state at opening: from 1.0 to 0.3 and back to 1.0 counts
    // as no change.
    track->beginChannelChange (0);
    track->setChannelGain (0, 0.3f);
    track->setChannelGain (0, 1.0f); // the slider moved and came back
    track->endChannelChange ("Set Gain");
    EXPECT_FALSE (doc.undoManager->canUndo());

    // A NaN never equals itself, so it always counts as a change.
    track->beginChannelChange (0);
    track->setChannelGain (0, std::numeric_limits<float>::quiet_NaN());
    track->endChannelChange ("Set Gain");
    EXPECT_TRUE (doc.undoManager->canUndo());
}

// Opening a second edit replaces the first without committing or reverting it. Channel 0 keeps
// gain 0.1 outside the history, while channel 2's change from 1.0 to 0.2 becomes the sole step.
TEST_F (ChannelFixture, OnlyTheLastOpenedEditCanBeCommitted)
{
    track->endChannelChange ("nothing open"); // does nothing
    EXPECT_FALSE (doc.undoManager->canUndo());

    track->beginChannelChange (0);
    track->setChannelGain (0, 0.1f);
    track->beginChannelChange (2);
    track->setChannelGain (2, 0.2f);
    track->endChannelChange ("Set Gain");
    track->endChannelChange ("Set Gain"); // already closed

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_FLOAT_EQ (track->getChannelGain (2), 1.0f);
    EXPECT_FLOAT_EQ (track->getChannelGain (0), 0.1f); // the first edit left no step
    EXPECT_FALSE (doc.undoManager->canUndo());
}

TEST_F (ChannelFixture, UndoAfterTheChannelIsGoneFailsAndChangesNothing)
{
    track->beginChannelChange (2);
    track->setChannelGain (2, 0.5f);
    track->endChannelChange ("Set Gain");

    ASSERT_TRUE (track->removeChannel (track->getChannel (2).get()));
    deliveredActions();

    // Built by hand for track 0, channel 2, so the action's own return values can be read; the
    // step held by the undo manager is tried separately below.
    UndoableChannelAction stale (doc.container.get(), 0, 2);
    EXPECT_FALSE (stale.undo());
    EXPECT_FALSE (stale.perform());

    // The undo manager treats the failed step as a broken history and drops it.
    doc.undoManager->undo();
    EXPECT_FALSE (doc.undoManager->canUndo());
    EXPECT_EQ (track->getNumChannels(), 2);
    EXPECT_FLOAT_EQ (track->getChannelGain (1), 1.0f);
    EXPECT_TRUE (deliveredActions().empty());
}

TEST_F (ChannelFixture, SettersStoreAndSendWhatTheyAreGiven)
{
    // Nothing is clamped: gain 5 and pan 3 arrive in the bus record as given, so a caller that
    // needs limits has to apply them first.
    auto channel = track->getChannel (2);
    channel->setGain (5.0f);
    channel->setPan (3.0f);
    channel->setInputChannel (7);
    channel->setOutputChannel (4);

    const auto record = doc.busRecord (2);
    EXPECT_FLOAT_EQ (record.gain, 5.0f);
    EXPECT_FLOAT_EQ (record.pan, 3.0f);
    EXPECT_EQ (record.inputChannel, 7);
    EXPECT_EQ (record.outputChannel, 4);
    EXPECT_EQ (record.channelIndex, 2);
    EXPECT_EQ (record.trackIndex, 0);
}

TEST_F (ChannelFixture, AccessorsGiveNeutralAnswersOutOfRange)
{
    EXPECT_EQ (track->getChannel (-1), nullptr);
    EXPECT_EQ (track->getChannel (3), nullptr);
    EXPECT_FLOAT_EQ (track->getChannelGain (-1), 0.0f);
    EXPECT_FLOAT_EQ (track->getChannelPan (3), 0.0f);
    EXPECT_FALSE (track->getChannelMute (9));
    EXPECT_FALSE (track->getChannelSolo (-2));
    // The neutral gain depends on the accessor: getChannelGain answers 0.0 for a bad index, while
    // getChannelData returns a default record whose gain is 1.0.
    EXPECT_EQ (track->getChannelData (-1), AudioChannelData {});
    EXPECT_FLOAT_EQ (track->getChannelData (-1).gain, 1.0f);

    track->setChannelGain (3, 0.5f); // ignored
    track->setChannelMute (true, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (track->getChannelData (i).gain, 1.0f);
    EXPECT_FALSE (track->getChannelMute (0));
}

TEST_F (ChannelFixture, RemovingAChannelResendsTheRestAndFreesTheLastSlot)
{
    // The bus holds this track's strips at 0 to 2 and the later track's strip at 3. Removing
    // channel 1 moves gain 0.25 from record 2 to 1 and gain 0.75 from 3 to 2; record 3 must return
    // to defaults, or the old strip would linger there.
    track->setChannelGain (2, 0.25f);
    auto later = doc.container->addTrack ("");
    later->addChannel()->setGain (0.75f);

    ASSERT_TRUE (track->removeChannel (track->getChannel (1).get()));

    EXPECT_FLOAT_EQ (doc.busRecord (1).gain, 0.25f);
    EXPECT_EQ (doc.busRecord (1).channelIndex, 1);
    EXPECT_FLOAT_EQ (doc.busRecord (2).gain, 0.75f);
    EXPECT_EQ (doc.busRecord (2).trackIndex, 1);
    EXPECT_EQ (doc.busRecord (3), AudioChannelData {});

    EXPECT_FALSE (track->removeChannel (later->getChannel (0).get()));
    EXPECT_EQ (later->getNumChannels(), 1);
}

TEST_F (ChannelFixture, DeletingASelectedChannelAsksForARebuild)
{
    bool rebuild = false;
    auto channel = track->getChannel (0);
    EXPECT_TRUE (track->deleteSelected (channel, rebuild));
    EXPECT_TRUE (rebuild);
    EXPECT_EQ (track->getNumChannels(), 2);

    rebuild = false;
    EXPECT_FALSE (track->deleteSelected (nullptr, rebuild));
    EXPECT_FALSE (rebuild);
}

//==============================================================================
TEST_F (ChannelFixture, WithoutADeviceNoChannelCanBeArmed)
{
    // Disarming is refused with the same message, as input 1 is missing whichever value is asked
    // for.
    for (const bool on : { true, false })
    {
        const auto printed = captureStdout ([&] { track->setChannelRecord (1, on); });
        EXPECT_EQ (printed, "Error, no audio input 1 available at channel 1\n");
        EXPECT_FALSE (track->isChannelRecordEnabled (1));
        EXPECT_FALSE (doc.busRecord (1).record);
        EXPECT_EQ (doc.recording->getRecorder (1), nullptr);
    }
}

namespace
{
    struct TwoInputFixture : ChannelFixture
    {
        // Two inputs means indexes 0 and 1 exist, so the first two of the three strips can be
        // armed and the third cannot until its input is changed.
        TwoInputFixture() : ChannelFixture (makeDeviceManagerWithInputs (2)) {}
    };
}

TEST_F (TwoInputFixture, ArmingNeedsTheStripsInputOnTheDevice)
{
    ASSERT_NE (doc.resourceContainer->getDeviceManager()->getCurrentAudioDevice(), nullptr);

    // Channel 2 listens to input 2 by default, which a two-input device lacks.
    auto printed = captureStdout ([&] { track->setChannelRecord (2, true); });
    EXPECT_EQ (printed, "Error, no audio input 2 available at channel 2\n");
    EXPECT_FALSE (track->isChannelRecordEnabled (2));
    EXPECT_FALSE (track->isChannelRecordEnabled (-1));

    track->getChannel (2)->setInputChannel (1);
    printed = captureStdout ([&] { track->setChannelRecord (2, true); });
    EXPECT_EQ (printed, "");
    EXPECT_TRUE (track->isChannelRecordEnabled (2));
    EXPECT_TRUE (track->isChannelRecordEnabled (3)); // out of range: any channel armed
    EXPECT_TRUE (doc.busRecord (2).record);
    EXPECT_NE (doc.recording->getRecorder (2), nullptr);
    // The recorder must also be wired in as the channel's input, and disarming has to undo both.
    EXPECT_EQ (doc.recording->getChannelInput (2), doc.recording->getRecorder (2).get());

    track->setChannelRecord (2, false);
    EXPECT_FALSE (track->isChannelRecordEnabled (2));
    EXPECT_FALSE (doc.busRecord (2).record);
    EXPECT_EQ (doc.recording->getRecorder (2), nullptr);
    EXPECT_EQ (doc.recording->getChannelInput (2), nullptr);
}

TEST_F (TwoInputFixture, ArmingAllChannelsArmsOnlyThoseWithInputs)
{
    // -1 addresses all strips. The refusal of strip 2 does not undo the arming of 0 and 1.
    const auto printed = captureStdout ([&] { track->setChannelRecord (-1, true); });
    EXPECT_EQ (printed, "Error, no audio input 2 available at channel 2\n");
    EXPECT_TRUE (track->getChannel (0)->getRecord());
    EXPECT_TRUE (track->getChannel (1)->getRecord());
    EXPECT_FALSE (track->getChannel (2)->getRecord());
    EXPECT_FALSE (track->isChannelRecording (-1)); // armed, but no take runs
}
