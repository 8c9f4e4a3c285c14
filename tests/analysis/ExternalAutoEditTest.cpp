// The external AutoEdit tool run end to end against a fake interpreter: a
// /bin/sh script each test writes, which answers the dependency check with
// a chosen status, records what the tool run received (arguments, folder,
// environment) and writes a chosen segment file under $TMPDIR/data/segs/.
// HOME and PATH point into the test's own folder, so every candidate
// interpreter the program may try is one of these fakes.

#include "analysis/AutoEdit.h"
#include "analysis/ExternalToolContract.h"
#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/ToolProcessTraces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Segment files count in frames at this rate, so the 4 s file ends at 4 * 48000 = 192000. An
    // end of 192000 is accepted below and 192001 is refused; changing either constant moves those
    // bounds.
    constexpr double fileRate = 48000.0;
    constexpr double fileSeconds = 4.0;

    /** Single-quotes a value for the fake script's text. */
    std::string shellQuoted (const std::string& value)
    {
        std::string quoted = "'";

        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (auto c : value)
            quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return quoted + "'";
    }

    /** An engine with one track playing a 4 s mono 48 kHz file, stored
        under a folder whose name holds a space and a quote, and a home
        folder and PATH of fakes. */
    class ExternalAutoEditTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine = createEngineWithoutAutoAnalysis (prompter);
            fakes.getFile().createDirectory();
            home.createDirectory();
            bin.createDirectory();
            ::unsetenv ("KESTROLIN_PYTHON");
            ::unsetenv ("PYTHONPATH");

            // The quotes and spaces in the folder and file names show whether the path reaches the
            // tool as one unchanged argument; the fake records it and the tests compare it whole.
            const auto folder = project.folder.get().getChildFile ("my \"best\" takes");
            folder.createDirectory();
            audioFile = folder.getChildFile ("it's a take.wav");
            ASSERT_TRUE (writeTestAudio (audioFile, 1, fileSeconds, fileRate));

            track = engine->trackContainer->addTrack ("lead");
            track->ensureNumChannels (1);
            group = track->addResourceGroup();
            int channel = 0;
            const auto resources = track->addFilesAsResources (group, audioFile, channel);
            ASSERT_EQ (resources.size(), 1u);
            engine->trackContainer->updateNumChannels();
            clip = track->addClipForResource (resources.front(), group, timeunit::clocks, 96.0);
            ASSERT_NE (clip, nullptr);
            baseName = clip->getRegion()->getName();
            // The set-up's own steps are dropped from the history, so canUndo() stays false until
            // a run adds a step. The failure and time-out tests rely on that.
            engine->trackContainer->undoManager->clearUndoHistory();
        }

        void TearDown() override { engine.reset(); }

        /** Writes a fake interpreter: the check exits with checkStatus; the
            tool run records what it got, then runs toolBody, in which
            $SEGS is the segment file the contract names. */
        juce::File writeFake (const juce::File& file, int checkStatus, const std::string& toolBody = "exit 0\n")
        {
            // Fakes go to folders that may not exist yet, such as py or the one under .venvs.
            file.getParentDirectory().createDirectory();
            const auto log = shellQuoted (calls.getFullPathName().toStdString());
            const auto record = shellQuoted (toolRecord.getFullPathName().toStdString());
            // A first argument of -c marks the dependency check, which logs itself and exits
            // before the rest. The log is appended to, while the record is replaced by each tool
            // run. The private folder's mode is read while the tool runs, as the folder is gone
            // afterwards. The segment name comes from the last argument: "it's a take.wav" loses
            // its folder and extension and gives "it's a take-seg-data.json".
            const std::string text =
                "#!/bin/sh\n"
                "if [ \"$1\" = -c ]; then printf 'check %s\\n' \"$0\" >> " + log + "; exit " + std::to_string (checkStatus) + "; fi\n"
                "printf 'tool %s\\n' \"$0\" >> " + log + "\n"
                "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
                "  printf 'TMPDIR=%s\\n' \"$TMPDIR\"\n"
                "  printf 'PYTHONPATH=%s\\n' \"${PYTHONPATH-unset}\"\n"
                "  printf 'mode=%s\\n' \"$(stat -c %a .)\"; } > " + record + "\n"
                "for a in \"$@\"; do last=$a; done\n"
                "base=${last##*/}\n"
                "mkdir -p \"$TMPDIR/data/segs\"\n"
                "SEGS=\"$TMPDIR/data/segs/${base%.*}-seg-data.json\"\n"
                + toolBody;
            // Plain text without a byte order mark and with bare line feeds, because #! must be
            // the first bytes and a carriage return would become part of the interpreter's name.
            file.replaceWithText (text, false, false, "\n");
            ::chmod (file.getFullPathName().toRawUTF8(), 0755);
            return file;
        }

        /** A tool body that writes the text as the segment file and succeeds. */
        static std::string writes (const std::string& json) { return "printf '%s' " + shellQuoted (json) + " > \"$SEGS\"\nexit 0\n"; }

        // Reads the named values of the latest tool run. Arguments are left out because they share
        // the one key "arg" and would overwrite each other; recordedArguments() returns those.
        std::map<std::string, std::string> recorded() const
        {
            std::map<std::string, std::string> values;

            for (auto& line : linesOf (toolRecord))
            {
                // The split is at the first equals sign, so a value that holds another one stays
                // whole.
                const auto equals = line.find ('=');

                if (line.rfind ("arg=", 0) != 0)
                    values[line.substr (0, equals)] = line.substr (equals + 1);
            }

            return values;
        }

        // Keeps the order and any repeats, so a test can compare the whole command line after the
        // interpreter's own name.
        std::vector<std::string> recordedArguments() const
        {
            std::vector<std::string> arguments;

            for (auto& line : linesOf (toolRecord))
                if (line.rfind ("arg=", 0) == 0)
                    arguments.push_back (line.substr (4));

            return arguments;
        }

        // The duration and the segment count turn up again as "120.000000" and "20" in the
        // arguments the first test expects. Both indexes are 0 for the one track and one clip made
        // by SetUp().
        AutoEditConfig config() const
        {
            AutoEditConfig c;
            c.mode = 1;
            c.durationSeconds = 120.0;
            c.numSegments = 20;
            c.trackIndex = 0;
            c.clipIndex = 0;
            return c;
        }

        // What a run shows to its caller: the returned result, the texts passed to the callback in
        // order, and whatever went to standard output.
        struct Outcome
        {
            bool applied = false;
            juce::StringArray texts;
            std::string printed;
        };

        // Runs the step once with the fakes' HOME and PATH in force until it returns. The cancel
        // flag is passed on by pointer, so it has to outlive the call; the default is no flag.
        Outcome run (std::chrono::milliseconds toolTimeout = std::chrono::minutes (10), const std::atomic<bool>* cancel = nullptr)
        {
            ScopedEnv homeFolder ("HOME", home);
            // The fakes' folder comes first, so its python3 is found ahead of a system one. The
            // system folders stay because the scripts need mkdir, stat, mv and sleep. A case that
            // gets as far as PATH must therefore put its own python3 in bin.
            ScopedEnv path ("PATH", bin.getFullPathName() + ":/usr/bin:/bin");
            Outcome outcome;
            AutoEdit autoEdit (engine, audioFile.getFullPathName().toStdString());
            autoEdit.externalToolLimits.toolTimeout = toolTimeout;
            autoEdit.externalToolLimits.cancel = cancel;
            auto c = config();
            outcome.printed = captureStdout ([&]
            {
                outcome.applied = autoEdit.invokePython (audioFile, c, [&] (const juce::String& t) { outcome.texts.add (t); });
            });
            return outcome;
        }

        // The whole document as text, so that comparing two of these shows a change in any part
        // that is written out, not just in the regions.
        std::string documentText()
        {
            juce::MemoryOutputStream stream;
            engine->trackContainer->writeToStream (stream);
            return stream.toString().toStdString();
        }

        /** The step may rebuild the document from its text, so the track
            and group are looked up afresh each time. */
        std::vector<std::tuple<std::string, double, double>> segRegions()
        {
            std::vector<std::tuple<std::string, double, double>> result;
            // These assignments replace the fixture's own members, so code that uses track after a
            // call to this works on the current document.
            track = engine->trackContainer->getTrack (0);
            group = track->getFirstResourceGroup();

            for (auto& region : group->getRegions()->getRegions())
            {
                // The region made for the file itself has the bare base name, so asking for "-seg"
                // after it leaves that one out.
                if (juce::String (region->getName()).startsWith (baseName + "-seg"))
                {
                    // The pair holds start and end, not start and length: frames 96000 to 192000
                    // are expected back as 2.0 and 4.0.
                    const auto range = region->getRegionData (timeunit::seconds);
                    result.emplace_back (region->getName(), range.first, range.second);
                }
            }

            return result;
        }

        juce::UndoManager& undo() { return *engine->trackContainer->undoManager; }

        // The tests change these two variables with plain setenv and unsetenv, so their guards are
        // members that live as long as the fixture, unlike the local ones in run().
        ScopedEnv keepKestrolinPython { "KESTROLIN_PYTHON", juce::String() };
        ScopedEnv keepPythonPath { "PYTHONPATH", juce::String() };
        ScopedTemporaryProject project;
        // Used as a folder, which SetUp() creates. It must stay declared before the paths below,
        // because their initialisers read it and members are initialised in order of declaration.
        juce::TemporaryFile fakes;
        juce::File home = fakes.getFile().getChildFile ("home");
        juce::File bin = fakes.getFile().getChildFile ("bin");
        // The candidate under HOME, tried after the override and before PATH.
        juce::File venvPython = home.getChildFile (".venvs/tallowmere/bin/python3");
        // One line for each start of a fake, "check" or "tool" and then its path. It grows from
        // run to run, so a test that compares it deletes it first.
        juce::File calls = fakes.getFile().getChildFile ("calls");
        juce::File toolRecord = fakes.getFile().getChildFile ("tool-record");
        juce::File audioFile;
        std::shared_ptr<UserPrompter> prompter;
        std::shared_ptr<TorvexEngine> engine;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
        std::shared_ptr<PlayListItem> clip;
        std::string baseName;
    };

    // At 48 kHz these are 1 s to 2 s and 2 s to 4 s. The second ends exactly at the file's last
    // frame, the highest end that is accepted.
    const std::string twoSegments = R"([{"start": 48000, "end": 96000}, {"start": 96000, "end": 192000}])";
}

//==============================================================================
TEST_F (ExternalAutoEditTest, TheToolGetsItsArgumentsAPrivateFolderAndAnImportPathWithoutEmptyEntries)
{
    struct Case
    {
        // Null means the variable is not set at all, which is a different case from set but empty.
        const char* inherited;
        std::string expected;
    };

    const auto ours = home.getFullPathName().toStdString() + "/dev/tallowmere";
    // Python takes an empty entry in PYTHONPATH as the current folder, so empty ones have to go.
    // "/a::/b:" splits into /a, nothing, /b and nothing, and leaves /a and /b behind the program's
    // own folder.
    const Case cases[] = {
        { nullptr, ours },
        { "", ours },
        { "::", ours },
        { "/a::/b:", ours + ":/a:/b" },
    };

    const auto fake = writeFake (fakes.getFile().getChildFile ("py/python"), 0, writes (twoSegments));
    ::setenv ("KESTROLIN_PYTHON", fake.getFullPathName().toRawUTF8(), 1);
    std::set<std::string> folders;

    for (auto& c : cases)
    {
        if (c.inherited == nullptr)
            ::unsetenv ("PYTHONPATH");
        else
            ::setenv ("PYTHONPATH", c.inherited, 1);

        const auto outcome = run();
        EXPECT_TRUE (outcome.applied) << outcome.texts.joinIntoString ("|");

        // The first entry is the script the interpreter is asked to run. The audio file must come
        // last, as the fake derives the segment file's name from the last argument.
        const std::vector<std::string> arguments { home.getFullPathName().toStdString() + "/dev/tallowmere/tallowmere/automain.py",
                                                   "autoedit", "--duration", "120.000000", "--numsegs", "20", "--filenames",
                                                   audioFile.getFullPathName().toStdString() };
        EXPECT_EQ (recordedArguments(), arguments);

        auto values = recorded();
        EXPECT_EQ (values["PYTHONPATH"], c.expected) << (c.inherited == nullptr ? "unset" : c.inherited);
        EXPECT_EQ (values["cwd"], values["TMPDIR"]);
        // Only the owner may enter the folder. The fake saw this from inside, while the folder
        // still existed.
        EXPECT_EQ (values["mode"], "700");

        // The folder lies directly in the temporary folder and is removed by the time the run
        // returns.
        const juce::File folder (values["cwd"]);
        EXPECT_EQ (folder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
        EXPECT_FALSE (folder.exists()) << values["cwd"];
        folders.insert (values["cwd"]);
    }

    // A set drops duplicates, so the sizes match only if each of the four runs had a folder name
    // of its own.
    EXPECT_EQ (folders.size(), std::size (cases));
}

TEST_F (ExternalAutoEditTest, CandidatesAreTriedInOrderUntilOnePassesTheCheck)
{
    struct Case
    {
        const char* what;
        const char* overrideValue; // "fake": the override fake's path
        // The exit status each fake gives to the dependency check; 0 passes.
        int overrideCheck, venvCheck, pathCheck; // -1: no such interpreter
        std::vector<std::string> expectedCalls;
        bool applied;
    };

    const auto over = fakes.getFile().getChildFile ("py/python").getFullPathName().toStdString();
    const auto venv = venvPython.getFullPathName().toStdString();
    const auto onPath = bin.getChildFile ("python3").getFullPathName().toStdString();

    // A candidate that fails leaves a "check" line and the next one is tried; the first that
    // passes gets a "tool" line and ends the search. An empty override counts as none, so it
    // leaves no line, and neither does an interpreter that is missing. If none passes, no "tool"
    // line may appear.
    const Case cases[] = {
        { "override passes", "fake", 0, 0, 0, { "check " + over, "tool " + over }, true },
        { "override fails", "fake", 1, 0, 0, { "check " + over, "check " + venv, "tool " + venv }, true },
        { "override empty", "", 0, 0, 0, { "check " + venv, "tool " + venv }, true },
        { "through PATH", "fake", 1, -1, 0, { "check " + over, "check " + onPath, "tool " + onPath }, true },
        { "none passes", nullptr, 0, 1, 1, { "check " + venv, "check " + onPath }, false },
    };

    for (auto& c : cases)
    {
        // The log is appended to and the fakes stay on disk, so without this a case would see the
        // calls of the one before, and a -1 would find an old interpreter.
        calls.deleteFile();
        venvPython.deleteFile();
        bin.getChildFile ("python3").deleteFile();

        if (c.overrideValue == nullptr)
            ::unsetenv ("KESTROLIN_PYTHON");
        else
            ::setenv ("KESTROLIN_PYTHON", std::string (c.overrideValue) == "fake" ? over.c_str() : c.overrideValue, 1);

        // Written even when the variable does not name it, so that a wrong call to it would show
        // in the log.
        writeFake (juce::File (over), c.overrideCheck, writes (twoSegments));
        if (c.venvCheck >= 0)
            writeFake (venvPython, c.venvCheck, writes (twoSegments));
        if (c.pathCheck >= 0)
            writeFake (bin.getChildFile ("python3"), c.pathCheck, writes (twoSegments));

        // Taken anew for each case, as the cases that succeed leave their regions in the document.
        const auto before = documentText();
        const auto outcome = run();

        EXPECT_EQ (linesOf (calls), c.expectedCalls) << c.what;
        EXPECT_EQ (outcome.applied, c.applied) << c.what;

        if (! c.applied)
        {
            EXPECT_EQ (outcome.texts.joinIntoString ("|"), externaltool::noInterpreterText) << c.what;
            EXPECT_EQ (documentText(), before) << c.what;
        }
    }
}

TEST_F (ExternalAutoEditTest, SegmentFilesBecomeRegionsAtTheFilesRateInOneStep)
{
    struct Case
    {
        const char* what;
        std::string json;
        std::vector<std::pair<double, double>> ranges;
    };

    // Frames divided by 48000 give the seconds: 144000 is 3.0 and 24000 is 0.5. Object entries are
    // taken by sorted key, so "a" comes first although the file lists "z" first. An end before the
    // start moves the start down to it, giving an empty region at 96000 / 48000 = 2.0. Half frames
    // are kept: rounding 12000.5 would be off by about 1e-5 s, far more than the 1e-9 allowed
    // below.
    const Case cases[] = {
        { "array", twoSegments, { { 1.0, 2.0 }, { 2.0, 4.0 } } },
        { "object by sorted key", R"({"z": {"start": 0, "end": 24000}, "a": {"start": 144000, "end": 192000}})", { { 3.0, 4.0 }, { 0.0, 0.5 } } },
        { "end before start", R"([{"start": 144000, "end": 96000}])", { { 2.0, 2.0 } } },
        { "fractional frames", R"([{"start": 12000.5, "end": 36000}])", { { 12000.5 / fileRate, 0.75 } } },
    };

    const auto fake = fakes.getFile().getChildFile ("py/python");
    ::setenv ("KESTROLIN_PYTHON", fake.getFullPathName().toRawUTF8(), 1);

    for (auto& c : cases)
    {
        const auto before = documentText();
        // Regions from earlier cases are still there, since each case ends with a redo. New ones
        // are expected after them, so this count is also the index of the first new one.
        const auto regionsBefore = segRegions().size();
        writeFake (fake, 0, writes (c.json));

        const auto outcome = run();
        // Asserted rather than expected, because the checks below index the new regions and undo
        // the step, which makes sense only if it was applied.
        ASSERT_TRUE (outcome.applied) << c.what << ": " << outcome.texts.joinIntoString ("|");
        EXPECT_TRUE (outcome.texts.isEmpty()) << c.what;
        EXPECT_EQ (undo().getUndoDescription(), "Auto Edit") << c.what;

        auto regions = segRegions();
        ASSERT_EQ (regions.size(), regionsBefore + c.ranges.size()) << c.what;

        for (std::size_t i = 0; i < c.ranges.size(); ++i)
        {
            const auto& made = regions[regionsBefore + i];
            EXPECT_NEAR (std::get<1> (made), c.ranges[i].first, 1e-9) << c.what << " " << i;
            EXPECT_NEAR (std::get<2> (made), c.ranges[i].second, 1e-9) << c.what << " " << i;
        }

        // The clip on the lane is not touched, and one undo takes it all back.
        EXPECT_EQ (track->getPlayList()->getItems().size(), 1u);
        // Saved before the undo, so the redo can be compared with what the run itself produced.
        const auto after = documentText();
        ASSERT_TRUE (undo().undo());
        EXPECT_EQ (documentText(), before) << c.what;
        ASSERT_TRUE (undo().redo());
        EXPECT_EQ (documentText(), after) << c.what;
    }

    // Every run added to the same container, so each name is its own.
    std::set<std::string> names;
    for (auto& region : segRegions())
        names.insert (std::get<0> (region));

    EXPECT_EQ (names.size(), segRegions().size());
    // The four cases add 2 + 2 + 1 + 1 regions.
    EXPECT_EQ (names.size(), 6u);
}

TEST_F (ExternalAutoEditTest, FailuresReportTheirTextAndChangeNothing)
{
    struct Case
    {
        const char* what;
        std::string toolBody;
        std::string text; // empty: no text
        // Whether the run must print the line that names the missing segment file; in the other
        // cases it must print nothing.
        bool notFoundLine;
    };

    const std::string invalid = externaltool::invalidSegmentFileText;
    // The exit status counts before the file: the first case writes valid segments and still
    // fails. A null or an empty array is a quiet result with nothing to apply. One bad entry
    // refuses the whole file, so the good ones beside it are not added. The file has 192000
    // frames, so 192001 is one too many, and a link in place of the file is refused as invalid.
    const Case cases[] = {
        { "exit 1", "printf '%s' " + shellQuoted (twoSegments) + " > \"$SEGS\"\nexit 1\n", externaltool::toolFailedText, false },
        { "exit 0 without a file", "exit 0\n", "", true },
        { "null file", writes ("null"), "", false },
        { "empty array", writes ("[]"), "", false },
        { "not json", writes ("segments"), invalid, false },
        { "a number", writes ("7"), invalid, false },
        { "missing end", writes (R"([{"start": 0}])"), invalid, false },
        { "text start", writes (R"([{"start": "0", "end": 10}])"), invalid, false },
        { "negative", writes (R"([{"start": -48000, "end": 10}])"), invalid, false },
        { "beyond the file", writes (R"([{"start": 0, "end": 192001}])"), invalid, false },
        { "one bad among good", writes (R"([{"start": 0, "end": 10}, {"start": 5}])"), invalid, false },
        { "a link", "ln -s /etc/hostname \"$SEGS\"\nexit 0\n", invalid, false },
    };

    const auto fake = fakes.getFile().getChildFile ("py/python");
    ::setenv ("KESTROLIN_PYTHON", fake.getFullPathName().toRawUTF8(), 1);

    // A valid file at the shared location of the temporary folder must never
    // be taken in place of the run's own.
    const auto planted = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("data/segs/it's a take-seg-data.json");
    // A file that is already there is neither overwritten nor, at the end, deleted.
    const bool plantedHere = ! planted.exists();
    if (plantedHere)
    {
        planted.getParentDirectory().createDirectory();
        planted.replaceWithText (twoSegments, false, false, "\n");
    }

    for (auto& c : cases)
    {
        writeFake (fake, 0, c.toolBody);

        const auto before = documentText();
        const auto outcome = run();

        EXPECT_FALSE (outcome.applied) << c.what;
        EXPECT_EQ (outcome.texts.joinIntoString ("|").toStdString(), c.text) << c.what;
        EXPECT_EQ (documentText(), before) << c.what;
        // Holds across the whole loop because SetUp() cleared the history and no case here may add
        // a step.
        EXPECT_FALSE (undo().canUndo()) << c.what;
        EXPECT_TRUE (segRegions().empty()) << c.what;

        const auto folder = recorded()["TMPDIR"];
        // The path must lie in the run's own folder, even though a valid file of the same name
        // waits in the shared one.
        const auto expectedLine = std::string (externaltool::segmentFileNotFoundPrefix) + folder
                                  + "/data/segs/it's a take-seg-data.json\n";
        EXPECT_EQ (outcome.printed, c.notFoundLine ? expectedLine : std::string()) << c.what;
        EXPECT_FALSE (juce::File (folder).exists()) << c.what;
    }

    if (plantedHere)
        planted.deleteFile();
}

TEST_F (ExternalAutoEditTest, AHangingToolIsKilledAtItsTimeOutOrOnCancelWithNothingLeftRunning)
{
    const auto fake = fakes.getFile().getChildFile ("py/python");
    const auto pids = fakes.getFile().getChildFile ("pids");
    const auto pidsPath = shellQuoted (pids.getFullPathName().toStdString());
    ::setenv ("KESTROLIN_PYTHON", fake.getFullPathName().toRawUTF8(), 1);
    // The script notes the pid of its background sleep and then its own, and waits. Both go to a
    // .part file that is renamed when complete, so whoever sees the final name finds two full
    // lines.
    writeFake (fake, 0, "sleep 300 &\necho $! > " + pidsPath + ".part\necho $$ >> " + pidsPath + ".part\nmv " + pidsPath
                            + ".part " + pidsPath + "\nwait\n");

    for (const bool byCancel : { false, true })
    {
        // Otherwise the second round's canceller would see the first round's file and cancel
        // before the tool had started.
        pids.deleteFile();
        std::atomic<bool> cancel { false };

        // The cancel comes from another thread once the tool has started
        // its background process, as a window's cancel button would.
        std::thread canceller ([&]
        {
            // In the time-out round this ends at once and the flag stays false.
            while (byCancel && ! pids.existsAsFile())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            cancel = byCancel;
        });

        const auto before = documentText();
        // With a cancel, the limit of 600 s is longer than the fake's 300 s sleep, so an early end
        // can come only from the flag. Without one, the 3 s limit has to stop the tool.
        const auto outcome = run (byCancel ? std::chrono::milliseconds (600000) : std::chrono::milliseconds (3000), &cancel);
        // Joined before the checks, since a failed ASSERT returns from the test and destroying a
        // thread that is still joinable ends the program.
        canceller.join();

        EXPECT_FALSE (outcome.applied) << byCancel;
        EXPECT_EQ (outcome.texts.joinIntoString ("|"), externaltool::toolFailedText) << byCancel;
        EXPECT_EQ (documentText(), before) << byCancel;
        EXPECT_FALSE (undo().canUndo()) << byCancel;
        EXPECT_FALSE (juce::File (recorded()["TMPDIR"]).exists()) << byCancel;

        // The sleep's pid comes first, then the shell's. Both must be gone, because killing the
        // shell alone would leave its child running.
        const auto started = linesOf (pids);
        ASSERT_EQ (started.size(), 2u) << "the fake had not started its background process";

        for (auto& line : started)
            EXPECT_TRUE (processIsGone ((pid_t) std::stol (line))) << line;
    }
}
