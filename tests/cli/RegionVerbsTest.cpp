// The region verbs split, create-region, set-region and cleanup-regions, run
// as the built kestrolin program on projects it made itself: 8 s clips at
// 120 bpm, so one clip is 4 bars (384 clocks) and one bar lasts 2 s.

#include "support/EditingWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    /** A region as the project file stores it: name and source range in seconds. */
    struct StoredRegion
    {
        std::string name;
        double start;
        double end;

        // Compares the times exactly, without tolerance. That works because the expected bounds,
        // such as 0.5 and 2.5, have exact binary values; a case with a bound like 0.1 could fail
        // on rounding alone.
        bool operator== (const StoredRegion& other) const
        {
            return name == other.name && start == other.start && end == other.end;
        }
    };

    // GoogleTest uses this operator to print a region in a failed comparison, for example as a [0,
    // 8]; without it the message would show only raw bytes.
    std::ostream& operator<< (std::ostream& stream, const StoredRegion& region)
    {
        return stream << region.name << " [" << region.start << ", " << region.end << "]";
    }

    class RegionVerbs : public EditingWorkspace
    {
    protected:
        /** The regions of one track as stored, group by group. */
        std::vector<StoredRegion> storedRegions (const std::string& project, size_t trackIndex)
        {
            std::vector<StoredRegion> regions;
            // Copied by value, since the parsed project is a temporary that is gone after this
            // statement. at() throws when the track does not exist, so a wrong index stops the
            // test instead of passing as a track without regions.
            const auto track = storedProject (project)["torvex"]["audio_tracks"].at (trackIndex);

            // A track without the resource_groups key counts as having no regions. Otherwise the
            // order of the file is kept, and the tests rely on it when they compare whole lists.
            for (const auto& group : track.value ("resource_groups", nlohmann::json::array()))
                for (const auto& region : group["regions"])
                    regions.push_back ({ region["name"], region["start"], region["end"] });

            return regions;
        }

        /** The clips of one track as info reports them. */
        nlohmann::json clipsOf (const std::string& project, size_t trackIndex)
        {
            return summaryOf (project)["tracks"].at (trackIndex)["clips"];
        }

        /** Changes the stored tracks as a script editing the file would, to
            reach states that the verbs themselves refuse to make. */
        template <typename Edit>
        void editStoredTracks (const std::string& project, Edit&& edit)
        {
            auto state = storedProject (project);
            // The callback gets the track array by reference and changes it in place. The complete
            // state is then written back, so parts of the project that the callback leaves alone
            // survive.
            edit (state["torvex"]["audio_tracks"]);
            writeProjectText (juce::String (project) + "/Project.json", state.dump());
        }
    };
}

//==============================================================================
TEST_F (RegionVerbs, RefuseBadCommandLinesAndLeaveTheFolderAsItWas)
{
    // Bars count from 1, and each clip is 8 s long from bar 1, so it ends where bar 5 begins.
    // Imported tracks start at index 1, behind the one that a new project already has.
    makeProject ("song.torvex", { "a.wav", "b.wav" }); // track 1 plays "a", track 2 "b"
    // An "a" on two tracks makes the name alone ambiguous, so set-region asks for --track. In
    // song.torvex the same name with --track 2 is simply not found, as its "a" is on track 1.
    makeProject ("twice.torvex", { "a.wav", "a.wav" }); // tracks 1 and 2 both play an "a"
    makeProject ("cut.torvex", { "a.wav" });
    // Bar 3 is 4 s, so the clips cover 0 s to 4 s and 4 s to 8 s. The range from bar 2 to bar 4, 2
    // s to 6 s, crosses the seam: the two clips cover it together, but neither holds all of it, so
    // create-region finds no clip.
    expectRun ({ "split", "cut.torvex", "--at", "3", "--json" }); // track 1: two clips meeting at bar 3

    const std::string any = "at least one of --rename, --start, --end, --length";

    // A split needs a clip on both sides of the position, so bar 1 (0 s, the clip's start) and bar
    // 5 (8 s, its end) cut nothing, while bar 0 lies before the timeline. Names are trimmed before
    // they are checked: " a " collides with "a", and blanks count as empty even inside quotes. A
    // rename is refused when the name is used on another track, even with --track, and a --length
    // in the same command is then not applied either. The row with missing.torvex shows that
    // contradictory options are reported before the project is looked for.
    expectRefusedInBothModes ({
        { { "split", "song.torvex" }, 2, "usage", "split requires --at <position>" },
        { { "split", "--at", "2" }, 2, "usage", "split requires an existing <project.torvex>" },
        { { "split", "song.torvex", "--at", "2", "--fade-inn", "1" }, 2, "usage", "unknown option \"--fade-inn\"" },
        { { "split", "song.torvex", "--at", "1" }, 1, "nothing_to_split", "no clip spans the given position on any track" },
        { { "split", "song.torvex", "--at", "5" }, 1, "nothing_to_split", "no clip spans the given position on any track" },
        { { "split", "song.torvex", "--at", "0" }, 2, "usage", "position is before the start of the timeline" },
        { { "split", "song.torvex", "--at", "1e308" }, 2, "usage", "position is out of range" },
        { { "split", "song.torvex", "--at", "2x" }, 2, "usage", "position must be a number" },
        { { "split", "song.torvex", "--at", "2", "--unit", "Bars" }, 2, "usage", "--unit must be bars, beats, seconds or clocks" },

        { { "create-region", "song.torvex", "--name", "  ", "--start", "2", "--end", "3" }, 2, "usage", "create-region requires --name <name>" },
        { { "create-region", "song.torvex", "--name", "X", "--start", "2" }, 2, "usage", "create-region requires --start and --end" },
        { { "create-region", "--name", "X", "--start", "2", "--end", "3" }, 2, "usage", "create-region requires an existing <project.torvex>" },
        { { "create-region", "song.torvex", "--name", "X", "--start", "3", "--end", "3" }, 2, "usage", "--end must be after --start" },
        { { "create-region", "song.torvex", "--name", "X", "--start", "nan", "--end", "3" }, 2, "usage", "position must be a number" },
        { { "create-region", "song.torvex", "--name", "X", "--start", "2", "--end", "inf" }, 2, "usage", "position must be a number" },
        { { "create-region", "song.torvex", "--name", "X", "--start", "2", "--end", "6" }, 1, "no_clip_in_range", "no clip fully contains the given range on any track" },
        { { "create-region", "cut.torvex", "--name", "X", "--start", "2", "--end", "4" }, 1, "no_clip_in_range", "no clip fully contains the given range on any track" },
        { { "create-region", "song.torvex", "--name", "b", "--start", "2", "--end", "3" }, 1, "create_failed", "no region was created" },
        { { "create-region", "song.torvex", "--name", " a ", "--start", "2", "--end", "3" }, 1, "create_failed", "no region was created" },

        { { "set-region", "song.torvex", "--length", "1" }, 2, "usage", "set-region requires --region <name>" },
        { { "set-region", "song.torvex", "--region", "a" }, 2, "usage", "set-region needs " + any },
        { { "set-region", "missing.torvex", "--region", "a", "--end", "3", "--length", "1" }, 2, "usage", "--end and --length are mutually exclusive" },
        { { "set-region", "song.torvex", "--region", "a", "--rename", "   " }, 2, "usage", "--rename must not be empty" },
        { { "set-region", "song.torvex", "--region", "a", "--rename", "   ", "--length", "1" }, 2, "usage", "--rename must not be empty" },
        { { "set-region", "song.torvex", "--region", "a", "--rename", "\"  \"", "--length", "1" }, 2, "usage", "--rename must not be empty" },
        { { "set-region", "song.torvex", "--region", "a", "--track", "abc", "--length", "1" }, 2, "usage", "--track must be a whole number" },
        { { "set-region", "song.torvex", "--region", "a", "--length", "1", "--lenght", "2" }, 2, "usage", "unknown option \"--lenght\"" },
        { { "set-region", "song.torvex", "--region", "zz", "--length", "1" }, 1, "region_not_found", "no region named \"zz\"" },
        { { "set-region", "song.torvex", "--region", "a", "--track", "2", "--length", "1" }, 1, "region_not_found", "no region named \"a\"" },
        { { "set-region", "twice.torvex", "--region", "a", "--length", "1" }, 1, "ambiguous_region", "multiple regions named \"a\"; pass --track to disambiguate" },
        { { "set-region", "song.torvex", "--region", "a", "--start", "nan" }, 2, "usage", "position must be a number" },
        { { "set-region", "song.torvex", "--region", "a", "--length", "0" }, 2, "usage", "duration must be positive" },
        { { "set-region", "song.torvex", "--region", "a", "--length", "1e308" }, 2, "usage", "duration is out of range" },
        { { "set-region", "song.torvex", "--region", "a", "--start", "2", "--end", "1" }, 2, "usage", "the resulting range is empty" },
        { { "set-region", "song.torvex", "--region", "a", "--start", "5" }, 2, "usage", "the resulting range is empty" },
        { { "set-region", "song.torvex", "--region", "a", "--rename", "b" }, 1, "name_taken", "a region named \"b\" already exists" },
        { { "set-region", "song.torvex", "--region", "a", "--track", "1", "--rename", "b" }, 1, "name_taken", "a region named \"b\" already exists" },
        { { "set-region", "song.torvex", "--region", "a", "--length", "1", "--rename", " b " }, 1, "name_taken", "a region named \"b\" already exists" },

        { { "cleanup-regions" }, 2, "usage", "cleanup-regions requires an existing <project.torvex>" },
        { { "cleanup-regions", "song.torvex", "--force" }, 2, "usage", "unknown option \"--force\"" },
    });
}

//==============================================================================
TEST_F (RegionVerbs, SplitCutsTheClipOnEveryTrackAndListsEachRegionItMade)
{
    // The second file's region is named "a-01" before the split, and the split
    // names a new region on the first track "a-01" too: it is listed all the same.
    makeProject ("song.torvex", { "a.wav", "a-01.wav" });

    // Bar 2 starts after one bar, at 96 clocks or 2 s. Track 1 splits "a" into "a-01" and "a-02";
    // track 2 splits its "a-01" into "a-02" and "a-03", counting on from the number already in the
    // name. A list that dropped repeated names would lose one "a-02".
    const auto result = expectEdit ({ "split", "song.torvex", "--at", "2" }, "split applied at 96 clocks");

    EXPECT_EQ (result, (nlohmann::json { { "positionClocks", 96.0 },
                                         { "positionSeconds", 2.0 },
                                         { "createdRegions", { "a-01", "a-02", "a-02", "a-03" } } }));

    // The two halves meet at the cut and together last as long as before: 2 s + 6 s = 8 s.
    for (const size_t track : { 1, 2 })
    {
        const auto clips = clipsOf ("song.torvex", track);
        ASSERT_EQ (clips.size(), 2u) << track;
        EXPECT_EQ (clips[0]["positionSeconds"], 0.0);
        EXPECT_EQ (clips[0]["durationSeconds"], 2.0);
        EXPECT_EQ (clips[1]["positionSeconds"], 2.0);
        EXPECT_EQ (clips[1]["durationSeconds"], 6.0);
    }

    // The clips now play the two new regions, but the original "a" stays stored with its full
    // range. Such leftovers are what cleanup-regions removes.
    EXPECT_EQ (storedRegions ("song.torvex", 1),
               (std::vector<StoredRegion> { { "a", 0, 8 }, { "a-01", 0, 2 }, { "a-02", 2, 8 } }));
}

TEST_F (RegionVerbs, SplitReadsThePositionInTheUnitAndLeavesTracksWithoutAClipThereAlone)
{
    makeProject ("song.torvex", { "a.wav" });
    writeClipFile ("short.wav", 2, 2.0);
    expectRun ({ "import", "song.torvex", "short.wav", "--json" }); // track 2: a 2 s clip

    // Seconds count from 0, unlike bars: 3 s at 48 clocks a second is 144 clocks.
    const auto result = expectEdit ({ "split", "song.torvex", "--at", "3", "--unit", "seconds" },
                                    "split applied at 144 clocks", true);

    EXPECT_EQ (result["positionClocks"], 144.0);
    EXPECT_EQ (result["positionSeconds"], 3.0);
    EXPECT_EQ (result["createdRegions"], (nlohmann::json { "a-01", "a-02" }));
    EXPECT_EQ (clipsOf ("song.torvex", 1).size(), 2u);
    // The short clip ends at 2 s, before the cut, so it stays in one piece and adds nothing to
    // createdRegions.
    EXPECT_EQ (clipsOf ("song.torvex", 2).size(), 1u);
}

//==============================================================================
TEST_F (RegionVerbs, CreateRegionAddsTheRangeAsARegionOnEveryTrackWhoseClipHoldsIt)
{
    makeProject ("song.torvex", { "a.wav", "b.wav", "c.wav" });

    // The spaces around the name are dropped before it is stored. Bars 2 to 3 are 96 to 192
    // clocks, or 2 s to 4 s, and the end is where bar 3 begins, not where it finishes. The new
    // name may appear on several tracks at once when a single command makes it, and it is listed
    // once for each of them.
    const auto result = expectEdit ({ "create-region", "song.torvex", "--name", "  Chorus ", "--start", "2", "--end", "3" },
                                    "created region(s) from 96 to 192 clocks");

    EXPECT_EQ (result, (nlohmann::json { { "name", "Chorus" },
                                         { "startClocks", 96.0 },
                                         { "endClocks", 192.0 },
                                         { "startSeconds", 2.0 },
                                         { "endSeconds", 4.0 },
                                         { "createdRegions", { "Chorus", "Chorus", "Chorus" } } }));

    const std::vector<std::string> names { "a", "b", "c" };

    for (size_t track = 1; track <= 3; ++track)
    {
        // The clips start at 0 s and play their files from the beginning, so the time on the
        // timeline and the time in the source are the same number here.
        EXPECT_EQ (storedRegions ("song.torvex", track),
                   (std::vector<StoredRegion> { { names[track - 1], 0, 8 }, { "Chorus", 2, 4 } }));
        EXPECT_EQ (clipsOf ("song.torvex", track).size(), 1u) << "no clip is added";
    }
}

TEST_F (RegionVerbs, CreateRegionTakesOnlyTracksWhoseClipHoldsTheWholeRange)
{
    makeProject ("song.torvex", { "a.wav" });
    writeClipFile ("short.wav", 2, 2.0);
    expectRun ({ "import", "song.torvex", "short.wav", "--json" }); // track 2: 0 s to 2 s

    // 24 clocks are 0.5 s and 120 clocks are 2.5 s. The 2 s clip on track 2 overlaps this range
    // but ends inside it, so that track is passed over and the command still succeeds because of
    // track 1.
    const auto result = expectEdit ({ "create-region", "song.torvex", "--name", "Hook", "--start", "24",
                                      "--end", "120", "--unit", "clocks" },
                                    "created region(s) from 24 to 120 clocks");

    EXPECT_EQ (result["createdRegions"], (nlohmann::json { "Hook" }));
    EXPECT_EQ (storedRegions ("song.torvex", 1), (std::vector<StoredRegion> { { "a", 0, 8 }, { "Hook", 0.5, 2.5 } }));
    EXPECT_EQ (storedRegions ("song.torvex", 2).size(), 1u);
}

//==============================================================================
TEST_F (RegionVerbs, SetRegionRetrimsAndRenamesTheRegionAndEveryClipFollows)
{
    // Region "a" starts out as 0 s to 8 s, and a bound that is not given keeps its value: --start
    // 2 alone gives 2 s to 8 s. Positions in bars and beats count from 1, lengths from 0, so
    // --start 5 --length 2 in beats begins four beats in, at 2 s, and lasts 1 s. A length of 9
    // bars would be 18 s and is held to the 8 s of audio. Renaming a region to its own name is
    // allowed.
    const struct
    {
        std::vector<std::string> options;
        std::string name;
        // The expected source range in seconds, whatever unit the options use.
        double start, end;
    } cases[] = {
        { { "--length", "1" }, "a", 0, 2 },
        { { "--start", "2" }, "a", 2, 8 },
        { { "--start", "3", "--end", "4" }, "a", 4, 6 },
        { { "--start", "2", "--end", "3", "--unit", "seconds" }, "a", 2, 3 },
        { { "--start", "5", "--length", "2", "--unit", "beats" }, "a", 2, 3 },
        // Past the end of the audio (6 s to 10 s): moved back to end at 8 s.
        { { "--start", "4", "--length", "2" }, "a", 4, 8 },
        { { "--start", "1", "--length", "9" }, "a", 0, 8 },
        { { "--rename", " Verse " }, "Verse", 0, 8 },
        { { "--rename", "a" }, "a", 0, 8 },
        { { "--track", "1", "--rename", "Intro", "--length", "1" }, "Intro", 0, 2 },
    };

    int row = 0;

    for (const auto& c : cases)
    {
        // Each row works on its own project, so that an edit never builds on the one before it.
        const auto project = "row" + std::to_string (row++) + ".torvex";
        makeProject (project, { "a.wav", "b.wav" });

        std::vector<std::string> arguments { "set-region", project, "--region", "a" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());

        // The message quotes the name after the edit, so a row that renames expects the new name
        // here although the command asked for "a".
        const auto result = expectEdit (arguments, "set-region applied to \"" + c.name + "\"");

        EXPECT_EQ (result, (nlohmann::json { { "region", c.name },
                                             { "startSeconds", c.start },
                                             { "endSeconds", c.end },
                                             { "affectedClips", 1 } }))
            << project;
        EXPECT_EQ (storedRegions (project, 1), (std::vector<StoredRegion> { { c.name, c.start, c.end } })) << project;
        // The region on the other track has to keep its name and range in each row.
        EXPECT_EQ (storedRegions (project, 2), (std::vector<StoredRegion> { { "b", 0, 8 } })) << project;

        const auto clips = clipsOf (project, 1);
        ASSERT_EQ (clips.size(), 1u) << project;
        EXPECT_EQ (clips[0]["region"], c.name) << project;
        // The stored clip has no length of its own to update here: what info reports has to follow
        // the new range of the region, for example 8 s - 2 s = 6 s for --start 2.
        EXPECT_EQ (clips[0]["durationSeconds"], c.end - c.start) << project;
    }
}

TEST_F (RegionVerbs, SetRegionCountsEveryClipThatPlaysTheRegion)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });

    // Two more placements of "a" on track 1, after the first one.
    editStoredTracks ("song.torvex", [] (nlohmann::json& tracks)
    {
        auto& lane = tracks[1]["play_list_vector"];
        // A copy and not a reference, because the push_back calls below can move the array's
        // elements and would leave a reference to the first one dangling.
        const auto clip = lane[0];

        // One clip lasts 384 clocks, so the three placements follow each other without a gap, at 0
        // s, 8 s and 16 s. The copies differ only in position and go on pointing to the same
        // region.
        for (const auto position : { 384.0, 768.0 })
        {
            lane.push_back (clip);
            lane.back()["position_clocks"] = position;
        }
    });

    // Two bars are 4 s. The region is edited once, and the three clips that play it all shorten.
    const auto result = expectEdit ({ "set-region", "song.torvex", "--region", "a", "--length", "2" },
                                    "set-region applied to \"a\"");
    EXPECT_EQ (result["affectedClips"], 3);

    const auto clips = clipsOf ("song.torvex", 1);
    ASSERT_EQ (clips.size(), 3u);

    for (const auto& clip : clips)
        EXPECT_EQ (clip["durationSeconds"], 4.0);

    // A region that no clip plays, one of two of that name.
    expectRun ({ "create-region", "song.torvex", "--name", "Hook", "--start", "2", "--end", "3", "--json" });
    // create-region made a "Hook" on both tracks, so --track is needed to pick one. On track 1 the
    // range ended exactly where the shortened first clip ends, 4 s, and still counted as held by
    // it. Moving the start to bar 1 turns 2 s to 4 s into 0 s to 4 s; that no clip plays the
    // region is no error and only makes the count 0.
    const auto unused = expectEdit ({ "set-region", "song.torvex", "--region", "Hook", "--track", "2", "--start", "1" },
                                    "set-region applied to \"Hook\"");
    EXPECT_EQ (unused, (nlohmann::json { { "region", "Hook" }, { "startSeconds", 0.0 }, { "endSeconds", 4.0 },
                                         { "affectedClips", 0 } }));
    EXPECT_EQ (storedRegions ("song.torvex", 1).back(), (StoredRegion { "Hook", 2, 4 })) << "the other track's Hook stays";
}

//==============================================================================
TEST_F (RegionVerbs, CleanupWithEveryRegionInUseRemovesNothingAndStillSaves)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    const auto projectFile = file ("song.torvex/Project.json");
    // juce::Time counts months from 0, so this is a day in January. With a file time so far back,
    // a save is noticed however coarse the file system's time stamps are.
    const juce::Time long_ago (2001, 0, 1, 0, 0);
    ASSERT_TRUE (projectFile.setLastModificationTime (long_ago));

    const auto result = expectEdit ({ "cleanup-regions", "song.torvex" }, "removed 0 unused region(s)");

    EXPECT_EQ (result, (nlohmann::json { { "removedRegions", nlohmann::json::array() }, { "remainingRegions", 2 } }));
    EXPECT_GT (projectFile.getLastModificationTime(), long_ago);
    EXPECT_EQ (storedRegions ("song.torvex", 1), (std::vector<StoredRegion> { { "a", 0, 8 } }));
}

TEST_F (RegionVerbs, CleanupReportsEachDeletedRegionEvenWhenAnotherCarriesItsName)
{
    // Track 1 plays its "a"; the "a" of track 2 loses its only clip.
    makeProject ("song.torvex", { "a.wav", "a.wav" });
    // Only the list of clips is emptied; the region stays in the track's resource groups and so
    // becomes unused.
    editStoredTracks ("song.torvex", [] (nlohmann::json& tracks) { tracks[2]["play_list_vector"] = nlohmann::json::array(); });

    const auto result = expectEdit ({ "cleanup-regions", "song.torvex" }, "removed 1 unused region(s)");

    // Use is decided for each region on its own and not by name: the "a" that track 1 plays must
    // not protect the unused "a" of track 2.
    EXPECT_EQ (result, (nlohmann::json { { "removedRegions", { "a" } }, { "remainingRegions", 1 } }));
    EXPECT_EQ (storedRegions ("song.torvex", 1), (std::vector<StoredRegion> { { "a", 0, 8 } }));
    EXPECT_TRUE (storedRegions ("song.torvex", 2).empty());
    // Removing a region takes away its entry in the project, not the audio file, which track 1
    // still plays here.
    EXPECT_TRUE (file ("song.torvex/Media/Audio/a.wav").existsAsFile());
}

TEST_F (RegionVerbs, CleanupListsOneNamePerDeletedRegionInNameOrder)
{
    // After the split, each track keeps an unused "a" and an unused "Chorus"
    // beside the two regions that its clips play.
    makeProject ("song.torvex", { "a.wav", "a.wav" });
    // Bars 3 to 4 lie inside the clips of both tracks, so this adds a "Chorus" to each without a
    // clip that plays it. The split then swaps "a" for "a-01" and "a-02" in the clips, which
    // leaves "a" unused as well.
    expectRun ({ "create-region", "song.torvex", "--name", "Chorus", "--start", "3", "--end", "4", "--json" });
    expectRun ({ "split", "song.torvex", "--at", "2", "--json" });

    const auto result = expectEdit ({ "cleanup-regions", "song.torvex" }, "removed 4 unused region(s)", true);

    // Capitals sort before small letters, so "Chorus" comes ahead of "a", and each name appears
    // once for each of the two tracks. The tracks keep four regions between them, under two names,
    // and the expected remainingRegions is the number of different names.
    EXPECT_EQ (result, (nlohmann::json { { "removedRegions", { "Chorus", "Chorus", "a", "a" } }, { "remainingRegions", 2 } }));

    for (const size_t track : { 1, 2 })
    {
        // Checks the stored regions of both tracks one by one, which the figures in the result
        // alone would not show.
        const auto regions = storedRegions ("song.torvex", track);
        ASSERT_EQ (regions.size(), 2u) << track;
        EXPECT_EQ (regions[0].name, "a-01");
        EXPECT_EQ (regions[1].name, "a-02");
    }
}
