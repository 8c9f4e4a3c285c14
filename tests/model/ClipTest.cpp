/*
 * Drives clips on a playlist lane through tempo conversion, stretch settings, voices, region
 * fitting and undo, checking the numbers and messages that result. The fixture builds one document
 * with a track and a resource group; clips made by clip() without an owner share that group and so
 * its resources. Edits run beginEdit, setters, then commitEdit or cancelEdit, and a commit that
 * changed something becomes one undo step. Broadcasts wait for the message loop, so tests pump
 * them through deliveredActions(), which also empties the recorders. Unless a test sets another
 * tempo, expected times assume 120 bpm, where 48 clocks last one second.
 */
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/TestDocument.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>
#include <limits>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct ClipTest : ::testing::Test
    {
        ClipTest()
        {
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
            doc.container->juce::ActionBroadcaster::addActionListener (&actions);
            doc.container->juce::ChangeBroadcaster::addChangeListener (&changes);
        }

        ~ClipTest() override
        {
            // Both listeners are declared after doc, so they are destroyed before it. Without this
            // removal the container would still hold pointers to dead listeners while it is torn
            // down.
            doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
            doc.container->juce::ChangeBroadcaster::removeChangeListener (&changes);
        }

        PlayListContainer& lane() { return *track->playList; }

        // Adds a region running from 0 to lengthClocks and places it on the lane at position, also
        // in clocks. Passing a separate owner matters when a test adds a resource, because that
        // resource affects the clips of its group.
        std::shared_ptr<PlayListItem> clip (double position, double lengthClocks, std::shared_ptr<ResourceGroup> owner = {})
        {
            if (owner == nullptr)
                owner = group;

            auto region = owner->regions->addRegion ("Clip", track, owner, 0.0, lengthClocks, clocks);
            return lane().addRegionAt (region, clocks, position);
        }

        /** A resource over a real file, so it has a reader (not recording). */
        std::shared_ptr<AudioResource> fileResource (const juce::String& name, int destinationChannel)
        {
            const auto file = folder / name;
            // EXPECT is used because the ASSERT macros return without a value, which a function
            // returning a pointer cannot do. The file is mono and half a second long, or 24 clocks
            // at 120 bpm.
            EXPECT_TRUE (writeTestAudio (file, 1, 0.5));
            std::shared_ptr<juce::AudioFormatReader> reader (doc.resourceContainer->getFormatManager().createReaderFor (file));
            EXPECT_NE (reader, nullptr);
            return doc.resourceContainer->addResource (juce::URL (file), reader, track, group, destinationChannel, 0);
        }

        /** A resource without a reader: a take still being recorded. */
        std::shared_ptr<AudioResource> recordingResource()
        {
            return doc.resourceContainer->addResource (juce::URL(), nullptr, track, group, -1, -1);
        }

        // Pumps pending messages, then returns the recorded actions and resets both recorders. The
        // change count is lost here, so a test that needs it must call deliverMessages() and read
        // the count first.
        std::vector<std::string> deliveredActions()
        {
            deliverMessages();
            auto result = actions.messages;
            actions.messages.clear();
            changes.count = 0;
            return result;
        }

        TestDocument doc;
        TemporaryFolder folder;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
        ActionRecorder actions;
        ChangeCounter changes;
    };

    // Snapshot of a clip's four stretch values, so one assertion can show that none of them moved.
    // It takes the stored ratio instead of the effective one, which while locked depends on the
    // project tempo.
    struct StretchSettings
    {
        double storedRatio;
        int stretchMode;
        bool locked;
        double clipTempo;

        static StretchSettings of (const PlayListItem& item)
        {
            return { item.getStoredSpeedRatio(), item.getStretchMode(), item.isTempoLocked(), item.getClipTempo() };
        }

        bool operator== (const StretchSettings& other) const
        {
            return storedRatio == other.storedRatio && stretchMode == other.stretchMode && locked == other.locked
                && clipTempo == other.clipTempo;
        }
    };

    // Lets GoogleTest print readable values when a comparison fails. It must stay in the namespace
    // of StretchSettings, where argument-dependent lookup finds it.
    std::ostream& operator<< (std::ostream& out, const StretchSettings& s)
    {
        return out << "{ratio " << s.storedRatio << ", mode " << s.stretchMode << ", locked " << s.locked
                   << ", tempo " << s.clipTempo << "}";
    }
}

TEST_F (ClipTest, PositionConvertsWithTheCurrentTempo)
{
    auto item = clip (96, 96);
    // 96 clocks at 48 per second give 2.0 seconds; the other way round, 1.5 seconds give 72
    // clocks.
    EXPECT_DOUBLE_EQ (item->getPosition (seconds), 2.0);

    item->setPosition (seconds, 1.5);
    EXPECT_EQ (item->getPosition (clocks), 72);

    // Unit 2 is neither clocks nor seconds here: reading in it gives 0 and writing in it is
    // ignored, so the clip stays at 72.
    EXPECT_EQ (item->getPosition (2), 0.0);
    item->setPosition (2, 500);
    EXPECT_EQ (item->getPosition (clocks), 72);

    // The position is held in clocks, so a tempo change moves the clip in seconds: 72 clocks at 24
    // per second are now 3.0 seconds.
    doc.tempoProvider->tempo = 60.0;
    EXPECT_DOUBLE_EQ (item->getPosition (seconds), 3.0);
}

// While locked, the effective ratio is project tempo divided by clip tempo, limited to 0.25 to 4.
// For example 120 / 60 = 2.0, while 120 / 999 = 0.12 is raised to 0.25.
TEST_F (ClipTest, TempoLockedRatioFollowsProjectTempo)
{
    struct Case { double clipTempo, projectTempo, ratio; };

    const Case cases[] = {
        { 60, 120, 2.0 },
        { 20, 200, 4.0 },   // 10, clamped
        { 0, 120, 1.0 },    // no clip tempo
        { 240, 120, 0.5 },
        { 999, 120, 0.25 }, // 0.12, clamped
    };

    auto item = clip (0, 96);

    for (const auto& c : cases)
    {
        doc.tempoProvider->tempo = c.projectTempo;
        // Unlocking has to come first, since a locked clip refuses a new ratio. It also stores the
        // previous case's locked ratio, such as 2.0, which the next line sets back to 1.0.
        item->setTempoLocked (false);
        item->setSpeedRatio (1.0);
        item->setClipTempo (c.clipTempo);
        EXPECT_EQ (item->getSpeedRatio(), 1.0) << "setting a clip tempo does not lock";

        item->setTempoLocked (true);
        EXPECT_DOUBLE_EQ (item->getSpeedRatio(), c.ratio) << c.clipTempo << " at " << c.projectTempo;
        // Locking computes the ratio on top of the stored one and leaves the stored one alone; it
        // is unlocking that overwrites it.
        EXPECT_EQ (item->getStoredSpeedRatio(), 1.0);
    }
}

TEST_F (ClipTest, SpeedRatioAndClipTempoAreClamped)
{
    auto item = clip (0, 96);

    for (const auto& [given, stored] : std::vector<std::pair<double, double>> { { 10, 4.0 }, { 0.1, 0.25 }, { 1.5, 1.5 }, { 4, 4 }, { 0.25, 0.25 } })
    {
        item->setSpeedRatio (given);
        EXPECT_EQ (item->getStoredSpeedRatio(), stored) << given;
    }

    // Zero and negative tempos both become 0, meaning no clip tempo. Positive ones are limited to
    // 20 to 999, so 10 is raised to 20 instead of being dropped.
    for (const auto& [given, stored] : std::vector<std::pair<double, double>> { { -5, 0 }, { 0, 0 }, { 10, 20 }, { 1500, 999 }, { 120, 120 } })
    {
        item->setClipTempo (given);
        EXPECT_EQ (item->getClipTempo(), stored) << given;
    }

    EXPECT_FALSE (item->isTempoLocked());
}

TEST_F (ClipTest, LockingAndUnlockingKeepsTheSpeed)
{
    auto item = clip (0, 96);
    item->setSpeedRatio (3.0);
    item->setClipTempo (100);
    item->setTempoLocked (true);
    // 120 / 100 = 1.2 takes over from the stored 3.0 while the lock holds.
    EXPECT_DOUBLE_EQ (item->getSpeedRatio(), 1.2);

    item->setSpeedRatio (2.0);
    EXPECT_EQ (item->getStoredSpeedRatio(), 3.0) << "refused while locked";

    // Unlocking writes the effective 1.2 over the stored 3.0, so playback speed does not jump at
    // the moment the lock is released.
    item->setTempoLocked (false);
    EXPECT_DOUBLE_EQ (item->getStoredSpeedRatio(), 1.2);
    EXPECT_DOUBLE_EQ (item->getSpeedRatio(), 1.2);

    item->setTempoLocked (true);
    EXPECT_DOUBLE_EQ (item->getStoredSpeedRatio(), 1.2);
    EXPECT_TRUE (item->isTempoLocked());
}

TEST_F (ClipTest, CopyStretchSettingsUnlocksBeforeSettingTheRatio)
{
    auto source = clip (0, 96);
    source->setSpeedRatio (2.0);
    source->setStretchMode (1);

    auto target = clip (200, 96);
    target->setClipTempo (40); // locked at ratio 3
    target->setTempoLocked (true);

    // The target starts locked, and a locked clip refuses setSpeedRatio. If the copy set the ratio
    // before unlocking, 2.0 would be ignored and unlocking would then store the old locked ratio
    // of 3.
    target->copyStretchSettingsFrom (*source);
    EXPECT_EQ (StretchSettings::of (*target), (StretchSettings { 2.0, 1, false, 0.0 }));

    source->setClipTempo (80);
    source->setTempoLocked (true);
    target->copyStretchSettingsFrom (*source);
    // With the lock copied too, the target computes its own ratio from the copied tempo: 120 / 80
    // = 1.5.
    EXPECT_DOUBLE_EQ (target->getSpeedRatio(), 1.5);
    EXPECT_EQ (target->getClipTempo(), 80);
    EXPECT_TRUE (target->isTempoLocked());
}

TEST_F (ClipTest, StretchSettersAreRefusedWhileRecording)
{
    // The second clip gets its own group because the recording resource added below would
    // otherwise make it count as recording as well. Its settings differ from the first clip's in
    // all four values, so a copy that slipped through would show.
    auto other = clip (500, 96, track->addResourceGroup());
    other->setSpeedRatio (2.0);
    other->setStretchMode (1);
    other->setClipTempo (90);
    other->setTempoLocked (true);
    EXPECT_FALSE (other->isRecording()) << "a group without resources is not recording";

    auto item = clip (0, 96);
    item->setSpeedRatio (1.5);
    // Recording is a property of the group's resources, so adding one without a reader changes the
    // state of a clip that already exists. The ratio of 1.5 had to be set before this.
    recordingResource();
    ASSERT_TRUE (item->isRecording());

    const auto before = StretchSettings::of (*item);
    item->setSpeedRatio (3.0);
    item->setStretchMode (1);
    item->setClipTempo (100);
    item->setTempoLocked (true);
    item->copyStretchSettingsFrom (*other);
    EXPECT_EQ (StretchSettings::of (*item), before);

    item->createSources();
    EXPECT_TRUE (item->getSources().empty()) << "a resource without a reader gives no voice";
}

TEST_F (ClipTest, ResourcesWithReadersAreNotRecordingAndGiveVoices)
{
    const auto left = fileResource ("left.wav", 0);
    fileResource ("right.wav", 1);

    auto item = clip (0, 12);
    EXPECT_FALSE (item->isRecording());
    // Placing the clip on the lane already made its voices, one for each of the two resources in
    // the group.
    EXPECT_EQ (item->getSources().size(), 2u);
    EXPECT_EQ (doc.voiceSources->getNumVoices(), 2);
    EXPECT_EQ (item->getSourceFile(), left->getFile());

    // A second call adds two more voices to the existing two, giving four. Call releaseSources()
    // first when the voices are meant to be replaced.
    item->createSources();
    EXPECT_EQ (item->getSources().size(), 4u) << "voices already made stay";

    item->releaseSources();
    EXPECT_TRUE (item->getSources().empty());
    EXPECT_EQ (doc.voiceSources->getNumVoices(), 0);

    item->createSources();
    // Both references have to go, the lane's and the local one, before the destructor runs and
    // returns the voices.
    lane().removeItem (item.get(), false);
    item.reset();
    EXPECT_EQ (doc.voiceSources->getNumVoices(), 0) << "the destructor hands back its voices";
}

TEST_F (ClipTest, TempoDetectionAndAnalysisRequest)
{
    // This clip is made while the group has no resources, so it has no source file and its
    // analysis request queues nothing.
    auto bare = clip (0, 12);
    EXPECT_EQ (bare->getSourceFile(), juce::File());
    EXPECT_EQ (bare->requestTempoAnalysis (*doc.analysisWorker), 0);

    const auto resource = fileResource ("loop.wav", 0);
    auto item = clip (100, 12);

    EXPECT_EQ (item->getDetectedTempo (*doc.analysisProvider), 0.0f);
    // With nothing detected and no clip tempo, the result is false and 0.0. The clip still ends up
    // locked, at a ratio of 1.0.
    EXPECT_EQ (item->lockToDetectedTempo (*doc.analysisProvider), (std::pair<bool, double> { false, 0.0 }));
    EXPECT_TRUE (item->isTempoLocked());
    EXPECT_EQ (item->getSpeedRatio(), 1.0);

    item->setTempoLocked (false);
    item->setClipTempo (100);
    // Nothing has been detected here either, yet the result is true: the clip's own tempo of 100
    // stays in force, so the first value does not mean that detection succeeded.
    EXPECT_EQ (item->lockToDetectedTempo (*doc.analysisProvider), (std::pair<bool, double> { true, 100.0 }));

    EXPECT_EQ (item->requestTempoAnalysis (*doc.analysisWorker), 1);
    EXPECT_EQ (doc.analysisWorker->getQueue(), (std::vector<AnalysisJob> { { resource->getFile(), beat_degara } }));
}

TEST_F (ClipTest, LengthAndFadeOutTailUseTheSpeedRatio)
{
    auto item = clip (0, 192);
    item->setSpeedRatio (2.0);
    item->clipGain.fadeOutEnd = -96;

    // Both values are region clocks divided by the ratio: 192 / 2 = 96 for the length and 96 / 2 =
    // 48 for the tail, which is one second at 120 bpm.
    EXPECT_DOUBLE_EQ (item->getLength (clocks), 96.0);
    EXPECT_DOUBLE_EQ (item->getFadeOutTail (clocks), 48.0);
    EXPECT_DOUBLE_EQ (item->getFadeOutTail (seconds), 1.0);
    EXPECT_EQ (item->getFadeOutTail (2), 0.0);
    EXPECT_EQ (item->getLength (2), 0.0);

    // A negative fadeOutEnd yields a tail of its size; a positive one yields 0, not a negative
    // length.
    item->clipGain.fadeOutEnd = 10;
    EXPECT_EQ (item->getFadeOutTail (clocks), 0.0);

    EXPECT_EQ (item->getRecordingLength (seconds), 0.0);
    EXPECT_EQ (item->getRecordStartPosition (clocks), 0.0);
}

TEST_F (ClipTest, FitRegionToResourcesKeepsClipInsideItsAudio)
{
    auto resource = recordingResource();
    resource->storedLengthSeconds = 400.0 / 48.0; // 400 clocks at 120 bpm

    struct Case
    {
        double position;
        TimeRange region;
        double expectedPosition;
        TimeRange expectedRegion;
    };

    // The region is cut to the 400 clocks of audio, and cutting its start moves the clip by the
    // same amount so the sound keeps its place: -50 raised to 0 takes position 100 to 150. The
    // last case fixes the order: -10 + 50 = 40, whereas limiting the position to 0 first would
    // give 50. A region wholly past the end collapses to 400, 400.
    const Case cases[] = {
        { -10, { 0, 500 },   0,   { 0, 400 } },
        { 100, { -50, 200 }, 150, { 0, 200 } },
        { 0,   { 450, 500 }, 0,   { 400, 400 } },
        { 20,  { 10, 300 },  20,  { 10, 300 } },
        { -10, { -50, 200 }, 40,  { 0, 200 } },
    };

    auto item = clip (0, 96);

    for (const auto& c : cases)
    {
        item->setPosition (clocks, c.position);
        item->setRegionRange (clocks, c.region.first, c.region.second);

        // The result is false even in the cases where the region or position was corrected, so it
        // cannot be used to detect a change.
        const auto printed = captureStdout ([&] { EXPECT_FALSE (item->fitRegionToResources()); });

        const auto region = item->getRegionRange (clocks);
        EXPECT_NEAR (item->getPosition (clocks), c.expectedPosition, 1e-9) << c.position;
        EXPECT_NEAR (region.first, c.expectedRegion.first, 1e-9) << c.position;
        EXPECT_NEAR (region.second, c.expectedRegion.second, 1e-9) << c.position;
        EXPECT_EQ (printed, "");
    }
}

TEST_F (ClipTest, CommitWithoutChangeMakesNoUndoStep)
{
    auto item = clip (96, 96);
    item->beginEdit();
    EXPECT_TRUE (item->hasPendingEdit());

    item->commitEdit ("Nothing");
    EXPECT_FALSE (item->hasPendingEdit());
    EXPECT_FALSE (doc.undoManager->canUndo());

    // With no edit pending, a commit does nothing and needs no guard from the caller.
    item->commitEdit ("Again");
    EXPECT_FALSE (doc.undoManager->canUndo());
}

TEST_F (ClipTest, MoveIsOneNamedUndoStepThatResortsTheLane)
{
    auto moved = clip (96, 96);
    auto other = clip (150, 96);
    deliveredActions();

    moved->beginEdit();
    // Moving from 96 to 192 passes the other clip at 150, so the lane order has to flip on commit,
    // on undo and on redo.
    moved->setPosition (clocks, 192);
    moved->commitEdit ("Move Clip");

    EXPECT_FALSE (moved->hasPendingEdit());
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Move Clip");
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { other, moved }));
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update arrangement" });

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (moved->getPosition (clocks), 96);
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { moved, other }));
    EXPECT_FALSE (doc.undoManager->canUndo()) << "exactly one step";
    // The change count is read before deliveredActions() is called, because that call sets it back
    // to 0.
    deliverMessages();
    EXPECT_GE (changes.count, 1);
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update arrangement" });

    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (moved->getPosition (clocks), 192);
    EXPECT_EQ (lane().getItems(), (std::vector<std::shared_ptr<PlayListItem>> { other, moved }));
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update arrangement" });
}

TEST_F (ClipTest, UndoRestoresEveryFieldOfTheState)
{
    auto item = clip (96, 96);
    item->beginEdit();
    item->setClipTempo (60);
    item->setTempoLocked (true);
    item->setStretchMode (1);
    item->clipGain.setGain (1, false, 0.5);
    // The fade is a quarter of the region's 96 clocks, hence 24, even though the ratio of 2 plays
    // it in 48. It must be set before the region is narrowed to 24 to 72, or the same fraction
    // would give 12.
    item->clipGain.setFadeInRelative (0.25);
    item->setRegionRange (clocks, 24, 72);
    item->setPosition (clocks, 0);
    item->commitEdit ("Edit Clip");

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (StretchSettings::of (*item), (StretchSettings { 1.0, 0, false, 0.0 }));
    EXPECT_TRUE (item->clipGain.gains.empty());
    EXPECT_EQ (item->clipGain.fadeIn, 0);
    EXPECT_EQ (item->getRegionRange (clocks), (TimeRange { 0, 96 }));
    EXPECT_EQ (item->getPosition (clocks), 96);

    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_TRUE (item->isTempoLocked());
    EXPECT_EQ (item->getClipTempo(), 60);
    EXPECT_DOUBLE_EQ (item->getSpeedRatio(), 2.0);
    EXPECT_EQ (item->getStretchMode(), 1);
    // Setting the gain of channel 1 on an empty list fills channel 0 with 1.0.
    EXPECT_EQ (item->clipGain.gains, (std::vector<double> { 1.0, 0.5 }));
    EXPECT_EQ (item->clipGain.fadeIn, 24);
    EXPECT_EQ (item->getRegionRange (clocks), (TimeRange { 24, 72 }));
    EXPECT_EQ (item->getPosition (clocks), 0);
}

// JUCE's UndoManager gathers actions into one transaction until a new one is begun, so two commits
// must not share one. The first undo takes back the gain and leaves the move at 192.
TEST_F (ClipTest, EachCommitIsItsOwnStep)
{
    auto item = clip (96, 96);

    item->beginEdit();
    item->setPosition (clocks, 192);
    item->commitEdit ("Move Clip");

    item->beginEdit();
    item->clipGain.setGain (0, false, 0.25);
    item->commitEdit ("Clip Gain");

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (item->clipGain.getGain (0), 1.0);
    EXPECT_EQ (item->getPosition (clocks), 192);

    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (item->getPosition (clocks), 96);
}

TEST_F (ClipTest, UndoAfterTheClipWasDestroyedFails)
{
    auto gone = clip (96, 96);
    auto kept = clip (300, 96);

    gone->beginEdit();
    gone->setPosition (clocks, 192);
    gone->commitEdit ("Move Clip");

    // A view's action over both clips.
    UndoablePlayListItemAction action (doc.container.get());
    auto keptAfter = kept->captureState();
    keptAfter.position = 400;
    // The clip that still exists comes first on purpose of the check: an action that applied its
    // changes one by one would already have moved it to 400 before finding the other gone.
    action.changes.push_back ({ kept, kept->captureState(), keptAfter });
    action.changes.push_back ({ gone, gone->captureState(), gone->captureState() });

    std::weak_ptr<PlayListItem> watch = gone;
    lane().removeItem (gone.get(), false);
    gone.reset();
    // Two actions still refer to the clip at this point, so its expiry proves that they do not
    // keep it alive.
    ASSERT_TRUE (watch.expired());
    deliveredActions();

    EXPECT_FALSE (action.perform());
    EXPECT_FALSE (action.undo());
    EXPECT_EQ (kept->getPosition (clocks), 300) << "nothing applied";

    // The UndoManager clears its history when an action reports failure, which is why the failed
    // step cannot be tried again.
    doc.undoManager->undo();
    EXPECT_EQ (kept->getPosition (clocks), 300);
    EXPECT_FALSE (doc.undoManager->canUndo()) << "the failed step leaves the history";
    deliverMessages();
    EXPECT_TRUE (actions.messages.empty());
}

TEST_F (ClipTest, RemovedClipThatStillExistsIsRestored)
{
    auto item = clip (96, 96);
    item->beginEdit();
    item->setPosition (clocks, 192);
    item->commitEdit ("Move Clip");

    lane().removeItem (item.get(), false);
    // The local pointer keeps the clip alive, so its state is restored, but undoing a state change
    // does not put it back on the lane.
    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_EQ (item->getPosition (clocks), 96);
    EXPECT_EQ (lane().getNumItems(), 0u);
}

TEST_F (ClipTest, SecondBeginEditReplacesTheFirstAndCancelRestoresIt)
{
    auto item = clip (96, 96);
    deliveredActions();

    item->beginEdit();
    item->setPosition (clocks, 150);
    // The second call captures 150 and discards the captured 96, so edits do not nest and a cancel
    // goes back one level at most.
    item->beginEdit();
    item->setPosition (clocks, 200);
    item->cancelEdit();

    EXPECT_EQ (item->getPosition (clocks), 150);
    EXPECT_FALSE (item->hasPendingEdit());
    EXPECT_FALSE (doc.undoManager->canUndo());
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update arrangement" });

    item->cancelEdit();
    EXPECT_EQ (item->getPosition (clocks), 150);
}

TEST_F (ClipTest, RestoredStateWithoutGainsTakesTheRegionGains)
{
    auto item = clip (0, 96);
    item->getRegion()->record.gainVector = { 0.5, 0.25 };
    ASSERT_TRUE (item->clipGain.gains.empty());

    item->beginEdit();
    item->clipGain.setGain (0, false, 0.8);
    // The captured state had no gains, and restoring such a state fills them from the region.
    // Cancelling therefore yields the region's 0.5 and 0.25, not the empty list the edit started
    // with.
    item->cancelEdit();

    EXPECT_EQ (item->clipGain.gains, (std::vector<double> { 0.5, 0.25 }));
}

TEST_F (ClipTest, EditsNeedASharedOwner)
{
    auto region = group->regions->addRegion ("Loose", track, group, 0, 96, clocks);
    // A clip on the stack has no shared_ptr owner, so shared_from_this() throws. The failed
    // beginEdit() must leave no pending edit behind.
    PlayListItem loose (&lane(), region, doc.selectionManager);

    EXPECT_THROW (loose.beginEdit(), std::bad_weak_ptr);
    EXPECT_THROW (loose.getIndex(), std::bad_weak_ptr);
    EXPECT_FALSE (loose.hasPendingEdit());
}

TEST_F (ClipTest, StatesCompareEveryField)
{
    auto item = clip (96, 96);
    const auto base = item->captureState();

    EXPECT_EQ (base.position, 96);
    EXPECT_EQ (base.regionEnd, 96);
    EXPECT_EQ (base.clipGain, nlohmann::json::object());
    EXPECT_TRUE (base == item->captureState());

    auto nanState = base;
    nanState.position = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, so a state holding one does not even equal its own copy.
    EXPECT_FALSE (nanState == nanState);

    auto gainState = base;
    gainState.clipGain["gain_vector"] = { 1.0 };
    EXPECT_NE (gainState, base);

    UndoablePlayListItemAction empty (doc.container.get());
    // An action without changes still counts as one unit, succeeds, and sends its update message.
    EXPECT_EQ (empty.getSizeInUnits(), 1);
    deliveredActions();
    EXPECT_TRUE (empty.applyState (true));
    EXPECT_EQ (deliveredActions(), std::vector<std::string> { "update arrangement" });
}
