/*
 * Checks how a resource group measures, maps, names, imports, loads and detaches its audio, using
 * a test document with one track and one group. Resources of different groups sit together in the
 * document's container, so the mapping and detach tests add some to a second group and expect them
 * to be left alone. Printed lines and broadcast messages are captured too, as they are part of the
 * expected behaviour.
 */
#include "model/AudioRegion.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/ResourceGroupLines.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct GroupFixture : ::testing::Test
    {
        GroupFixture()
        {
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        // Registers a resource with an empty URL and sets its stored length by hand, so length and
        // lookup tests need no audio on disk. An empty owner means the fixture's group, and -1
        // leaves that side of the channel mapping unset.
        std::shared_ptr<AudioResource> resourceOfLength (double seconds, std::shared_ptr<ResourceGroup> owner = {},
                                                         int destination = -1, int source = -1)
        {
            auto resource = doc.resourceContainer->addResource (juce::URL(), nullptr, track, owner != nullptr ? owner : group,
                                                                destination, source);
            resource->storedLengthSeconds = seconds;
            return resource;
        }

        TestDocument doc;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };


    /** A group whose JSON reader only records what it was asked. */
    struct ProbeGroup : ResourceGroup
    {
        using ResourceGroup::ResourceGroup;

        // Replaces the real reader, so a test sees what readFromStream passes on and chooses the
        // result through answer.
        bool readFromJson (const nlohmann::json& json, bool rebuild) override
        {
            seenRebuild = rebuild;
            seenJson = json;
            return answer;
        }

        bool answer = true;
        bool seenRebuild = false;
        nlohmann::json seenJson;
    };

    // Lays the text out as a stream string: its UTF-8 bytes followed by a zero byte.
    juce::MemoryBlock streamedText (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeString (juce::String::fromUTF8 (text.data(), (int) text.size()));
        return out.getMemoryBlock();
    }
}

TEST_F (GroupFixture, MaxLengthIsTheLongestResource)
{
    resourceOfLength (3.0);
    resourceOfLength (5.0);
    resourceOfLength (4.0, track->addResourceGroup());

    double seconds = 0.0, clocks = 0.0;
    const auto printed = captureStdout ([&] {
        seconds = group->getMaxLength (timeunit::seconds);
        clocks = group->getMaxLength (timeunit::clocks);
    });

    EXPECT_EQ (seconds, 5.0);
    EXPECT_EQ (clocks, 5.0 * 48.0);
    // A unit that is neither seconds nor clocks gives 0.0 even though the group has resources.
    // This call is outside the capture.
    EXPECT_EQ (group->getMaxLength (2), 0.0);
    EXPECT_EQ (printed, "");
}

TEST_F (GroupFixture, MaxLengthWithoutResourcesIsZeroAndSaysSoEachCall)
{
    double first = -1.0, second = -1.0;
    const auto printed = captureStdout ([&] {
        first = group->getMaxLength (timeunit::seconds);
        second = group->getMaxLength (timeunit::clocks);
    });

    EXPECT_EQ (first, 0.0);
    EXPECT_EQ (second, 0.0);
    EXPECT_EQ (printed, noResourcesLine + noResourcesLine);
}

TEST_F (GroupFixture, ResourceForChannelFollowsTheMapping)
{
    auto unmapped = resourceOfLength (1.0);
    auto left = resourceOfLength (1.0, group, 0, 0);
    auto right = resourceOfLength (1.0, group, 1, 1);
    // Shares destination 1 with the resource before it. The lookup goes by destination and returns
    // the one added first.
    auto rightAgain = resourceOfLength (1.0, group, 1, 0);
    resourceOfLength (1.0, track->addResourceGroup(), 2, 0);

    EXPECT_EQ (group->getResourceForChannel (0), left);
    EXPECT_EQ (group->getResourceForChannel (1), right);
    EXPECT_EQ (group->getResourceForChannel (2), nullptr);
    // Destination 2 belongs to the other group, so the lookup above finds nothing here, yet it
    // counts for the track: channels 0 to 2 make 3.
    EXPECT_EQ (group->getNumTrackChannels(), 3);
    EXPECT_EQ (group->getAudioResources(), (std::vector { unmapped, left, right, rightAgain }));
}

TEST_F (GroupFixture, AddAudioResourceCopiesIntoTheMediaFolderWithoutMapping)
{
    ScopedTemporaryProject project;
    TemporaryFolder sources;
    const auto file = sources / "Drums.wav";
    ASSERT_TRUE (writeTestAudio (file, 2, 2.0));
    const auto media = getMediaFolder (project.folder.get());

    std::shared_ptr<AudioResource> resource;
    const auto printed = captureStdout ([&] { resource = group->addAudioResource (juce::URL (file)); });

    ASSERT_NE (resource, nullptr);
    EXPECT_EQ (printed, "file copied to: " + media.getChildFile ("Drums.wav").getFullPathName().toStdString() + "\n");
    EXPECT_EQ (resource->getFile(), media.getChildFile ("Drums.wav"));
    EXPECT_NE (resource->getReader(), nullptr);
    EXPECT_EQ (resource->getTrack(), track);
    EXPECT_EQ (resource->getResourceGroup(), group);
    EXPECT_EQ (resource->getChannelMapping().getDestinationChannel(), -1);
    EXPECT_EQ (resource->getChannelMapping().getSourceChannel(), -1);
    EXPECT_EQ (track->getNumChannels(), 0);

    EXPECT_EQ (group->getAudioResources(), std::vector { resource });
    EXPECT_EQ (group->getName(), "Drums");
    EXPECT_NEAR (group->getMaxLength (timeunit::seconds), 2.0, 1e-6);
    EXPECT_EQ (group->getResourceForChannel (0), nullptr);

    // With channels present the lookup still finds nothing, so the missing mapping is the cause.
    // The second argument of set is the destination, which is why channel 1 then finds the
    // resource.
    track->ensureNumChannels (2);
    EXPECT_EQ (group->getResourceForChannel (0), nullptr);
    resource->getChannelMapping().set (0, 1);
    EXPECT_EQ (group->getResourceForChannel (1), resource);
}

TEST_F (GroupFixture, UnreadableFileStillBecomesAResource)
{
    ScopedTemporaryProject project;
    TemporaryFolder sources;
    const auto file = sources / "notes.txt";
    ASSERT_TRUE (file.replaceWithText ("not audio"));

    // A file that can't be read as audio is not copied: the resource keeps the original path and
    // has no reader, but still gives the group its name, minus the extension.
    auto resource = group->addAudioResource (juce::URL (file));

    ASSERT_NE (resource, nullptr);
    EXPECT_EQ (resource->getReader(), nullptr);
    EXPECT_EQ (resource->getFile(), file);
    EXPECT_EQ (group->getName(), "notes");
}

TEST_F (GroupFixture, NameAndIndex)
{
    EXPECT_EQ (group->getName(), "");
    EXPECT_EQ (group->getAudioResources().size(), 0u);

    auto second = track->addResourceGroup();
    EXPECT_EQ (group->getIndex(), 0);
    EXPECT_EQ (second->getIndex(), 1);

    // The index is the position in this list, so erasing the first entry moves the second group
    // from 1 to 0. The fixture's own pointer keeps the erased group alive to answer -1.
    auto& items = track->resourceGroups->items;
    items.erase (items.begin());
    EXPECT_EQ (group->getIndex(), -1);
    EXPECT_EQ (second->getIndex(), 0);
    EXPECT_EQ (track->makeResourceGroup()->getIndex(), -1);
}

TEST_F (GroupFixture, SharedLookupsNeedSharedOwnership)
{
    // An object on the stack has no shared_ptr owner, so both calls throw, and the import does so
    // before a resource is registered.
    ResourceGroup loose (track.get(), nullptr, doc.selectionManager);

    EXPECT_THROW (loose.getIndex(), std::bad_weak_ptr);
    EXPECT_THROW (loose.addAudioResource (juce::URL (juce::File ("/tmp/x.wav"))), std::bad_weak_ptr);
    EXPECT_EQ (doc.resourceContainer->getNumResources(), 0);
}

TEST_F (GroupFixture, ReadFromStreamAlwaysRebuildsAndAnnouncesSuccess)
{
    ActionRecorder actions;
    doc.container->juce::ActionBroadcaster::addActionListener (&actions);
    auto probe = std::make_shared<ProbeGroup> (track.get(), std::make_shared<AudioRegionContainer> (track.get()),
                                               doc.selectionManager);

    // The streams read this block in place, since false means no copy is kept, so it has to
    // outlive them.
    const auto text = streamedText (R"({"regions": []})");
    juce::MemoryInputStream ok (text, false);
    EXPECT_TRUE (probe->readFromStream (ok, false));
    EXPECT_TRUE (probe->seenRebuild);
    EXPECT_EQ (probe->seenJson, nlohmann::json::parse (R"({"regions": []})"));
    deliverMessages();
    EXPECT_EQ (actions.messages, std::vector<std::string> { "update all" });

    actions.messages.clear();
    probe->answer = false;
    juce::MemoryInputStream refused (text, false);
    EXPECT_FALSE (probe->readFromStream (refused, true));

    const auto broken = streamedText ("{\"regions\": ");
    juce::MemoryInputStream malformed (broken, false);
    EXPECT_THROW (probe->readFromStream (malformed, false), nlohmann::json::parse_error);

    // A lone zero byte reads as an empty string, reported as runtime_error. The library's
    // parse_error doesn't derive from that type, so the two failures stay distinct.
    const char zero = 0;
    juce::MemoryInputStream empty (&zero, 1, false);
    EXPECT_THROW (probe->readFromStream (empty, false), std::runtime_error);

    // Messages are delivered while the recorder still listens; removing it first would leave the
    // list empty even if one of the three failures had announced something.
    deliverMessages();
    doc.container->juce::ActionBroadcaster::removeActionListener (&actions);
    EXPECT_TRUE (actions.messages.empty());
}

TEST_F (GroupFixture, DetachRemovesRegionsTheirClipsAndResources)
{
    auto kept = track->addResourceGroup();
    auto keptResource = resourceOfLength (2.0, kept);
    auto keptRegion = kept->regions->addRegion ("kept", track, kept, 0.0, 1.0, timeunit::seconds);
    resourceOfLength (2.0);
    resourceOfLength (3.0);
    auto a = group->regions->addRegion ("a", track, group, 0.0, 1.0, timeunit::seconds);
    auto b = group->regions->addRegion ("b", track, group, 1.0, 2.0, timeunit::seconds);
    // Region a is placed twice, and the other group's region lies between clips of this one.
    // Detaching has to drop three of the four clips and keep the one at 100.0.
    track->playList->addRegionAt (a, timeunit::clocks, 0.0);
    track->playList->addRegionAt (keptRegion, timeunit::clocks, 100.0);
    track->playList->addRegionAt (b, timeunit::clocks, 200.0);
    track->playList->addRegionAt (a, timeunit::clocks, 300.0);

    group->detach();

    EXPECT_EQ (group->regions->getNumRegions(), 0);
    EXPECT_TRUE (group->getAudioResources().empty());
    ASSERT_EQ (track->playList->getItems().size(), 1u);
    EXPECT_EQ (track->playList->getItems().front()->getRegion(), keptRegion);
    EXPECT_EQ (doc.resourceContainer->getNumResources(), 1);
    EXPECT_EQ (kept->getAudioResources(), std::vector { keptResource });
    EXPECT_EQ (group->getIndex(), 0); // still listed until the track drops it

    // A second detach finds nothing left to remove and must not touch the other group's clip,
    // resource or region.
    group->detach();

    EXPECT_EQ (track->playList->getItems().size(), 1u);
    EXPECT_EQ (doc.resourceContainer->getNumResources(), 1);
    EXPECT_EQ (kept->regions->getNumRegions(), 1);
}
