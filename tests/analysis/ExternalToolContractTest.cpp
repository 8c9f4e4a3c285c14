/*
 * Checks the whole path around an external Python tool: building its command line and search path,
 * running it as a child process in a folder of its own, reading the segment file from that folder
 * and turning the segments into regions on a track. The reading tests lay the folder out by hand,
 * so they need no Python. The process tests write small shell scripts and really run them, and
 * those scripts report by writing to files that the test reads afterwards. They rely on a POSIX
 * system, and one of them on /proc.
 */
#include "analysis/ChildProcessRunner.h"
#include "analysis/ExternalToolContract.h"
#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ResourceGroup.h"
#include "model/TimeUnit.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ToolProcessTraces.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <tuple>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torvex
{
namespace
{

using test::captureStdout;
using test::linesOf;
using test::processIsGone;

// The tests start the file by its path and not through sh, so it needs the execute bit that 0755
// gives it.
juce::File writeScript (const juce::File& file, const std::string& body)
{
    // The kernel knows a script by "#!" as its very first bytes, so no UTF-16 and no byte order
    // mark may be written. The line ending is fixed because a carriage return would become part of
    // the interpreter's name.
    file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
    ::chmod (file.getFullPathName().toRawUTF8(), 0755);
    return file;
}

//==============================================================================
TEST (ExternalToolContract, ToolArgumentsKeepEachValueAsOneUnquotedArgument)
{
    struct Case
    {
        double duration;
        int segments;
        const char* path;
        const char* durationText;
        const char* segmentsText;
    };

    // The duration is expected with six decimals, so 59.9999996 rounds up to 60.000000, and a
    // negative count passes through as it is. The paths hold spaces, quotes, a dollar sign and
    // backticks, which must arrive unescaped because each value is an argument by itself and not
    // part of a shell command.
    const Case cases[] = {
        { 120.0, 20, "/media/my takes/it's \"the\" take.wav", "120.000000", "20" },
        { 0.5, 1, "/a/b.flac", "0.500000", "1" },
        { 59.9999996, -3, "relative $HOME `x`.wav", "60.000000", "-3" },
    };

    for (auto& c : cases)
    {
        const auto arguments = toolArguments ("/opt/py/python3", "/home/u s", c.duration, c.segments, c.path);
        // The home folder holds a space as well, and the script path built from it must still be
        // one element.
        const std::vector<std::string> expected { "/opt/py/python3",
                                                  "/home/u s/dev/tallowmere/tallowmere/automain.py",
                                                  "autoedit",
                                                  "--duration",
                                                  c.durationText,
                                                  "--numsegs",
                                                  c.segmentsText,
                                                  "--filenames",
                                                  c.path };
        EXPECT_EQ (arguments, expected) << c.path;
    }
}

// Python takes an empty entry in PYTHONPATH as the current directory, so a module that happens to
// lie there could be imported instead of the real one. Stray colons in the inherited value must
// therefore disappear.
TEST (ExternalToolContract, PythonPathNeverHoldsAnEmptyEntry)
{
    struct Case
    {
        const char* inherited;
        const char* expected;
    };

    // The tool's own folder comes first and the inherited entries keep their order. ":/a::/b:"
    // splits into five pieces, three of them empty, and only /a and /b survive.
    const Case cases[] = {
        { nullptr, "/h/dev/tallowmere" },
        { "", "/h/dev/tallowmere" },
        { "::", "/h/dev/tallowmere" },
        { ":", "/h/dev/tallowmere" },
        { "/a", "/h/dev/tallowmere:/a" },
        { ":/a::/b:", "/h/dev/tallowmere:/a:/b" },
        { "/a b:/c", "/h/dev/tallowmere:/a b:/c" },
    };

    // The message says "unset" for a null value, which tells that case apart from the empty
    // string.
    for (auto& c : cases)
        EXPECT_EQ (toolPythonPath ("/h", c.inherited), c.expected) << (c.inherited == nullptr ? "unset" : c.inherited);
}

TEST (ExternalToolContract, CandidatesSkipAnEmptyOverrideAndKeepTheirOrder)
{
    // The order is part of what is compared. The last entry has no slash, so it names no fixed
    // place and is left to a lookup on PATH.
    const std::vector<std::string> usual { "/h/.venvs/tallowmere/bin/python3", "/opt/homebrew/bin/python3",
                                           "/usr/local/bin/python3", "python3" };
    // An override is put in front of the usual list and does not replace it, so the other
    // interpreters remain as fallbacks.
    auto withOverride = usual;
    withOverride.insert (withOverride.begin(), "/x/python");

    EXPECT_EQ (pythonCandidates (nullptr, "/h"), usual);
    EXPECT_EQ (pythonCandidates ("", "/h"), usual);
    EXPECT_EQ (pythonCandidates ("/x/python", "/h"), withOverride);
}

// With -c, Python puts an empty string into sys.path, which stands for the current directory. The
// statement has to remove it before the import, or a librosa.py in that directory would be loaded
// and the check would say nothing about the installed package.
TEST (ExternalToolContract, TheCheckDropsTheWorkingDirectoryBeforeImporting)
{
    const auto arguments = dependencyCheckArguments ("/x/python");
    ASSERT_EQ (arguments.size(), 3u);
    EXPECT_EQ (arguments[0], "/x/python");
    EXPECT_EQ (arguments[1], "-c");

    const auto& statement = arguments[2];
    const auto drop = statement.find ("sys.path[:] = [p for p in sys.path if p != '']");
    const auto import = statement.find ("import essentia, librosa, scipy.signal; assert hasattr(scipy.signal, 'ricker')");
    // npos is the largest value of its type, so a missing import would pass the comparison below.
    // Both positions are therefore checked first.
    ASSERT_NE (drop, std::string::npos);
    ASSERT_NE (import, std::string::npos);
    EXPECT_LT (drop, import);
}

//==============================================================================
struct SegmentFolder
{
    // Builds the layout that the reader expects, data/segs inside the run folder. createDirectory
    // makes the missing parents too, so this one call creates all three levels.
    SegmentFolder() { segs.createDirectory(); }

    // The file name starts with the same "take" that read() passes on, so the two must change
    // together.
    juce::File write (const std::string& text) const
    {
        auto file = segs.getChildFile ("take-seg-data.json");
        file.replaceWithText (text);
        return file;
    }

    // The length is the upper limit for both ends of a segment. With the default of 1000 frames an
    // end of 1000 is still accepted.
    SegmentFileReading read (double lengthInFrames = 1000.0) const { return readSegmentFile (folder.getFile(), "take", lengthInFrames); }

    // Must stay declared before segs, which is built from it, because members are initialised in
    // the order of their declaration.
    juce::TemporaryFile folder { juce::String(), juce::TemporaryFile::useHiddenFile };
    juce::File segs = folder.getFile().getChildFile ("data").getChildFile ("segs");
};

TEST (ExternalToolContract, SegmentFilesOfEachShapeAreReadInOrder)
{
    struct Case
    {
        const char* text;
        std::vector<std::pair<double, double>> expected;
    };

    // In the object, b stands first in the text, yet a's segment from 10 to 20 must come first in
    // the result. An end before the start is not refused here: 900 to 300 comes back unswapped. A
    // bare null and the empty containers are a successful reading with no segments, which differs
    // from an invalid file.
    const Case cases[] = {
        { R"([{"start": 0, "end": 100}, {"start": 250.5, "end": 1000, "label": "x"}])", { { 0, 100 }, { 250.5, 1000 } } },
        { R"({"b": {"start": 500, "end": 600}, "a": {"start": 10, "end": 20}})", { { 10, 20 }, { 500, 600 } } },
        { R"([{"start": 900, "end": 300}])", { { 900, 300 } } },
        { "null", {} },
        { "[]", {} },
        { "{}", {} },
    };

    for (auto& c : cases)
    {
        SegmentFolder folder;
        folder.write (c.text);
        const auto reading = folder.read();
        ASSERT_EQ (reading.status, SegmentFileReading::Status::read) << c.text;

        std::vector<std::pair<double, double>> got;
        for (auto& s : reading.segments)
            got.emplace_back (s.start, s.end);

        EXPECT_EQ (got, c.expected) << c.text;
    }
}

// One bad entry refuses the whole file. In the array whose second entry is null the first is good,
// but it must not be returned either, so a caller cannot take half a result for a whole one.
TEST (ExternalToolContract, InvalidSegmentFilesAreRefused)
{
    // Both ends must be real JSON numbers from 0 to 1000: the string "0", true and null do not
    // count. 1000.5 and 1001 lie past the end, -1 and -0.5 before the start, and 1e400 is beyond
    // the largest double.
    const char* cases[] = {
        "",
        "not json",
        R"([{"start": 0, "end": 10}] trailing)",
        R"("text")",
        "12",
        "true",
        R"([12])",
        R"([{"start": 0, "end": 10}, null])",
        R"({"a": [0, 10]})",
        R"([{"end": 10}])",
        R"([{"start": 0}])",
        R"([{"start": "0", "end": 10}])",
        R"([{"start": 0, "end": null}])",
        R"([{"start": true, "end": 10}])",
        R"([{"start": -1, "end": 10}])",
        R"([{"start": 0, "end": -0.5}])",
        R"([{"start": 0, "end": 1000.5}])",
        R"([{"start": 1001, "end": 10}])",
        R"([{"start": 0, "end": 1e400}])",
    };

    for (auto text : cases)
    {
        SegmentFolder folder;
        folder.write (text);
        const auto reading = folder.read (1000.0);
        EXPECT_EQ (reading.status, SegmentFileReading::Status::invalid) << text;
        EXPECT_TRUE (reading.segments.empty()) << text;
    }
}

// Nothing at the path is reported as missing, and something of the wrong kind as invalid. The
// links below lead to a valid file, so a reader that followed them would answer read, and the test
// would notice.
TEST (ExternalToolContract, OnlyARegularFileInsideTheRunFolderIsTaken)
{
    const std::string valid = R"([{"start": 0, "end": 10}])";
    juce::TemporaryFile outside;
    outside.getFile().createDirectory();
    // Carries the name that the reader looks for, so that a link to this whole folder in place of
    // segs would lead to a valid file as well.
    outside.getFile().getChildFile ("take-seg-data.json").replaceWithText (valid);

    {
        SegmentFolder folder;
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::missing);
    }
    {
        SegmentFolder folder;
        folder.segs.deleteRecursively();
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::missing);
    }
    {
        SegmentFolder folder;
        // In JUCE the object is what the link points to, and the argument is where the link is
        // created.
        outside.getFile().getChildFile ("take-seg-data.json").createSymbolicLink (folder.segs.getChildFile ("take-seg-data.json"), false);
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::invalid);
    }
    {
        SegmentFolder folder;
        // The constructor has already made a real segs folder. It must go first, because the link
        // takes its place and false forbids overwriting.
        folder.segs.deleteRecursively();
        outside.getFile().createSymbolicLink (folder.segs, false);
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::invalid);
    }
    {
        SegmentFolder folder;
        folder.segs.getChildFile ("take-seg-data.json").createDirectory();
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::invalid);
    }
    {
        SegmentFolder folder;
        // Opening a FIFO for reading normally waits for a writer, and here there is none. A reader
        // that opened it like a plain file would hang the test.
        ASSERT_EQ (::mkfifo (folder.segs.getChildFile ("take-seg-data.json").getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::invalid);
    }
    {
        SegmentFolder folder;
        // The two brackets bring the file to two bytes over the limit. Its content is otherwise a
        // valid empty array, so only the size can be the reason for refusing it.
        std::string big = "[" + std::string ((std::size_t) externaltool::maxSegmentFileBytes, ' ') + "]";
        folder.write (big);
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::invalid);
    }
    {
        SegmentFolder folder;
        folder.write (valid);
        EXPECT_EQ (folder.read().status, SegmentFileReading::Status::read);
        // The valid file for "take" lies in the same folder, but it must not be taken for another
        // name.
        EXPECT_EQ (readSegmentFile (folder.folder.getFile(), "other", 1000.0).status, SegmentFileReading::Status::missing);
    }
}

//==============================================================================
struct TrackWithFile
{
    // The members are initialised before this body runs, so the engine is ready to load the file.
    // An ASSERT cannot be used in a constructor, so a track that did not load shows as a null
    // group, which the tests check first.
    explicit TrackWithFile (double sampleRate)
    {
        folder.getFile().createDirectory();
        const auto file = folder.getFile().getChildFile ("take.wav");
        EXPECT_TRUE (test::writeTestAudio (file, 1, 4.0, sampleRate));
        captureStdout ([&] { EXPECT_TRUE (engine->trackContainer->addTrackWithFiles (juce::StringArray (file.getFullPathName()), {}, false, 0.0)); });
        track = engine->trackContainer->getTrack (0);
        group = track != nullptr ? track->getFirstResourceGroup() : nullptr;
    }

    // Uses group without a check, so it may be called only once the group is known to exist. It
    // copies names and positions in seconds, so that a list taken earlier can be compared with a
    // later one.
    std::vector<std::tuple<std::string, double, double>> regions() const
    {
        std::vector<std::tuple<std::string, double, double>> result;

        for (auto& region : group->getRegions()->getRegions())
        {
            const auto range = region->getRegionData (timeunit::seconds);
            result.emplace_back (region->getName(), range.first, range.second);
        }

        return result;
    }

    juce::TemporaryFile folder;
    // Must stay declared before engine, whose initialiser takes it.
    std::shared_ptr<UserPrompter> prompter;
    std::shared_ptr<TorvexEngine> engine = test::createEngineWithoutAutoAnalysis (prompter);
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> group;
};

TEST (ExternalToolContract, SegmentsBecomeUniquelyNamedRegionsAtTheFilesRate)
{
    TrackWithFile doc (48000.0);
    ASSERT_NE (doc.group, nullptr);
    const auto before = doc.regions();

    const std::vector<FrameSegment> segments { { 48000, 96000 }, { 144000, 24000 }, { 0, 12000 } };
    EXPECT_EQ (addSegmentRegions (segments, doc.track, doc.group, "take", 48000.0), 3);
    // A second call with the same name "take" must not repeat the names that the first call gave
    // out.
    EXPECT_EQ (addSegmentRegions ({ { 0, 48000 } }, doc.track, doc.group, "take", 48000.0), 1);

    auto after = doc.regions();
    // New regions follow those the track already had, so the old ones are cut off the front below.
    // This count also keeps the index into the four expected ranges within bounds.
    ASSERT_EQ (after.size(), before.size() + 4);
    after.erase (after.begin(), after.begin() + (long) before.size());

    std::set<std::string> names;
    // Start and end in seconds, which are the frames divided by 48000: 48000 and 96000 give 1.0
    // and 2.0. The segment from 144000 to 24000 ends before it starts, and it becomes an empty
    // region at its end, 0.5, and not a region from 0.5 to 3.0.
    const std::vector<std::pair<double, double>> ranges { { 1.0, 2.0 }, { 0.5, 0.5 }, { 0.0, 0.25 }, { 0.0, 1.0 } };

    for (std::size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_TRUE (juce::String (std::get<0> (after[i])).startsWith ("take-seg")) << std::get<0> (after[i]);
        EXPECT_NEAR (std::get<1> (after[i]), ranges[i].first, 1e-9) << i;
        EXPECT_NEAR (std::get<2> (after[i]), ranges[i].second, 1e-9) << i;
        names.insert (std::get<0> (after[i]));
    }

    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ (names.size(), after.size());
}

TEST (ExternalToolContract, NoRegionIsMadeWithoutTrackGroupOrRate)
{
    TrackWithFile doc (44100.0);
    ASSERT_NE (doc.group, nullptr);
    const auto before = doc.regions();
    // The segment itself is usable, so each of the first three calls below fails for the one thing
    // it lacks.
    const std::vector<FrameSegment> one { { 0, 4410 } };

    EXPECT_EQ (addSegmentRegions (one, nullptr, doc.group, "take", 44100.0), 0);
    EXPECT_EQ (addSegmentRegions (one, doc.track, nullptr, "take", 44100.0), 0);
    EXPECT_EQ (addSegmentRegions (one, doc.track, doc.group, "take", 0.0), 0);
    EXPECT_EQ (addSegmentRegions ({}, doc.track, doc.group, "take", 44100.0), 0);
    // A result of 0 must also mean that nothing was touched, so names and positions are compared
    // with those from before.
    EXPECT_EQ (doc.regions(), before);
}

//==============================================================================
TEST (ChildProcessRunner, TheChildGetsItsArgumentsEnvironmentFolderAndAQuietStandardInput)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto record = folder.getFile().getChildFile ("record");
    // The script records its arguments one per line, then its working directory, the ONLY variable
    // and all that standard input holds. On an open terminal cat would wait for input, so the
    // closing "end" shows that standard input ends at once.
    const auto script = writeScript (folder.getFile().getChildFile ("tool"),
                                     "out=\"$RECORD\"\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
                                     "pwd >> \"$out\"\n"
                                     "printf '%s\\n' \"$ONLY\" >> \"$out\"\n"
                                     "cat >> \"$out\"\n"
                                     "echo end >> \"$out\"\n"
                                     "exit 3\n");

    ChildProcessRequest request;
    // The first element is the program and does not show up in "$@". The empty argument must
    // survive as a blank line, and $HOME must arrive as text because no shell expands it.
    request.arguments = { script.getFullPathName().toStdString(), "a b", "it's", "", "$HOME" };
    request.environment = { "RECORD=" + record.getFullPathName().toStdString(), "ONLY=x y", "PATH=/usr/bin:/bin" };
    request.workingDirectory = folder.getFile().getFullPathName().toStdString();

    const auto result = runChildProcess (request);
    EXPECT_EQ (result.outcome, ChildProcessResult::Outcome::exited);
    // A program that ends by itself with status 3 counts as exited but not as succeeded, so the
    // outcome alone does not tell whether it worked.
    EXPECT_EQ (result.exitStatus, 3);
    EXPECT_FALSE (result.succeeded());

    const std::vector<std::string> expected { "a b", "it's", "", "$HOME", folder.getFile().getFullPathName().toStdString(),
                                              "x y", "end" };
    EXPECT_EQ (linesOf (record), expected);
}

TEST (ChildProcessRunner, StandardStreamsFollowTheOutputChoiceAndNothingElseIsInherited)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto record = folder.getFile().getChildFile ("record");
    // A command substitution has a pipe as its own standard output, so asking about the current
    // process would give the wrong answer. $$ remains the id of the main shell, whose descriptors
    // are the ones the runner set up. For a descriptor that is not open readlink prints nothing,
    // which gives an empty line.
    const auto script = writeScript (folder.getFile().getChildFile ("streams"),
                                     "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                                     "d=$(readlink /proc/$$/fd/$2)\n"
                                     "printf '%s\\n' \"$a\" \"$b\" \"$c\" \"$d\" > \"$1\"\n");
    // Our own standard error may be a terminal, a pipe or a file, depending on how the tests are
    // started, so the expected name is looked up here.
    const auto ourStandardError = std::filesystem::read_symlink ("/proc/self/fd/2").string();

    struct Case
    {
        ChildProcessRequest::Output output;
        std::vector<std::string> expected;
    };

    // Standard input is /dev/null with both choices. toStandardError sends the child's standard
    // output to our standard error as well.
    const Case cases[] = {
        { ChildProcessRequest::Output::discard, { "/dev/null", "/dev/null", "/dev/null", "" } },
        { ChildProcessRequest::Output::toStandardError, { "/dev/null", ourStandardError, ourStandardError, "" } },
    };

    // A descriptor of ours without close-on-exec does not reach the child.
    const int inherited = ::open ("/dev/zero", O_RDONLY);
    // A failed open gives -1, and 0 to 2 would be standard streams, which the child has in any
    // case.
    ASSERT_GE (inherited, 3);

    for (auto& c : cases)
    {
        // Without this, a run that writes nothing could pass on the record of the case before it.
        record.deleteFile();
        ChildProcessRequest request;
        request.arguments = { script.getFullPathName().toStdString(), record.getFullPathName().toStdString(),
                              std::to_string (inherited) };
        request.environment = { "PATH=/usr/bin:/bin" };
        request.output = c.output;

        EXPECT_TRUE (runChildProcess (request).succeeded());
        EXPECT_EQ (linesOf (record), c.expected) << (int) c.output;
    }

    ::close (inherited);
}

TEST (ChildProcessRunner, OutcomesOfStartExitAndSignal)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto ok = writeScript (folder.getFile().getChildFile ("ok"), "exit 0\n");
    const auto failing = writeScript (folder.getFile().getChildFile ("failing"), "exit 1\n");
    // The sleep keeps the script from reaching a normal exit before the signal takes effect.
    const auto killed = writeScript (folder.getFile().getChildFile ("killed"), "kill -TERM $$\nsleep 5\n");

    struct Case
    {
        std::vector<std::string> arguments;
        ChildProcessResult::Outcome outcome;
        int exitStatus;
    };

    // "true" has no slash and is found through PATH. An absent program and an empty argument list
    // are both reported as failedToStart. The exit status is -1 in every case where the child did
    // not exit by itself.
    const Case cases[] = {
        { { ok.getFullPathName().toStdString() }, ChildProcessResult::Outcome::exited, 0 },
        { { failing.getFullPathName().toStdString() }, ChildProcessResult::Outcome::exited, 1 },
        { { "true" }, ChildProcessResult::Outcome::exited, 0 },
        { { folder.getFile().getChildFile ("absent").getFullPathName().toStdString() }, ChildProcessResult::Outcome::failedToStart, -1 },
        { { "kestrolin-no-such-program-on-path" }, ChildProcessResult::Outcome::failedToStart, -1 },
        { {}, ChildProcessResult::Outcome::failedToStart, -1 },
        { { killed.getFullPathName().toStdString() }, ChildProcessResult::Outcome::signalled, -1 },
    };

    for (auto& c : cases)
    {
        ChildProcessRequest request;
        request.arguments = c.arguments;
        request.environment = { "PATH=/usr/bin:/bin" };

        const auto result = runChildProcess (request);
        // The case with no arguments has no first element to show, hence the check.
        EXPECT_EQ (result.outcome, c.outcome) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ (result.exitStatus, c.exitStatus) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

// Killing just the direct child would leave its "sleep 300" running. The script therefore records
// both process ids, and both must be gone afterwards.
TEST (ChildProcessRunner, TimeOutAndCancelKillTheChildAndWhatItStarted)
{
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto pids = folder.getFile().getChildFile ("pids");
    // The ids go to a ".part" file first, and the rename makes them appear under the final name in
    // one step. Whoever sees that file finds both lines in it. The closing wait keeps the script
    // alive until it is killed.
    const auto hang = writeScript (folder.getFile().getChildFile ("hang"),
                                   "sleep 300 &\necho $! > \"$1.part\"\necho $$ >> \"$1.part\"\nmv \"$1.part\" \"$1\"\nwait\n");

    for (const bool byCancel : { false, true })
    {
        pids.deleteFile();
        // The runner and the canceller thread both use this flag by address, so the thread is
        // joined before the flag goes out of scope.
        std::atomic<bool> cancel { false };

        // The cancel comes from another thread once the child has started
        // its background process, as a window's cancel button would.
        std::thread canceller ([&]
        {
            // In the time-out round byCancel is false, so the thread skips the wait and stores
            // false, which cancels nothing.
            while (byCancel && ! pids.existsAsFile())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            cancel = byCancel;
        });

        ChildProcessRequest request;
        request.arguments = { hang.getFullPathName().toStdString(), pids.getFullPathName().toStdString() };
        request.environment = { "PATH=/usr/bin:/bin" };
        // Two minutes keep the time-out from getting ahead of the cancel. The three seconds of the
        // other round give the script time to record its ids.
        request.timeout = byCancel ? std::chrono::milliseconds (120000) : std::chrono::milliseconds (3000);
        request.cancel = &cancel;

        const auto result = runChildProcess (request);
        canceller.join();

        EXPECT_EQ (result.outcome, byCancel ? ChildProcessResult::Outcome::cancelled : ChildProcessResult::Outcome::timedOut);
        EXPECT_EQ (result.exitStatus, -1);

        const auto started = linesOf (pids);
        // With an empty file the loop below would pass without having checked a single process.
        ASSERT_EQ (started.size(), 2u) << "the child had not started its background process";

        for (auto& line : started)
            EXPECT_TRUE (processIsGone ((pid_t) std::stol (line))) << line;
    }
}

TEST (ChildProcessRunner, TheRunFolderIsPrivateAndGoesWithEverythingInIt)
{
    juce::TemporaryFile parent;
    parent.getFile().createDirectory();
    juce::TemporaryFile outside;
    outside.getFile().replaceWithText ("keep");

    std::string path;
    {
        PrivateRunFolder first (parent.getFile().getFullPathName().toStdString());
        // Two folders that exist at once under the same parent must differ, or parallel runs would
        // mix their files.
        PrivateRunFolder second (parent.getFile().getFullPathName().toStdString());
        ASSERT_TRUE (first.isValid());
        ASSERT_TRUE (second.isValid());
        EXPECT_NE (first.getPath(), second.getPath());
        path = first.getPath();

        struct stat status {};
        ASSERT_EQ (::stat (path.c_str(), &status), 0);
        EXPECT_TRUE (S_ISDIR (status.st_mode));
        // The mask removes the file type bits and leaves the permissions. 0700 lets nobody but the
        // owner list or enter the folder.
        EXPECT_EQ (status.st_mode & 0777, 0700u);

        const juce::File folder (path);
        folder.getChildFile ("data/segs").createDirectory();
        folder.getChildFile ("data/segs/x.json").replaceWithText ("[]");
        // Removing the folder must delete the links themselves and not what they point to. The
        // first leads to a file whose text is checked below, the second back up to the parent
        // folder.
        outside.getFile().createSymbolicLink (folder.getChildFile ("link"), false);
        parent.getFile().createSymbolicLink (folder.getChildFile ("dirlink"), false);
    }

    EXPECT_FALSE (juce::File (path).exists());
    EXPECT_EQ (parent.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (outside.getFile().loadFileAsString(), "keep");

    // No directory can be created under /proc, so this fails for any user. The failure shows in
    // isValid().
    PrivateRunFolder nowhere ("/proc/kestrolin-absent");
    EXPECT_FALSE (nowhere.isValid());
}

} // namespace
} // namespace torvex
