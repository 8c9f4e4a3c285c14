// The verbs create, import and info, run as the built kestrolin program on
// project folders in a temporary workspace: only what it prints, how it
// exits and what it leaves on disk count.

#include "support/CommandLines.h"
#include "support/FolderSnapshot.h"
#include "support/AudioFixtures.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    using Contents = FolderContents;

    /** The project file's JSON; it ends with a NUL byte on disk. */
    nlohmann::json readProjectFile (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto text = bytes.toString().toStdString();

        // The empty check has to come first, because back() on an empty string is undefined. A
        // file with nothing but NUL bytes ends up as empty text, on which parse throws.
        while (! text.empty() && text.back() == '\0')
            text.pop_back();

        return nlohmann::json::parse (text);
    }

    class ProjectVerbs : public KestrolinWorkspace
    {
    protected:
        /** A new project in the workspace, made by the program itself. */
        void createProject (const std::string& name, int channels = 2)
        {
            // ASSERT_ macros return from the enclosing function, so this helper has to return
            // void. A failure here is recorded and ends the helper, but the calling test goes on
            // with its next line.
            const auto run = kestrolin ({ "create", name, "--channels", std::to_string (channels), "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        }

        void writeAudio (const juce::String& name, int channels, double seconds)
        {
            ASSERT_TRUE (writeTestAudio (file (name), channels, seconds)) << name;
        }

        nlohmann::json summaryOf (const std::string& project)
        {
            const auto run = kestrolin ({ "info", project, "--json" });
            // EXPECT_ rather than ASSERT_, since a function that returns a value cannot use the
            // fatal macros. The output of a failed run goes into the message, and the envelope is
            // read all the same.
            EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
            return envelopeOf (run)["result"];
        }

    };
}

//==============================================================================
TEST_F (ProjectVerbs, CreateWritesANewPackageAndReportsItsProjectFile)
{
    const auto run = kestrolin ({ "create", "song.torvex", "--json" });

    EXPECT_EQ (run.exitCode, 0);
    // The text is compared character by character, which pins the sorted keys, the absence of
    // spaces and the single closing newline as well as the values. The path is put in as it is,
    // without JSON escaping. No --channels was given, so 2 is the default.
    EXPECT_EQ (run.out, R"({"ok":true,"result":{"numChannels":2,"projectFile":")" + path ("song.torvex/Project.json")
                            + R"("}})" "\n");
    // Only searched for, not compared whole, because standard error may also carry the engine's
    // diagnostics when --quiet is not given.
    EXPECT_NE (run.err.find ("created " + path ("song.torvex") + "\n"), std::string::npos) << run.err;
    EXPECT_TRUE (file ("song.torvex/Project.json").existsAsFile());

    const auto summary = summaryOf ("song.torvex");
    EXPECT_EQ (summary["projectFile"], path ("song.torvex/Project.json"));
    EXPECT_EQ (summary["tempoBpm"], 120.0);
    EXPECT_EQ (summary["masterGain"], 1.0);
    ASSERT_EQ (summary["tracks"].size(), 1u);
    EXPECT_EQ (summary["tracks"][0], (nlohmann::json { { "id", 0 }, { "name", "Track 1" }, { "numChannels", 2 },
                                                       { "clips", nlohmann::json::array() } }));
}

TEST_F (ProjectVerbs, CreateTakesTheChannelCountAndQuietSilencesItsLogLine)
{
    // Uses the forms that createProject does not: an absolute path, and the value joined to its
    // option by an equals sign.
    const auto run = kestrolin ({ "create", path ("mono.torvex"), "--channels=1", "--quiet" });

    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (run.out.find ('{'), std::string::npos) << "plain mode prints no envelope";
    EXPECT_EQ (summaryOf ("mono.torvex")["tracks"][0]["numChannels"], 1);
}

TEST_F (ProjectVerbs, CreateRefusesBadArgumentsAndWritesNothing)
{
    // The folder holds no Project.json, so the last row shows that create refuses a target that
    // merely exists, whether or not it is a project. The snapshot is taken after this setup and
    // includes keep.txt, so a changed or deleted file would show up too.
    file ("taken.torvex").createDirectory();
    file ("taken.torvex/keep.txt").replaceWithText ("mine");
    const auto before = snapshot (workspace.get());

    // Builds the whole expected line for a usage error. The message is inserted unescaped, so a
    // row whose message contains quotes has to write them as \" itself, as the one for --chanels
    // does.
    const auto usage = [] (const std::string& message)
    {
        return R"({"error":{"code":"usage","message":")" + message + R"("},"ok":false})" "\n";
    };

    // Exit code 2 marks a command line that cannot be used, 1 a valid request that is refused. The
    // channel count has to lie from 1 to 128: 0 and -3 fall below, 129 above. 99999999999 does not
    // fit a 32-bit integer and is reported as no whole number instead of as too large. The .torvex
    // ending is matched with its case, so song.TORVEX is refused.
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
    } cases[] = {
        { { "create", "song.torvex", "--channels", "0" }, 2, usage ("--channels must be at least 1") },
        { { "create", "song.torvex", "--channels", "-3" }, 2, usage ("--channels must be at least 1") },
        { { "create", "song.torvex", "--channels", "two" }, 2, usage ("--channels must be a whole number") },
        { { "create", "song.torvex", "--channels", "2.9" }, 2, usage ("--channels must be a whole number") },
        { { "create", "song.torvex", "--channels", "2x" }, 2, usage ("--channels must be a whole number") },
        { { "create", "song.torvex", "--channels" }, 2, usage ("--channels must be a whole number") },
        { { "create", "song.torvex", "--channels", "99999999999" }, 2, usage ("--channels must be a whole number") },
        { { "create", "song.torvex", "--channels", "129" }, 2, usage ("--channels must be at most 128") },
        { { "create", "song.torvex", "--chanels", "1" }, 2, usage (R"(unknown option \"--chanels\")") },
        { { "create" }, 2, usage ("create requires a target <project.torvex> path") },
        { { "create", "song.TORVEX" }, 2, usage ("the project path must end with .torvex") },
        { { "create", "song" }, 2, usage ("the project path must end with .torvex") },
        { { "create", "taken.torvex" }, 1,
          R"({"error":{"code":"exists","message":"refusing to overwrite existing )" + path ("taken.torvex") + R"("},"ok":false})" "\n" },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        // Added last, so the row that ends in --channels runs as "--channels --json". The expected
        // answer is still an envelope, which means that --json is not swallowed as the missing
        // value.
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        const auto label = joined (c.arguments);

        EXPECT_EQ (run.exitCode, c.exitCode) << label;
        EXPECT_EQ (run.out, c.out) << label;
        // Compared after each row against the same snapshot, so a row that leaves something behind
        // makes the rows after it fail too; the first failing label is the one to look at.
        EXPECT_EQ (snapshot (workspace.get()), before) << label;
    }
}

//==============================================================================
TEST_F (ProjectVerbs, ImportAddsEachAudioFormatAsANewTrackAndSaves)
{
    const struct
    {
        const char* name;
        int channels;
    } formats[] = { { "tone.wav", 2 }, { "tone.flac", 2 }, { "tone.ogg", 2 }, { "tone.mp3", 1 } };

    for (const auto& format : formats)
    {
        // Takes the extension without its dot, so tone.wav goes into wav.torvex. With a project
        // for each format, the imported track is at index 1 every time.
        const std::string project = juce::File (format.name).getFileExtension().substring (1).toStdString() + ".torvex";
        // The project has one channel while three of the files have two, so the channel count
        // checked below can only come from the audio file.
        createProject (project, 1);
        writeAudio (format.name, format.channels, 1.0);

        const auto run = kestrolin ({ "import", project, format.name, "--json" });

        EXPECT_EQ (run.exitCode, 0) << format.name << run.err;
        EXPECT_EQ (run.out, R"({"ok":true,"result":{"importedFiles":1,"positionSeconds":0.0}})" "\n") << format.name;
        EXPECT_NE (run.err.find ("imported 1 file(s)\n"), std::string::npos) << run.err;
        EXPECT_TRUE (file (project + "/Media/Audio/" + format.name).existsAsFile()) << format.name;

        const auto tracks = summaryOf (project)["tracks"];
        ASSERT_EQ (tracks.size(), 2u) << format.name;
        EXPECT_EQ (tracks[1]["name"], "Track 2");
        EXPECT_EQ (tracks[1]["numChannels"], format.channels) << format.name;
        ASSERT_EQ (tracks[1]["clips"].size(), 1u) << format.name;

        const auto& clip = tracks[1]["clips"][0];
        EXPECT_EQ (clip["positionSeconds"], 0.0);
        // The tolerance leaves room for lossy formats such as MP3, whose encoders may pad the
        // audio, so that the decoded length is not exactly 1 s.
        EXPECT_NEAR (clip["durationSeconds"].get<double>(), 1.0, 0.1) << format.name;
        EXPECT_EQ (clip["region"], "tone") << format.name;
        // The list has one entry for each channel, not for each file: the stereo tone.wav is
        // expected as "tone.wav" twice, the mono tone.mp3 once.
        EXPECT_EQ (clip["files"], nlohmann::json (std::vector<std::string> ((size_t) format.channels, format.name)));
    }
}

TEST_F (ProjectVerbs, ImportPutsSeveralFilesIntoOneClipAtThePosition)
{
    createProject ("song.torvex");
    writeAudio ("a.wav", 1, 1.0);
    writeAudio ("b.wav", 1, 0.5);

    // One file is given relative to the working directory and one as an absolute path; both are
    // stored under their bare names. The two mono files become the channels of one clip, in the
    // order of the arguments.
    const auto run = kestrolin ({ "import", "song.torvex", "a.wav", path ("b.wav"), "--position", "2.5", "--json" });

    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, R"({"ok":true,"result":{"importedFiles":2,"positionSeconds":2.5}})" "\n");

    const auto clip = summaryOf ("song.torvex")["tracks"][1]["clips"][0];
    EXPECT_EQ (clip["positionSeconds"], 2.5);
    EXPECT_EQ (clip["files"], (nlohmann::json { "a.wav", "b.wav" }));

    // 2.5 seconds at 120 beats per minute
    const auto state = readProjectFile (file ("song.torvex/Project.json"));
    // Two beats a second and 24 clocks a beat make 48 clocks a second, and 2.5 x 48 = 120. Index 1
    // is the imported track, since create already made the one at index 0.
    EXPECT_EQ (state["torvex"]["audio_tracks"][1]["play_list_vector"][0]["position_clocks"], 120.0);
}

TEST_F (ProjectVerbs, ImportInPlainModeLogsToStandardErrorOnly)
{
    createProject ("song.torvex");
    writeAudio ("a.wav", 2, 0.2);

    // Negative zero is not less than zero, so it passes the check that refuses -1 and the import
    // goes ahead.
    auto run = kestrolin ({ "import", "song.torvex", "a.wav", "--position=-0" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out.find ('{'), std::string::npos) << run.out;
    EXPECT_NE (run.err.find ("imported 1 file(s)\n"), std::string::npos) << run.err;

    run = kestrolin ({ "import", "song.torvex", "a.wav", "--quiet" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.err.find ("imported"), std::string::npos) << run.err;

    // One track from create and one from each import: bringing in the same file a second time adds
    // another track instead of reusing the first.
    EXPECT_EQ (summaryOf ("song.torvex")["tracks"].size(), 3u);
}

//==============================================================================
TEST_F (ProjectVerbs, InfoPrintsTheSummaryOrTheRawStateAndChangesNothing)
{
    createProject ("song.torvex");
    writeAudio ("a.wav", 2, 0.5);
    ASSERT_EQ (kestrolin ({ "import", "song.torvex", "a.wav", "--position", "1" }).exitCode, 0);

    // Taken after the project is complete, so that the comparison at the end covers each info run
    // of this test, in summary, plain and raw form.
    const auto before = snapshot (workspace.get());
    const auto summary = summaryOf ("song.torvex");

    // Plain mode: the summary with two-space indentation and sorted keys
    // closes standard output.
    auto run = kestrolin ({ "info", path ("song.torvex") });
    EXPECT_EQ (run.exitCode, 0);
    const auto expected = summary.dump (2) + "\n";
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap
    // around and substr would throw instead of reporting a failure. Only the tail is compared
    // here, so text ahead of the summary does not matter to this test.
    ASSERT_GE (run.out.size(), expected.size());
    EXPECT_EQ (run.out.substr (run.out.size() - expected.size()), expected);
    // The first 21 characters reach just past the value 1.0. They show the two-space indentation
    // and that masterGain, first in alphabetical order, opens the object.
    EXPECT_EQ (expected.substr (0, 21), "{\n  \"masterGain\": 1.0");

    // The project file itself names the same project.
    EXPECT_EQ (summaryOf ("song.torvex/Project.json"), summary);

    run = kestrolin ({ "info", "song.torvex", "--raw", "--json" });
    EXPECT_EQ (run.exitCode, 0);
    const auto envelope = envelopeOf (run);
    EXPECT_EQ (envelope["ok"], true);
    // Both sides are parsed JSON, so spacing and the trailing NUL byte of the file play no part;
    // the result has to hold the complete stored state and not the summary.
    EXPECT_EQ (envelope["result"], readProjectFile (file ("song.torvex/Project.json")));

    EXPECT_EQ (snapshot (workspace.get()), before) << "info changes nothing on disk";
}

TEST_F (ProjectVerbs, ErrorsInPlainModeGoToStandardError)
{
    const auto run = kestrolin ({ "info", "missing.torvex" });

    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (run.out, "");
    // Here standard error is compared whole, so a refused command line prints this one line and no
    // diagnostics before it.
    EXPECT_EQ (run.err, "error (usage): info requires an existing <project.torvex>\n");
}

//==============================================================================
TEST_F (ProjectVerbs, BadInputFailsWithItsCodeAndChangesNothing)
{
    // The setup supplies near misses: notes.txt exists but is no audio, folder lacks the .torvex
    // ending, and bare.torvex has the ending but no Project.json inside. Each has to be told apart
    // from a path that does not exist at all.
    createProject ("song.torvex");
    writeAudio ("a.wav", 1, 0.2);
    file ("notes.txt").replaceWithText ("not audio");
    file ("folder").createDirectory();
    file ("bare.torvex").createDirectory();

    const auto before = snapshot (workspace.get());

    // The first plain argument is taken as the project, so "import a.wav" fails on the project and
    // not on a lack of files. Audio paths that are missing or are folders count as usage errors
    // with code 2 and are quoted as typed; a file that exists but cannot be imported gives code 1
    // and its full path. 1e999 is beyond the range of a double and is refused like text. In the
    // last row a.wav is good, yet nothing of it may remain once notes.txt fails.
    const ExpectedFailure cases[] = {
        { { "info" }, 2, "usage", "info requires an existing <project.torvex>" },
        { { "info", "missing.torvex" }, 2, "usage", "info requires an existing <project.torvex>" },
        { { "info", "folder" }, 2, "usage", "info requires an existing <project.torvex>" },
        { { "info", "bare.torvex" }, 2, "usage", "info requires an existing <project.torvex>" },
        { { "info", "a.wav" }, 2, "usage", "info requires an existing <project.torvex>" },
        { { "info", "song.torvex", "--rwa" }, 2, "usage", "unknown option \"--rwa\"" },
        { { "import", "missing.torvex", "a.wav" }, 2, "usage", "import requires an existing <project.torvex>" },
        { { "import", "folder", "a.wav" }, 2, "usage", "import requires an existing <project.torvex>" },
        { { "import", "a.wav" }, 2, "usage", "import requires an existing <project.torvex>" },
        { { "import", "song.torvex" }, 2, "usage", "import requires at least one audio file" },
        { { "import", "song.torvex", "missing.wav" }, 2, "usage", "audio file not found: missing.wav" },
        { { "import", "song.torvex", "a.wav", "folder" }, 2, "usage", "audio file not found: folder" },
        { { "import", "song.torvex", "a.wav", "--position", "-1" }, 2, "usage", "--position must not be negative" },
        { { "import", "song.torvex", "a.wav", "--position=-1" }, 2, "usage", "--position must not be negative" },
        { { "import", "song.torvex", "a.wav", "--position", "inf" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position", "0x10" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position", "" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position", "soon" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position", "1.5s" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position", "1e999" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--position" }, 2, "usage", "--position must be a number" },
        { { "import", "song.torvex", "a.wav", "--positon", "2" }, 2, "usage", "unknown option \"--positon\"" },
        { { "import", "song.torvex", "notes.txt" }, 1, "import_failed", path ("notes.txt") },
        { { "import", "song.torvex", "a.wav", "notes.txt" }, 1, "import_failed", path ("notes.txt") },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        const auto label = joined (c.arguments);

        EXPECT_EQ (run.exitCode, c.exitCode) << label;
        // dump() escapes the message and sorts the keys, so the rows can hold plain text such as
        // unknown option "--rwa", and "error" comes out ahead of "ok" whatever the order written
        // here.
        EXPECT_EQ (run.out, nlohmann::json ({ { "ok", false }, { "error", { { "code", c.code }, { "message", c.message } } } }).dump()
                                + "\n") << label;
        EXPECT_EQ (snapshot (workspace.get()), before) << label;
    }
}

TEST_F (ProjectVerbs, ADamagedProjectFileFailsToOpenAndStaysAsItWas)
{
    createProject ("song.torvex");
    writeAudio ("a.wav", 1, 0.2);
    const auto projectFile = file ("song.torvex/Project.json");
    const auto good = projectFile.loadFileAsString();

    // The first three texts are not JSON at all. The other three parse, but have the wrong shape:
    // an array at the top, a tempo that is a string, and a track whose name is a number. Both
    // kinds have to end in the same error code.
    const std::string damaged[] = {
        good.substring (0, good.length() / 2).toStdString(), // truncated
        "",
        "not json at all",
        "[1, 2, 3]",
        R"({"torvex": {"tempo": "fast", "audio_tracks": []}})",
        R"({"torvex": {"tempo": 120, "audio_tracks": [{"name": 5}]}})",
    };

    for (const auto& content : damaged)
    {
        projectFile.replaceWithText (content);
        // Taken after the damaged text is written, so the damaged file itself is the state that
        // has to survive: a failed open may neither repair nor replace it.
        const auto before = snapshot (workspace.get());

        // The --raw form has to fail on content such as [1, 2, 3] as well, although that is valid
        // JSON, so raw output still depends on the project loading. The import shows that no audio
        // is copied in before the project has opened.
        for (const auto& arguments : { std::vector<std::string> { "info", "song.torvex", "--json" },
                                       std::vector<std::string> { "info", "song.torvex", "--raw", "--json" },
                                       std::vector<std::string> { "import", "song.torvex", "a.wav", "--json" } })
        {
            const auto run = kestrolin (arguments);
            EXPECT_EQ (run.exitCode, 1) << arguments[0] << ": " << content;
            const auto envelope = envelopeOf (run);
            EXPECT_EQ (envelope["error"]["code"], "open_failed") << content;
            // Only the presence of a message is required; its wording is left open, unlike the
            // code.
            EXPECT_FALSE (envelope["error"]["message"].get<std::string>().empty());
            EXPECT_EQ (snapshot (workspace.get()), before) << arguments[0] << ": " << content;
        }
    }
}

TEST_F (ProjectVerbs, AnExceptionInsideAVerbIsReportedOnceAndChangesNothing)
{
    // A working directory whose name is not valid UTF-8 cannot be written
    // into an envelope: the JSON writer throws inside the verb.
    createProject ("song.torvex");
    // The byte 0xff cannot occur in UTF-8, so no reading of this name as text is valid.
    const auto folder = workspace.get().getFullPathName().toStdString() + "/bad" + '\xff' + "name";
    ASSERT_TRUE (file ("inside").createDirectory().wasOk());
    ASSERT_TRUE (file ("song.torvex").moveFileTo (file ("inside/song.torvex")));
    // The project is first moved into a folder with an ordinary name, and only then does the
    // folder get the bad byte, through a C call that takes the name as raw bytes. The snapshot has
    // to follow this step, as the rename changes the tree.
    ASSERT_EQ (std::rename (path ("inside").c_str(), folder.c_str()), 0);
    const auto before = snapshot (workspace.get());

    ProgramOptions options;
    options.workingDirectory = juce::File (juce::CharPointer_UTF8 (folder.c_str()));
    // The relative project path resolves against the badly named folder, so the bad byte ends up
    // in the path that the summary reports as projectFile.
    const auto run = kestrolin ({ "info", "song.torvex", "--json" }, options);

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (envelopeOf (run)["error"]["code"], "exception");
    EXPECT_EQ (snapshot (workspace.get()), before);
}

//==============================================================================
// Relative paths resolve against the folder the program runs in. PWD names
// it only when it leads to that very folder, through links or not.
TEST_F (ProjectVerbs, RelativePathsResolveInTheWorkingDirectoryWhateverPwdSays)
{
    // elsewhere is a real folder that PWD names falsely in the first case; links holds a symbolic
    // link that leads to the workspace.
    TemporaryFolder elsewhere, links;
    const auto link = links / "here";
    ASSERT_TRUE (workspace.get().createSymbolicLink (link, true));
    writeAudio ("a.wav", 1, 0.2);

    // expectedBase is the folder that the reported paths have to start with. A PWD that names
    // another folder or is relative is passed over in favour of the real working directory; one
    // that reaches it through a link is kept, so the paths are reported by way of the link.
    const struct
    {
        const char* what;
        juce::String pwd;
        juce::File expectedBase;
    } cases[] = {
        { "another folder", elsewhere.get().getFullPathName(), workspace.get() },
        { "a relative path", "elsewhere", workspace.get() },
        { "a link to the working directory", link.getFullPathName(), link },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        ProgramOptions options;
        options.environment = { { "PWD", c.pwd.toStdString() } };
        // The names run p1, p2, p3, since create refuses a target that exists and the cases share
        // one workspace.
        const auto name = "p" + std::to_string (++n) + ".torvex";

        auto run = kestrolin ({ "create", name, "--json" }, options);
        ASSERT_EQ (run.exitCode, 0) << c.what << run.out << run.err;
        EXPECT_EQ (envelopeOf (run)["result"]["projectFile"],
                   c.expectedBase.getChildFile (name).getChildFile ("Project.json").getFullPathName().toStdString())
            << c.what;
        // Looks in the workspace itself, so this checks where the project landed, independently of
        // how its path was spelled in the envelope.
        EXPECT_TRUE (file (name).isDirectory()) << c.what;

        ASSERT_EQ (kestrolin ({ "import", name, "a.wav", "--quiet" }, options).exitCode, 0) << c.what;
        run = kestrolin ({ "export", name, "-o", "out.wav", "--json" }, options);
        ASSERT_EQ (run.exitCode, 0) << c.what << run.out << run.err;
        EXPECT_EQ (envelopeOf (run)["result"]["outputFile"], c.expectedBase.getChildFile ("out.wav").getFullPathName().toStdString())
            << c.what;
        EXPECT_TRUE (file ("out.wav").existsAsFile()) << c.what;
        // Removed so that the existence check of the next case cannot be met by the file this case
        // exported.
        EXPECT_TRUE (file ("out.wav").deleteFile());
    }

    // Nothing may have been written to the folder that PWD named in the first case.
    EXPECT_EQ (elsewhere.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Standard output carries the result alone; the engine's diagnostics go to
// standard error, and --quiet drops them.
TEST_F (ProjectVerbs, StandardOutputHoldsOnlyTheResult)
{
    createProject ("song.torvex");
    writeAudio ("a.wav", 2, 0.5);
    ASSERT_EQ (kestrolin ({ "import", "song.torvex", "a.wav", "--quiet" }).exitCode, 0);
    const auto summary = summaryOf ("song.torvex");

    auto run = kestrolin ({ "info", "song.torvex" });
    EXPECT_EQ (run.exitCode, 0);
    // Compares all of standard output, where the info test above looks only at its tail: a single
    // stray line from the engine would fail here.
    EXPECT_EQ (run.out, summary.dump (2) + "\n");
    // Also gives the --quiet check below its meaning: without the option there is something to
    // silence.
    EXPECT_NE (run.err, "") << "the diagnostics of loading are on standard error";

    run = kestrolin ({ "info", "song.torvex", "--quiet" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.out, summary.dump (2) + "\n");
    EXPECT_EQ (run.err, "");

    // Goes through the four verbs with both options together: --quiet has to empty standard error
    // but leave the envelope on standard output. The commands run in order on one workspace, so
    // the export already includes the track of the second import.
    for (const auto& arguments : { std::vector<std::string> { "info", "song.torvex", "--json", "--quiet" },
                                   std::vector<std::string> { "import", "song.torvex", "a.wav", "--json", "--quiet" },
                                   std::vector<std::string> { "export", "song.torvex", "-o", "mix.wav", "--json", "--quiet" },
                                   std::vector<std::string> { "create", "new.torvex", "--json", "--quiet" } })
    {
        run = kestrolin (arguments);
        EXPECT_EQ (run.exitCode, 0) << joined (arguments) << run.err;
        EXPECT_EQ (envelopeOf (run)["ok"], true) << joined (arguments);
        EXPECT_EQ (run.err, "") << joined (arguments);
    }
}
