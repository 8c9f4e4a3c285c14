// The verb separate, run as the built kestrolin program on projects made
// with create and import: the fake backend end to end, the refusals, the
// missing model, and one run of the real network on a synthetic model file.

#include "separation/ModelStore.h"
#include "support/EditingWorkspace.h"
#include "support/ModelFileWriter.h"
#include "support/WholeNetwork.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace torvex::test;

namespace
{
    // The order matters: the stem at index i is expected on track 2 + i, and
    // FakeBackendAddsFourStemTracksAndMutesTheSource takes index 3, the vocals, as the one stem
    // with sound. The capitalised form goes into track names such as "a - Drums"; fakeResult
    // lowers it for the "stem" field.
    const std::vector<std::string> stemNames { "Drums", "Bass", "Other", "Vocals" };

    /** The lines of a run's standard error that the separation's progress
        and its log line wrote, in order. */
    std::vector<std::string> progressLines (const std::string& err)
    {
        std::vector<std::string> lines;
        juce::StringArray all;
        all.addLines (err);

        // The progress lines are matched by their start because a percentage follows; the log line
        // must match whole. Lines from anything else are dropped, so a comparison with a fixed
        // list does not depend on them. "Rendering clip" is kept although no expected list here
        // names it, so such a line would fail the comparison.
        for (const auto& line : all)
            if (line.startsWith ("Faking stems") || line.startsWith ("Rendering clip")
                || line.startsWith ("Writing stems") || line == "stems added")
                lines.push_back (line.toStdString());

        return lines;
    }

    /** The largest absolute sample; infinity when any sample is not finite. */
    float peakOf (const juce::AudioBuffer<float>& audio)
    {
        // A buffer without samples also gives 0, the same as silence, so callers check the channel
        // and sample counts as well.
        float peak = 0.0f;

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto sample = audio.getSample (channel, i);

                // std::max (peak, NaN) returns peak, so without this test a NaN would vanish from
                // the result. Infinity fails an upper limit, a comparison with 0 and std::isfinite
                // alike.
                if (! std::isfinite (sample))
                    return std::numeric_limits<float>::infinity();

                peak = std::max (peak, std::abs (sample));
            }

        return peak;
    }

    // The fixture's helpers share one numbering: makeSongProject leaves tracks 0 and 1, so the
    // first separation puts its stems on tracks 2 to 5. stemAudio and storedTrackMuted then read
    // the project back from disk, which checks what was saved and not just what the program
    // reported.
    class SeparateVerb : public EditingWorkspace
    {
    protected:
        static constexpr double sourceSeconds = 2.0;
        // The 2 s of sourceSeconds at 44100 frames per second; the two constants have to change
        // together.
        static constexpr int sourceFrames = 88200;

        /** Track 0 empty, track 1 playing a 2 s stereo clip "a" at the start. */
        void makeSongProject (const std::string& project)
        {
            // The file has to exist before makeProject names it. Its base name "a" becomes the
            // first part of each stem track's name.
            writeClipFile ("a.wav", 2, sourceSeconds);
            makeProject (project, { "a.wav" });
        }

        /** The audio of one stem track's clip, read from the project's media folder. */
        juce::AudioBuffer<float> stemAudio (const std::string& project, int trackId)
        {
            // Held by value, so that the reference to the clips below stays valid until the method
            // returns.
            const auto tracks = summaryOf (project)["tracks"];
            // at() throws for a track that does not exist, where operator[] on a const array would
            // not check.
            const auto& clips = tracks.at ((size_t) trackId)["clips"];
            EXPECT_EQ (clips.size(), 1u) << tracks;

            // The ASSERT macros need a void function, so this one records the failure and returns
            // an empty buffer; the caller's check of the sample count then fails too.
            if (clips.size() != 1)
                return {};

            const auto name = clips[0]["files"][0].get<std::string>();
            return readAudio (file (juce::String (project) + "/Media/Audio/" + name));
        }

        /** Whether every channel of the stored track is muted. */
        bool storedTrackMuted (const std::string& project, int trackId)
        {
            const auto track = storedProject (project)["torvex"]["audio_tracks"][(size_t) trackId];
            // Starts from "has channels", as a track with none would otherwise pass as muted
            // without a single flag being looked at. One unmuted channel is enough to make the
            // result false.
            bool muted = ! track["channels"].empty();

            for (const auto& channel : track["channels"])
                muted = muted && channel["mute"] == true;

            return muted;
        }

        /** The result a separation of track 1 with the fake backend gives. */
        static nlohmann::json fakeResult (bool muted)
        {
            // The ids hold only for the first separation in a project from makeSongProject. For i
            // = 0 the entry is "drums", track 2, "a - Drums"; for i = 3 it is "vocals", track 5,
            // "a - Vocals".
            auto stems = nlohmann::json::array();

            for (size_t i = 0; i < stemNames.size(); ++i)
                stems.push_back ({ { "stem", juce::String (stemNames[i]).toLowerCase().toStdString() },
                                   { "trackId", 2 + (int) i },
                                   { "trackName", "a - " + stemNames[i] } });

            // Tests compare this with the program's result as a whole, so a missing, changed or
            // additional field fails them.
            return { { "backend", "fake" },
                     { "sourceClipId", 0 },
                     { "sourceTrackId", 1 },
                     { "sourceTrackMuted", muted },
                     { "stems", stems } };
        }
    };
}

TEST_F (SeparateVerb, FakeBackendAddsFourStemTracksAndMutesTheSource)
{
    makeSongProject ("song.torvex");

    const auto result = expectEdit ({ "separate", "song.torvex", "--track", "1", "--backend", "fake" }, "stems added");
    EXPECT_EQ (result, fakeResult (true));

    const auto tracks = summaryOf ("song.torvex")["tracks"];
    // Two tracks from the project plus four stems. This has to stop the test on failure, since the
    // loop below indexes tracks 2 to 5 without a range check.
    ASSERT_EQ (tracks.size(), 6u);
    EXPECT_TRUE (storedTrackMuted ("song.torvex", 1));

    const auto source = readAudio (file ("song.torvex/Media/Audio/a.wav"));
    // The subtraction below reads this many frames from the source, so a shorter file must end the
    // test here.
    ASSERT_EQ (source.getNumSamples(), sourceFrames);

    for (int stem = 0; stem < 4; ++stem)
    {
        const auto trackId = 2 + stem;
        const auto& clip = tracks[(size_t) trackId]["clips"][0];
        EXPECT_EQ (tracks[(size_t) trackId]["name"], "a - " + stemNames[(size_t) stem]);
        EXPECT_EQ (clip["positionSeconds"], 0.0) << clip;
        EXPECT_EQ (clip["durationSeconds"], sourceSeconds) << clip;
        EXPECT_FALSE (storedTrackMuted ("song.torvex", trackId));

        // Not const, because the vocals are compared by subtracting the source from this buffer in
        // place.
        auto audio = stemAudio ("song.torvex", trackId);
        ASSERT_EQ (audio.getNumChannels(), 2) << stemNames[(size_t) stem];
        ASSERT_EQ (audio.getNumSamples(), sourceFrames) << stemNames[(size_t) stem];

        // The fake backend leaves drums, bass and other exactly silent, so these are compared with
        // 0 and not with a tolerance.
        if (stem < 3)
        {
            EXPECT_EQ (peakOf (audio), 0.0f) << stemNames[(size_t) stem];
            continue;
        }

        // Vocals carry the clip as rendered: the source, sample for sample.
        for (int channel = 0; channel < 2; ++channel)
            audio.addFrom (channel, 0, source, channel, 0, sourceFrames, -1.0f);

        // What remains after the subtraction is the difference between stem and source. The limit
        // leaves room for rounding only, and the check on the source's own peak rules out a match
        // between two silent files.
        EXPECT_LT (peakOf (audio), 1.0e-6f);
        EXPECT_GT (peakOf (source), 0.1f);
    }
}

TEST_F (SeparateVerb, OptionsChangeTheMuteTheClipAndTheLog)
{
    // "--clip 0" names the clip that is also taken by default, and "--clip=-1" ends at that same
    // clip, so these rows expect the same result as the first. The thread counts must not show in
    // the result either, and 100000 is accepted, not refused. Only "--no-mute-source" changes what
    // is stored.
    const struct
    {
        std::vector<std::string> options;
        bool muted;
        bool quiet;
    } cases[] = {
        { {}, true, true },
        { { "--no-mute-source" }, false, false },
        { { "--no-mute-source" }, false, true },
        { { "--clip", "0", "--threads", "3" }, true, false },
        { { "--clip=-1", "--threads", "100000" }, true, false },
    };

    // Each row gets a project of its own, p0 to p4, because fakeResult's track ids would be wrong
    // for a second separation in the same one.
    int number = 0;

    for (const auto& c : cases)
    {
        const auto project = "p" + std::to_string (number++) + ".torvex";
        makeSongProject (project);

        std::vector<std::string> arguments { "separate", project, "--track", "1", "--backend", "fake" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());

        const auto result = expectEdit (arguments, "stems added", c.quiet);
        EXPECT_EQ (result, fakeResult (c.muted)) << project;
        // The result's "sourceTrackMuted" is only what the program says; this reads the flag from
        // the saved project.
        EXPECT_EQ (storedTrackMuted (project, 1), c.muted) << project;
        EXPECT_EQ (summaryOf (project)["tracks"].size(), 6u) << project;
    }
}

TEST_F (SeparateVerb, ProgressPrintsOncePerStepOfFivePercent)
{
    makeSongProject ("song.torvex");

    // The values fit four equal steps of 22.5 between 5 and 95, cut to whole percent: 27.5 prints
    // as 27 and 72.5 as 72. The list is compared whole, so a repeated, missing or reordered line
    // fails.
    const std::vector<std::string> expected { "Faking stems 5%",  "Faking stems 27%", "Faking stems 50%",
                                              "Faking stems 72%", "Faking stems 95%", "Writing stems 100%",
                                              "stems added" };

    const auto plain = kestrolin ({ "separate", "song.torvex", "--track", "1", "--backend", "fake" });
    EXPECT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (plain.out, "");
    EXPECT_EQ (progressLines (plain.err), expected) << plain.err;

    // In JSON mode standard output holds the envelope alone; the lines stay on standard error.
    const auto json = kestrolin ({ "separate", "song.torvex", "--track", "1", "--backend", "fake", "--json" });
    EXPECT_EQ (json.exitCode, 0) << json.err;
    EXPECT_EQ (envelopeOf (json)["ok"], true);
    EXPECT_EQ (progressLines (json.err), expected) << json.err;

    const auto quiet = kestrolin ({ "separate", "song.torvex", "--track", "1", "--backend", "fake", "--quiet" });
    EXPECT_EQ (quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ (quiet.out, "");
    // Quiet drops the closing "stems added" as well as the progress, so nothing at all may be
    // printed on success.
    EXPECT_EQ (quiet.err, "");
    // All three runs worked on the same project and each added four tracks: 2 + 3 * 4 = 14. This
    // also shows that the quiet run did its work.
    EXPECT_EQ (summaryOf ("song.torvex")["tracks"].size(), 14u);
}

TEST_F (SeparateVerb, RefusedAndFailedRunsLeaveTheProjectByteIdentical)
{
    makeSongProject ("song.torvex");
    // Both paths must exist, or the runs that name them would end earlier with model_missing and
    // never reach the failures meant here.
    ASSERT_TRUE (file ("bogus.bin").replaceWithText ("no model"));
    ASSERT_TRUE (file ("models").createDirectory());

    // Each row holds the arguments, exit code, error code and message. Bad arguments exit with 2,
    // failures after the project is open with 1. Without --track the run takes track 0, which
    // exists but is empty, so it reports a missing clip and not a missing track. Track 2 is the
    // first id past the end; it would exist if an earlier row had added stems.
    expectRefusedInBothModes ({
        // Backend names compare exactly.
        { { "separate", "song.torvex", "--track", "1", "--backend", "Fake" }, 2, "usage", "--backend must be demucs or fake" },
        { { "separate", "song.torvex", "--track", "1", "--backend", "" }, 2, "usage", "--backend must be demucs or fake" },
        { { "separate", "song.torvex", "--backend", "fake", "--threads", "0" }, 2, "usage", "--threads must be at least 1" },
        { { "separate", "song.torvex", "--backend", "fake", "--threads", "-2" }, 2, "usage", "--threads must be at least 1" },
        { { "separate", "song.torvex", "--backend", "fake", "--threads", "abc" }, 2, "usage", "--threads must be at least 1" },
        // Read leniently these would separate track 0 or its first clip.
        { { "separate", "song.torvex", "--backend", "fake", "--track", "abc" }, 2, "usage", "--track must be a whole number" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "1x" }, 2, "usage", "--track must be a whole number" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "1", "--clip", "abc" }, 2, "usage", "--clip must be a whole number" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "1", "--clip", "0.5" }, 2, "usage", "--clip must be a whole number" },
        { { "separate", "song.torvex", "--backend", "fake", "--trak", "1" }, 2, "usage", "unknown option \"--trak\"" },
        { { "separate", "--backend", "fake" }, 2, "usage", "separate requires an existing <project.torvex>" },
        { { "separate", "missing.torvex", "--backend", "fake" }, 2, "usage", "separate requires an existing <project.torvex>" },
        // The service refuses, or the separation fails, after the project is open.
        { { "separate", "song.torvex", "--backend", "fake" }, 1, "separation_failed", "the track has no clip to separate" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "1", "--clip", "1" }, 1, "separation_failed", "the track has no clip to separate" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "2" }, 1, "separation_failed", "no such track" },
        { { "separate", "song.torvex", "--backend", "fake", "--track", "-1" }, 1, "separation_failed", "no such track" },
        // A folder passes the verb's look-up and fails the backend's; a file that is
        // no model fails after the clip was rendered into the work folder.
        { { "separate", "song.torvex", "--track", "1", "--model", "models" }, 1, "separation_failed",
          "the Demucs model is not installed (expected at " + path ("models") + ")" },
        { { "separate", "song.torvex", "--track", "1", "--model", "bogus.bin" }, 1, "separation_failed",
          "could not load the separation model from " + path ("bogus.bin") },
    });
}

TEST_F (SeparateVerb, TheModelIsLookedForInTheUsersModelsFolder)
{
    makeSongProject ("song.torvex");
    // Taken once the project is complete, so that the comparison at the end covers the runs alone.
    const auto before = snapshot (workspace.get());

    TemporaryFolder home;
    ProgramOptions options;
    // A home of the test's own keeps a model installed for the real user from being found, and
    // lies outside the workspace that is compared.
    options.environment = { { "HOME", home.get().getFullPathName().toStdString() } };

    // A build that cannot download the model says where the file goes, that
    // the window can import it, and which build settings enable the download.
    const auto models = home / ".config/Kestrolin/Models";
    // Both texts are valid, depending on how the build was configured, so the test asks ModelStore
    // which to expect. The folder named is the default one even when --model pointed elsewhere,
    // which is why one text serves every case below.
    const std::string nextStep = torvex::ModelStore (models).isDownloadConfigured()
                                     ? "download it from the app's Settings > Separation, or pass --model"
                                     : "this build has no download source for the separation model: put the model file "
                                       "\"ggml-model-htdemucs-4s-f16.bin\" into " + models.getFullPathName().toStdString()
                                           + " (Settings > Separation > Import File takes one you have), or pass a copy "
                                             "elsewhere with --model; a build made with KESTROLIN_MODEL_HUB_BASE and "
                                             "KESTROLIN_MODEL_HUB_REVISION (or KESTROLIN_MODEL_MIRROR_BASE), "
                                             "KESTROLIN_MODEL_SHA256 and KESTROLIN_MODEL_SIZE downloads it";

    // Without the option the default folder under HOME is used; a leading "~" resolves against
    // that same HOME; an absolute path is taken as it is. The relative form follows in the plain
    // run, where "missing.bin" is expected inside the workspace.
    const struct
    {
        std::vector<std::string> modelOption;
        juce::File expected;
    } cases[] = {
        { {}, home / ".config/Kestrolin/Models/ggml-model-htdemucs-4s-f16.bin" },
        { { "--model", "~/models/m.bin" }, home / "models/m.bin" },
        { { "--model", (home / "elsewhere.bin").getFullPathName().toStdString() }, home / "elsewhere.bin" },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "separate", "song.torvex", "--track", "1", "--json" };
        arguments.insert (arguments.end(), c.modelOption.begin(), c.modelOption.end());

        const auto run = kestrolin (arguments, options);
        EXPECT_EQ (run.exitCode, 1) << run.err;
        const auto envelope = envelopeOf (run);
        // Nothing exists at these paths, which has its own code; a path that exists but cannot be
        // used as a model gives separation_failed instead.
        EXPECT_EQ (envelope["error"]["code"], "model_missing");
        EXPECT_EQ (envelope["error"]["message"], "the Demucs model is not installed (expected at "
                                                     + c.expected.getFullPathName().toStdString() + "); " + nextStep);
    }

    // The model is looked for before the project is opened, in both modes.
    const auto plain = kestrolin ({ "separate", "song.torvex", "--track", "1", "--model", "missing.bin" }, options);
    EXPECT_EQ (plain.exitCode, 1);
    EXPECT_EQ (plain.out, "");
    // Searched for and not compared whole, so other lines on standard error do no harm. The line
    // break at the end makes sure that nothing follows the advice.
    EXPECT_NE (plain.err.find ("error (model_missing): the Demucs model is not installed (expected at " + path ("missing.bin")
                               + "); " + nextStep + "\n"),
               std::string::npos)
        << plain.err;

    EXPECT_EQ (snapshot (workspace.get()), before);
}

// The one run of the whole network: seconds to a minute.
TEST_F (SeparateVerb, ASyntheticModelGivesFourTracksOfFiniteAudio)
{
    // Stands before the project and the model file are written, so a skipped run pays for neither.
    KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS();
    makeSongProject ("song.torvex");

    TemporaryFolder models;
    const auto model = writeRandomModelFile ((models / "model.bin").getFullPathName().toStdString(), 19, true);

    // No --backend is given, so the "demucs" expected below also fixes the default.
    const auto result = expectEdit ({ "separate", "song.torvex", "--track", "1", "--threads", "2", "--model",
                                      model.path.string() },
                                    "stems added");
    EXPECT_EQ (result["backend"], "demucs");
    // Stops the test on failure, because the loop indexes four entries without a range check.
    ASSERT_EQ (result["stems"].size(), 4u) << result;

    for (int stem = 0; stem < 4; ++stem)
    {
        EXPECT_EQ (result["stems"][(size_t) stem]["trackName"], "a - " + stemNames[(size_t) stem]);

        // The track id comes from the program's result and not from 2 + stem, so this also checks
        // that the reported ids lead to the right tracks.
        const auto audio = stemAudio ("song.torvex", result["stems"][(size_t) stem]["trackId"].get<int>());
        EXPECT_EQ (audio.getNumChannels(), 2) << stemNames[(size_t) stem];
        EXPECT_EQ (audio.getNumSamples(), sourceFrames) << stemNames[(size_t) stem];
        // The weights are random, so what the stems sound like cannot be predicted; only shape and
        // finiteness are checked. One NaN or infinite sample makes peakOf return infinity, so this
        // covers the whole buffer.
        EXPECT_TRUE (std::isfinite (peakOf (audio))) << stemNames[(size_t) stem];
    }

    EXPECT_TRUE (storedTrackMuted ("song.torvex", 1));
}

// A separation killed mid-job leaves its work folder (the rendered source and
// any stems) in the cache; the next separation of this user removes it, and
// only folders whose owner is known to be gone.
TEST_F (SeparateVerb, TheNextSeparationRemovesTheWorkFoldersOfKilledJobsAndNoOthers)
{
    // Long enough that the stems are still being made when the kill lands.
    writeClipFile ("a.wav", 2, 30.0);
    makeProject ("song.torvex", { "a.wav" });

    // A cache root of the test's own, so the folders counted at the end can only come from the
    // runs and cases below.
    TemporaryFolder cache;
    const auto root = cache / "Kestrolin/Separation";
    ProgramOptions options;
    // runProgram is called directly here, and the project is passed as a relative path.
    options.workingDirectory = workspace.get();
    options.environment = { { "XDG_CACHE_HOME", cache.get().getFullPathName().toStdString() } };
    const std::vector<std::string> separate { "separate", "song.torvex", "--track", "1", "--backend", "fake", "--json" };

    auto killed = options;
    killed.signal = SIGKILL;
    // The source is rendered before the stems are made, so by the time this text appears
    // source.wav is in the work folder. JSON mode keeps the progress on standard error, so the
    // text still comes.
    killed.signalAfterText = "Faking stems";

    juce::File crashed;

    // The signal can arrive when the program has already finished; such an attempt has an exit
    // code other than -1 and is repeated, up to five times. It has only added stem tracks, so
    // track 1 can be separated again. getFirst gives an empty File when no folder is found, which
    // also keeps the loop going.
    for (int attempt = 0; attempt < 5 && crashed == juce::File(); ++attempt)
    {
        const auto run = runProgram (KESTROLIN_BINARY, separate, killed);
        ASSERT_TRUE (run.signalled) << run.err;

        if (run.exitCode == -1)
            crashed = root.findChildFiles (juce::File::findDirectories, false).getFirst();
    }

    ASSERT_NE (crashed, juce::File()) << "no run was killed mid-job";
    ASSERT_TRUE (crashed.getChildFile ("source.wav").existsAsFile());

    // The killed run's record of itself, given other owners: this test (alive),
    // this test's id with another start time (the id was reused), none at all
    // (a folder of an earlier build), and a process that has exited.
    juce::StringArray record;
    // The record is one line of four fields separated by spaces: process id, start time and two
    // more that the cases below take over unchanged.
    record.addTokens (crashed.getChildFile (".owner").loadFileAsString().trim(), " ", {});
    ASSERT_EQ (record.size(), 4) << crashed.getChildFile (".owner").loadFileAsString();

    const auto ownedBy = [&] (const juce::String& pid, const juce::String& started)
    {
        // The line break belongs to the record: the last case below removes it and expects a
        // different outcome.
        return pid + " " + started + " " + record[2] + " " + record[3] + "\n";
    };

    // Rows one and two share a living process id and differ only in start time: "-" keeps the
    // folder, "1" does not match and gives it up. The last two rows share an exited process and
    // differ only in the closing line break; without it the record does not count as proof that
    // the owner is gone, so the folder stays.
    const struct
    {
        const char* name;
        juce::String owner;
        bool kept;
    } cases[] = {
        { "11111111111111111111111111111111", ownedBy (juce::String (::getpid()), "-"), true },
        { "22222222222222222222222222222222", ownedBy (juce::String (::getpid()), "1"), false },
        { "33333333333333333333333333333333", {}, true },
        { "44444444444444444444444444444444", ownedBy (juce::String (deadProcessId()), "-"), false },
        { "55555555555555555555555555555555", ownedBy (juce::String (deadProcessId()), "-").trimEnd(), true },
    };

    for (const auto& c : cases)
    {
        const auto folder = root.getChildFile (c.name);
        ASSERT_TRUE (folder.createDirectory());
        // Sets the mode outright instead of leaving it to the umask, so the folders differ in
        // nothing but their owner record.
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_TRUE (folder.getChildFile ("source.wav").replaceWithText ("audio"));

        // An empty owner means no .owner file at all, which is not the same as an empty one.
        if (c.owner.isNotEmpty())
        {
            ASSERT_TRUE (folder.getChildFile (".owner").replaceWithText (c.owner));
        }
    }

    // Uses the options without the signal, so this run gets through both the removal and its own
    // separation.
    const auto run = runProgram (KESTROLIN_BINARY, separate, options);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (envelopeOf (run)["ok"], true) << run.out;

    // This folder still has its original record, whose process was killed above.
    EXPECT_FALSE (crashed.exists());

    // Looks for the file inside and not just the folder, so a kept folder must have kept its
    // content too.
    for (const auto& c : cases)
        EXPECT_EQ (root.getChildFile (c.name).getChildFile ("source.wav").existsAsFile(), c.kept) << c.name;

    // The three rows marked as kept. A folder left behind by the last run itself would make this
    // four.
    EXPECT_EQ (root.findChildFiles (juce::File::findDirectories, false).size(), 3);
}
