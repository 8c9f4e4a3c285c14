// The verb auto-edit, run as the built kestrolin program on projects made
// with create, import and analyze: what it prints, how it exits and what it
// leaves in the project.

#include "support/AudioFixtures.h"
#include "support/CommandLines.h"
#include "support/FolderSnapshot.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    constexpr double sampleRate = 44100.0;
    // A whole number of beats: 48 / 0.5 = 96. The end of the last segment therefore lies on the
    // beat grid too, which the region check in the first test relies on.
    constexpr double fileSeconds = 48.0;
    // At 44100 Hz one beat is exactly 22050 samples, so each thump starts on a sample with no
    // rounding.
    constexpr double beatSeconds = 0.5;
    /** Where the second clip of the fixture's track starts, after the file's end. */
    constexpr double secondClipSeconds = 60.0;

    /** 120 bpm: a low thump on every beat over a bed whose timbre changes
        every four bars (a sine, noise, a square wave, a chord), so that both
        the beat and the segmentation analyses find something. */
    bool writeBeatWithTimbreChanges (const juce::File& file)
    {
        const auto numSamples = (int) (fileSeconds * sampleRate);
        juce::AudioBuffer<float> audio (1, numSamples);
        // A fixed seed gives the same noise, and so the same audio, on every run.
        juce::uint32 noise = 12345;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            // The four timbres repeat after 32 s. At t = 33 s, 33 / 8 truncates to 4 and 4 % 4 is
            // 0, so the sine returns. The 48 s file holds six sections: sine, noise, square,
            // chord, sine, noise.
            const auto section = (int) (t / 8.0) % 4;
            const auto twoPi = juce::MathConstants<double>::twoPi;
            double bed = 0.0;

            // Steps the generator once per sample, also in sections that do not use it. The
            // arithmetic relies on unsigned 32-bit wrap-around.
            noise = noise * 1664525u + 1013904223u;

            switch (section)
            {
                case 0: bed = 0.25 * std::sin (twoPi * 220.0 * t); break;
                // Dropping the low 8 bits leaves 24, which are scaled to 0 up to just under 1,
                // then to -1 up to just under 1, then to a quarter of that. The low bits of such a
                // generator repeat quickly and would make poorer noise.
                case 1: bed = 0.25 * ((double) (noise >> 8) / (double) (1u << 24) * 2.0 - 1.0); break;
                case 2: bed = std::sin (twoPi * 880.0 * t) >= 0.0 ? 0.15 : -0.15; break;
                default: bed = 0.15 * (std::sin (twoPi * 330.0 * t) + std::sin (twoPi * 495.0 * t)); break;
            }

            // Seconds since the last beat: t = 1.3 gives 0.3, past the thump, and t = 1.05 gives
            // 0.05, inside it.
            const auto sinceBeat = std::fmod (t, beatSeconds);
            // The sine's phase restarts at each beat, so every thump is alike and starts from
            // zero. By the cut-off at 0.12 s the envelope has fallen to 0.6 * e^-4.8, about 0.005,
            // so stopping there is hardly a step.
            const auto thump = sinceBeat < 0.12 ? 0.6 * std::exp (-sinceBeat * 40.0) * std::sin (twoPi * 60.0 * sinceBeat)
                                                : 0.0;
            // The bed peaks at 0.3 and the thump stays under 0.6, so the sum stays below 0.9 and
            // does not clip in the 16-bit file.
            audio.setSample (0, i, (float) (bed + thump));
        }

        // A JUCE file output stream appends to an existing file, so an old one has to go first.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));

        if (writer == nullptr)
            return false;

        // The writer owns the stream once it has been created, so the stream is let go only after
        // the null check. Released earlier, it would leak on failure; not released, it would be
        // deleted twice.
        stream.release();
        // The writer is destroyed on return, after the result is known, and that completes the WAV
        // header.
        return writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
    }

    /** Copies the folder with the files' modification times, which the
        analysis cache checks before it answers. */
    void copyFolderKeepingTimes (const juce::File& from, const juce::File& to)
    {
        // An ASSERT in a helper returns from the helper only; the caller carries on with the
        // failure recorded.
        ASSERT_TRUE (from.copyDirectoryTo (to));

        // The path relative to the source folder finds each file's counterpart in the copy. The
        // times are set after the whole copy, so nothing written later changes them.
        for (const auto& source : from.findChildFiles (juce::File::findFiles, true))
            to.getChildFile (source.getRelativePathFrom (from)).setLastModificationTime (source.getLastModificationTime());
    }

    // Runs the program with the folder as its working directory, so that arguments can name
    // projects and audio files relatively. It needs no test fixture, which lets the templates be
    // made before any test's workspace exists.
    ProgramRun runIn (const juce::File& folder, const std::vector<std::string>& arguments)
    {
        ProgramOptions options;
        options.workingDirectory = folder;
        return runProgram (KESTROLIN_BINARY, arguments, options);
    }

    // The whole content, for comparing a project byte for byte before and after a run. The load's
    // result is not checked here.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    /** The projects every test starts from, made once: "fresh.torvex" is
        not analysed, "analysed.torvex" is the same project after analyze.
        Both hold one track (id 0) with two clips of beat.wav, the second at
        60 s. */
    class ProjectTemplates
    {
    public:
        // The work sits in a void function because gtest's ASSERT macros return from the function
        // they are in, which a constructor does not allow.
        ProjectTemplates() { make(); }

        // Has to outlive every test of the suite, since each test copies its projects from here.
        TemporaryFolder folder;
        // Set by the last statement of make(), so it stays false when one of make()'s own ASSERTs
        // returns early. SetUp() checks it before each test.
        bool ready = false;

    private:
        void make()
        {
            const auto root = folder.get();
            ASSERT_TRUE (writeBeatWithTimbreChanges (root.getChildFile ("beat.wav")));

            for (const auto& arguments : std::vector<std::vector<std::string>> {
                     { "create", "fresh.torvex", "--json" }, { "import", "fresh.torvex", "beat.wav", "--json" } })
            {
                const auto run = runIn (root, arguments);
                ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
            }

            // Edited before the copy, so both templates hold the same tracks and clips and differ
            // only by the analysis.
            keepOnlyTheImportedTrack (root.getChildFile ("fresh.torvex/Project.json"));
            copyFolderKeepingTimes (root.getChildFile ("fresh.torvex"), root.getChildFile ("analysed.torvex"));

            // Runs on the copy only; "fresh.torvex" has to stay without an analysis for the test
            // of the refusal.
            const auto run = runIn (root, { "analyze", "analysed.torvex", "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
            ready = true;
        }

        /** Drops create's empty track, so that the imported one is track 0,
            and gives it a second clip of the same region. */
        static void keepOnlyTheImportedTrack (const juce::File& projectFile)
        {
            auto text = bytesOf (projectFile).toString().toStdString();

            // Trailing NUL bytes are taken off so that only the JSON text is parsed. The empty
            // check comes first because back() on an empty string is undefined.
            while (! text.empty() && text.back() == '\0')
                text.pop_back();

            auto state = nlohmann::json::parse (text);
            auto& tracks = state["torvex"]["audio_tracks"];
            // Expects create's track followed by the imported one; the erase below takes the first
            // by position, not by its content.
            ASSERT_EQ (tracks.size(), 2u);
            tracks.erase (tracks.begin());

            // Sets every "track_id" at any depth to 0 and walks into all other values; scalars are
            // left alone. It is a std::function because a lambda held in an auto variable could
            // not call itself by name. Both arms of the conditional have type void, hence the
            // cast.
            const std::function<void (nlohmann::json&)> renumber = [&renumber] (nlohmann::json& node)
            {
                if (node.is_object())
                    for (auto& [key, value] : node.items())
                        key == "track_id" ? void (value = 0) : renumber (value);
                else if (node.is_array())
                    for (auto& value : node)
                        renumber (value);
            };
            renumber (tracks);

            auto& lane = tracks[0]["play_list_vector"];
            ASSERT_EQ (lane.size(), 1u);
            // A copy, so moving it leaves the first clip where it is.
            auto second = lane[0];
            // At 120 bpm a second is 48 clocks, so 60 s become 2880 clocks.
            second["position_clocks"] = secondClipSeconds * 48.0;
            lane.push_back (second);

            const auto out = state.dump (2);
            juce::MemoryBlock bytes (out.data(), out.size());
            bytes.append ("", 1);
            ASSERT_TRUE (projectFile.replaceWithData (bytes.getData(), bytes.getSize()));
        }
    };

    class AutoEditVerb : public KestrolinWorkspace
    {
    protected:
        // Creating and analysing run once for the suite; the tests work on copies, so none sees
        // what another has changed.
        static void SetUpTestSuite() { templates = std::make_unique<ProjectTemplates>(); }
        // Deletes the templates and their temporary folder at the end of the suite instead of at
        // program exit.
        static void TearDownTestSuite() { templates.reset(); }

        // A fatal failure in SetUp makes gtest skip the test body, so a broken template is
        // reported as such and not as a failure of the verb.
        void SetUp() override { ASSERT_TRUE (templates->ready) << "the fixture projects could not be made"; }

        /** A copy of a template project in this test's workspace. */
        void copyProject (const std::string& templateName, const std::string& name)
        {
            copyFolderKeepingTimes (templates->folder / templateName, file (name));
        }

        /** The clips of track 0 as info reports them. */
        nlohmann::json laneOf (const std::string& project)
        {
            // EXPECT, not ASSERT, because the function returns a value. Track 0 is the imported
            // track, since the templates dropped the empty one.
            const auto run = kestrolin ({ "info", project, "--json" });
            EXPECT_EQ (run.exitCode, 0) << run.err;
            return envelopeOf (run)["result"]["tracks"][0]["clips"];
        }

        /** The regions of track 0 whose names mark them as segments. */
        std::vector<nlohmann::json> segmentRegionsOf (const std::string& project)
        {
            std::vector<nlohmann::json> regions;
            const auto state = projectState (project + "/Project.json");

            // Read from the project file itself, where each region carries the "start" and "end"
            // that the grid check needs. The regions are nested in resource groups.
            for (const auto& group : state["torvex"]["audio_tracks"][0]["resource_groups"])
                for (const auto& region : group["regions"])
                    if (region["name"].get<std::string>().find ("-seg") != std::string::npos)
                        regions.push_back (region);

            return regions;
        }

        static std::unique_ptr<ProjectTemplates> templates;
    };

    std::unique_ptr<ProjectTemplates> AutoEditVerb::templates;

    // Recognises a segment by "-seg" in its region's name; the uncut clips play a region named
    // "beat". The contains() check comes first because reading a missing key of a const JSON
    // object is undefined.
    bool isSegment (const nlohmann::json& clip)
    {
        return clip.contains ("region") && clip["region"].get<std::string>().find ("-seg") != std::string::npos;
    }

    /** The seconds lie on the 120 bpm beat grid, within one analysis hop. */
    bool onBeatGrid (double seconds)
    {
        // Distance to the nearest beat in seconds. For 4.01 s: 8.02 beats, 0.02 from beat 8, times
        // 0.5 is 0.01 s, which passes. 4.02 s gives 0.02 s and fails. Rounding makes a value just
        // before a beat count as near as one just after.
        return std::abs (seconds / beatSeconds - std::round (seconds / beatSeconds)) * beatSeconds < 0.012;
    }
}

//==============================================================================
TEST_F (AutoEditVerb, NeedsTheCachedAnalysisAndThenCutsTheClipOnTheBeatGrid)
{
    copyProject ("fresh.torvex", "song.torvex");
    const auto before = bytesOf (file ("song.torvex/Project.json"));
    const std::string missing = "Still analysing beat.wav (sbic, beat_degara). Please try again shortly.";

    const auto json = kestrolin ({ "auto-edit", "song.torvex", "--json" });

    EXPECT_EQ (json.exitCode, 1) << json.err;
    const auto envelope = envelopeOf (json);
    EXPECT_EQ (envelope["ok"], false);
    EXPECT_EQ (envelope["error"]["code"], "auto_edit_failed");
    EXPECT_EQ (envelope["error"]["message"], missing);
    // A refused run must not even rewrite the file, so the bytes are compared and not the parsed
    // state.
    EXPECT_EQ (bytesOf (file ("song.torvex/Project.json")), before);

    const auto plain = kestrolin ({ "auto-edit", "song.torvex" });

    EXPECT_EQ (plain.exitCode, 1);
    // Without --json the error goes to standard error and standard output stays empty; a
    // successful plain run below keeps it empty too.
    EXPECT_EQ (plain.out, "");
    EXPECT_NE (plain.err.find ("error (auto_edit_failed): " + missing + "\n"), std::string::npos) << plain.err;
    EXPECT_EQ (bytesOf (file ("song.torvex/Project.json")), before);

    // Analyses the same project that was just refused, so the missing analysis is the only thing
    // that changed before the next run.
    const auto analysed = kestrolin ({ "analyze", "song.torvex", "--json" });
    ASSERT_EQ (analysed.exitCode, 0) << analysed.err;

    const auto run = kestrolin ({ "auto-edit", "song.torvex", "--measures", "2" });

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_NE (run.err.find ("auto-edit applied\n"), std::string::npos) << run.err;

    // The first clip (the default) is cut into segments end to end from its
    // position; the second still plays the whole file.
    const auto lane = laneOf ("song.torvex");
    // At least two segments and the untouched second clip; fewer would mean that nothing was cut.
    ASSERT_GE (lane.size(), 3u) << lane;
    double end = 0.0;

    // Covers all but the last clip, which is the uncut one. Writing i + 1 < size() avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < lane.size(); ++i)
    {
        EXPECT_TRUE (isSegment (lane[i])) << lane;
        EXPECT_NEAR (lane[i]["positionSeconds"].get<double>(), end, 1.0e-6) << lane;
        EXPECT_TRUE (onBeatGrid (lane[i]["positionSeconds"].get<double>())) << lane[i];
        // Each segment's end is the position expected of the next, so both a gap and an overlap
        // fail the check above.
        end = lane[i]["positionSeconds"].get<double>() + lane[i]["durationSeconds"].get<double>();
    }

    EXPECT_NEAR (end, fileSeconds, 1.0e-3) << lane;
    EXPECT_EQ (lane.back()["region"], "beat") << lane;
    EXPECT_EQ (lane.back()["positionSeconds"], secondClipSeconds) << lane;

    const auto regions = segmentRegionsOf ("song.torvex");
    // One region per segment: a lane of 13 clips has 12 segments and needs 12 segment regions.
    EXPECT_EQ (regions.size(), lane.size() - 1) << projectState ("song.torvex/Project.json");

    for (const auto& region : regions)
    {
        EXPECT_TRUE (onBeatGrid (region["start"].get<double>())) << region;
        EXPECT_TRUE (onBeatGrid (region["end"].get<double>())) << region;
    }
}

// Runs the verb once per row on a new copy of the analysed project, then checks the echoed result,
// the lane that info reports and the fades stored in the project file.
TEST_F (AutoEditVerb, OptionsReachTheToolAndTheResultEchoesThem)
{
    const struct
    {
        // Appended to "auto-edit <project> --json". The rows show that a fractional --segments is
        // cut down to a whole number (4.9 becomes 4), that --measures 0 echoes the same as leaving
        // it out, and that --clip -3 cuts the first clip.
        std::vector<std::string> options;
        // The complete result object, so an additional field fails the test as well. The clip and
        // the duration are not echoed.
        nlohmann::json result;
        /** Index in the lane before the run of the clip that is cut. */
        int cutClip;
        /** How many segments replace it; 0 when the analysis decides. */
        int expectedSegments = 0;
    } cases[] = {
        { {}, { { "crossfades", true }, { "numSegments", 20 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 0 },
        { { "--segments", "4.9" }, { { "crossfades", true }, { "numSegments", 4 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 0, 3 },
        { { "--segments", "3" }, { { "crossfades", true }, { "numSegments", 3 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 0, 2 },
        { { "--measures", "0", "--segments", "4" },
          { { "crossfades", true }, { "numSegments", 4 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 0, 3 },
        { { "--measures=2", "--no-crossfades" },
          { { "crossfades", false }, { "numSegments", 20 }, { "segmentMeasures", 2.0 }, { "trackId", 0 } }, 0 },
        { { "--clip", "1", "--track", "0" },
          { { "crossfades", true }, { "numSegments", 20 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 1 },
        { { "--clip", "-3", "--duration", "30" },
          { { "crossfades", true }, { "numSegments", 20 }, { "segmentMeasures", 0.0 }, { "trackId", 0 } }, 0 },
    };

    int number = 0;

    for (const auto& c : cases)
    {
        // The counter gives song0.torvex, song1.torvex and so on, so each row starts from an uncut
        // project.
        const auto project = "song" + std::to_string (number++) + ".torvex";
        const auto label = project + " " + joined (c.options);
        copyProject ("analysed.torvex", project);

        std::vector<std::string> arguments { "auto-edit", project, "--json" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto run = kestrolin (arguments);

        ASSERT_EQ (run.exitCode, 0) << label << run.out << run.err;
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["ok"], true) << label;
        // JSON comparison takes 0 and 0.0 as equal, so this alone would not notice an integer;
        // hence the search in the printed text that follows.
        EXPECT_EQ (envelope["result"], c.result) << label;
        // A number, not an integer, whatever was typed.
        EXPECT_NE (run.out.find ("\"segmentMeasures\":" + c.result["segmentMeasures"].dump()), std::string::npos) << run.out;
        EXPECT_NE (run.err.find ("auto-edit applied\n"), std::string::npos) << label << run.err;

        const auto lane = laneOf (project);
        // Where the clip that must survive starts: cutting clip 0 leaves the one at 60 s, cutting
        // clip 1 leaves the one at 0 s.
        const auto keptPosition = c.cutClip == 0 ? secondClipSeconds : 0.0;
        int segments = 0, kept = 0;

        for (const auto& clip : lane)
        {
            if (isSegment (clip))
            {
                ++segments;
                EXPECT_GE (clip["positionSeconds"].get<double>(), c.cutClip == 0 ? 0.0 : secondClipSeconds) << label << lane;
            }
            else
            {
                ++kept;
                EXPECT_EQ (clip["region"], "beat") << label;
                EXPECT_EQ (clip["positionSeconds"], keptPosition) << label << lane;
            }
        }

        EXPECT_EQ (kept, 1) << label << lane;
        EXPECT_GE (segments, 2) << label << lane;

        // With an explicit count N the fixture yields N - 1 segments: 4 gives 3, and 3 gives 2.
        if (c.expectedSegments > 0)
        {
            EXPECT_EQ (segments, c.expectedSegments) << label << lane;
        }

        // The joints between segments carry the fixed 0.02 s crossfade (0.96
        // clocks at 120 bpm), or none at all.
        int fades = 0;
        const auto state = projectState (project + "/Project.json");

        for (const auto& clip : state["torvex"]["audio_tracks"][0]["play_list_vector"])
        {
            for (const auto* key : { "fade_in_start_clocks", "fade_out_end_clocks" })
            {
                if (clip.contains (key))
                {
                    ++fades;
                    EXPECT_NEAR (clip[key].get<double>(), -0.96, 1.0e-9) << label << clip;
                }
            }
        }

        // Each joint has a fade-out on its left and a fade-in on its right. Three segments have
        // two joints and so four fades; the outer ends of the cut clip and the uncut clip have
        // none.
        EXPECT_EQ (fades, c.result["crossfades"] == true ? 2 * (segments - 1) : 0) << label;
    }
}

// Exports the clip before and after the cut and compares them sample by sample, once with the
// fades the verb makes and once with linear ones written into a copy.
TEST_F (AutoEditVerb, CrossfadedSegmentsLeftInOrderPlayTheClipAgainWithoutABumpAtTheJoints)
{
    copyProject ("analysed.torvex", "song.torvex");
    // The export ends at 48 s, before the second clip starts at 60 s, so only the first clip is
    // heard. Rate and channel count match the source file.
    const auto exportFirstClip = [this] (const std::string& project, const std::string& output)
    {
        const auto run = kestrolin ({ "export", project, "-o", output, "--length", juce::String (fileSeconds).toStdString(),
                                      "--sample-rate", "44100", "--bit-depth", "32", "--channels", "1", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        return readAudio (file (output));
    };

    // Has to be exported first, because auto-edit changes the project in place.
    const auto original = exportFirstClip ("song.torvex", "original.wav");
    const auto edited = kestrolin ({ "auto-edit", "song.torvex", "--measures", "2", "--json" });
    ASSERT_EQ (edited.exitCode, 0) << edited.out << edited.err;

    // The same cut with linear ramps, as the window's linear setting makes.
    ASSERT_TRUE (file ("song.torvex").copyDirectoryTo (file ("linear.torvex")));
    auto state = projectState ("linear.torvex/Project.json");
    auto& lane = state["torvex"]["audio_tracks"][0]["play_list_vector"];
    int joints = 0;

    for (auto& clip : lane)
    {
        // Joints are counted by their fade-ins only, so that each counts once, though the curve is
        // set on both sides.
        if (clip.contains ("fade_in_start_clocks"))
        {
            clip["fade_in_curve"] = 1.0;
            ++joints;
        }

        if (clip.contains ("fade_out_end_clocks"))
            clip["fade_out_curve"] = 1.0;
    }

    // Without joints the linear export would equal the original and its check would prove nothing.
    ASSERT_GE (joints, 2) << lane;
    writeProjectText ("linear.torvex/Project.json", state.dump (2));

    const struct
    {
        const char* project;
        // Only selects which check applies below; for "song.torvex" the curve is not read from the
        // project.
        double curve;
    } cases[] = { { "song.torvex", 0.5 }, { "linear.torvex", 1.0 } };

    for (const auto& c : cases)
    {
        const auto output = juce::String (c.project).upToFirstOccurrenceOf (".", false, false) + ".wav";
        const auto audio = exportFirstClip (c.project, output.toStdString());
        // Fatal, because the loop below reads both buffers up to the original's length.
        ASSERT_EQ (audio.getNumSamples(), original.getNumSamples()) << c.project;
        // Rules out a silent export, for which the difference and bump checks would pass without
        // testing anything.
        ASSERT_GT (original.getMagnitude (0, 0, original.getNumSamples()), 0.1f);

        // Each joint plays the take's own audio on both sides, so the edit is
        // the take times the sum of the two ramps: 1 for linear ramps, at
        // most sqrt 2 at a joint's middle for equal-power ones.
        double worstRatio = 0.0, worstDifference = 0.0;
        // Counts samples above the limit, not joints.
        int bumps = 0;

        for (int i = 0; i < original.getNumSamples(); ++i)
        {
            const auto o = (double) original.getSample (0, i);
            const auto e = (double) audio.getSample (0, i);
            worstDifference = std::max (worstDifference, std::abs (e - o));

            // Quiet samples are left out, since dividing by a value near zero would give a huge
            // ratio from a tiny error.
            if (std::abs (o) > 0.05)
                worstRatio = std::max (worstRatio, std::abs (e / o));

            // For an original sample of 0.2 the limit is about 0.2829. The added 1.0e-4 allows for
            // rounding where the original is close to zero.
            if (std::abs (e) > std::sqrt (2.0) * std::abs (o) + 1.0e-4)
                ++bumps;
        }

        EXPECT_EQ (bumps, 0) << c.project << ": worst ratio " << worstRatio;

        if (c.curve == 1.0)
        {
            // Within -40 dB of the peak of the unedited clip.
            EXPECT_LT (worstDifference, 0.01 * original.getMagnitude (0, 0, original.getNumSamples())) << c.project;
        }
        else
        {
            // The ramps do overlap: the joints' middles rise above the take.
            EXPECT_GT (worstRatio, 1.2) << c.project;
        }
    }
}

// Cuts a clip that is alone in using its region, then lets assemble fill the track, to show that
// the uncut region is no longer there to draw from.
TEST_F (AutoEditVerb, AssembleAfterCuttingTheOnlyClipOfARegionDrawsOnlyFromTheSegments)
{
    copyProject ("analysed.torvex", "song.torvex");
    auto state = projectState ("song.torvex/Project.json");
    auto& lane = state["torvex"]["audio_tracks"][0]["play_list_vector"];
    ASSERT_EQ (lane.size(), 2u);
    // Removes the clip at 60 s. While it is there it still plays the whole region, which would
    // then have to stay.
    lane.erase (1);
    writeProjectText ("song.torvex/Project.json", state.dump (2));

    const auto cut = kestrolin ({ "auto-edit", "song.torvex", "--measures", "2", "--json" });
    ASSERT_EQ (cut.exitCode, 0) << cut.out << cut.err;

    // The region whose only clip was cut went with it.
    const auto regions = projectState ("song.torvex/Project.json")["torvex"]["audio_tracks"][0]["resource_groups"][0]["regions"];
    // Also keeps the loop below from passing on an empty list.
    ASSERT_GE (regions.size(), 2u);

    for (const auto& region : regions)
        EXPECT_NE (region["name"].get<std::string>().find ("-seg"), std::string::npos) << regions;

    // 200 s is more than four times the 48 s take, which leaves much room for a leftover uncut
    // region to turn up in the random draw.
    const auto assembled = kestrolin ({ "assemble", "song.torvex", "--duration", "200", "--mode", "random", "--json" });
    ASSERT_EQ (assembled.exitCode, 0) << assembled.out << assembled.err;

    for (const auto& clip : laneOf ("song.torvex"))
        EXPECT_TRUE (isSegment (clip)) << clip;
}

// Bad command lines exit with 2 and the code "usage". Requests that are well formed but do not fit
// this project exit with 1 and "auto_edit_failed".
TEST_F (AutoEditVerb, RefusedRunsLeaveTheProjectAsItWas)
{
    // The analysed template, so that no row fails merely for want of an analysis. The rows share
    // this one copy, which works because a refused run leaves it unchanged.
    copyProject ("analysed.torvex", "song.torvex");
    // Each row holds the arguments, the exit code, the error code and the message. The track has
    // clips 0 and 1, so --clip 2 tests the first index past the end and --clip 7 one well beyond
    // it. 3e9 is a valid number but exceeds the largest 32-bit int.
    const std::vector<ExpectedFailure> cases = {
        { { "auto-edit", "song.torvex", "--segments", "0" }, 2, "usage", "--segments must be at least 1" },
        // Two segments of one clip cut nothing, three would: 2.9 counts as 2.
        { { "auto-edit", "song.torvex", "--segments", "2.9" }, 1, "auto_edit_failed",
          "No segment boundaries fall inside the selected clip." },
        { { "auto-edit", "song.torvex", "--segments", "3e9" }, 2, "usage", "--segments must not be greater than 2147483647" },
        { { "auto-edit", "song.torvex", "--segments", "many" }, 2, "usage", "--segments must be a number" },
        { { "auto-edit", "song.torvex", "--measures", "-1" }, 2, "usage", "--measures must not be negative" },
        { { "auto-edit", "song.torvex", "--duration", "0" }, 2, "usage", "--duration must be positive" },
        { { "auto-edit", "song.torvex", "--track", "abc" }, 2, "usage", "--track must be a whole number" },
        { { "auto-edit", "song.torvex", "--track", "0x1" }, 2, "usage", "--track must be a whole number" },
        { { "auto-edit", "song.torvex", "--clip", "1.5" }, 2, "usage", "--clip must be a whole number" },
        { { "auto-edit", "song.torvex", "--clip" }, 2, "usage", "--clip must be a whole number" },
        { { "auto-edit", "song.torvex", "--segmnets", "4" }, 2, "usage", "unknown option \"--segmnets\"" },
        { { "auto-edit", "song.torvex", "--mode", "1" }, 2, "usage", "unknown option \"--mode\"" },
        { { "auto-edit", "--measures", "2" }, 2, "usage", "auto-edit requires an existing <project.torvex>" },
        { { "auto-edit", "missing.torvex" }, 2, "usage", "auto-edit requires an existing <project.torvex>" },
        { { "auto-edit", "song.torvex", "--clip", "7" }, 1, "auto_edit_failed", "track 0 has no clip 7" },
        { { "auto-edit", "song.torvex", "--clip", "2" }, 1, "auto_edit_failed", "track 0 has no clip 2" },
        { { "auto-edit", "song.torvex", "--track", "3" }, 1, "auto_edit_failed", "Please select a valid track to edit." },
    };

    expectRefusedInBothModes (cases);
}
