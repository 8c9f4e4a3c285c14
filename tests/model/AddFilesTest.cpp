/*
 * Checks how audio files, regions, clips and channels get onto tracks, and what the document holds
 * after a step succeeds, fails or is undone. The tests build on one another's fixtures: the base
 * one writes real audio files and adds them to a track, and two derived ones prepare tracks with
 * known regions, clips and gains before the test body runs. A test then sets a selection or the
 * global modifier keys, makes one call on a track or the container, and reads the model back.
 * Selection and undo history belong to the document, so what one call leaves selected is input to
 * the next. After a step that may reload the document, tracks are fetched from the container by
 * index again.
 */
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Turns the whole document into text, so that two states can be compared with one equality
    // check that also covers details no test names.
    std::string documentText (AudioTrackContainer& container)
    {
        juce::MemoryOutputStream out;
        container.writeToStream (out);
        return out.toString().toStdString();
    }

    // Members are destroyed in reverse order, so the document goes first, while the project and
    // the folder with the source files still exist. Keep doc last.
    struct AddFilesFixture : ::testing::Test
    {
        juce::String audio (const juce::String& name, int channels, double seconds)
        {
            // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot
            // stand in a function that returns one. A failed write is recorded and the path is
            // returned all the same.
            const auto file = sources / name;
            EXPECT_TRUE (writeTestAudio (file, channels, seconds));
            return file.getFullPathName();
        }

        /** Adds files to a track and returns what the error callback got, if anything. */
        std::optional<std::string> add (AudioTrack& track, const juce::StringArray& paths, double position, bool* result = nullptr)
        {
            // Empty means the callback was never called, which differs from a report with empty
            // text. A later report overwrites an earlier one, so a test that counts reports needs
            // its own callback.
            std::optional<std::string> error;
            const auto added = track.addFiles (paths, [&] (std::string text) { error = text; }, false, position);
            if (result != nullptr)
                *result = added;
            return error;
        }

        ScopedTemporaryProject project;
        TemporaryFolder sources;
        TestDocument doc;
    };
}

// Two mono files of 0.5 s and 1.0 s give one group with two channels, but a single clip of 0.5 s:
// the first path sets the clip's name and length, even though the second file is longer.
TEST_F (AddFilesFixture, FilesOnAnEmptyPlaceMakeOneGroupAndOneClipAsLongAsTheFirstFile)
{
    auto track = doc.container->addTrack ("");
    bool added = false;
    EXPECT_FALSE (add (*track, { audio ("short.wav", 1, 0.5), audio ("long.wav", 1, 1.0) }, 96.0, &added).has_value());

    EXPECT_TRUE (added);
    ASSERT_EQ (track->resourceGroups->items.size(), 1u);
    EXPECT_EQ (track->getAudioResources().size(), 2u);
    EXPECT_EQ (track->getNumChannels(), 2);
    ASSERT_EQ (track->playList->getNumItems(), 1u);
    const auto clip = track->playList->getItem (0);
    EXPECT_EQ (clip->getRegion()->getName(), "short");
    EXPECT_NEAR (clip->getRegionRange (timeunit::seconds).second, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
}

TEST_F (AddFilesFixture, FilesDroppedOnAClipJoinItsGroupOnNewChannels)
{
    auto track = doc.container->addTrack ("");
    add (*track, { audio ("pair.wav", 2, 1.0) }, 0.0);
    const auto clip = track->playList->getItem (0);
    // Taken before the second drop: the file dropped at 10 lasts 2 s and the clip 1 s, and the
    // longer file must not stretch the clip.
    const auto length = clip->getLength (timeunit::clocks);

    add (*track, { audio ("other.wav", 2, 2.0) }, 10.0);

    EXPECT_EQ (track->resourceGroups->items.size(), 1u);
    EXPECT_EQ (track->getNumChannels(), 4);
    const auto resources = track->resourceGroups->items[0]->getAudioResources();
    ASSERT_EQ (resources.size(), 4u);
    // The first file holds channels 0 and 1, so the two channels of the second are appended as 2
    // and 3 instead of being mixed onto the existing ones.
    EXPECT_EQ (resources[2]->getChannelMapping().getDestinationChannel(), 2);
    EXPECT_EQ (resources[3]->getChannelMapping().getDestinationChannel(), 3);
    EXPECT_EQ (track->playList->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (clip->getLength (timeunit::clocks), length);
}

// A clip covers its start but not its end. A file added exactly at the end therefore gets a group
// and a clip of its own, where one placed inside the clip would have joined the clip's group.
TEST_F (AddFilesFixture, ThePositionAtAClipsEndIsNotOnTheClip)
{
    auto track = doc.container->addTrack ("");
    add (*track, { audio ("one.wav", 1, 1.0) }, 0.0);
    const auto end = track->playList->getItem (0)->getTimelineExtent().second;

    add (*track, { audio ("two.wav", 1, 1.0) }, end);
    EXPECT_EQ (track->resourceGroups->items.size(), 2u);
    EXPECT_EQ (track->playList->getNumItems(), 2u);
}

TEST_F (AddFilesFixture, FailuresAreReportedWithTheirPathsAndLeaveNothingBehind)
{
    auto track = doc.container->addTrack ("");
    // Starts true, so that the check for false passes only if the call really returned false.
    bool added = true;

    // An empty list adds nothing and so returns false, but no file failed, so there is nothing to
    // report either.
    EXPECT_EQ (add (*track, {}, 0.0, &added), std::nullopt);
    EXPECT_FALSE (added);

    // One report per failed file, so that each can be shown on its own.
    std::vector<std::string> reports;
    EXPECT_FALSE (track->addFiles ({ "/a.wav", "/b.wav" }, [&] (std::string text) { reports.push_back (text); }, false, 0.0));
    EXPECT_EQ (reports, (std::vector<std::string> { "/a.wav", "/b.wav" }));

    // A failed call must not leave an empty group, a channel or an undo step that would undo
    // nothing.
    EXPECT_TRUE (track->resourceGroups->items.empty());
    EXPECT_EQ (track->getNumChannels(), 0);
    EXPECT_FALSE (doc.undoManager->canUndo());

    // Some good, some bad: the good ones go in and nothing is reported.
    EXPECT_FALSE (add (*track, { audio ("a.wav", 1, 0.5), "/missing.wav", audio ("c.wav", 1, 0.5) }, 0.0, &added).has_value());
    // Two of three files went in, so the result is true; the missing one is skipped without a
    // report. Reports are expected when no file could be added.
    EXPECT_TRUE (added);
    EXPECT_EQ (track->getAudioResources().size(), 2u);
}

TEST_F (AddFilesFixture, ANewTrackWithFilesIsNumberedAndGoesAgainWhenNothingWasAdded)
{
    doc.container->addTrack ("");
    doc.container->addTrack ("");
    // A marker value: the check below shows that the callback replaced it with the failed path.
    std::string error = "untouched";

    // The two tracks made above are still all there are afterwards, so the track meant for the
    // files is taken out again and leaves no undo step.
    EXPECT_FALSE (doc.container->addTrackWithFiles ({ "/nope.wav" }, [&] (std::string e) { error = e; }, true, 0.0));
    EXPECT_EQ (error, "/nope.wav");
    EXPECT_EQ (doc.container->getNumTracks(), 2);
    EXPECT_FALSE (doc.undoManager->canUndo());

    // The empty callback is enough here because the file exists. The new track is at index 2, and
    // its default name counts from one, hence "Track 3".
    EXPECT_TRUE (doc.container->addTrackWithFiles ({ audio ("kick.wav", 1, 0.5) }, {}, true, 0.0));
    EXPECT_EQ (doc.container->getTrack (2)->getName(), "Track 3");
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "File(s) added");

    // The track existed when the step began: undo keeps it, without its files.
    doc.undoManager->undo();
    ASSERT_EQ (doc.container->getNumTracks(), 3);
    EXPECT_TRUE (doc.container->getTrack (2)->getAudioResources().empty());
    doc.undoManager->redo();
    EXPECT_EQ (doc.container->getTrack (2)->getAudioResources().size(), 1u);
}

//==============================================================================
namespace
{
    // Gives two tracks with one group each: "here" has one channel and "there" has two, so that
    // copying from "there" must add a channel. Regions a and b belong to the first track and
    // foreign to the second.
    struct PlacementFixture : AddFilesFixture
    {
        PlacementFixture()
        {
            here = doc.container->addTrack ("here");
            there = doc.container->addTrack ("there");
            add (*here, { audio ("here.wav", 1, 2.0) }, 0.0);
            add (*there, { audio ("there.wav", 2, 2.0) }, 0.0);
            hereGroup = here->resourceGroups->items[0];
            thereGroup = there->resourceGroups->items[0];
            a = hereGroup->regions->addRegion ("A", here, hereGroup, 0.0, 0.5, timeunit::seconds);
            b = hereGroup->regions->addRegion ("B", here, hereGroup, 0.5, 1.5, timeunit::seconds);
            foreign = thereGroup->regions->addRegion ("F", there, thereGroup, 0.0, 0.25, timeunit::seconds);
            // Empties the lane of "here" while its group and regions stay, so tests can count the
            // clips they place from zero. The clip on "there" remains as the source for drops
            // between tracks.
            here->playList->removeItem (here->playList->getItem (0).get(), false);
        }

        std::shared_ptr<AudioTrack> here, there;
        std::shared_ptr<ResourceGroup> hereGroup, thereGroup;
        std::shared_ptr<AudioRegion> a, b, foreign;
    };
}

TEST_F (PlacementFixture, AppendedRegionsFollowEachOtherInTrackOrderForeignFirst)
{
    // Selected in the order B, A, F but expected as F, A, B: the result must not depend on the
    // order of selection.
    b->setSelected (true);
    a->setSelected (true);
    foreign->setSelected (true);

    ASSERT_TRUE (here->appendSelectedRegions (timeunit::clocks, 0.0));

    const auto& items = here->playList->getItems();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0]->getRegion()->getName(), "F");
    EXPECT_EQ (items[0]->getRegion()->getTrack(), here); // copied into this track
    EXPECT_EQ (items[1]->getRegion(), a);
    EXPECT_EQ (items[2]->getRegion(), b);
    // Only the first region takes the position passed in; the next begins where the one before it
    // ends, without gap or overlap.
    EXPECT_DOUBLE_EQ (items[1]->getPosition (timeunit::clocks), items[0]->getTimelineExtent().second);
    EXPECT_DOUBLE_EQ (items[2]->getPosition (timeunit::clocks), items[1]->getTimelineExtent().second);
    EXPECT_EQ (here->getNumChannels(), 2); // as many channels as the region's track

    doc.selectionManager->deselectAll();
    // With nothing selected there is nothing to append, and the call says so by returning false.
    EXPECT_FALSE (here->appendSelectedRegions (timeunit::clocks, 0.0));
}

// Clips at 0, 100 and 200 have lane indices 0 to 2. Inserting two regions at index 2 puts them at
// 2 and 3 and pushes the old third clip to 4. B was selected first and comes first, unlike in an
// append, where A precedes B.
TEST_F (PlacementFixture, SelectedRegionsInsertedAtConsecutiveLaneIndices)
{
    for (auto position : { 0.0, 100.0, 200.0 })
        here->playList->addRegionAt (a, timeunit::clocks, position);

    b->setSelected (true);
    a->setSelected (true);
    here->addClipsForSelectedRegions (2);

    const auto& items = here->playList->getItems();
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[2]->getRegion(), b);
    EXPECT_EQ (items[3]->getRegion(), a);
    // The first inserted clip takes the position of the clip that had index 2 before, which was
    // 200.
    EXPECT_DOUBLE_EQ (items[2]->getPosition (timeunit::clocks), 200.0);
}

TEST_F (PlacementFixture, EachRegionCopiedFromAnotherGroupMakesItsOwnGroup)
{
    auto second = thereGroup->regions->addRegion ("G", there, thereGroup, 0.5, 1.0, timeunit::seconds);
    // The number of groups before the copies is also the index of the first group they add, which
    // the last check uses.
    const auto before = here->resourceGroups->items.size();

    foreign->setSelected (true);
    here->appendSelectedRegions (timeunit::clocks, 0.0);
    // Without this the second append would place the first region again along with the new one.
    doc.selectionManager->deselectAll();
    second->setSelected (true);
    here->appendSelectedRegions (timeunit::clocks, 500.0);

    EXPECT_EQ (here->resourceGroups->items.size(), before + 2);
    // The new group holds just the region that was copied, not the other regions of the source
    // group.
    EXPECT_EQ (here->resourceGroups->items[before]->regions->getNumRegions(), 1);
}

// Looking for a group to reuse must compare the audio as well as the regions. The twin has the
// same region names and ranges but another, one-channel file; reusing it would make the copied
// regions play the wrong audio.
TEST_F (PlacementFixture, AGroupWithEqualRegionsOverOtherFilesIsNotReused)
{
    // Give this track a group whose regions look exactly like the source's.
    auto twin = here->addResourceGroup();
    doc.resourceContainer->addResource (juce::URL (juce::File (audio ("twin.wav", 1, 2.0))),
                                        nullptr, here, twin, 0, 0);
    for (const auto& region : thereGroup->regions->getRegions())
    {
        const auto range = region->getRegionData (timeunit::seconds);
        twin->regions->addRegion (region->getName(), here, twin, range.first, range.second, timeunit::seconds);
    }

    const auto copy = here->addResourceGroupCopy (thereGroup);
    EXPECT_NE (copy, twin);
    // Both channels of the source file come along, and the second still maps file channel 1 to
    // track channel 1.
    ASSERT_EQ (copy->getAudioResources().size(), 2u);
    EXPECT_EQ (copy->getAudioResources()[1]->getChannelMapping().getSourceChannel(), 1);
    EXPECT_EQ (copy->getAudioResources()[1]->getChannelMapping().getDestinationChannel(), 1);

    // Once it holds the same regions, the copy itself is found again.
    for (const auto& region : thereGroup->regions->getRegions())
        copy->regions->copyRegion (here, copy, region);
    // A group is found again when both its files and its regions match, so repeated copies from
    // one source need not pile up groups.
    EXPECT_EQ (here->addResourceGroupCopy (thereGroup), copy);
}

TEST_F (PlacementFixture, DroppingAClipMovesOrCopiesItWithItsGainsAndStretch)
{
    const auto source = there->playList->getItem (0);
    source->clipGain.gains = { 0.5, 0.25 };
    source->clipGain.fadeIn = 24.0;
    source->setSpeedRatio (1.5);
    // The modifier keys are a static of JUCE, shared by the whole process, so the test saves them
    // and puts them back for the tests that follow.
    const auto savedModifiers = juce::ModifierKeys::currentModifiers;

    struct Case { bool alt; size_t leftOnSource; };
    // The copy with Alt has to run first, as it leaves the clip on its track (1 left). The plain
    // drop then moves it away (0 left), and nothing would remain to copy.
    for (const auto& c : { Case { true, 1 }, Case { false, 0 } })
    {
        juce::ModifierKeys::currentModifiers = c.alt ? juce::ModifierKeys (juce::ModifierKeys::altModifier) : juce::ModifierKeys();
        // Selected anew in each pass, because a drop hands the selection from the source to the
        // clip it made.
        source->setSelected (true);
        here->dropClip (source, timeunit::clocks, false, 384.0);

        const auto made = here->playList->getItems().back();
        EXPECT_EQ (there->playList->getNumItems(), c.leftOnSource);
        EXPECT_TRUE (made->isSelected());
        EXPECT_FALSE (source->isSelected());
        // After the move the source is no longer in any lane checked here, but the shared pointer
        // keeps it alive for these comparisons.
        EXPECT_EQ (made->clipGain.gains, source->clipGain.gains);
        EXPECT_DOUBLE_EQ (made->clipGain.fadeIn, 24.0);
        EXPECT_DOUBLE_EQ (made->getStoredSpeedRatio(), 1.5);
        EXPECT_DOUBLE_EQ (made->getPosition (timeunit::clocks), 384.0);
    }

    juce::ModifierKeys::currentModifiers = savedModifiers;
}

TEST_F (PlacementFixture, DroppingWithinTheTrackMovesOrWithAltAddsASecondClip)
{
    const auto clip = here->playList->addRegionAt (a, timeunit::clocks, 0.0);
    const auto savedModifiers = juce::ModifierKeys::currentModifiers;

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    // A plain drop within the track moves the same clip object, so the count stays 1 and the
    // pointer held here reports the new position.
    here->dropClip (clip, timeunit::clocks, false, 96.0);
    EXPECT_EQ (here->playList->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    here->dropClip (clip, timeunit::clocks, false, 0.0);
    ASSERT_EQ (here->playList->getNumItems(), 2u);
    EXPECT_EQ (here->playList->getItem (0)->getRegion(), a);
    // The clip dragged with Alt stays at 96; the drop added a second one at 0 that shares region
    // a.
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);

    // The duplicate flag shares a region of this track; a clip of another
    // track is copied with a copy of its region, which the document keeps
    // when it is written and read again.
    const auto numBefore = here->playList->getNumItems();
    here->dropClip (here->playList->getItem (0), timeunit::clocks, true, 300.0);
    EXPECT_EQ (here->playList->getItems().back()->getRegion(), a);

    here->dropClip (there->playList->getItem (0), timeunit::clocks, true, 500.0);
    // Two clips before, plus the duplicates at 300 and 500, make four. The number is compared
    // again after the document has been reloaded.
    ASSERT_EQ (here->playList->getNumItems(), numBefore + 2);
    EXPECT_EQ (here->playList->getItems().back()->getRegion()->getTrack(), here);
    EXPECT_EQ (there->playList->getNumItems(), 1u);

    const auto hereIndex = doc.container->indexOfTrack (here);
    ASSERT_GE (hereIndex, 0);
    juce::MemoryOutputStream text;
    ASSERT_TRUE (doc.container->writeToStream (text));
    // The stream reads from the text's own memory, since false asks for no copy, so the text must
    // outlive it.
    juce::MemoryInputStream again (text.getData(), text.getDataSize(), false);
    ASSERT_TRUE (doc.container->readFromStream (again, true));
    // Looked up by index after the read, so that the check sees what the container holds now and
    // not the track object from before.
    ASSERT_NE (doc.container->getTrack (hereIndex), nullptr);
    EXPECT_EQ (doc.container->getTrack (hereIndex)->playList->getNumItems(), numBefore + 2);
    juce::ModifierKeys::currentModifiers = savedModifiers;
}

//==============================================================================
namespace
{
    // One stereo track with two clips: the first has a gain for each channel, the second has one
    // for channel 0 alone. The missing entry lets the tests see what a copy of channel 1 falls
    // back to.
    struct ChannelCopyFixture : AddFilesFixture
    {
        ChannelCopyFixture()
        {
            stereo = doc.container->addTrack ("");
            add (*stereo, { audio ("pair.wav", 2, 2.0) }, 0.0);
            const auto group = stereo->resourceGroups->items[0];
            extra = group->regions->addRegion ("unused", stereo, group, 0.5, 1.0, timeunit::seconds);
            first = stereo->playList->getItem (0);
            first->clipGain.gains = { 0.5, 0.75 };
            second = stereo->playList->addRegionAt (extra, timeunit::clocks, 200.0);
            second->clipGain.gains = { 0.25 };
        }

        std::shared_ptr<AudioTrack> stereo;
        std::shared_ptr<AudioRegion> extra;
        std::shared_ptr<PlayListItem> first, second;
    };
}

TEST_F (ChannelCopyFixture, CopyingTheRightChannelMakesAOneChannelTrack)
{
    stereo->getChannel (1)->setSelected (true);
    ASSERT_TRUE (doc.container->copySelectedChannels (true));
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "copy channel(s)");

    const auto copy = doc.container->getTrack (1);
    EXPECT_EQ (copy->getName(), "Track 2");
    EXPECT_EQ (copy->getNumChannels(), 1);
    EXPECT_FLOAT_EQ (copy->getChannelPan (0), 1.0f);
    ASSERT_EQ (copy->resourceGroups->items.size(), 1u);
    const auto resources = copy->getAudioResources();
    ASSERT_EQ (resources.size(), 1u);
    // The copy still reads channel 1 of the file but plays it on its own channel 0: the source
    // side of the mapping is kept and the destination is numbered afresh.
    EXPECT_EQ (resources[0]->getChannelMapping().getSourceChannel(), 1);
    EXPECT_EQ (resources[0]->getChannelMapping().getDestinationChannel(), 0);
    EXPECT_EQ (copy->getAudioRegions().size(), 2u);

    const auto& clips = copy->playList->getItems();
    ASSERT_EQ (clips.size(), 2u);
    // Gains follow the selected channel: index 1 of { 0.5, 0.75 } is 0.75. The other clip has no
    // entry at index 1, so it gets unity gain, not the 0.25 of channel 0.
    EXPECT_EQ (clips[0]->clipGain.gains, std::vector<double> { 0.75 });
    EXPECT_EQ (clips[1]->clipGain.gains, std::vector<double> { 1.0 });
    EXPECT_EQ (doc.container->getTrack (0)->getNumChannels(), 2); // the step re-read the document

    // Track, group, regions and clips were made in one undo step, so a single undo takes the whole
    // copy away.
    doc.undoManager->undo();
    EXPECT_EQ (doc.container->getNumTracks(), 1);
}

// Channels that come from the same group are gathered into one new group. Handling them one by one
// would give two groups and four clips instead of one and two.
TEST_F (ChannelCopyFixture, CopyingBothChannelsMakesOneGroupAndOneCopyOfEachClip)
{
    stereo->getChannel (0)->setSelected (true);
    stereo->getChannel (1)->setSelected (true);
    ASSERT_TRUE (doc.container->copySelectedChannels (true));

    const auto copy = doc.container->getTrack (1);
    EXPECT_EQ (copy->getNumChannels(), 2);
    ASSERT_EQ (copy->resourceGroups->items.size(), 1u);
    const auto resources = copy->getAudioResources();
    ASSERT_EQ (resources.size(), 2u);
    EXPECT_EQ (resources[0]->getChannelMapping().getDestinationChannel(), 0);
    EXPECT_EQ (resources[1]->getChannelMapping().getDestinationChannel(), 1);
    ASSERT_EQ (copy->playList->getNumItems(), 2u);
    EXPECT_EQ (copy->playList->getItem (0)->clipGain.gains, (std::vector<double> { 0.5, 0.75 }));
}

// False moves the channel instead of copying it. The tracks are then stereo at 0, mono at 1 and
// the new one at 2; the mono track stays in the document although it has no channel left.
TEST_F (ChannelCopyFixture, MovingTheOnlyChannelLeavesTheSourceTrackEmpty)
{
    auto mono = doc.container->addTrack ("mono");
    add (*mono, { audio ("mono.wav", 1, 1.0) }, 0.0);
    mono->getChannel (0)->setSelected (true);

    ASSERT_TRUE (doc.container->copySelectedChannels (false));
    const auto source = doc.container->getTrack (1);
    EXPECT_EQ (source->getName(), "mono");
    EXPECT_EQ (source->getNumChannels(), 0);
    EXPECT_EQ (doc.container->getTrack (2)->getNumChannels(), 1);
}

// What counts is whether anything at all is selected. With no selection the call returns false and
// changes nothing; a selected clip is enough for it to make a track, with no channels, and an undo
// step.
TEST_F (ChannelCopyFixture, ASelectionWithoutChannelsStillMakesAnEmptyTrack)
{
    EXPECT_FALSE (doc.container->copySelectedChannels (true));
    EXPECT_EQ (doc.container->getNumTracks(), 1);
    EXPECT_FALSE (doc.undoManager->canUndo());

    first->setSelected (true);
    EXPECT_TRUE (doc.container->copySelectedChannels (true));
    EXPECT_EQ (doc.container->getNumTracks(), 2);
    EXPECT_EQ (doc.container->getTrack (1)->getNumChannels(), 0);
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "copy channel(s)");
}

TEST_F (ChannelCopyFixture, ACopyThatFailsPartWayLeavesTheDocumentAsItWas)
{
    // Taken before the selection and the failing call, as the state the document has to return to.
    const auto before = documentText (*doc.container);
    stereo->getChannel (0)->setSelected (true);
    // The audio the copy needs has gone from disk.
    ASSERT_TRUE (project.media().getChildFile ("pair.wav").deleteFile());

    // Run as a move, so a failure part way could lose the source channel as well as leave a
    // half-made track. The exception must still reach the caller after the document has been put
    // back.
    EXPECT_THROW (captureStdout ([&] { doc.container->copySelectedChannels (false); }), std::runtime_error);

    EXPECT_EQ (doc.container->getNumTracks(), 1);
    EXPECT_EQ (doc.container->getTrack (0)->getNumChannels(), 2);
    EXPECT_FALSE (doc.undoManager->canUndo());
    // Catches leftovers that the counts above would miss, such as a changed gain, region or
    // mapping that is written to the document.
    EXPECT_EQ (documentText (*doc.container), before);
}
