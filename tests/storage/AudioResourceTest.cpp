/*
 * Exercises how audio resources are mapped to channels, stored as JSON, found on disk and measured
 * in time. The ChannelMapping tests work on a bare object, while the others share a fixture that
 * builds a project folder inside a temporary sandbox, makes it the current project and offers one
 * track with one group. Resources enter through the container, which gets the location, the
 * reader, the track, the group and the two channels. Passing no reader makes the stored values
 * show through; passing a real file lets the reader supply format and length. Relative paths
 * depend on the current project folder, so it must be set before anything is written or resolved.
 */
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <unistd.h>

using namespace torvex;
using namespace torvex::test;
using nlohmann::json;

namespace
{
    struct ResourceFixture : ::testing::Test
    {
        // Members are constructed before this body runs, so savedFolders already exists when the
        // current project folder is changed below.
        ResourceFixture()
        {
            project = sandbox / "Song";
            media = getMediaFolder (project);
            // Creates the missing parents too, which is how the project folder itself comes to
            // exist.
            media.createDirectory();
            currentProjectFolder() = project;
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        // Returns the file it was given so that calls can be nested in addFile. A failed write is
        // reported with EXPECT, because ASSERT cannot be used in a function that returns a value;
        // the test then carries on.
        juce::File audioFile (const juce::File& file, int channels = 2, double seconds = 1.0, double rate = 48000.0)
        {
            // Needed for files outside the media folder, such as those in Elsewhere, whose folder
            // nobody else creates.
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (writeTestAudio (file, channels, seconds, rate));
            return file;
        }

        // Opens the file through the container and registers it on the fixture's track; a null
        // group means the fixture's own. Destination comes before source here, as in addResource,
        // but ChannelMapping::set takes source first.
        std::shared_ptr<AudioResource> addFile (const juce::File& file, int destination, int source,
                                                std::shared_ptr<ResourceGroup> into = {})
        {
            const juce::URL url (file);
            return doc.resourceContainer->addResource (url, doc.resourceContainer->createReader (url), track,
                                                       into != nullptr ? into : group, destination, source);
        }

        // Declaration order matters: the sandbox must exist before tempDir reads its path, and
        // since members are destroyed in reverse, the document and its readers go before the
        // sandbox does.
        TemporaryFolder sandbox;
        ScopedEnv tempDir { "TMPDIR", sandbox.get() };
        ScopedProjectFolders savedFolders;
        TestDocument doc;
        juce::File project, media;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };

    struct MappingCase
    {
        const char* name;
        const char* text;
        // The expected return value of the read; the two channels below are what the mapping must
        // hold afterwards, whether or not the read succeeded.
        bool ok;
        int source, destination;
    };
}

// The old form is an array indexed by source channel whose elements are destinations; the new form
// names both channels. A rejected read must leave the mapping as it was.
TEST (ChannelMapping, ReadsEitherStoredForm)
{
    // In [-1, 3, 2] index 1 gives 1 to 3, then index 2 replaces it with 2 to 2. An empty array is
    // valid and clears the mapping. The out-of-range values would wrap to 0 and 1 in 32 bits, so
    // they must be refused rather than narrowed.
    const MappingCase cases[] = {
        { "not an object",          R"([1, 2])",                                                          false,  7,  7 },
        { "empty old form",         R"({"channel_mapping": []})",                                         true,  -1, -1 },
        { "last non-negative wins", R"({"channel_mapping": [-1, 3, 2]})",                                 true,   2,  2 },
        { "floating element",       R"({"channel_mapping": [0.5]})",                                      false,  7,  7 },
        { "old form not an array",  R"({"channel_mapping": 3})",                                          false,  7,  7 },
        { "old form wins",          R"({"channel_mapping": [1], "source_channel": 4, "destination_channel": 5})", true, 0, 1 },
        { "new form",               R"({"source_channel": 1, "destination_channel": 3})",                 true,   1,  3 },
        { "negatives kept",         R"({"source_channel": -1, "destination_channel": -2})",               true,  -1, -2 },
        { "floating destination",   R"({"source_channel": 0, "destination_channel": 1.0})",               false,  7,  7 },
        { "missing destination",    R"({"source_channel": 0})",                                           false,  7,  7 },
        { "neither form",           R"({"destination_channel": 2})",                                      false,  7,  7 },
        { "beyond int range",       R"({"source_channel": 0, "destination_channel": 4294967296})",        false,  7,  7 },
        { "old form beyond range",  R"({"channel_mapping": [4294967297]})",                               false,  7,  7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChannelMapping mapping;
        // Differs from the unset value -1, so a failed read that cleared the mapping would not
        // pass for one that left it alone.
        mapping.set (7, 7);

        EXPECT_EQ (mapping.readFromJson (json::parse (c.text), false), c.ok);
        EXPECT_EQ (mapping.getSourceChannel(), c.source);
        EXPECT_EQ (mapping.getDestinationChannel(), c.destination);
    }
}

TEST (ChannelMapping, EditsAndWrittenForm)
{
    ChannelMapping mapping;
    EXPECT_EQ (mapping.getSourceChannel(), -1);
    EXPECT_EQ (mapping.getDestinationChannel(), -1);

    // A mapping with one negative channel counts as unset, so the valid source 3 is dropped as
    // well.
    mapping.set (3, -1);
    EXPECT_EQ (mapping.getSourceChannel(), -1);

    json unset;
    // An unset mapping is still written, with both keys present as -1.
    EXPECT_TRUE (mapping.writeToJson (unset));
    EXPECT_EQ (unset, json::parse (R"({"destination_channel": -1, "source_channel": -1})"));

    mapping.set (0, 4);
    EXPECT_TRUE (mapping.clearIfDestination (4));
    EXPECT_EQ (mapping.getDestinationChannel(), -1);
    // The first call already reset the destination to -1, so 4 no longer matches and nothing is
    // cleared.
    EXPECT_FALSE (mapping.clearIfDestination (4));

    mapping.set (0, 3);
    // Removing channel 1 moves the channels above it down by one, so destination 3 becomes 2. The
    // source refers to the file's channels and stays at 0.
    EXPECT_EQ (captureStdout ([&] { mapping.remapAfterChannelRemoval (1); }), "remapping 0 -> 2\n");
    EXPECT_EQ (mapping.getDestinationChannel(), 2);

    // Destination 0 lies below the removed channel, so nothing moves and nothing is printed.
    mapping.set (0, 0);
    EXPECT_EQ (captureStdout ([&] { mapping.remapAfterChannelRemoval (1); }), "");
    EXPECT_EQ (mapping.getDestinationChannel(), 0);
    EXPECT_EQ (mapping.getSourceChannel(), 0);
}

TEST_F (ResourceFixture, ConstructionMapsOnlyWhenBothChannelsAreGiven)
{
    // With the source missing, destination 2 is neither stored nor used to grow the track. This
    // has to come before the mapped case, which adds channels.
    auto unmapped = doc.resourceContainer->addResource ({}, nullptr, track, group, 2, -1);
    EXPECT_EQ (unmapped->getChannelMapping().getSourceChannel(), -1);
    EXPECT_EQ (unmapped->getChannelMapping().getDestinationChannel(), -1);
    EXPECT_EQ (track->getNumChannels(), 0);

    auto mapped = doc.resourceContainer->addResource ({}, nullptr, track, group, 2, 1);
    EXPECT_EQ (mapped->getChannelMapping().getSourceChannel(), 1);
    EXPECT_EQ (mapped->getChannelMapping().getDestinationChannel(), 2);
    // Channels count from zero, so destination 2 needs three of them.
    EXPECT_EQ (track->getNumChannels(), 3);
}

TEST_F (ResourceFixture, RemoteLocationHasNoFileAndStoresItsAddress)
{
    const juce::URL remote ("https://example.com/audio/take.wav?version=2");
    auto resource = doc.resourceContainer->addResource (remote, nullptr, track, group, 0, 0);

    EXPECT_EQ (resource->getName(), "");
    EXPECT_EQ (resource->getFilePath(), "not a local file");
    EXPECT_EQ (resource->getFile(), juce::File());
    EXPECT_EQ (resource->getURLText(), "https://example.com/audio/take.wav?version=2");

    // Without a reader the stored values and device defaults stand in.
    EXPECT_EQ (resource->getNumChannels(), 1);
    EXPECT_EQ (resource->getBitsPerSample(), 24);
    EXPECT_DOUBLE_EQ (resource->getSampleRate(), 44100.0);
    EXPECT_DOUBLE_EQ (resource->getLength (timeunit::seconds), 0.0);

    json object;
    EXPECT_TRUE (resource->writeToJson (object));
    // The stored address loses its query, while getURLText above keeps it.
    EXPECT_EQ (object["relative_file_path"], "https://example.com/audio/take.wav");
    // JSON numbers compare equal across signed and unsigned types, so the comparison below would
    // not notice a change of type.
    EXPECT_TRUE (object["number_of_channels"].is_number_unsigned());
    EXPECT_EQ (object["number_of_channels"], 1);
    EXPECT_FALSE (object.contains ("length_in_seconds"));
    EXPECT_EQ (object["source_channel"], 0);
    EXPECT_EQ (object["destination_channel"], 0);
}

TEST_F (ResourceFixture, ReaderGivesFormatAndLengthInEachUnit)
{
    auto resource = addFile (audioFile (media.getChildFile ("beat.wav"), 2, 1.0, 48000.0), 1, 1);
    ASSERT_NE (resource->getReader(), nullptr);

    EXPECT_EQ (resource->getName(), "beat");
    EXPECT_EQ (resource->getNumChannels(), 2);
    EXPECT_EQ (resource->getBitsPerSample(), 16);
    EXPECT_DOUBLE_EQ (resource->getSampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ (resource->getLength (timeunit::seconds), 1.0);
    // There are 24 clocks to a beat: one second at 120 bpm is 2 beats, hence 48, and at 60 bpm
    // below it is 1 beat, hence 24.
    EXPECT_DOUBLE_EQ (resource->getLength (timeunit::clocks), 48.0); // 120 bpm
    // Unit 2 gives 0 although the file lasts a second, so a zero length does not prove that a
    // resource is empty.
    EXPECT_DOUBLE_EQ (resource->getLength (2), 0.0);

    // The same resource answers differently after this, so lengths in clocks follow the current
    // tempo and must not be cached.
    doc.tempoProvider->tempo = 60.0;
    EXPECT_DOUBLE_EQ (resource->getLength (timeunit::clocks), 24.0);

    // Nothing is recording: the recorded length is 0 in every unit, seconds for unknown units.
    EXPECT_DOUBLE_EQ (resource->getRecordingLength (2), 0.0);
}

TEST_F (ResourceFixture, WrittenFormReadsBackIntoAResourceWithoutReader)
{
    auto inMedia = addFile (audioFile (media.getChildFile ("beat.wav"), 2, 0.5, 44100.0), 1, 0);
    auto outside = addFile (audioFile (sandbox / "Elsewhere/loop.wav", 1, 0.25, 44100.0), 0, 0);

    json written;
    ASSERT_TRUE (inMedia->writeToJson (written));
    EXPECT_EQ (written, json::parse (R"({"relative_file_path": "Media/Audio/beat.wav", "number_of_channels": 2,
                                         "length_in_seconds": 0.5, "destination_channel": 1, "source_channel": 0})"));

    json other;
    outside->writeToJson (other);
    // Paths are relative to the project folder, sandbox/Song, so a file beside it is reached by
    // climbing one level.
    EXPECT_EQ (other["relative_file_path"], "../Elsewhere/loop.wav");

    // Starts with no reader and no mapping, so the values checked below can come only from the
    // JSON.
    auto restored = doc.resourceContainer->addResource ({}, nullptr, track, group, -1, -1);
    EXPECT_TRUE (restored->readFromJson (written, false));
    EXPECT_EQ (restored->getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (restored->getLength (timeunit::seconds), 0.5);
    EXPECT_EQ (restored->getChannelMapping().getDestinationChannel(), 1);
    EXPECT_EQ (restored->getChannelMapping().getSourceChannel(), 0);
}

TEST_F (ResourceFixture, ReadingStoredCountAndLength)
{
    auto resource = doc.resourceContainer->addResource ({}, nullptr, track, group, -1, -1);

    EXPECT_TRUE (resource->readFromJson (json::parse (R"({"number_of_channels": true, "source_channel": 0, "destination_channel": 0})"), false));
    EXPECT_EQ (resource->getNumChannels(), 1);

    // Fractions are cut off, not rounded: 2.9 channels become 2.
    EXPECT_TRUE (resource->readFromJson (json::parse (R"({"number_of_channels": 2.9, "source_channel": 0, "destination_channel": 0})"), false));
    EXPECT_EQ (resource->getNumChannels(), 2);

    // Counts are read even when the mapping is unusable.
    EXPECT_FALSE (resource->readFromJson (json::parse (R"({"number_of_channels": 4, "length_in_seconds": 3.5})"), false));
    EXPECT_EQ (resource->getNumChannels(), 4);
    EXPECT_DOUBLE_EQ (resource->getLength (timeunit::seconds), 3.5);

    // The library converts a boolean to an integer but not to a floating-point number, so true is
    // accepted as a count above and refused as a length here.
    const std::pair<const char*, const char*> badTypes[] = {
        { R"({"length_in_seconds": true})", "type must be number, but is boolean" },
        { R"({"number_of_channels": "2"})", "type must be number, but is string" },
    };

    for (const auto& [text, message] : badTypes)
    {
        SCOPED_TRACE (text);
        // EXPECT_THROW could not look at the id and message, hence the explicit catch; ADD_FAILURE
        // covers the case where nothing is thrown.
        try
        {
            resource->readFromJson (json::parse (text), false);
            ADD_FAILURE() << "no type error";
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ (e.id, 302);
            EXPECT_NE (std::string (e.what()).find (message), std::string::npos) << e.what();
        }
    }

    // With a reader a missing length is taken from the file.
    auto withReader = addFile (audioFile (media.getChildFile ("short.wav"), 1, 0.25, 44100.0), 0, 0);
    // A deliberately wrong value, so that 0.25 afterwards proves the read itself fetched the
    // length from the reader.
    withReader->storedLengthSeconds = 9.0;
    EXPECT_TRUE (withReader->readFromJson (json::parse (R"({"source_channel": 0, "destination_channel": 0})"), false));
    EXPECT_DOUBLE_EQ (withReader->storedLengthSeconds, 0.25);
}

TEST_F (ResourceFixture, ResolvingAStoredLocation)
{
    const auto file = audioFile (media.getChildFile ("kick.wav"), 1, 0.1);
    const auto missing = media.getChildFile ("gone.wav").getFullPathName().toStdString();

    json relative = { { "relative_file_path", "Media/Audio/kick.wav" } };
    juce::URL result;
    // A relative path that exists is taken without any output; the absolute path is a fallback and
    // its use is announced by a warning.
    EXPECT_EQ (captureStdout ([&] { result = resolveResourceLocation (relative); }), "");
    EXPECT_EQ (result, juce::URL (file));

    json fallback = { { "relative_file_path", "Media/Audio/gone.wav" },
                      { "absolute_file_path", juce::URL (file).toString (true).toStdString() } };
    EXPECT_EQ (captureStdout ([&] { result = resolveResourceLocation (fallback); }),
               "warning: relative path does not exist: " + missing + "\n");
    EXPECT_EQ (result.getLocalFile(), file);

    // An absolute path without the file scheme is not accepted; neither is a folder.
    const auto plainPath = file.getFullPathName().toStdString();
    // The second value is the path the error must name: the absolute one if stored, otherwise the
    // resolved relative one, and nothing for an empty object.
    const std::pair<json, std::string> failures[] = {
        { json { { "relative_file_path", "Media/Audio/gone.wav" }, { "absolute_file_path", plainPath } }, plainPath },
        { json { { "relative_file_path", "Media" } }, getMediaFolder (project).getParentDirectory().getFullPathName().toStdString() },
        { json::object(), "" },
    };

    for (const auto& [object, path] : failures)
    {
        SCOPED_TRACE (object.dump());
        // Not every compiler lets a lambda capture a structured binding, so it captures this plain
        // reference instead.
        const auto& stored = object;
        std::string error;
        const auto out = captureStdout ([&]
        {
            try { resolveResourceLocation (stored); }
            catch (const std::runtime_error& e) { error = e.what(); }
        });

        EXPECT_EQ (error, path + "\n\nError: File not found.");
        EXPECT_NE (out.find ("warning: relative path does not exist: "), std::string::npos);
        // The error line has to be the last output, after the warning about the relative path.
        EXPECT_TRUE (out.size() >= path.size() + 1 && out.ends_with ("error: absolute path does not exist: " + path + "\n")) << out;
    }

    // A path of the wrong type is a JSON error, not a std::runtime_error, so a caller that handles
    // only missing files will not catch it.
    EXPECT_THROW (resolveResourceLocation (json { { "relative_file_path", 5 } }), json::type_error);
}

TEST_F (ResourceFixture, VerifyingReadability)
{
    const auto file = audioFile (media.getChildFile ("ok.wav"), 1, 0.1);
    EXPECT_NO_THROW (verifyResourceReadable (juce::URL (file)));
    EXPECT_NO_THROW (verifyResourceReadable (juce::URL ("https://example.com/x.wav")));

    const auto missing = media.getChildFile ("missing.wav");

    try
    {
        verifyResourceReadable (juce::URL (missing));
        ADD_FAILURE() << "no error for a missing file";
    }
    catch (const std::runtime_error& e)
    {
        const std::string text = e.what();
        const auto prefix = missing.getFullPathName().toStdString() + "\nError: ";
        EXPECT_TRUE (text.starts_with (prefix)) << text;
        // The reason's wording is left open; there just has to be one after the prefix.
        EXPECT_GT (text.size(), prefix.size());
    }

    // Root can read a file whatever its permission bits say, so the locked file would raise no
    // error there.
    if (::geteuid() != 0)
    {
        const auto locked = audioFile (media.getChildFile ("locked.wav"), 1, 0.1);
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
        EXPECT_THROW (verifyResourceReadable (juce::URL (locked)), std::runtime_error);
        ::chmod (locked.getFullPathName().toRawUTF8(), 0600);
    }
}

TEST_F (ResourceFixture, BusChannelFollowsTheTrackOffset)
{
    // The bus channel is the channel count of the tracks before plus the destination: 2 + 1 = 3.
    // Adding a channel to the first track makes it 3 + 1 = 4, so the value is not fixed when the
    // resource is added.
    track->ensureNumChannels (2);
    auto second = doc.container->addTrack ("");
    auto secondGroup = second->addResourceGroup();

    auto resource = doc.resourceContainer->addResource ({}, nullptr, second, secondGroup, 1, 0);
    EXPECT_EQ (resource->getBusChannel(), 3);

    track->addChannel();
    EXPECT_EQ (resource->getBusChannel(), 4);
}

TEST_F (ResourceFixture, SiblingsAreTheOtherResourcesOfTheGroup)
{
    auto a = doc.resourceContainer->addResource ({}, nullptr, track, group, 0, 0);
    // Shares the track but not the group, and is added between the others to show that siblings
    // are chosen by group, in the order they were added, without the resource asked.
    auto elsewhere = doc.resourceContainer->addResource ({}, nullptr, track, track->addResourceGroup(), 0, 0);
    auto b = doc.resourceContainer->addResource ({}, nullptr, track, group, 1, 1);
    auto c = doc.resourceContainer->addResource ({}, nullptr, track, group, 2, 2);

    EXPECT_EQ (b->getSiblingResources(), (std::vector<std::shared_ptr<AudioResource>> { a, c }));
    EXPECT_TRUE (elsewhere->getSiblingResources().empty());
}

TEST_F (ResourceFixture, ContainsTimeWithinTheLongestResourceOfTheGroup)
{
    addFile (audioFile (media.getChildFile ("a.wav"), 1, 0.5, 44100.0), 0, 0);
    auto longer = addFile (audioFile (media.getChildFile ("b.wav"), 1, 1.0, 44100.0), 1, 0);

    // The range includes 0 and excludes the end. The time 0.75 lies past the shorter file but
    // still inside the longer one.
    const std::pair<double, bool> seconds[] = { { -0.01, false }, { 0.0, true }, { 0.75, true }, { 0.999, true }, { 1.0, false } };

    for (const auto& [time, inside] : seconds)
        EXPECT_EQ (longer->containsTime (timeunit::seconds, time), inside) << time;

    // At the default 120 bpm the one-second file spans 48 clocks, and the end is excluded in this
    // unit too.
    EXPECT_TRUE (longer->containsTime (timeunit::clocks, 47.9));
    EXPECT_FALSE (longer->containsTime (timeunit::clocks, 48.0));
}

TEST_F (ResourceFixture, FinishedTakeNeedsAStoppedChannelAndItsFile)
{
    auto opened = addFile (audioFile (media.getChildFile ("a.wav"), 1, 0.1), 0, 0);
    // Kept for comparison: a resource that already has a reader must refuse the attach and keep
    // that same reader.
    const auto reader = opened->getReader();
    EXPECT_FALSE (opened->attachFinishedTake());
    EXPECT_EQ (opened->getReader(), reader);

    // A take whose channel never wrote a file stays without location and reader,
    // and is stored without a path rather than with a made-up one.
    auto take = doc.resourceContainer->addResource ({}, nullptr, track, group, 0, 0);
    EXPECT_FALSE (take->attachFinishedTake());
    EXPECT_EQ (take->getReader(), nullptr);
    EXPECT_TRUE (take->getURLText().isEmpty());

    json object;
    take->writeToJson (object);
    // The key is still written, with an empty value, and the channel mapping is stored as usual.
    EXPECT_EQ (object["relative_file_path"], "");
    EXPECT_EQ (object["number_of_channels"], 1);
    EXPECT_FALSE (object.contains ("length_in_seconds"));
    EXPECT_EQ (object["source_channel"], 0);
}
