// The verbs move-clip, place-clip and remove-clip, run as the built
// kestrolin program on projects it made itself. Gains, fades, stretch
// settings, pans and extra placements are written into the stored project
// the way a script outside the program would.

#include "support/ChildProcessRun.h"
#include "support/EditingWorkspace.h"

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace torvex::test;

namespace
{
    using Json = nlohmann::json;

    /** A lane as (region name, position in clocks) per clip. */
    using Clips = std::vector<std::pair<std::string, double>>;
    using Names = std::vector<std::string>;

    /** The keys of a stored clip that say how it sounds, not where it sits. */
    const Names soundKeys { "gain_vector", "fade_in_clocks", "fade_out_clocks", "fade_in_start_clocks",
                            "fade_out_end_clocks", "fade_in_curve", "fade_out_curve", "speed_ratio",
                            "stretch_mode", "tempo_locked", "clip_tempo" };

    // The helpers read and change Project.json directly, so a test can set up state without using
    // the verbs and can check what was saved without trusting the program's own answer. A test
    // makes a project, edits the stored tracks if it needs to, runs a verb, then reads the tracks
    // again. A track id doubles as the index into the stored track array, and the imported files
    // start at track 1.
    class ClipPlacementVerbs : public EditingWorkspace
    {
    protected:
        // Returns a reference into the state it is given, so a change made through it lands in
        // that state. The state must outlive the reference.
        static Json& tracksOf (Json& state) { return state["torvex"]["audio_tracks"]; }

        /** The stored project's tracks. */
        Json storedTracks (const std::string& project)
        {
            // The state needs a name because tracksOf takes a non-const reference, which a
            // temporary cannot bind to. The return by value copies the tracks out before the local
            // state goes away.
            auto state = storedProject (project);
            return tracksOf (state);
        }

        /** Changes the stored tracks outside the program. */
        template <typename Edit>
        void editTracks (const std::string& project, Edit&& edit)
        {
            // Reads the whole document, lets the edit change the tracks in place and writes the
            // whole document back, so everything outside the tracks survives the round trip.
            auto state = storedProject (project);
            edit (tracksOf (state));
            writeProjectText (juce::String (project) + "/Project.json", state.dump (2));
        }

        /** A second placement of the region the track's first clip plays. */
        void addPlacement (const std::string& project, int track, double clocks)
        {
            editTracks (project, [&] (Json& tracks)
            {
                // The lane is a reference so that the push reaches the stored tracks, while the
                // clip is a copy, since changing its position must not shift the first clip. The
                // copy keeps the region name and the group id, so both placements play one region.
                // The lane must already hold a clip.
                auto& lane = tracks[(size_t) track]["play_list_vector"];
                auto clip = lane[0];
                clip["position_clocks"] = clocks;
                lane.push_back (clip);
            });
        }

        /** The track's lane as stored. */
        static Clips clipsOn (const Json& tracks, int track)
        {
            // An absent lane key reads as an empty lane, so Clips {} matches whether the program
            // leaves the key out or stores an empty array. Clips come in stored order, not sorted
            // by position, and the comparisons in the tests depend on that order.
            Clips clips;

            for (const auto& clip : tracks[(size_t) track].value ("play_list_vector", Json::array()))
                clips.emplace_back (clip["region_name"], clip["position_clocks"]);

            return clips;
        }

        /** The names of the regions stored on the track, group by group. */
        static Names regionsOn (const Json& tracks, int track)
        {
            // A group without regions adds no name, so this list cannot tell an empty group from a
            // missing one. A test that cares about the number of groups has to count them itself.
            Names names;

            for (const auto& group : tracks[(size_t) track].value ("resource_groups", Json::array()))
                for (const auto& region : group.value ("regions", Json::array()))
                    names.push_back (region["name"]);

            return names;
        }
    };
}

// move-clip -------------------------------------------------------------------------

TEST_F (ClipPlacementVerbs, MoveClipOntoANewTrackCarriesChannelsPansGainsFadesAndStretch)
{
    // Written before the project is made, so that the import sees three channels. Three different
    // pans and gains can then be followed to the new track.
    writeClipFile ("a.wav", 3);
    makeProject ("song.torvex", { "a.wav", "b.wav" });

    Json sound;

    // The edit fills the outer variable as well as the stored clip, so the values written here are
    // the ones the moved clip is compared with at the end.
    editTracks ("song.torvex", [&] (Json& tracks)
    {
        // These fractions are exact in binary, so they come through float, double and JSON text
        // unchanged and can be compared for equality.
        const float pans[] { -0.25f, 0.5f, 0.75f };

        for (size_t i = 0; i < 3; ++i)
            tracks[1]["channels"][i]["pan"] = pans[i];

        // Keep these keys in step with soundKeys. A key listed there but missing both here and in
        // the moved clip would compare null with null and pass without testing anything. The four
        // fade lengths differ from one another, so a mix-up between two of them shows.
        sound = { { "gain_vector", { 0.5, 0.25, 0.75 } },
                  { "fade_in_clocks", 48.0 },
                  { "fade_out_clocks", 24.0 },
                  { "fade_in_start_clocks", 12.0 },
                  { "fade_out_end_clocks", 6.0 },
                  { "fade_in_curve", 2.0 },
                  { "fade_out_curve", 0.25 },
                  { "speed_ratio", 2.0 },
                  { "stretch_mode", 1 },
                  { "tempo_locked", true },
                  { "clip_tempo", 60.0 } };
        // Merging leaves the clip's region name, group and position as they were and replaces just
        // the sound keys.
        tracks[1]["play_list_vector"][0].update (sound);
    });

    // Bars count from 1 and hold 96 clocks, so bar 3 starts at (3 - 1) * 96 = 192 clocks, which is
    // 4 seconds at 48 clocks per second. Tracks 0 to 2 exist already, so the new one gets id 3.
    const auto result = expectEdit ({ "move-clip", "song.torvex", "--region", "a", "--to-track", "new", "--to", "3" },
                                    "moved clip to track 3 at 192 clocks");

    // The whole object is compared, so a key too many fails as surely as a wrong value. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ (result, (Json { { "region", "a" }, { "track", 3 }, { "fromTrack", 1 }, { "trackCreated", true },
                               { "fromSeconds", 0.0 }, { "toSeconds", 4.0 } }));

    const auto tracks = storedTracks ("song.torvex");
    // Stops the test here if no track was added, because indexing a const array past its end is
    // undefined.
    ASSERT_EQ (tracks.size(), 4u);
    const auto& created = tracks[3];
    // The default name counts tracks from one while the id counts from zero, hence "Track 4" for
    // track 3.
    EXPECT_EQ (created["name"], "Track 4");

    // The new colour must differ from that of each existing track, track 0 included, not just from
    // the track the clip left.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE (created["colour"], tracks[i]["colour"]) << "track " << i;

    // The new track takes its channel count from the track the clip came from. The count is
    // asserted first because the loop below indexes up to channel 2.
    ASSERT_EQ (created["channels"].size(), 3u);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (created["channels"][i]["pan"], tracks[1]["channels"][i]["pan"]) << "channel " << i;

    EXPECT_EQ (clipsOn (tracks, 3), (Clips { { "a", 192.0 } }));
    const auto& moved = tracks[3]["play_list_vector"][0];

    // A key absent from the moved clip reads as null, so a sound setting lost in the move fails
    // against the stored value and is named in the message.
    for (const auto& key : soundKeys)
        EXPECT_EQ (moved.value (key, Json()), sound[key]) << key;

    // The region and its files stay with the track the clip left.
    EXPECT_EQ (clipsOn (tracks, 1), Clips {});
    // Track 1 keeps its region although no clip there plays it any more, and track 3 has an entry
    // of its own under the same name. The move copies the region and relocates just the placement.
    EXPECT_EQ (regionsOn (tracks, 1), Names { "a" });
    EXPECT_EQ (regionsOn (tracks, 3), Names { "a" });
}

TEST_F (ClipPlacementVerbs, MoveClipChangesOnlyThePositionOrTrackItIsGiven)
{
    // A part of the address that is not given stays as it was: without --to the clip keeps 0
    // clocks, without --to-track it keeps track 1. Beats count from 1 too, so beat 2 is 24 clocks
    // or 0.5 seconds. Naming the clip's own track is allowed and acts as a plain move in time. On
    // track 2 the moved clip comes after "b" even where both start at 0, because it is appended to
    // the lane.
    const struct
    {
        std::vector<std::string> options;
        std::string logLine;
        int track;
        double toSeconds;
        Clips onTrack1;
        Clips onTrack2;
    } cases[] {
        { { "--to", "3" }, "moved clip to track 1 at 192 clocks", 1, 4.0, { { "a", 192.0 } }, { { "b", 0.0 } } },
        { { "--to-track", "2" }, "moved clip to track 2 at 0 clocks", 2, 0.0, {}, { { "b", 0.0 }, { "a", 0.0 } } },
        { { "--to-track", "2", "--to", "2", "--unit", "beats" }, "moved clip to track 2 at 24 clocks", 2, 0.5, {},
          { { "b", 0.0 }, { "a", 24.0 } } },
        { { "--to-track", "1", "--to", "2" }, "moved clip to track 1 at 96 clocks", 1, 2.0, { { "a", 96.0 } },
          { { "b", 0.0 } } },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        // A project per case keeps the move of one row from becoming the starting point of the
        // next.
        const auto project = "song" + std::to_string (n++) + ".torvex";
        makeProject (project, { "a.wav", "b.wav" });

        std::vector<std::string> arguments { "move-clip", project, "--region", "a" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto result = expectEdit (arguments, c.logLine);

        EXPECT_EQ (result["track"], c.track) << c.logLine;
        EXPECT_EQ (result["fromTrack"], 1) << c.logLine;
        EXPECT_EQ (result["trackCreated"], false) << c.logLine;
        EXPECT_EQ (result["fromSeconds"], 0.0) << c.logLine;
        EXPECT_EQ (result["toSeconds"], c.toSeconds) << c.logLine;

        const auto tracks = storedTracks (project);
        // No row asks for "new", so the count must stay at track 0 plus the two imported ones.
        EXPECT_EQ (tracks.size(), 3u) << c.logLine;
        EXPECT_EQ (clipsOn (tracks, 1), c.onTrack1) << c.logLine;
        EXPECT_EQ (clipsOn (tracks, 2), c.onTrack2) << c.logLine;
    }
}

TEST_F (ClipPlacementVerbs, MoveClipReusesAGroupOfTheSameFilesAndMappingsElseAddsOne)
{
    // Track 2 plays a.wav too, in a group whose only region is named "x":
    // the region rule alone would never find that group.
    const auto renameRegion = [] (Json& tracks)
    {
        // The clip finds its region by name, so the region and the clip have to be renamed
        // together or the clip would point at nothing.
        tracks[2]["resource_groups"][0]["regions"][0]["name"] = "x";
        tracks[2]["play_list_vector"][0]["region_name"] = "x";
    };

    // Renames first, so that the channel mapping is the one thing that differs from the case where
    // the group is reused.
    const auto swapChannels = [renameRegion] (Json& tracks)
    {
        renameRegion (tracks);
        auto& resources = tracks[2]["resource_groups"][0]["resources"];
        // Both groups still list the same files, but their channels land the other way round.
        // Reusing such a group would play the moved clip with its channels swapped.
        resources[0]["destination_channel"] = 1;
        resources[1]["destination_channel"] = 0;
    };

    // With equal files and mappings the region "a" joins the existing group, giving one group with
    // "x" and "a". In the other two cases a second group is added behind the first. The region
    // names read "x", "a" in both of the first two rows, so the group count is what separates
    // them.
    const struct
    {
        std::string label;
        std::string secondFile;
        std::function<void (Json&)> edit;
        size_t groups;
        Names regions;
    } cases[] {
        { "same files and mappings", "a.wav", renameRegion, 1, { "x", "a" } },
        { "mappings differ", "a.wav", swapChannels, 2, { "x", "a" } },
        { "other files", "b.wav", [] (Json&) {}, 2, { "b", "a" } },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto project = "song" + std::to_string (n++) + ".torvex";
        makeProject (project, { "a.wav", c.secondFile });
        editTracks (project, c.edit);

        // Bar 5 is (5 - 1) * 96 = 384 clocks, the point where the clip already on track 2 ends.
        expectEdit ({ "move-clip", project, "--region", "a", "--to-track", "2", "--to", "5" },
                    "moved clip to track 2 at 384 clocks");

        const auto tracks = storedTracks (project);
        const auto& groups = tracks[2]["resource_groups"];
        ASSERT_EQ (groups.size(), c.groups) << c.label;
        EXPECT_EQ (regionsOn (tracks, 2), c.regions) << c.label;
        // Holds in every row: the last group is either the reused one, which matches by
        // definition, or the added one, which must be a true copy of the source group's resources.
        EXPECT_EQ (groups.back()["resources"], tracks[1]["resource_groups"][0]["resources"]) << c.label;

        const auto& lane = tracks[2]["play_list_vector"];
        ASSERT_EQ (lane.size(), 2u) << c.label;
        EXPECT_EQ (lane[1]["region_name"], "a") << c.label;
        // The id is the group's index on the clip's new track, not the one it had on the old
        // track. It is 0 when the group is reused and 1 when one is added.
        EXPECT_EQ (lane[1]["resource_group_id"], c.groups - 1) << c.label;
    }
}

TEST_F (ClipPlacementVerbs, MoveClipRefusesBadRequestsAndChangesNothing)
{
    // Both clips start at bar 1 and last four bars, so a position inside them matches two clips,
    // and bar 6 lies past the end of both.
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    const auto missingTarget = "move-clip requires --to <position>, --to-track <id|new>, or both";
    const auto badTrack = "--to-track must be a track id or \"new\"";

    // A row holds the arguments, the exit code, the error code and the message. Malformed requests
    // exit with 2 and "usage", while well-formed ones that the project cannot satisfy exit with 1.
    // An option followed by another option has no value and counts as not given. Bar 0 is refused
    // because bars start at 1. The track id 99999999999 exceeds 32 bits and must be reported in
    // full, not wrapped round to some other id.
    expectRefusedInBothModes ({
        { { "move-clip", "song.torvex", "--region", "a" }, 2, "usage", missingTarget },
        { { "move-clip", "song.torvex", "--region", "a", "--to", "--to-track" }, 2, "usage", missingTarget },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "-1" }, 2, "usage", badTrack },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "+2" }, 2, "usage", badTrack },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "abc" }, 2, "usage", badTrack },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "7" }, 1, "track_not_found", "no track with id 7" },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "99999999999" }, 1, "track_not_found",
          "no track with id 99999999999" },
        { { "move-clip", "song.torvex", "--region", "a", "--to", "1e308" }, 2, "usage", "position is out of range" },
        { { "move-clip", "song.torvex", "--region", "a", "--to", "abc" }, 2, "usage", "position must be a number" },
        { { "move-clip", "song.torvex", "--region", "a", "--to", "0" }, 2, "usage",
          "position is before the start of the timeline" },
        { { "move-clip", "song.torvex", "--region", "a", "--to-track", "new", "--to", "nan" }, 2, "usage",
          "position must be a number" },
        { { "move-clip", "song.torvex", "--at", "1", "--to", "2" }, 1, "ambiguous_clip",
          "several clips match; pass --track or address by --at" },
        { { "move-clip", "song.torvex", "--at", "-1", "--to", "2" }, 2, "usage",
          "position is before the start of the timeline" },
        { { "move-clip", "song.torvex", "--at", "6", "--to", "2" }, 1, "no_clip_found", "no clip matches the given address" },
        { { "move-clip", "song.torvex", "--region", "A", "--to", "2" }, 1, "no_clip_found", "no clip matches the given address" },
        { { "move-clip", "song.torvex", "--region", "a", "--track", "abc", "--to", "2" }, 2, "usage",
          "--track must be a whole number" },
        { { "move-clip", "song.torvex", "--region", "a", "--to", "2", "--too", "3" }, 2, "usage", "unknown option \"--too\"" },
        { { "move-clip", "missing.torvex", "--region", "a", "--to", "2" }, 2, "usage",
          "move-clip requires an existing <project.torvex>" },
    });
}

TEST_F (ClipPlacementVerbs, AMoveOntoANewTrackThatCannotBeSavedLeavesTheProjectAsItWas)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    // Taken of the whole workspace, so the comparison is not limited to Project.json.
    const auto before = snapshot (workspace.get());

    // The project with one more track is larger than the file size limit;
    // reading it, and the run's own messages, are not.
    const auto limit = (rlim_t) file ("song.torvex/Project.json").getSize();

    // A lowered hard limit cannot be raised again without privileges, so the limit is set in a
    // child and the test process keeps its own. The signal is ignored because its default action
    // would kill the writer. The write then fails with an error that the program can report, and
    // the program inherits both settings.
    const auto out = runInChild (false, [&]
    {
        ::signal (SIGXFSZ, SIG_IGN);
        const rlimit fileSize { limit, limit };
        ::setrlimit (RLIMIT_FSIZE, &fileSize);
        const auto run = kestrolin ({ "move-clip", "song.torvex", "--region", "a", "--to-track", "new", "--json" });
        return std::to_string (run.exitCode) + " " + run.out;
    });

    // The child returns the exit code, a space and the program's output, so the first two
    // characters must be "1 " and the JSON starts at index 2.
    ASSERT_EQ (out.substr (0, 2), "1 ") << out;
    const auto envelope = Json::parse (out.substr (2), nullptr, false);
    EXPECT_EQ (envelope["error"]["code"], "save_failed") << out;
    EXPECT_EQ (snapshot (workspace.get()), before);
    EXPECT_EQ (storedTracks ("song.torvex").size(), 3u);
}

// place-clip ------------------------------------------------------------------------

TEST_F (ClipPlacementVerbs, PlaceClipPutsTheRegionOnTheTrackThatOwnsIt)
{
    // Region "a" exists on tracks 1 and 2 and "b" on track 3 alone, so "b" needs no --track. The
    // checks read the region name from options[1], so --region has to come first in a row. Seconds
    // count from 0, unlike bars: 10 seconds is 10 * 48 = 480 clocks with nothing subtracted. The
    // first row puts "b" exactly on top of its existing clip, which is accepted.
    const struct
    {
        std::vector<std::string> options;
        std::string logLine;
        bool quiet;
        int track;
        double positionSeconds;
        Clips clips;
    } cases[] {
        // A unit without a value counts as not given: bars.
        { { "--region", "b", "--at", "1", "--unit" }, "placed \"b\" at 0 clocks", false, 3, 0.0,
          { { "b", 0.0 }, { "b", 0.0 } } },
        { { "--region", "a", "--at", "3", "--track", "2" }, "placed \"a\" at 192 clocks", false, 2, 4.0,
          { { "a", 0.0 }, { "a", 192.0 } } },
        { { "--region", "b", "--at", "10", "--unit", "seconds" }, "placed \"b\" at 480 clocks", true, 3, 10.0,
          { { "b", 0.0 }, { "b", 480.0 } } },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto project = "song" + std::to_string (n++) + ".torvex";
        makeProject (project, { "a.wav", "a.wav", "b.wav" });

        std::vector<std::string> arguments { "place-clip", project };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto result = expectEdit (arguments, c.logLine, c.quiet);

        EXPECT_EQ (result, (Json { { "region", c.options[1] }, { "track", c.track },
                                   { "positionSeconds", c.positionSeconds }, { "durationSeconds", 8.0 } }))
            << c.logLine;

        const auto tracks = storedTracks (project);
        EXPECT_EQ (clipsOn (tracks, c.track), c.clips) << c.logLine;
        // The region is still listed once: a new placement refers to the stored region and does
        // not copy it.
        EXPECT_EQ (regionsOn (tracks, c.track), Names { c.options[1] }) << c.logLine;
    }
}

TEST_F (ClipPlacementVerbs, PlaceClipRefusesBadRequestsAndChangesNothing)
{
    // Two tracks own a region "a", which makes the name alone ambiguous, while track 3 owns none
    // of that name.
    makeProject ("song.torvex", { "a.wav", "a.wav", "b.wav" });
    const auto needsBoth = "place-clip requires --region and --at";

    // Region names and units are matched with their case, so "A" and "Bars" are refused. "inf" is
    // rejected as not a number, while 1e308 is a number but too large for a position. The
    // --delete-region option belongs to remove-clip and is unknown here.
    expectRefusedInBothModes ({
        { { "place-clip", "song.torvex", "--region", "a", "--at", "1" }, 1, "ambiguous_region",
          "multiple regions named \"a\"; pass --track to disambiguate" },
        { { "place-clip", "song.torvex", "--region", "a", "--at", "1", "--track", "3" }, 1, "region_not_found",
          "no region named \"a\"" },
        { { "place-clip", "song.torvex", "--region", "A", "--at", "1" }, 1, "region_not_found", "no region named \"A\"" },
        { { "place-clip", "song.torvex", "--region", "b" }, 2, "usage", needsBoth },
        { { "place-clip", "song.torvex", "--at", "1" }, 2, "usage", needsBoth },
        { { "place-clip", "song.torvex", "--region", "b", "--at" }, 2, "usage", needsBoth },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "1", "--track", "abc" }, 2, "usage",
          "--track must be a whole number" },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "1e308" }, 2, "usage", "position is out of range" },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "inf" }, 2, "usage", "position must be a number" },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "0" }, 2, "usage",
          "position is before the start of the timeline" },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "1", "--unit", "Bars" }, 2, "usage",
          "--unit must be bars, beats, seconds or clocks" },
        { { "place-clip", "song.torvex", "--region", "b", "--at", "1", "--delete-region" }, 2, "usage",
          "unknown option \"--delete-region\"" },
        { { "place-clip", "--region", "b", "--at", "1" }, 2, "usage", "place-clip requires an existing <project.torvex>" },
    });
}

// remove-clip -----------------------------------------------------------------------

TEST_F (ClipPlacementVerbs, RemoveClipTakesTheAddressedClipsAndListsThem)
{
    // Builds one element of the expected removedClips list, with the clip's start in seconds.
    const auto entry = [] (int track, const std::string& region, double seconds)
    {
        return Json { { "track", track }, { "region", region }, { "positionSeconds", seconds } };
    };

    // Track 1 plays "a" at 0 and at bar 5, track 2 plays "a" at 0, track 3
    // plays "b" at 0. The lanes and regions are those of tracks 1 to 3.
    const struct
    {
        // Single entries go through Json::array because braces around one Json value may be read
        // as a copy of it instead of an array. Bar 6 is 480 clocks, inside the clip that runs from
        // 384 to 768, so --at finds a clip by any position it covers, and the answer gives its
        // start, 384 / 48 = 8 seconds. Without --delete-region the region stays even when its last
        // clip goes; with it, "a" disappears from both tracks that store it.
        std::vector<std::string> options;
        std::string logLine;
        Json removed;
        bool regionDeleted;
        std::vector<Clips> lanes;
        std::vector<Names> regions;
    } cases[] {
        { { "--at", "1", "--track", "3" }, "removed 1 clip(s)", Json::array ({ entry (3, "b", 0.0) }), false,
          { { { "a", 0.0 }, { "a", 384.0 } }, { { "a", 0.0 } }, {} }, { { "a" }, { "a" }, { "b" } } },
        { { "--at", "6" }, "removed 1 clip(s)", Json::array ({ entry (1, "a", 8.0) }), false,
          { { { "a", 0.0 } }, { { "a", 0.0 } }, { { "b", 0.0 } } }, { { "a" }, { "a" }, { "b" } } },
        { { "--region", "a" }, "removed 3 clip(s)", { entry (1, "a", 0.0), entry (1, "a", 8.0), entry (2, "a", 0.0) },
          false, { {}, {}, { { "b", 0.0 } } }, { { "a" }, { "a" }, { "b" } } },
        { { "--region", "a", "--delete-region" }, "removed 3 clip(s)",
          { entry (1, "a", 0.0), entry (1, "a", 8.0), entry (2, "a", 0.0) }, true, { {}, {}, { { "b", 0.0 } } },
          { {}, {}, { "b" } } },
        { { "--region", "b", "--delete-region" }, "removed 1 clip(s)", Json::array ({ entry (3, "b", 0.0) }), true,
          { { { "a", 0.0 }, { "a", 384.0 } }, { { "a", 0.0 } }, {} }, { { "a" }, { "a" }, {} } },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto project = "song" + std::to_string (n++) + ".torvex";
        makeProject (project, { "a.wav", "a.wav", "b.wav" });
        // Has to follow makeProject, since it copies the clip the import placed. The new clip
        // starts where the first one ends.
        addPlacement (project, 1, 384.0);

        std::vector<std::string> arguments { "remove-clip", project };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto result = expectEdit (arguments, c.logLine);

        EXPECT_EQ (result, (Json { { "removedClips", c.removed }, { "regionDeleted", c.regionDeleted } })) << project;

        const auto tracks = storedTracks (project);

        // The expected lists start with track 1, so the track id is one more than their index.
        for (int track = 1; track <= 3; ++track)
        {
            EXPECT_EQ (clipsOn (tracks, track), c.lanes[(size_t) track - 1]) << project << " track " << track;
            EXPECT_EQ (regionsOn (tracks, track), c.regions[(size_t) track - 1]) << project << " track " << track;
        }
    }
}

TEST_F (ClipPlacementVerbs, RemoveClipDeletingTheRegionTakesBothItsPlacementsOnOneTrack)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    addPlacement ("song.torvex", 1, 384.0);

    // Deleting the region with the first clip also takes the second, which
    // the run must then leave alone.
    const auto result = expectEdit ({ "remove-clip", "song.torvex", "--region", "a", "--delete-region" },
                                    "removed 2 clip(s)");

    // Both clips are reported with their own start, in lane order, although the second one is
    // already gone by the time its turn comes.
    EXPECT_EQ (result["removedClips"], (Json { { { "track", 1 }, { "region", "a" }, { "positionSeconds", 0.0 } },
                                               { { "track", 1 }, { "region", "a" }, { "positionSeconds", 8.0 } } }));
    EXPECT_EQ (result["regionDeleted"], true);

    const auto tracks = storedTracks ("song.torvex");
    EXPECT_EQ (clipsOn (tracks, 1), Clips {});
    EXPECT_EQ (regionsOn (tracks, 1), Names {});
    // The other track's clip plays a different region and has to survive the deletion.
    EXPECT_EQ (clipsOn (tracks, 2), (Clips { { "b", 0.0 } }));
}

TEST_F (ClipPlacementVerbs, RemoveClipRefusesBadRequestsAndChangesNothing)
{
    makeProject ("song.torvex", { "a.wav", "a.wav", "b.wav" });
    // Gives region "a" three placements, two on track 1 and one on track 2, so removing part of
    // them leaves the region in use.
    addPlacement ("song.torvex", 1, 384.0);
    const auto spanning = "clips on several tracks span that position; pass --track";
    const auto inUse = "--delete-region refused: other clips still use this region";

    // A track of -1 counts as no track, so the position stays ambiguous. Deleting the region is
    // refused while a clip elsewhere plays it: taking both clips on track 1 still leaves the one
    // on track 2. Option names must be complete, so "--delete" is not taken as short for
    // --delete-region.
    expectRefusedInBothModes ({
        { { "remove-clip", "song.torvex", "--at", "1" }, 1, "ambiguous_clip", spanning },
        { { "remove-clip", "song.torvex", "--at", "1", "--track", "-1" }, 1, "ambiguous_clip", spanning },
        { { "remove-clip", "song.torvex", "--at", "6", "--delete-region" }, 1, "region_in_use", inUse },
        { { "remove-clip", "song.torvex", "--region", "a", "--track", "1", "--delete-region" }, 1, "region_in_use", inUse },
        { { "remove-clip", "song.torvex" }, 2, "usage", "remove-clip requires exactly one of --at or --region" },
        { { "remove-clip", "song.torvex", "--at", "1", "--track", "abc" }, 2, "usage", "--track must be a whole number" },
        { { "remove-clip", "song.torvex", "--at", "1e308" }, 2, "usage", "position is out of range" },
        { { "remove-clip", "song.torvex", "--region", "c" }, 1, "no_clip_found", "no clip matches the given address" },
        { { "remove-clip", "song.torvex", "--region", "b", "--delete" }, 2, "usage", "unknown option \"--delete\"" },
        { { "remove-clip", "song.torvex.wav", "--region", "b" }, 2, "usage",
          "remove-clip requires an existing <project.torvex>" },
    });
}
