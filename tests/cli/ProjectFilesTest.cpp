// What the built kestrolin program reads from and leaves in a project folder
// when the folder is damaged, partly read-only or its writer is killed: only
// what it prints, how it exits and what is on disk afterwards count.

#include "support/ChildProcessRun.h"
#include "support/FolderSnapshot.h"
#include "support/KestrolinWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace torvex::test;

namespace
{
    // Builds a small project by running the program, edits it behind the program's back and runs
    // the program again, judging it by exit code, JSON output and files. The tests change
    // Project.json through projectState() and writeProjectText(), while file modes, a size limit
    // or a signal bring about the other failures. Where a run must leave no trace, snapshot() is
    // taken after the test's own edits and compared for equality after the run.
    class ProjectFiles : public KestrolinWorkspace
    {
    protected:
        /** "song.torvex" with one imported stereo file, made by the program. */
        void createSong()
        {
            ASSERT_TRUE (writeTestAudio (file ("a.wav"), 2, 0.5));
            ASSERT_EQ (kestrolin ({ "create", "song.torvex" }).exitCode, 0);
            const auto run = kestrolin ({ "import", "song.torvex", "a.wav" });
            ASSERT_EQ (run.exitCode, 0) << run.err;
        }

        // Output that is not JSON comes back as a null value instead of a parse exception, and
        // empty output is recorded as a failure along with the program's stderr.
        nlohmann::json envelopeOf (const ProgramRun& run) const
        {
            EXPECT_FALSE (run.out.empty()) << run.err;
            return nlohmann::json::accept (run.out) ? nlohmann::json::parse (run.out) : nlohmann::json();
        }

        void setMode (const juce::String& relativePath, mode_t mode) const
        {
            ASSERT_EQ (::chmod (path (relativePath).c_str(), mode), 0) << relativePath;
        }
    };
}

//==============================================================================
TEST_F (ProjectFiles, NumbersBeyondTheirRangeAreReadAtItsEndAndSavedAsNumbers)
{
    createSong();
    ASSERT_TRUE (writeTestAudio (file ("b.wav"), 1, 0.2));

    struct Case
    {
        const char* pointer;
        double stored;
        double expected;
    };

    // The top of the gain range is +36 dB.
    const auto maxGain = std::pow (10.0, 36.0 / 20.0);

    // maxGain is 10^1.8, about 63.1. 1e39 lies beyond the largest float (about 3.4e38), so
    // narrowing it without a clamp would give infinity, which nlohmann::json writes as null; hence
    // the is_number() check on the saved values below. The -2.0 row needs no overflow: it checks
    // the lower end of the gain range, 0.
    const Case cases[] {
        { "/torvex/master_gain", 1e39, maxGain },
        { "/torvex/audio_tracks/1/channels/0/gain", 1e39, maxGain },
        { "/torvex/audio_tracks/1/channels/1/gain", -2.0, 0.0 },
        { "/torvex/audio_tracks/1/channels/0/pan", -1e39, -1.0 },
        { "/torvex/audio_tracks/1/play_list_vector/0/gain_vector/0", 1e39, maxGain },
    };

    // The imported file is the second track, after the new project's own.
    auto state = projectState ("song.torvex/Project.json");
    // Gives the clip two gains so that the pointer ending in gain_vector/0 hits an existing
    // element, with an ordinary 1.0 left after it.
    state["torvex"]["audio_tracks"][1]["play_list_vector"][0]["gain_vector"] = { 1.0, 1.0 };

    for (const auto& c : cases)
        state[nlohmann::json::json_pointer (c.pointer)] = c.stored;

    writeProjectText ("song.torvex/Project.json", state.dump (2));

    // Saving what was read; every later run must still open the project.
    const auto import = kestrolin ({ "import", "song.torvex", "b.wav" });
    ASSERT_EQ (import.exitCode, 0) << import.err;
    const auto saved = projectState ("song.torvex/Project.json");

    for (const auto& c : cases)
    {
        const auto& value = saved[nlohmann::json::json_pointer (c.pointer)];
        ASSERT_TRUE (value.is_number()) << c.pointer << ": " << value.dump();
        // The tolerance leaves room for gains kept as float: near 63.1 neighbouring floats are
        // about 3.8e-6 apart.
        EXPECT_NEAR (value.get<double>(), c.expected, 1e-5) << c.pointer;
    }

    const auto info = kestrolin ({ "info", "song.torvex", "--json" });
    EXPECT_EQ (info.exitCode, 0) << info.out << info.err;
}

TEST_F (ProjectFiles, AFileNestedTooDeeplyFailsToOpenWithAMessage)
{
    createSong();
    ASSERT_TRUE (writeTestAudio (file ("b.wav"), 1, 0.2));

    auto state = projectState ("song.torvex/Project.json");
    state["torvex"]["ui_state"] = "nested";
    const auto depth = 100000;
    auto text = state.dump (2);
    // Swaps the eight characters of "nested", quotes included, for 100000 opening and 100000
    // closing brackets. The text stays well-formed JSON, so depth is the one thing wrong with it,
    // and the test never has to build so deep a value itself.
    text.replace (text.find ("\"nested\""), 8, std::string (depth, '[') + std::string (depth, ']'));
    writeProjectText ("song.torvex/Project.json", text);
    // Covers the whole workspace, so a failed export may not leave out.wav behind and a failed
    // import may not leave a copy of b.wav.
    const auto before = snapshot (workspace.get());

    for (const auto& arguments : { std::vector<std::string> { "info", "song.torvex", "--json" },
                                   std::vector<std::string> { "import", "song.torvex", "b.wav", "--json" },
                                   std::vector<std::string> { "export", "song.torvex", "-o", "out.wav", "--json" } })
    {
        const auto run = kestrolin (arguments);
        // Exit code 1 together with the envelope shows an orderly failure; a stack overflow while
        // parsing would end the process by a signal.
        EXPECT_EQ (run.exitCode, 1) << arguments[0] << ": " << run.err.substr (0, 500);
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["error"]["code"], "open_failed") << arguments[0];
        EXPECT_NE (envelope["error"]["message"].dump().find ("nests deeper than"), std::string::npos) << envelope.dump();
        EXPECT_EQ (snapshot (workspace.get()), before) << arguments[0];
    }
}

TEST_F (ProjectFiles, ReadingAndExportingNeverWriteIntoTheProject)
{
    createSong();

    // The project's audio lies beside the project folder, not in its media.
    ASSERT_TRUE (file ("a.wav").copyFileTo (file ("outside.wav")));
    auto state = projectState ("song.torvex/Project.json");

    for (auto& resource : state["torvex"]["audio_tracks"][1]["resource_groups"][0]["resources"])
        resource["relative_file_path"] = "../outside.wav";

    writeProjectText ("song.torvex/Project.json", state.dump (2));
    // With the media copy gone, the sound can come only from outside.wav. A run that copied it
    // into the project or rewrote its path would change the snapshot.
    ASSERT_TRUE (file ("song.torvex/Media/Audio/a.wav").deleteFile());
    // Taken of the project folder alone, because the export is meant to put out.wav next to it.
    const auto before = snapshot (file ("song.torvex"));

    for (const auto& arguments : { std::vector<std::string> { "info", "song.torvex" },
                                   std::vector<std::string> { "info", "song.torvex", "--raw" },
                                   std::vector<std::string> { "export", "song.torvex", "-o", "out.wav" } })
    {
        const auto run = kestrolin (arguments);
        EXPECT_EQ (run.exitCode, 0) << arguments[0] << ": " << run.err;
        EXPECT_EQ (snapshot (file ("song.torvex")), before) << arguments.back();
    }

    EXPECT_TRUE (file ("out.wav").existsAsFile());
}

TEST_F (ProjectFiles, AnImportThatCannotWriteLeavesTheProjectAsItWas)
{
    createSong();
    ASSERT_TRUE (writeTestAudio (file ("b.wav"), 1, 0.2));
    ASSERT_TRUE (writeTestAudio (file ("big.wav"), 2, 2.0));
    const auto media = file ("song.torvex/Media/Audio").getFullPathName().toStdString();

    struct Case
    {
        mode_t projectFolder;
        mode_t mediaFolder;
        rlim_t fileSizeLimit;
        std::string code;
        std::string message;
    };

    // The run goes as an unprivileged user, for whom the modes count; with
    // a file size limit the big file alone cannot be copied.
    const auto noLimit = RLIM_INFINITY;
    // Each row stops the import at another point. First the media folder refuses new files. Then
    // the media folder accepts them but the project folder does not, so saving fails after copying
    // was possible. Last, a limit of 100000 bytes lets b.wav through and stops big.wav. In the
    // last two rows an unchanged snapshot means that files already copied were removed again.
    const Case cases[] {
        { 0777, 0555, noLimit, "import_failed", media },
        { 0555, 0777, noLimit, "save_failed", "could not create " + file ("song.torvex").getFullPathName().toStdString() + "/" },
        { 0777, 0777, 100000, "import_failed", "could not copy " + path ("big.wav") + " into the media folder " + media },
    };

    for (const auto& c : cases)
    {
        setMode ("", 0755);
        setMode ("song.torvex", c.projectFolder);
        setMode ("song.torvex/Project.json", 0666);
        setMode ("song.torvex/Media", 0777);
        setMode ("song.torvex/Media/Audio", c.mediaFolder);
        const auto before = snapshot (workspace.get());

        // The signal setting and the limit stay in the child and are inherited by the program it
        // starts. SIGXFSZ would by default end a process that writes past the limit; ignored, the
        // write fails with an error that the program can report.
        const auto out = runInChild (true, [&]
        {
            ::signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { c.fileSizeLimit, c.fileSizeLimit };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            return kestrolin ({ "import", "song.torvex", "b.wav", "big.wav", "--json" }).out;
        });

        // Comes before the first fatal assertion, so that the folders are writable again for the
        // workspace's removal even if the test stops early.
        setMode ("song.torvex", 0755);
        setMode ("song.torvex/Media/Audio", 0755);
        ASSERT_TRUE (nlohmann::json::accept (out)) << out;
        const auto envelope = nlohmann::json::parse (out);
        ASSERT_TRUE (envelope.is_object()) << out;
        EXPECT_EQ (envelope["error"]["code"], c.code) << out;
        EXPECT_NE (envelope.dump().find (c.message), std::string::npos) << out;
        EXPECT_EQ (snapshot (workspace.get()), before) << c.code;
    }
}

TEST_F (ProjectFiles, AKilledImportLeavesNoPartsAndTheNextRunClearsItsTemporaries)
{
    ASSERT_EQ (kestrolin ({ "create", "song.torvex" }).exitCode, 0);
    ASSERT_TRUE (writeTestAudio (file ("long.wav"), 2, 10.0));
    // The fixed seed repeats the same delays, from 0 to 39999 microseconds; where in the import
    // each kill lands still varies with the machine.
    juce::Random random (20261217);
    int killed = 0;

    // Each run's own temporary folder is checked by kestrolin() itself. The
    // kill lands at a random moment after the project has begun to load.
    for (int round = 0; round < 20; ++round)
    {
        ProgramOptions options;
        options.signal = SIGKILL;
        options.signalAfterText = "loading: ";
        options.signalDelayMicroseconds = random.nextInt (40000);
        // A run that finishes before its signal exits with 0 and is not counted. All rounds use
        // the same project, so each one starts with what the earlier ones left.
        killed += kestrolin ({ "import", "song.torvex", "long.wav" }, options).exitCode != 0 ? 1 : 0;
    }

    EXPECT_GT (killed, 0) << "some runs must have been killed";

    const auto last = kestrolin ({ "import", "song.torvex", "long.wav" });
    ASSERT_EQ (last.exitCode, 0) << last.err;
    EXPECT_NO_THROW (projectState ("song.torvex/Project.json"));

    juce::MemoryBlock source;
    file ("long.wav").loadFileAsData (source);

    for (const auto& entry : file ("song.torvex").findChildFiles (juce::File::findFiles, true, "*"))
    {
        const auto name = entry.getFileName();
        EXPECT_FALSE (name.contains (".kestrolin-") || name.contains ("_temp")) << name;

        // Files directly in the media folder must equal the source byte for byte, which exposes a
        // copy cut short by a kill.
        if (entry.getParentDirectory() == file ("song.torvex/Media/Audio"))
        {
            juce::MemoryBlock copy;
            entry.loadFileAsData (copy);
            EXPECT_TRUE (copy == source) << name << " is not a whole copy";
        }
    }
}
