/*
 * Exercises a track as the place where audio files turn into resources, regions and clips, and
 * where deletions have to keep those in step. Files are written to a scratch folder, imported
 * through the track with a running channel number and placed as clips; the schedule collected from
 * the track then lists the voices with their positions, gains and fades. Resources feed track
 * channels through a mapping, clips keep a gain per channel, and both shift when a channel is
 * removed. Regions sit in groups, whose order also decides the order in which regions are listed.
 */
#include "engine/TakeCounter.h"
#include "engine/VoiceSource.h"
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>
#include <regex>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A document whose project folder is a fresh temporary folder. */
    struct TrackFixture : ::testing::Test
    {
        TrackFixture()
        {
            track = doc.container->addTrack ("");
        }

        // A failed write is reported with EXPECT, since ASSERT needs a function that returns void;
        // the test then carries on with the file it names.
        juce::File audioFile (const juce::String& name, int channels, double seconds = 1.0)
        {
            const auto file = sources / name;
            EXPECT_TRUE (writeTestAudio (file, channels, seconds)) << name;
            return file;
        }

        // channel is both input and output: the first channel to fill, and on return the one after
        // the last filled. Without a group argument a new group is made for the import.
        std::vector<std::shared_ptr<AudioResource>> addFile (const juce::File& file, int& channel,
                                                             std::shared_ptr<ResourceGroup> group = {})
        {
            if (group == nullptr)
                group = track->addResourceGroup();
            return track->addFilesAsResources (group, file, channel);
        }

        // Declared before doc, so the project folder is set up before the document is built and
        // outlives it. sources is a separate folder, which lets the tests tell an imported copy
        // from its original.
        ScopedTemporaryProject project;
        TemporaryFolder sources;
        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
    };
}

TEST_F (TrackFixture, AStereoFileOnAFreshTrackIsPannedLeftAndRight)
{
    // Starting at 4 on an empty track forces channels 0 to 3 into being as well. The file takes 4
    // and 5, and 6 is the next free one.
    int channel = 4;
    const auto resources = addFile (audioFile ("stereo.wav", 2), channel);

    ASSERT_EQ (resources.size(), 2u);
    EXPECT_EQ (channel, 6);
    EXPECT_EQ (track->getNumChannels(), 6);
    EXPECT_FLOAT_EQ (track->getChannelPan (4), -1.0f);
    EXPECT_FLOAT_EQ (track->getChannelPan (5), 1.0f);
    EXPECT_FLOAT_EQ (track->getChannelPan (3), 0.0f);

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (resources[(size_t) i]->getChannelMapping().getSourceChannel(), i);
        EXPECT_EQ (resources[(size_t) i]->getChannelMapping().getDestinationChannel(), 4 + i);
        // The file was brought into the project's media folder.
        EXPECT_TRUE (resources[(size_t) i]->getFile().isAChildOf (project.media()));
    }
}

TEST_F (TrackFixture, PansStayForLaterStereoFilesAndOtherChannelCounts)
{
    struct Case { const char* name; int channels; bool trackHasAudio; };
    const Case cases[] = { { "mono.wav", 1, false }, { "three.wav", 3, false }, { "stereo-late.wav", 2, true } };

    for (const auto& c : cases)
    {
        // Each case needs a track that has had no audio, so the old one goes and the member is
        // pointed at its replacement.
        doc.container->clear();
        track = doc.container->addTrack ("");
        int channel = 0;

        if (c.trackHasAudio)
            addFile (audioFile ("first.wav", 1), channel);

        // For the late stereo file first is 1, as first.wav took channel 0. It fills 1 and 2,
        // leaves channel at 3, and stays centred because the track already had audio.
        const auto first = channel;
        addFile (audioFile (c.name, c.channels), channel);

        EXPECT_EQ (channel, first + c.channels) << c.name;
        for (int i = 0; i < track->getNumChannels(); ++i)
            EXPECT_FLOAT_EQ (track->getChannelPan (i), 0.0f) << c.name << " channel " << i;
    }
}

TEST_F (TrackFixture, FilesThatCannotBeDecodedAddNothing)
{
    const auto junk = sources / "junk.wav";
    junk.replaceWithText ("this is not audio");
    const auto text = sources / "notes.txt";
    text.replaceWithText ("hello");

    // Three ways to fail: no file, an audio extension with unreadable content, and a text file.
    // channel must stay 0 so that a later import leaves no gap.
    for (const auto& file : { sources / "missing.wav", junk, text })
    {
        int channel = 0;
        const auto group = track->addResourceGroup();
        EXPECT_TRUE (track->addFilesAsResources (group, file, channel).empty()) << file.getFileName();
        EXPECT_EQ (channel, 0);
    }

    EXPECT_EQ (doc.resourceContainer->getNumResources(), 0);
    EXPECT_EQ (track->getNumChannels(), 0);
    EXPECT_EQ (project.media().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (TrackFixture, ATakeClipIsNamedAfterTheNextTakeNumber)
{
    // takeCounter outlives this test, so its value is put back before the ASSERT, which could
    // return early. Starting from 2, the next take is 3, padded to 03 in the name.
    const auto savedCounter = takeCounter.exchange (2);
    const auto group = track->addResourceGroup();
    // With an empty URL there is no file name to use, so the clip gets a take name.
    const auto take = doc.resourceContainer->addResource (juce::URL(), nullptr, track, group, 0, 0);

    const auto clip = track->addClipForResource (take, group, timeunit::clocks, 96.0);
    takeCounter = savedCounter;

    ASSERT_NE (clip, nullptr);
    const auto name = clip->getRegion()->getName();
    EXPECT_TRUE (std::regex_match (name, std::regex (R"(take 03 \[\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\])"))) << name;
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 96.0);
}

TEST_F (TrackFixture, AFileClipSpansTheWholeResource)
{
    int channel = 0;
    const auto group = track->addResourceGroup();
    const auto resources = addFile (audioFile ("kick.wav", 1, 0.5), channel, group);
    ASSERT_EQ (resources.size(), 1u);

    // One second equals 48 clocks in this document, which gives the position checked below.
    const auto clip = track->addClipForResource (resources[0], group, timeunit::seconds, 1.0);
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->getRegion()->getName(), "kick");
    EXPECT_NEAR (clip->getRegionRange (timeunit::seconds).second, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ (clip->getPosition (timeunit::clocks), 48.0);

    const auto schedule = track->collectClipSchedule();
    ASSERT_EQ (schedule.size(), 1u);
    EXPECT_TRUE (schedule[0].hasSource);
    EXPECT_DOUBLE_EQ (schedule[0].positionClocks, 48.0);
    EXPECT_NEAR (schedule[0].regionEndSeconds, 0.5, 1e-9);
    EXPECT_EQ (schedule[0].voiceIndex, doc.voiceSources->indexOf (clip->getSources()[0]));
    EXPECT_GE (schedule[0].voiceIndex, 0);
}

TEST_F (TrackFixture, TheScheduleHasOneEntryPerVoiceWithThatChannelsGain)
{
    int channel = 0;
    const auto group = track->addResourceGroup();
    const auto resources = addFile (audioFile ("pair.wav", 2), channel, group);
    // Both resources share the group, so a clip asked for with the first one also gets a voice for
    // the second.
    const auto clip = track->addClipForResource (resources[0], group, timeunit::clocks, 0.0);
    clip->clipGain.setGain (1, false, 0.25);
    clip->clipGain.setFadeInRelative (0.5);
    clip->setSpeedRatio (2.0);

    const auto schedule = track->collectClipSchedule();
    ASSERT_EQ (schedule.size(), 2u);
    EXPECT_FLOAT_EQ (schedule[0].gain, 1.0f);
    EXPECT_FLOAT_EQ (schedule[1].gain, 0.25f);
    EXPECT_NE (schedule[0].voiceIndex, schedule[1].voiceIndex);
    for (const auto& entry : schedule)
    {
        EXPECT_DOUBLE_EQ (entry.speedRatio, 2.0);
        // The stored fade is passed on unchanged, with the speed ratio beside it rather than
        // multiplied in.
        EXPECT_DOUBLE_EQ (entry.fadeInClocks, clip->clipGain.fadeIn);
        EXPECT_GT (entry.fadeInClocks, 0.0);
    }

    EXPECT_TRUE (doc.container->addTrack ("")->collectClipSchedule().empty());
}

TEST_F (TrackFixture, ClipsListedByTheirEnd)
{
    const auto group = track->addResourceGroup();
    auto& regions = *group->regions;
    const auto longRegion = regions.addRegion ("long", track, group, 0, 100, timeunit::clocks);
    const auto shortRegion = regions.addRegion ("short", track, group, 0, 20, timeunit::clocks);

    // The long clip runs from 0 to 100 and the short one from 50 to 70. The short one starts later
    // and is added later but ends first, so only sorting by end puts it in front.
    const auto first = track->playList->addRegionAt (longRegion, timeunit::clocks, 0);
    const auto second = track->playList->addRegionAt (shortRegion, timeunit::clocks, 50);

    const auto list = track->getPlayListItemList();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list.front(), second);
    EXPECT_EQ (list.back(), first);
}

TEST_F (TrackFixture, RegionsAreListedGroupByGroup)
{
    const auto a = track->addResourceGroup();
    const auto b = track->addResourceGroup();
    // b gets its region first, so the expected a1, a2, b1 shows that group order wins over the
    // order of adding.
    const auto b1 = b->regions->addRegion ("b1", track, b, 0, 1, timeunit::seconds);
    const auto a1 = a->regions->addRegion ("a1", track, a, 0, 1, timeunit::seconds);
    const auto a2 = a->regions->addRegion ("a2", track, a, 0, 1, timeunit::seconds);

    EXPECT_EQ (track->getAudioRegions(), (std::vector<std::shared_ptr<AudioRegion>> { a1, a2, b1 }));
    EXPECT_EQ (track->indexOfRegion (b1), 2);
    EXPECT_EQ (track->getAudioRegion (1), a2);
    EXPECT_EQ (track->getAudioRegion (-1), nullptr);
    EXPECT_EQ (track->getAudioRegion (3), nullptr);
    EXPECT_EQ (track->getFirstResourceGroup(), a);
}

TEST_F (TrackFixture, DeletingTheLastRegionOfAGroupDropsTheGroupButDeletingAClipDoesNot)
{
    const auto group = track->addResourceGroup();
    const auto keep = track->addResourceGroup();
    const auto region = group->regions->addRegion ("r", track, group, 0, 96, timeunit::clocks);
    keep->regions->addRegion ("k", track, keep, 0, 96, timeunit::clocks);
    const auto clip = track->playList->addRegionAt (region, timeunit::clocks, 0);

    // rebuild starts as the opposite of the expected answer, which proves that deleteSelected
    // writes it. Deleting a clip or a region clears it; deleting a whole group sets it.
    bool rebuild = true;
    EXPECT_TRUE (track->deleteSelected (clip, rebuild));
    EXPECT_FALSE (rebuild);
    EXPECT_EQ (track->resourceGroups->items.size(), 2u);
    EXPECT_EQ (track->playList->getNumItems(), 0u);

    // The region needs a clip again, to show that deleting a region takes its clips along.
    const auto clipAgain = track->playList->addRegionAt (region, timeunit::clocks, 0);
    rebuild = true;
    EXPECT_TRUE (track->deleteSelected (region, rebuild));
    EXPECT_FALSE (rebuild);
    EXPECT_EQ (track->resourceGroups->items, std::vector<std::shared_ptr<ResourceGroup>> { keep });
    EXPECT_EQ (track->playList->getNumItems(), 0u); // the clip that played it went with it

    rebuild = false;
    EXPECT_TRUE (track->deleteSelected (keep, rebuild));
    EXPECT_TRUE (rebuild);
    EXPECT_TRUE (track->resourceGroups->items.empty());
}

TEST_F (TrackFixture, RemovingAChannelRemapsResourcesAndClipGains)
{
    int channel = 0;
    const auto group = track->addResourceGroup();
    const auto resources = addFile (audioFile ("three.wav", 3), channel, group);
    ASSERT_EQ (resources.size(), 3u);
    const auto clip = track->addClipForResource (resources[0], group, timeunit::clocks, 0.0);
    // A distinct gain per channel shows which entry goes: erasing index 1 leaves 0.1 and 0.3,
    // which again match destinations 0 and 1.
    clip->clipGain.gains = { 0.1, 0.2, 0.3 };

    const auto lonely = track->addResourceGroup();
    doc.resourceContainer->addResource (juce::URL(), nullptr, track, lonely, 1, 0);

    std::string printed = captureStdout ([&] { EXPECT_TRUE (track->removeChannel (track->getChannel (1).get())); });

    // A single line is printed: destination 0 lies below the removed channel and stays, and the
    // resource on 1 is dropped, not remapped.
    EXPECT_EQ (printed, "remapping 2 -> 1\n");
    const auto left = track->getAudioResources();
    ASSERT_EQ (left.size(), 2u);
    EXPECT_EQ (left[0], resources[0]);
    EXPECT_EQ (left[1], resources[2]);
    EXPECT_EQ (resources[2]->getChannelMapping().getDestinationChannel(), 1);
    EXPECT_EQ (clip->clipGain.gains, (std::vector<double> { 0.1, 0.3 }));
    // The group whose only resource fed the removed channel is gone.
    EXPECT_EQ (track->resourceGroups->items, std::vector<std::shared_ptr<ResourceGroup>> { group });
}

TEST_F (TrackFixture, ATrackWithoutADocumentHasNoIndex)
{
    // A view holding a track that an undo took out of the document asks for
    // its place: -1 says it is gone, for a removed track and for one made
    // without a document alike.
    const auto second = doc.container->addTrack ("second");
    EXPECT_EQ (track->getIndex(), 0);
    EXPECT_EQ (second->getIndex(), 1);

    // The member still owns the track after its removal, so it can be asked for its index; second
    // moves from 1 to 0.
    ASSERT_TRUE (doc.container->removeTrack (track));
    EXPECT_EQ (track->getIndex(), -1);
    EXPECT_EQ (second->getIndex(), 0);

    const AudioTrack loose (nullptr, nullptr, {}, {}, {}, {}, {}, "loose");
    EXPECT_EQ (loose.getIndex(), -1);
}
