// clip-gain, clip-fades and clip-speed, run as the built kestrolin program
// on projects it made itself: only the envelope, the log line and the saved
// "Project.json" count. A clip is 8 s at 120 bpm: 4 bars, 384 clocks, and
// one second is 48 clocks.

#include "support/ClickTracks.h"
#include "support/EditingWorkspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    // Turns the clock values in the fade rows into the seconds the envelope reports: 96 clocks
    // become 2 seconds.
    constexpr double clocksPerSecond = 48.0;

    /** Writes a mono 16-bit WAV of the samples. */
    std::vector<std::string> concat (std::vector<std::string> first, const std::vector<std::string>& second)
    {
        // Takes the first list by value, so a command prefix such as clipA can be extended for
        // many rows without changing. The second list follows in its own order.
        first.insert (first.end(), second.begin(), second.end());
        return first;
    }

    /** Every row gets a project of its own: "a.wav" on track 1, "b.wav" on
        track 2, each clip at the timeline start. */
    class ClipPropertyVerbs : public EditingWorkspace
    {
    protected:
        // The row number makes the name unique within a test, so no row starts from what an
        // earlier one saved. The returned name is what both the command line and the stored-file
        // helpers expect.
        std::string freshProject (int row)
        {
            const auto project = "row" + std::to_string (row) + ".torvex";
            makeProject (project, { "a.wav", "b.wav" });
            return project;
        }

        /** The one clip of the track as "Project.json" stores it. */
        nlohmann::json storedClip (const std::string& project, int trackId)
        {
            // The return type is a value, so the clip is copied out of the temporary document
            // before that is destroyed. The track id serves as the array index.
            return storedProject (project)["torvex"]["audio_tracks"][(size_t) trackId]["play_list_vector"][0];
        }

        /** Runs an edit that must succeed, as a row's starting point. */
        void prepare (const std::vector<std::string>& arguments)
        {
            // Goes through expectRun, not expectEdit, because a preparing step has no log line or
            // result to compare.
            expectRun (concat (arguments, { "--json" }));
        }

        /** An analysis cache entry for an imported file, valid for the file
            as it is now: its path in the package, size and modification
            time in whole seconds. */
        void writeCachedTempo (const std::string& project, const std::string& fileName, double bpm)
        {
            // The assertions in this helper leave just the helper when they fail. The calling test
            // carries on, with the failure recorded.
            const auto audio = file (project).getChildFile ("Media/Audio/" + fileName);
            ASSERT_TRUE (audio.existsAsFile());

            // Integer division drops the milliseconds and the multiplication restores the unit:
            // 1234567 becomes 1234000. An entry with the unrounded time would not match the file.
            const auto modified = audio.getLastModificationTime().toMilliseconds() / 1000 * 1000;
            // The entry must agree with the file in path, size and time, so call this after the
            // project is made and do not touch the audio afterwards. The additional braces around
            // the entry make "entries" an array of one object.
            const nlohmann::json cache { { "version", 2 },
                                         { "entries",
                                           { { { "type", "beat_degara" },
                                               { "path", "Media/Audio/" + fileName },
                                               { "size", audio.getSize() },
                                               { "mtime", modified },
                                               { "segments", { 0.6, 1.2 } },
                                               { "bpm", bpm } } } } };
            // Replaces the whole cache file, so a second call for the same project would drop the
            // entry of the first.
            ASSERT_TRUE (file (project).getChildFile ("AnalysisData.json").replaceWithText (cache.dump (2)));
        }
    };
}

//==============================================================================
TEST_F (ClipPropertyVerbs, ClipGainSetsEveryChannelOrOnlyTheOneGiven)
{
    // The trace message uses options[1], so the value of --gain has to be the second item in a
    // row. The gains are listed per channel, and their number is the expected channel count.
    struct Row
    {
        std::vector<std::string> options;
        std::vector<double> gains;
    };

    // Decibels become a factor of 10^(dB / 20): -6 gives 0.501187 and 30 gives 31.6228. Channels
    // count from 0, so --channel 1 changes the second and leaves the first at 1.0. A gain of 0 is
    // valid and must be stored, not taken as missing.
    const std::vector<Row> rows {
        { { "--gain", "-6", "--db" }, { 0.501187, 0.501187 } },
        { { "--gain", "0.5", "--channel", "1" }, { 1.0, 0.5 } },
        { { "--gain", "0" }, { 0.0, 0.0 } },
        { { "--gain", "30", "--db" }, { 31.6228, 31.6228 } },
    };

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.options[1]);
        const auto project = freshProject ((int) i);

        const auto result = expectEdit (concat ({ "clip-gain", project, "--region", "a" }, row.options), "clip gain set");

        EXPECT_EQ (result["region"], "a");
        EXPECT_EQ (result["track"], 1);
        const auto stored = storedClip (project, 1)["gain_vector"];
        // Both sizes are asserted before the loop, which indexes the two lists by the expected
        // count.
        ASSERT_EQ (result["gains"].size(), row.gains.size()) << result;
        ASSERT_EQ (stored.size(), row.gains.size()) << stored;

        for (size_t c = 0; c < row.gains.size(); ++c)
        {
            // The expected decibel factors are rounded, hence the tolerance. The stored and the
            // reported gain must be the same number, so those are compared exactly.
            EXPECT_NEAR (result["gains"][c].get<double>(), row.gains[c], 1e-4) << "channel " << c;
            EXPECT_EQ (stored[c], result["gains"][c]) << "channel " << c;
        }

        // A clip whose gain was not set has no gain_vector key, so the absence of the key proves
        // that the edit did not reach track 2.
        EXPECT_FALSE (storedClip (project, 2).contains ("gain_vector")) << "the other track's clip stays";
    }
}

TEST_F (ClipPropertyVerbs, QuietDropsTheLogLine)
{
    makeProject ("song.torvex", { "a.wav" });

    // The last argument asks for a quiet run. The clip is addressed by position and track here,
    // and the edit must still be made and reported in full.
    const auto result = expectEdit ({ "clip-gain", "song.torvex", "--at", "1", "--track", "1", "--gain", "2" }, "clip gain set", true);

    EXPECT_EQ (result["gains"], nlohmann::json::array ({ 2.0, 2.0 }));
}

TEST_F (ClipPropertyVerbs, ClipGainRefusesWhatItCannotStore)
{
    // Both clips start at bar 1, which makes --at 1 without a track ambiguous.
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    const std::vector<std::string> clipA { "clip-gain", "song.torvex", "--region", "a" };

    // The clip has channels 0 and 1, so 2 is the first one out of range. 7000 dB would be a factor
    // of 10^350, more than a double can hold, while a plain factor of 100 is finite but still
    // above what is accepted. A value of -1 is read as a number and refused for its sign, not
    // mistaken for an option.
    expectRefusedInBothModes ({
        { concat (clipA, { "--gain", "-1" }), 2, "usage", "gain must not be negative" },
        { concat (clipA, { "--gain", "1", "--channel", "2" }), 2, "usage", "--channel must be 0..1" },
        { concat (clipA, { "--gain", "1", "--channel", "-1" }), 2, "usage", "--channel must be 0..1" },
        { concat (clipA, { "--gain", "abc" }), 2, "usage", "--gain must be a number" },
        { concat (clipA, { "--gain", "nan" }), 2, "usage", "--gain must be a number" },
        { concat (clipA, { "--gain", "1", "--channel", "abc" }), 2, "usage", "--channel must be a whole number" },
        { concat (clipA, { "--gain", "7000", "--db" }), 2, "usage", "--gain is out of range" },
        { concat (clipA, { "--gain", "100" }), 2, "usage", "--gain is out of range" },
        { clipA, 2, "usage", "clip-gain requires --gain <value>" },
        { concat (clipA, { "--gain" }), 2, "usage", "clip-gain requires --gain <value>" },
        { concat (clipA, { "--gian", "1" }), 2, "usage", "unknown option \"--gian\"" },
        { concat (clipA, { "--gain", "1", "--track", "abc" }), 2, "usage", "--track must be a whole number" },
        { { "clip-gain", "song.torvex", "--region", "zz", "--gain", "1" }, 1, "no_clip_found",
          "no clip matches the given address" },
        { { "clip-gain", "song.torvex", "--at", "1", "--gain", "1" }, 1, "ambiguous_clip",
          "several clips match; pass --track or address by --at" },
        { { "clip-gain", "missing.torvex", "--region", "a", "--gain", "1" }, 2, "usage",
          "clip-gain requires an existing <project.torvex>" },
    });
}

//==============================================================================
TEST_F (ClipPropertyVerbs, ClipFadesKeepTheRampsWithinTheClip)
{
    // Stored values in clocks; a key the project leaves out is 0 (a curve 0.5).
    struct Row
    {
        // Options for a first run that gives the clip its starting fades; an empty list starts
        // from the imported clip.
        std::vector<std::string> before;
        std::vector<std::string> options;
        double fadeIn, fadeOut, fadeInStart, fadeOutEnd;
        double fadeInCurve, fadeOutCurve;
        bool adjusted;
    };

    // The value just given wins and the others make way. A fade-in of 3 bars is 288 clocks; a
    // fade-out of 2 bars takes 192 of the clip's 384, so the fade-in shrinks to 192. A fade-in
    // start of 5 bars is cut from 480 to 384, lifts the fade-in to 384 and leaves no room for the
    // fade-out. Curves are held between 0.1 and 4, which does not count as adjusting other values.
    // With curves alone, the unit is not checked.
    const std::vector<Row> rows {
        { {}, { "--fade-in", "1" }, 96, 0, 0, 0, 0.5, 0.5, false },
        { { "--fade-out", "1" }, { "--fade-in-start", "5" }, 384, 0, 384, 0, 0.5, 0.5, true },
        { { "--fade-out", "1" }, { "--fade-in", "5" }, 384, 0, 0, 0, 0.5, 0.5, true },
        { { "--fade-in", "3" }, { "--fade-out", "2" }, 192, 192, 0, 0, 0.5, 0.5, true },
        { {}, { "--fade-out", "0.25", "--fade-out-end", "-0.25", "--unit", "seconds" }, 0, 12, 0, -12, 0.5, 0.5, false },
        { {}, { "--fade-in", "12", "--fade-in-start", "6", "--unit", "clocks" }, 12, 0, 6, 0, 0.5, 0.5, false },
        { {}, { "--fade-in-curve", "10", "--fade-out-curve", "0" }, 0, 0, 0, 0, 4.0, 0.1, false },
        { {}, { "--fade-out-curve", "2", "--unit", "furlongs" }, 0, 0, 0, 0, 0.5, 2.0, false },
    };

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto project = freshProject ((int) i);
        const std::vector<std::string> clipA { "clip-fades", project, "--region", "a" };
        SCOPED_TRACE (testing::Message() << "row " << i << ": " << row.options[0] << " " << row.options[1]);

        // Runs before the edit under test, so the stored fades are there for it to adjust.
        if (! row.before.empty())
            prepare (concat (clipA, row.before));

        const auto result = expectEdit (concat (clipA, row.options), "clip fades set");

        EXPECT_EQ (result["region"], "a");
        EXPECT_EQ (result["track"], 1);
        // The envelope reports seconds whatever unit the options used, so the expected clocks are
        // divided by 48: 12 clocks give 0.25.
        EXPECT_DOUBLE_EQ (result["fadeInSeconds"].get<double>(), row.fadeIn / clocksPerSecond);
        EXPECT_DOUBLE_EQ (result["fadeOutSeconds"].get<double>(), row.fadeOut / clocksPerSecond);
        EXPECT_DOUBLE_EQ (result["fadeInStartSeconds"].get<double>(), row.fadeInStart / clocksPerSecond);
        EXPECT_DOUBLE_EQ (result["fadeOutEndSeconds"].get<double>(), row.fadeOutEnd / clocksPerSecond);
        EXPECT_DOUBLE_EQ (result["fadeInCurve"].get<double>(), row.fadeInCurve);
        EXPECT_DOUBLE_EQ (result["fadeOutCurve"].get<double>(), row.fadeOutCurve);
        EXPECT_EQ (result["otherValuesAdjusted"], row.adjusted);

        const auto stored = storedClip (project, 1);
        // The defaults stand for keys the project may leave out, so a fade at its default passes
        // whether or not it is written.
        EXPECT_DOUBLE_EQ (stored.value ("fade_in_clocks", 0.0), row.fadeIn) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("fade_out_clocks", 0.0), row.fadeOut) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("fade_in_start_clocks", 0.0), row.fadeInStart) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("fade_out_end_clocks", 0.0), row.fadeOutEnd) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("fade_in_curve", 0.5), row.fadeInCurve) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("fade_out_curve", 0.5), row.fadeOutCurve) << stored;
    }
}

TEST_F (ClipPropertyVerbs, ClipFadesRefusalsDropEveryChangeOfTheRun)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    const std::vector<std::string> clipA { "clip-fades", "song.torvex", "--region", "a" };

    // The rows cover values refused for their sign, their size and their form. -1e308 seconds
    // times 48 overflows a double and has to be caught as out of range. The unit that passed with
    // a curve alone is refused here, because --fade-in is a length and needs it. Bar 2 lies inside
    // the clips of both tracks, so --at 2 is ambiguous.
    expectRefusedInBothModes ({
        { clipA, 2, "usage",
          "clip-fades needs at least one of --fade-in, --fade-out, --fade-in-start, --fade-out-end, --fade-in-curve, "
          "--fade-out-curve" },
        { concat (clipA, { "--fade-in", "-1" }), 2, "usage", "--fade-in must not be negative" },
        // The fade-in is applied before the fade-out is refused.
        { concat (clipA, { "--fade-in", "1", "--fade-out", "-1" }), 2, "usage", "--fade-out must not be negative" },
        { concat (clipA, { "--fade-in-start", "-1e308", "--unit", "seconds" }), 2, "usage", "--fade-in-start is out of range" },
        { concat (clipA, { "--fade-in", "abc" }), 2, "usage", "--fade-in must be a number" },
        { concat (clipA, { "--fade-out-end", "1x" }), 2, "usage", "--fade-out-end must be a number" },
        { concat (clipA, { "--fade-in-curve", "abc" }), 2, "usage", "--fade-in-curve must be a number" },
        { concat (clipA, { "--fade-out-curve", "inf" }), 2, "usage", "--fade-out-curve must be a number" },
        { concat (clipA, { "--fade-in", "1", "--unit", "furlongs" }), 2, "usage", "--unit must be bars, beats, seconds or clocks" },
        { concat (clipA, { "--fade-inn", "1" }), 2, "usage", "unknown option \"--fade-inn\"" },
        { { "clip-fades", "song.torvex", "--at", "2", "--fade-in", "1" }, 1, "ambiguous_clip",
          "several clips match; pass --track or address by --at" },
    });
}

TEST_F (ClipPropertyVerbs, ClipFadesOnAClipWithoutLengthFailsBeforeReadingAValue)
{
    makeProject ("song.torvex", { "a.wav" });

    auto project = storedProject ("song.torvex");
    // Ending the region at 0 leaves its clip with no length, a state set up here in the stored
    // file and not through a verb.
    project["torvex"]["audio_tracks"][1]["resource_groups"][0]["regions"][0]["end"] = 0.0;
    writeProjectText ("song.torvex/Project.json", project.dump (2));

    // "abc" would by itself be a usage error with exit code 2. Getting "empty_clip" and 1 shows
    // that the length is checked first.
    expectRefusedInBothModes ({
        { { "clip-fades", "song.torvex", "--region", "a", "--fade-in", "abc" }, 1, "empty_clip", "the clip has no length" },
    });
}

//==============================================================================
TEST_F (ClipPropertyVerbs, ClipSpeedSetsRatioModeAndTempoLock)
{
    struct Row
    {
        // Sets up a ratio or a tempo lock in a first run, for the rows that test what a later run
        // keeps.
        std::vector<std::string> before;
        std::vector<std::string> options;
        double ratio;
        std::string mode;
        bool locked;
        double clipTempo;
    };

    // Twelve semitones are one octave, 2^(12 / 12) = 2. A length is turned into the ratio that
    // reaches it: the clip's 4 bars played in 2 give 2, its 8 seconds stretched to 16 give 0.5. A
    // tempo of 60 in a project at 120 plays at 120 / 60 = 2. Turning the lock off keeps the ratio
    // the clip was playing at and its tempo of 60, and permits a new ratio in the same run. The
    // limits 0.25 and 4 are themselves accepted.
    const std::vector<Row> rows {
        { {}, { "--semitones", "12" }, 2.0, "repitch", false, 0.0 },
        { {}, { "--ratio", "4" }, 4.0, "repitch", false, 0.0 },
        { {}, { "--ratio", "0.25" }, 0.25, "repitch", false, 0.0 },
        { {}, { "--length", "2" }, 2.0, "repitch", false, 0.0 },
        { {}, { "--length", "16", "--unit", "seconds" }, 0.5, "repitch", false, 0.0 },
        { {}, { "--tempo", "60" }, 2.0, "repitch", true, 60.0 },
        { { "--tempo", "60" }, { "--lock-tempo", "off", "--ratio", "3" }, 3.0, "repitch", false, 60.0 },
        { { "--tempo", "60" }, { "--lock-tempo", "off" }, 2.0, "repitch", false, 60.0 },
        { { "--ratio", "2" }, { "--mode", "stretch" }, 2.0, "stretch", false, 0.0 },
    };

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto project = freshProject ((int) i);
        const std::vector<std::string> clipA { "clip-speed", project, "--region", "a" };
        SCOPED_TRACE (testing::Message() << "row " << i << ": " << row.options[0] << " " << row.options[1]);

        if (! row.before.empty())
            prepare (concat (clipA, row.before));

        const auto result = expectEdit (concat (clipA, row.options), "clip speed set");

        EXPECT_EQ (result["region"], "a");
        EXPECT_EQ (result["track"], 1);
        EXPECT_DOUBLE_EQ (result["speedRatio"].get<double>(), row.ratio);
        EXPECT_EQ (result["stretchMode"], row.mode);
        EXPECT_EQ (result["tempoLocked"], row.locked);
        EXPECT_DOUBLE_EQ (result["clipTempo"].get<double>(), row.clipTempo);
        // A faster clip is shorter: at ratio 4 the 8 seconds take 2, at 0.25 they take 32.
        EXPECT_DOUBLE_EQ (result["durationSeconds"].get<double>(), clipSeconds / row.ratio);

        // A locked clip keeps its own ratio and plays at project tempo /
        // clip tempo; unlocked, the stored ratio is the one it plays.
        const auto stored = storedClip (project, 1);
        EXPECT_EQ (stored.value ("tempo_locked", false), row.locked) << stored;
        EXPECT_DOUBLE_EQ (stored.value ("clip_tempo", 0.0), row.clipTempo) << stored;
        // The mode is stored as a number, 0 for repitch and 1 for stretch, and an absent key means
        // repitch.
        EXPECT_EQ (stored.value ("stretch_mode", 0), row.mode == "stretch" ? 1 : 0) << stored;

        // The ratio reported for a locked clip is worked out from the tempos, so the stored one
        // may differ and is left unchecked.
        if (! row.locked)
        {
            EXPECT_DOUBLE_EQ (stored.value ("speed_ratio", 1.0), row.ratio) << stored;
        }
    }
}

TEST_F (ClipPropertyVerbs, ClipSpeedRefusesRatiosAndTemposOutOfRange)
{
    makeProject ("song.torvex", { "a.wav", "b.wav" });
    // Clip "b" is locked first so that a row can ask for a ratio on a locked clip. Clip "a" stays
    // unlocked for the others.
    prepare ({ "clip-speed", "song.torvex", "--region", "b", "--tempo", "60" });
    const std::vector<std::string> clipA { "clip-speed", "song.torvex", "--region", "a" };

    // 25 semitones are 2^(25 / 12) = 4.2379, just past the limit that 24 semitones would meet
    // exactly. The message shows the ratio worked out, not the option as typed. The tempos 19 and
    // 1000 lie one step outside the accepted range. A tempo fixes the ratio by itself, so it
    // cannot be combined with an option that sets one.
    expectRefusedInBothModes ({
        { concat (clipA, { "--semitones", "25" }), 2, "usage", "the speed ratio must be between 0.25 and 4 (got 4.2379)" },
        { concat (clipA, { "--ratio", "0.2" }), 2, "usage", "the speed ratio must be between 0.25 and 4 (got 0.2000)" },
        { concat (clipA, { "--length", "0" }), 2, "usage", "duration must be positive" },
        { concat (clipA, { "--length", "1e308", "--unit", "seconds" }), 2, "usage", "duration is out of range" },
        { { "clip-speed", "song.torvex", "--region", "b", "--ratio", "2" }, 2, "usage",
          "the clip is locked to the project tempo; pass --lock-tempo off first, or --tempo" },
        { concat (clipA, { "--tempo", "19" }), 2, "usage", "--tempo must be between 20 and 999 BPM" },
        { concat (clipA, { "--tempo", "1000" }), 2, "usage", "--tempo must be between 20 and 999 BPM" },
        { concat (clipA, { "--tempo", "1x" }), 2, "usage", "--tempo must be a number" },
        { concat (clipA, { "--ratio", "nan" }), 2, "usage", "--ratio must be a number" },
        { concat (clipA, { "--semitones", "abc" }), 2, "usage", "--semitones must be a number" },
        { concat (clipA, { "--ratio", "2", "--semitones", "1" }), 2, "usage",
          "clip-speed takes at most one of --ratio, --semitones or --length" },
        { concat (clipA, { "--ratio", "2", "--tempo", "60" }), 2, "usage",
          "--tempo locks the clip to the project tempo; it excludes --ratio, --semitones and --length" },
        { clipA, 2, "usage", "clip-speed requires --ratio, --semitones, --length, --mode, --tempo or --lock-tempo" },
        { concat (clipA, { "--mode", "fast" }), 2, "usage", "--mode must be repitch or stretch" },
        { concat (clipA, { "--lock-tempo", "yes" }), 2, "usage", "--lock-tempo must be on or off" },
        { concat (clipA, { "--ration", "2" }), 2, "usage", "unknown option \"--ration\"" },
    });
}

//==============================================================================
TEST_F (ClipPropertyVerbs, LockTempoTakesTheCachedTempoOfTheFile)
{
    makeProject ("song.torvex", { "a.wav" });
    // Comes after makeProject because the entry describes the imported copy inside the package,
    // which has to exist for its size and time to be read.
    writeCachedTempo ("song.torvex", "a.wav", 100.0);

    // No --tempo is given, so the lock has to find a tempo for the file by itself, here in the
    // cache.
    const auto result = expectEdit ({ "clip-speed", "song.torvex", "--region", "a", "--lock-tempo", "on" }, "clip speed set");

    EXPECT_EQ (result["tempoLocked"], true);
    EXPECT_DOUBLE_EQ (result["clipTempo"].get<double>(), 100.0);
    // The project runs at 120, so a clip of 100 BPM plays at 120 / 100 = 1.2 and its 8 seconds
    // take about 6.67.
    EXPECT_DOUBLE_EQ (result["speedRatio"].get<double>(), 1.2);
    EXPECT_DOUBLE_EQ (result["durationSeconds"].get<double>(), clipSeconds / 1.2);
    EXPECT_DOUBLE_EQ (storedClip ("song.torvex", 1).value ("clip_tempo", 0.0), 100.0);
}

TEST_F (ClipPropertyVerbs, LockTempoOnASilentFileLocksWithoutATempo)
{
    // 8 seconds at 44100 samples per second are 352800 zeros, the same length as the other clips
    // but with no beat to find.
    ASSERT_TRUE (writeMonoWav (file ("silent.wav"), std::vector<float> ((size_t) (clipSeconds * 44100.0), 0.0f), 44100.0));
    makeProject ("song.torvex", { "silent.wav" });

    const auto result = expectEdit ({ "clip-speed", "song.torvex", "--region", "silent", "--lock-tempo", "on" },
                                    "clip speed set");

    EXPECT_EQ (result["tempoLocked"], true);
    // Without a tempo the clip reports 0, and the ratio stays at 1 because there is nothing to
    // divide the project tempo by. The lock itself is still stored.
    EXPECT_DOUBLE_EQ (result["clipTempo"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ (result["speedRatio"].get<double>(), 1.0);
    EXPECT_EQ (storedClip ("song.torvex", 1).value ("tempo_locked", false), true);
}

TEST_F (ClipPropertyVerbs, LockTempoAnalysesAnUncachedFileAndKeepsTheAnalysis)
{
    // The clicks have a known tempo other than the project's 120, so a result near 100 must come
    // from the audio and cannot be the project tempo handed back.
    ClickTrack clicks;
    clicks.bpm = 100.0;
    clicks.seconds = clipSeconds;
    ASSERT_TRUE (writeMonoWav (file ("clicks.wav"), clicks.render (44100.0), 44100.0));
    makeProject ("song.torvex", { "clicks.wav" });

    const auto result = expectEdit ({ "clip-speed", "song.torvex", "--region", "clicks", "--lock-tempo", "on" },
                                    "clip speed set");

    EXPECT_EQ (result["tempoLocked"], true);
    // Detection is not exact, so the tempo may be off by 1 BPM. The ratio's tolerance fits that:
    // 99 BPM gives 1.212 and 101 gives 1.188, both within 0.02 of 1.2.
    EXPECT_NEAR (result["clipTempo"].get<double>(), clicks.bpm, 1.0);
    EXPECT_NEAR (result["speedRatio"].get<double>(), 120.0 / clicks.bpm, 0.02);

    // Loading the project queues the automatic analyses in the background,
    // which may land in the cache as well; the verb's own must be there.
    const auto cache = nlohmann::json::parse (file ("song.torvex/AnalysisData.json").loadFileAsString().toStdString());
    const auto& entries = cache["entries"];
    // Counts by type and path, so entries of other analyses do not disturb the result. Exactly one
    // is expected: none would mean the analysis was not kept, and two that it was stored twice.
    const auto beats = std::count_if (entries.begin(), entries.end(), [] (const nlohmann::json& entry)
    {
        return entry["type"] == "beat_degara" && entry["path"] == "Media/Audio/clicks.wav";
    });
    EXPECT_EQ (beats, 1) << cache;
}

TEST_F (ClipPropertyVerbs, LockTempoKeepsItsAnalysisWhenTheSaveFails)
{
    // A read-only file stops only an unprivileged writer.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write a read-only Project.json";

    // The file has no cached tempo, so the lock has to analyse it and there is a new analysis to
    // keep.
    ClickTrack clicks;
    clicks.bpm = 100.0;
    clicks.seconds = clipSeconds;
    ASSERT_TRUE (writeMonoWav (file ("clicks.wav"), clicks.render (44100.0), 44100.0));
    makeProject ("song.torvex", { "clicks.wav" });

    const auto projectFile = file ("song.torvex/Project.json");
    const auto before = projectFile.loadFileAsString();
    // Makes the save of the project fail, while the analysis goes to a file of its own beside it
    // that can still be written.
    ASSERT_TRUE (projectFile.setReadOnly (true));

    // Calls the program directly because expectEdit is for runs that succeed.
    const auto run = kestrolin ({ "clip-speed", "song.torvex", "--region", "clicks", "--lock-tempo", "on", "--json" });
    // Write access comes back before the checks, so a failing one cannot leave a read-only file
    // behind in the workspace.
    projectFile.setReadOnly (false);

    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "save_failed") << run.out;
    // The lock must not reach the stored project in part; the text is the same as before the run.
    EXPECT_EQ (projectFile.loadFileAsString(), before);
    EXPECT_TRUE (file ("song.torvex/AnalysisData.json").existsAsFile()) << "the analysis is saved at once";
}
