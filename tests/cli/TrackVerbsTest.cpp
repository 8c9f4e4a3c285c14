// The verbs remove-track and remove-channel, run as the built kestrolin
// program on projects made with create and import.

#include "support/EditingWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace torvex::test;

namespace
{
    // Runs the two removal verbs through the built program and checks refusals, reported results
    // and the project as it stands afterwards. SetUp gives each test a fresh project with tracks 0
    // to 2. Successful edits go through expectEdit, whose returned JSON carries the reported
    // counts, and summaryOf then reads the project back to confirm them. A track's id is its
    // position, so a removal renumbers the tracks behind it and the order of the calls within a
    // test decides which track an id means.
    class TrackVerbs : public EditingWorkspace
    {
    protected:
        /** Three tracks: 0 empty with four channels, 1 and 2 each playing an 8 s stereo clip. */
        void SetUp() override { makeProject ("song.torvex", { "a.wav", "b.wav" }, 4); }
    };
}

// A row holds the arguments, the exit code, the error code and the message. Malformed or
// out-of-range arguments exit with 2 and "usage"; a well-formed id that names no track exits with
// 1 and "track_not_found".
TEST_F (TrackVerbs, RefusedCommandLinesChangeNothing)
{
    // The two options treat -1 differently: as a track id it is a whole number that matches
    // nothing, as a channel index it lies outside the range. That range follows the track, so
    // track 0 with four channels allows 0..3 and a stereo track 0..1.
    expectRefusedInBothModes ({
        { { "remove-track", "song.torvex" }, 2, "usage", "remove-track requires --track <id>" },
        { { "remove-track", "song.torvex", "--track" }, 2, "usage", "remove-track requires --track <id>" },
        { { "remove-track", "missing.torvex", "--track", "0" }, 2, "usage", "remove-track requires an existing <project.torvex>" },
        { { "remove-track", "song.torvex", "--track", "5" }, 1, "track_not_found", "no track with id 5" },
        { { "remove-track", "song.torvex", "--track", "-1" }, 1, "track_not_found", "no track with id -1" },
        // Read leniently these would all name track 0 and delete it.
        { { "remove-track", "song.torvex", "--track", "abc" }, 2, "usage", "--track must be a whole number" },
        { { "remove-track", "song.torvex", "--track", "1x" }, 2, "usage", "--track must be a whole number" },
        { { "remove-track", "song.torvex", "--track", "0", "--tracks", "1" }, 2, "usage", "unknown option \"--tracks\"" },
        { { "remove-channel", "song.torvex", "--track", "0" }, 2, "usage", "remove-channel requires --track <id> and --channel <index>" },
        { { "remove-channel", "song.torvex", "--channel", "1" }, 2, "usage", "remove-channel requires --track <id> and --channel <index>" },
        { { "remove-channel", "song", "--track", "0", "--channel", "1" }, 2, "usage", "remove-channel requires an existing <project.torvex>" },
        { { "remove-channel", "song.torvex", "--track", "3", "--channel", "0" }, 1, "track_not_found", "no track with id 3" },
        { { "remove-channel", "song.torvex", "--track", "0", "--channel", "-1" }, 2, "usage", "--channel must be 0..3" },
        { { "remove-channel", "song.torvex", "--track", "0", "--channel", "4" }, 2, "usage", "--channel must be 0..3" },
        { { "remove-channel", "song.torvex", "--track", "1", "--channel", "2" }, 2, "usage", "--channel must be 0..1" },
        { { "remove-channel", "song.torvex", "--track", "0", "--channel", "abc" }, 2, "usage", "--channel must be a whole number" },
        { { "remove-channel", "song.torvex", "--track", "abc", "--channel", "1" }, 2, "usage", "--track must be a whole number" },
        { { "remove-channel", "song.torvex", "--track", "0", "--channel", "1.5" }, 2, "usage", "--channel must be a whole number" },
    });
}

// The same id is removed twice: ids 0, 1, 2 become 0, 1 after the first call, so the second call
// takes "Track 2" and leaves "Track 3" as id 0.
TEST_F (TrackVerbs, RemovingATrackShiftsTheIdsAfterIt)
{
    auto result = expectEdit ({ "remove-track", "song.torvex", "--track", "0" }, "removed track 0 (\"Track 1\")");
    // The whole object is compared, so an additional or missing member fails as well. Track 0
    // holds no clips, hence 0 removed, and 3 - 1 tracks remain.
    EXPECT_EQ (result, (nlohmann::json { { "removedTrack", 0 }, { "name", "Track 1" }, { "removedClips", 0 }, { "remainingTracks", 2 } }));

    auto tracks = summaryOf ("song.torvex")["tracks"];
    // Stops the test on a wrong count, because the lines below index into the array.
    ASSERT_EQ (tracks.size(), 2u);
    EXPECT_EQ (tracks[0]["id"], 0);
    EXPECT_EQ (tracks[0]["name"], "Track 2");
    EXPECT_EQ (tracks[1]["name"], "Track 3");

    // The former track 1 is addressed as 0; its clip goes with it, its file stays.
    result = expectEdit ({ "remove-track", "song.torvex", "--track", "0" }, "removed track 0 (\"Track 2\")", true);
    EXPECT_EQ (result["removedClips"], 1);
    EXPECT_EQ (result["remainingTracks"], 1);
    tracks = summaryOf ("song.torvex")["tracks"];
    ASSERT_EQ (tracks.size(), 1u);
    // The region's name shows that the right clip survived, which a count alone would not.
    EXPECT_EQ (tracks[0]["clips"][0]["region"], "b");
    EXPECT_TRUE (file ("song.torvex/Media/Audio/a.wav").existsAsFile());
}

TEST_F (TrackVerbs, RemovingAChannelKeepsTheOthersAndTheClips)
{
    const auto result = expectEdit ({ "remove-channel", "song.torvex", "--track", "0", "--channel", "1" },
                                    "removed channel 1 from track 0");
    // Four channels less one leaves 3. The list of removed clips is present even when it is empty.
    EXPECT_EQ (result, (nlohmann::json { { "track", 0 }, { "removedChannel", 1 }, { "remainingChannels", 3 },
                                         { "removedClips", nlohmann::json::array() } }));

    // This track plays a stereo clip. One of its two channels is left for the clip to play on, so
    // the clip must stay.
    expectEdit ({ "remove-channel", "song.torvex", "--track", "2", "--channel", "0" }, "removed channel 0 from track 2", true);
    const auto tracks = summaryOf ("song.torvex")["tracks"];
    EXPECT_EQ (tracks[0]["numChannels"], 3);
    EXPECT_EQ (tracks[2]["numChannels"], 1);
    EXPECT_EQ (tracks[2]["clips"].size(), 1u);
}

TEST_F (TrackVerbs, RemovingTheOnlyChannelAClipPlaysOnReportsTheClipsThatWent)
{
    // Track 3: a mono file placed twice, on a mono track.
    writeClipFile ("m.wav", 1);
    // A second project for the plain-mode check at the end: track 0 is empty and track 1 plays the
    // mono file once.
    makeProject ("mono.torvex", { "m.wav" }, 1);
    // The import adds a track behind 0, 1 and 2, which is why the new one is addressed as 3 from
    // here on.
    expectRun ({ "import", "song.torvex", "m.wav", "--position", "2", "--json" });
    expectRun ({ "place-clip", "song.torvex", "--region", "m", "--at", "20", "--unit", "seconds", "--json" });
    // Guards the premise of the test: with a second channel on this track, removing channel 0
    // would not take the clips away.
    ASSERT_EQ (summaryOf ("song.torvex")["tracks"][3]["numChannels"], 1);

    const auto result = expectEdit ({ "remove-channel", "song.torvex", "--track", "3", "--channel", "0" },
                                    "removed channel 0 from track 3");
    // One entry per placement, not per region: the same region appears twice, and the comparison
    // also fixes the order, 2 s before 20 s.
    EXPECT_EQ (result["removedClips"], (nlohmann::json { { { "region", "m" }, { "positionSeconds", 2.0 } },
                                                         { { "region", "m" }, { "positionSeconds", 20.0 } } }));
    // Losing its last channel does not remove the track itself; it stays in the summary with no
    // clips.
    EXPECT_EQ (result["remainingChannels"], 0);
    const auto tracks = summaryOf ("song.torvex")["tracks"];
    EXPECT_TRUE (tracks[3]["clips"].empty());

    // Without --json the lost clips are reported as a warning on standard error, and the run still
    // counts as a success.
    const auto run = kestrolin ({ "remove-channel", "mono.torvex", "--track", "1", "--channel", "0" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("warning: removed 1 clip(s) that played only on that channel\n"), std::string::npos) << run.err;
}

// The upper bound in the message is the channel count less one. With no channels left that gives 0
// - 1 = -1, so even index 0 is refused.
TEST_F (TrackVerbs, ATrackWithoutChannelsRefusesEveryIndex)
{
    makeProject ("mono.torvex", {}, 1);
    expectEdit ({ "remove-channel", "mono.torvex", "--track", "0", "--channel", "0" }, "removed channel 0 from track 0");

    expectRefusedInBothModes ({
        { { "remove-channel", "mono.torvex", "--track", "0", "--channel", "0" }, 2, "usage", "--channel must be 0..-1" },
    });
}
