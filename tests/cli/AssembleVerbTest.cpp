// The verb assemble, run as the built kestrolin program: what it prints, how
// it exits and the lane it leaves in the project.

#include "support/AudioFixtures.h"
#include "support/CommandLines.h"
#include "support/FolderSnapshot.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    /** Regions of different lengths that the fixture adds to the imported
        track: name, start and end in the file's seconds. */
    const struct
    {
        // These lie within the 20 second file and differ in length, so clips of different regions
        // can be told apart by their duration.
        const char* name;
        double start, end;
    } addedRegions[] = {
        { "r1", 0.0, 2.5 }, { "r2", 2.5, 6.0 }, { "r3", 6.0, 11.0 }, { "r4", 11.0, 12.0 }, { "r5", 12.0, 19.5 },
    };

    class AssembleVerb : public KestrolinWorkspace
    {
    protected:
        /** A project whose track 0 (made by create) has no regions and whose
            track 1 plays a 20 s file and holds six regions of it. */
        void makeProject (const std::string& name)
        {
            // The audio file is shared by the projects of a test and written for the first of them
            // only.
            if (! file ("tone.wav").existsAsFile())
            {
                ASSERT_TRUE (writeTestAudio (file ("tone.wav"), 1, 20.0));
            }

            for (const auto& arguments : std::vector<std::vector<std::string>> {
                     { "create", name, "--json" }, { "import", name, "tone.wav", "--json" } })
            {
                const auto run = kestrolin (arguments);
                ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
            }

            auto state = projectState (name + "/Project.json");
            // Track 1 is the one the import made. Its single region, named tone, serves as the
            // pattern for the others, hence the check that there is exactly one.
            auto& regions = state["torvex"]["audio_tracks"][1]["resource_groups"][0]["regions"];
            ASSERT_EQ (regions.size(), 1u);
            int id = 1;

            for (const auto& added : addedRegions)
            {
                // A copy, not a reference: it carries over the fields not set here, leaves the
                // first region as it is, and stays valid when push_back moves the array.
                auto region = regions[0];
                region["id"] = id++;
                region["name"] = added.name;
                region["start"] = added.start;
                region["end"] = added.end;
                regions.push_back (region);
            }

            // The change is made in the saved project with no program running, so the next command
            // simply loads six regions.
            writeProjectText (name + "/Project.json", state.dump (2));
        }

        void copyProject (const std::string& from, const std::string& to)
        {
            ASSERT_TRUE (file (from).copyDirectoryTo (file (to)));
        }

        /** The clips of the track as info reports them. */
        nlohmann::json laneOf (const std::string& project, int track)
        {
            // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
            // value; after a failed run the code goes on to read the envelope.
            const auto run = kestrolin ({ "info", project, "--json" });
            EXPECT_EQ (run.exitCode, 0) << run.err;
            // Returned by value: the JSON lives in a temporary that ends with this statement.
            return envelopeOf (run)["result"]["tracks"][(size_t) track]["clips"];
        }

        /** Runs assemble on a fresh copy and returns the lane of track 1. */
        nlohmann::json assembledLane (const std::string& copy, const std::vector<std::string>& options)
        {
            // Starts from the same project each time, so two lanes differ through their options
            // alone. The name of the copy must be new within the test.
            copyProject ("base.torvex", copy);
            std::vector<std::string> arguments { "assemble", copy, "--track", "1", "--json" };
            arguments.insert (arguments.end(), options.begin(), options.end());
            const auto run = kestrolin (arguments);
            EXPECT_EQ (run.exitCode, 0) << joined (options) << run.out << run.err;
            return laneOf (copy, 1);
        }
    };
}

//==============================================================================
TEST_F (AssembleVerb, TheLaneIsRebuiltFromTheTracksRegionsAndTheResultEchoesTheOptions)
{
    makeProject ("base.torvex");

    // The first case shows the defaults: crossfades on, 60 seconds, sequential. The last one
    // passes a seed that has no place in the expected result, so the seed is not echoed.
    const struct
    {
        std::vector<std::string> options;
        nlohmann::json result;
    } cases[] = {
        { { "--track", "1" }, { { "crossfades", true }, { "durationSeconds", 60.0 }, { "mode", "sequential" }, { "trackId", 1 } } },
        { { "--track", "1", "--mode", "random", "--duration", "30", "--no-crossfades" },
          { { "crossfades", false }, { "durationSeconds", 30.0 }, { "mode", "random" }, { "trackId", 1 } } },
        { { "--no-crossfades", "--track=1", "--seed", "99", "--mode=sequential", "--duration", "12.5" },
          { { "crossfades", false }, { "durationSeconds", 12.5 }, { "mode", "sequential" }, { "trackId", 1 } } },
    };

    const std::set<std::string> names { "tone", "r1", "r2", "r3", "r4", "r5" };
    int number = 0;

    for (const auto& c : cases)
    {
        // A project of its own per case, as assemble rewrites the lane.
        const auto project = "song" + std::to_string (number++) + ".torvex";
        const auto label = joined (c.options);
        copyProject ("base.torvex", project);

        std::vector<std::string> arguments { "assemble", project, "--json" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto run = kestrolin (arguments);

        ASSERT_EQ (run.exitCode, 0) << label << run.out << run.err;
        // Not const, because two fields are taken out below before the rest is compared as a
        // whole.
        auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["ok"], true) << label;
        // Beside the echo, the length made: the length asked for.
        EXPECT_NEAR (envelope["result"].value ("assembledSeconds", 0.0), c.result["durationSeconds"].get<double>(), 1.0e-6)
            << label << run.out;
        // The fallback is the wrong answer on purpose: if the field were missing, value would give
        // true and the check would fail.
        EXPECT_EQ (envelope["result"].value ("stoppedShort", true), false) << label << run.out;
        // Both fields are checked above. With them gone the comparison is exact, so a field too
        // many fails as well as one too few.
        envelope["result"].erase ("assembledSeconds");
        envelope["result"].erase ("stoppedShort");
        EXPECT_EQ (envelope["result"], c.result) << label;
        // Looked up in the text because JSON values compare by number: 60 and 60.0 are equal, but
        // the output has to say 60.0.
        EXPECT_NE (run.out.find ("\"durationSeconds\":" + c.result["durationSeconds"].dump()), std::string::npos) << run.out;
        EXPECT_NE (run.err.find ("assemble applied\n"), std::string::npos) << label << run.err;

        const auto lane = laneOf (project, 1);
        ASSERT_FALSE (lane.empty()) << label;
        EXPECT_EQ (lane[0]["positionSeconds"], 0.0) << label << lane;
        // Clip starts may be equal but must not go back, so the lane is listed in the order of
        // time.
        double previous = 0.0;

        for (const auto& clip : lane)
        {
            // The last clip may play a new, shorter start of its region.
            if (&clip != &lane.back())
            {
                EXPECT_EQ (names.count (clip["region"].get<std::string>()), 1u) << label << clip;
            }

            EXPECT_GE (clip["positionSeconds"].get<double>(), previous) << label << lane;
            previous = clip["positionSeconds"].get<double>();
        }

        EXPECT_GT (lane.size(), 1u) << label << lane;
        // Track 0 was not asked for and must stay without clips.
        EXPECT_TRUE (laneOf (project, 0).empty()) << label;
    }

    // Plain mode: nothing on standard output, the log line on standard error.
    copyProject ("base.torvex", "plain.torvex");
    const auto plain = kestrolin ({ "assemble", "plain.torvex", "--track", "1" });

    EXPECT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (plain.out, "");
    EXPECT_NE (plain.err.find ("assemble applied\n"), std::string::npos) << plain.err;
}

// Compares whole lanes as info reports them, made from copies of one project.
TEST_F (AssembleVerb, TheSameSeedGivesTheSameLaneAndSeedsWrapToTheirLowThirtyTwoBits)
{
    makeProject ("base.torvex");

    // Mode and duration are the same for every call, so the seed is the single thing that can
    // change the lane. An empty list leaves the seed to the program.
    const auto random = [this] (const std::string& copy, const std::vector<std::string>& seed)
    {
        auto options = seed;
        options.insert (options.end(), { "--mode", "random", "--duration", "45" });
        return assembledLane (copy, options);
    };

    const auto one = random ("one.torvex", { "--seed", "1" });
    const auto defaultSeed = random ("default.torvex", {});
    const auto allOnes = random ("ones.torvex", { "--seed", "4294967295" });

    // sameAs is a reference to one of the three lanes above, which outlive the table.
    const struct
    {
        const char* copy;
        std::vector<std::string> seed;
        const nlohmann::json& sameAs;
    } cases[] = {
        { "wrapped.torvex", { "--seed", "4294967297" }, one },
        { "minusOne.torvex", { "--seed", "-1" }, allOnes },
        { "again.torvex", { "--seed=1" }, one },
        { "explicit.torvex", { "--seed", "1234" }, defaultSeed },
        { "spaced.torvex", { "--seed", " 4294968530 " }, defaultSeed },
    };

    // 4294967297 is 2^32 + 1 and wraps to 1; -1 wraps to 4294967295; 4294968530 is 2^32 + 1234,
    // given with spaces around it. As 1234 gives the same lane as no seed at all, it is the
    // default.
    for (const auto& c : cases)
        EXPECT_EQ (random (c.copy, c.seed), c.sameAs) << c.copy;

    // The seed matters: otherwise the cases above would prove nothing.
    EXPECT_NE (one, defaultSeed);
    EXPECT_NE (one, allOnes);
}

TEST_F (AssembleVerb, RefusedRunsLeaveTheProjectAsItWas)
{
    makeProject ("song.torvex");
    // The limits are tried from both sides: 86401 seconds is refused as an option, while 86400
    // passes that check and fails later, with code 1. The six regions average about 6.6 seconds,
    // which would take some 13000 clips. Mode names are case sensitive, a missing value counts as
    // a wrong one, and the longest seed does not fit into 64 bits.
    const std::vector<ExpectedFailure> cases = {
        { { "assemble", "song.torvex", "--track", "1", "--duration", "0" }, 2, "usage", "--duration must be positive" },
        { { "assemble", "song.torvex", "--track", "1", "--duration", "86401" }, 2, "usage",
          "--duration must not be greater than 86400" },
        { { "assemble", "song.torvex", "--track", "1", "--mode", "Random" }, 2, "usage", "--mode must be random or sequential" },
        { { "assemble", "song.torvex", "--track", "1", "--mode" }, 2, "usage", "--mode must be random or sequential" },
        { { "assemble", "song.torvex", "--track", "1", "--seed", "abc" }, 2, "usage", "--seed must be a whole number" },
        { { "assemble", "song.torvex", "--track", "1", "--seed", "1.5" }, 2, "usage", "--seed must be a whole number" },
        { { "assemble", "song.torvex", "--track", "1", "--seed", "99999999999999999999" }, 2, "usage",
          "--seed must be a whole number" },
        { { "assemble", "song.torvex", "--track", "abc" }, 2, "usage", "--track must be a whole number" },
        { { "assemble", "song.torvex", "--track", "1", "--shuffle" }, 2, "usage", "unknown option \"--shuffle\"" },
        { { "assemble", "--track", "1" }, 2, "usage", "assemble requires an existing <project.torvex>" },
        { { "assemble", "missing.torvex" }, 2, "usage", "assemble requires an existing <project.torvex>" },
        { { "assemble", "song.torvex", "--track", "1", "--duration", "86400" }, 1, "assemble_failed",
          "assemble would place more than 10000 clips; choose a shorter duration" },
        // Track 0, the default, has no regions.
        { { "assemble", "song.torvex" }, 1, "assemble_failed", "The track has no regions to assemble. Run Auto Edit first." },
        { { "assemble", "song.torvex", "--track", "9" }, 1, "assemble_failed", "Please select a valid track to assemble." },
    };

    expectRefusedInBothModes (cases);
}

TEST_F (AssembleVerb, TheArrangementIsTheRequestedLengthAndItsLastClipPlaysANewShorterRegion)
{
    makeProject ("base.torvex");
    // Maps the name of a region to its start and end, as saved in the project. This works because
    // names are unique here; two regions of one name would leave a single entry.
    const auto regionsOf = [this] (const std::string& project)
    {
        std::map<std::string, std::pair<double, double>> regions;
        const auto state = projectState (project + "/Project.json");

        for (const auto& region : state["torvex"]["audio_tracks"][1]["resource_groups"][0]["regions"])
            regions[region["name"].get<std::string>()] = { region["start"].get<double>(), region["end"].get<double>() };

        return regions;
    };

    // One reading serves all the runs, as each works on a copy of this project.
    const auto before = regionsOf ("base.torvex");

    for (const auto* mode : { "sequential", "random" })
    {
        // Kept as text, since they are passed as arguments and go into the file names; std::stod
        // makes the number to compare with.
        for (const auto* duration : { "120", "34", "21.25" })
        {
            const auto label = std::string (mode) + " " + duration;
            const auto project = std::string (mode) + duration + ".torvex";
            copyProject ("base.torvex", project);

            const auto run = kestrolin ({ "assemble", project, "--track", "1", "--mode", mode, "--duration", duration,
                                          "--json" });
            ASSERT_EQ (run.exitCode, 0) << label << run.out << run.err;
            const auto result = envelopeOf (run)["result"];
            const auto asked = std::stod (duration);
            EXPECT_EQ (result["durationSeconds"], asked) << label;
            // The fallback of -1 can match none of the durations, so a missing field fails.
            EXPECT_NEAR (result.value ("assembledSeconds", -1.0), asked, 1.0e-6) << label;
            EXPECT_EQ (result.value ("stoppedShort", true), false) << label;

            // The lane ends at the length asked for.
            const auto lane = laneOf (project, 1);
            ASSERT_FALSE (lane.empty()) << label;
            const auto& last = lane.back();
            // Position plus duration of the last clip is the end of the lane.
            EXPECT_NEAR (last["positionSeconds"].get<double>() + last["durationSeconds"].get<double>(), asked, 1.0e-4)
                << label << lane;

            // Every region that was there is as it was; the last clip's region
            // is new, the start of one of them, shorter than it.
            const auto after = regionsOf (project);

            for (const auto& [name, range] : before)
            {
                ASSERT_EQ (after.count (name), 1u) << label << name;
                // Exact, although these are doubles: saving the project again must not alter a
                // region by even a rounding step.
                EXPECT_EQ (after.at (name), range) << label << name;
            }

            const auto lastName = last["region"].get<std::string>();

            // The last clip plays a region that was there before if the length asked for falls on
            // that region's end. The lane then needs no new region, and the other branch checks
            // that none was added.
            if (before.count (lastName) == 0)
            {
                ASSERT_EQ (after.count (lastName), 1u) << label << lastName;
                const auto piece = after.at (lastName);
                bool cutFromOne = false;

                // The piece must share its start with an existing region and end earlier. A piece
                // from 0 to 1.25 would fit both tone, 0 to 20, and r1, 0 to 2.5; one match is
                // enough.
                for (const auto& [name, range] : before)
                    cutFromOne = cutFromOne || (range.first == piece.first && piece.second < range.second);

                EXPECT_TRUE (cutFromOne) << label << lastName;
                // One more region and no others: the shortened piece is the sole addition.
                EXPECT_EQ (after.size(), before.size() + 1) << label;

                // Written as i + 1 < size so that the unsigned count cannot wrap. The clips before
                // the last must not use the piece.
                for (size_t i = 0; i + 1 < lane.size(); ++i)
                {
                    EXPECT_NE (lane[i]["region"], lastName) << label;
                }
            }
            else
            {
                EXPECT_EQ (after.size(), before.size()) << label;
            }

            // The mix is as long: nothing rings on past the last clip.
            const auto mix = juce::String (project).replace (".torvex", ".wav").toStdString();
            // Exports the assembled project, so the length is also checked in the sound and not
            // just in the saved lane.
            const auto exported = kestrolin ({ "export", project, "-o", mix, "--json" });
            ASSERT_EQ (exported.exitCode, 0) << exported.out << exported.err;
            const auto audio = readAudio (file (mix));
            // Allows one sample of difference, plus a little for the rounding of the division.
            // 21.25 seconds are 937125 samples at 44100 per second.
            EXPECT_NEAR (audio.getNumSamples() / 44100.0, asked, 1.0 / 44100.0 + 1.0e-9) << label;
        }
    }
}
