// Two programs changing one project at once take turns on the package's
// lock: neither edit is lost, a writer that waits too long changes nothing,
// and readers never wait.

#include "support/EditingWorkspace.h"

#include "storage/PackageLock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace torvex::test;

namespace
{
    // Starts the real program as separate processes and judges the edits by what the project holds
    // afterwards.
    class ConcurrentEdits : public EditingWorkspace
    {
    protected:
        /** Runs both argument lists as two programs started at once. */
        std::pair<ProgramRun, ProgramRun> runTogether (const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second)
        {
            ProgramRun a, b;
            // One command runs on a second thread and the other on this one, so they overlap.
            // Which of them gets the lock first is left open, and the tests must hold for either
            // order.
            std::thread other ([&] { b = kestrolin (second); });
            a = kestrolin (first);
            // b is written by the other thread and may be read only after the join.
            other.join();
            return { a, b };
        }

        /** The regions the project's clips play, over every track. */
        std::multiset<std::string> playedRegions (const std::string& project)
        {
            // A multiset keeps duplicates, so a region played twice shows up instead of merging
            // into one.
            std::multiset<std::string> regions;
            const auto summary = summaryOf (project);

            for (const auto& track : summary["tracks"])
                for (const auto& clip : track["clips"])
                    regions.insert (clip["region"].get<std::string>());

            return regions;
        }

        /** The names of the files in the project's media folder. */
        std::set<std::string> mediaFiles (const std::string& project)
        {
            std::set<std::string> names;

            for (const auto& entry : file (project).getChildFile ("Media/Audio").findChildFiles (juce::File::findFiles, false))
                names.insert (entry.getFileName().toStdString());

            return names;
        }

        /** The project package's lock, taken by this test as another program would. */
        std::unique_ptr<torvex::PackageLock> holdLock (const std::string& project)
        {
            torvex::PackageLock::Outcome outcome;
            std::string reason;
            // With a wait of zero the call gives up at once if the lock is taken. The lock is held
            // through the returned pointer, so callers keep it in a variable for as long as others
            // must be shut out.
            auto lock = torvex::PackageLock::acquire (file (project), std::chrono::milliseconds (0), {}, outcome, reason);
            // ASSERT_EQ cannot be used here, as it returns without a value and this method returns
            // the lock.
            EXPECT_EQ (outcome, torvex::PackageLock::Outcome::locked) << reason;
            return lock;
        }
    };
}

TEST_F (ConcurrentEdits, TwoImportsAtOnceBothLandAndLeaveNoOrphanedCopy)
{
    // Whether two programs really collide depends on timing, so the race is repeated, each time on
    // a new project.
    constexpr int rounds = 10;
    writeClipFile ("a.flac");
    writeClipFile ("b.wav");
    int lost = 0;

    for (int round = 0; round < rounds; ++round)
    {
        const auto project = "round" + std::to_string (round) + ".torvex";
        expectRun ({ "create", project, "--json" });

        const auto [a, b] = runTogether ({ "import", project, "a.flac", "--json" }, { "import", project, "b.wav", "--json" });
        EXPECT_EQ (a.exitCode, 0) << a.err;
        EXPECT_EQ (b.exitCode, 0) << b.err;

        const auto regions = playedRegions (project);
        // Adds one for each missing region, so a round that ends with only "a" adds 1 and the ten
        // rounds can add at most 20.
        lost += (int) (regions.count ("a") == 0) + (int) (regions.count ("b") == 0);
        // An exact match also fails on an import that landed twice, such as { a, a, b }.
        EXPECT_EQ (regions, (std::multiset<std::string> { "a", "b" })) << "round " << round;
        // A leftover or renamed copy of the audio would appear here as an extra name, even if no
        // clip plays it.
        EXPECT_EQ (mediaFiles (project), (std::set<std::string> { "a.flac", "b.wav" })) << "round " << round;
    }

    EXPECT_EQ (lost, 0) << "imports lost in " << rounds << " rounds";
}

TEST_F (ConcurrentEdits, TwoGainChangesOnDifferentRegionsAtOnceBothStay)
{
    constexpr int rounds = 10;

    for (int round = 0; round < rounds; ++round)
    {
        const auto project = "gains" + std::to_string (round) + ".torvex";
        makeProject (project, { "a.wav", "b.wav" });

        // The edits touch different regions, so both can stand. A program that saved a state read
        // before the other's edit would put the old gain back.
        const auto [a, b] = runTogether ({ "clip-gain", project, "--region", "a", "--gain", "0.5", "--json" },
                                         { "clip-gain", project, "--region", "b", "--gain", "0.25", "--json" });
        EXPECT_EQ (a.exitCode, 0) << a.err;
        EXPECT_EQ (b.exitCode, 0) << b.err;

        // Tracks 1 and 2 play "a" and "b".
        const auto tracks = storedProject (project)["torvex"]["audio_tracks"];
        // Guards the indexes 1 and 2 used below.
        ASSERT_EQ (tracks.size(), 3u);
        // A missing gain gives null, which fails the comparison with a readable value instead of
        // throwing.
        const auto gainsOf = [&] (size_t track) { return tracks[track]["play_list_vector"][0].value ("gain_vector", nlohmann::json()); };
        // One gain is stored as a pair of equal values: 0.5 becomes [0.5, 0.5]. Both test gains
        // are exact in binary, so they can be compared without a tolerance.
        EXPECT_EQ (gainsOf (1), nlohmann::json ({ 0.5, 0.5 })) << "round " << round;
        EXPECT_EQ (gainsOf (2), nlohmann::json ({ 0.25, 0.25 })) << "round " << round;
    }
}

TEST_F (ConcurrentEdits, AWriterThatWaitsTooLongFailsAndChangesNothing)
{
    makeProject ("song.torvex", { "a.wav" });
    writeClipFile ("b.wav");
    juce::MemoryBlock before;
    ASSERT_TRUE (file ("song.torvex/Project.json").loadFileAsData (before));
    // Taken once the project is ready and kept for the whole test, so both runs below meet a lock
    // that is never freed.
    const auto lock = holdLock ("song.torvex");

    ProgramOptions options;
    // The limit comes back in the expected message as "300 ms", so the two have to change
    // together.
    options.environment = { { "KESTROLIN_PROJECT_LOCK_WAIT_MS", "300" } };

    for (const bool json : { true, false })
    {
        std::vector<std::string> arguments { "import", "song.torvex", "b.wav" };

        if (json)
            arguments.push_back ("--json");

        const auto run = kestrolin (arguments, options);
        EXPECT_EQ (run.exitCode, 1) << run.err;
        const std::string message = "another command was still changing the project after 300 ms; nothing was changed";

        if (json)
        {
            EXPECT_EQ (envelopeOf (run)["error"]["code"], "project_busy") << run.out;
            EXPECT_EQ (envelopeOf (run)["error"]["message"], message);
        }
        else
        {
            EXPECT_NE (run.err.find ("error (project_busy): " + message), std::string::npos) << run.err;
        }

        // The notice goes to the error stream in both modes, so it does not mix with the JSON on
        // standard output.
        EXPECT_NE (run.err.find ("waiting for another command to finish changing "), std::string::npos) << run.err;
    }

    juce::MemoryBlock after;
    ASSERT_TRUE (file ("song.torvex/Project.json").loadFileAsData (after));
    EXPECT_TRUE (after == before) << "the project file changed";
    // b.wav must not have been copied into the package by either failed import.
    EXPECT_EQ (mediaFiles ("song.torvex"), (std::set<std::string> { "a.wav" }));
}

TEST_F (ConcurrentEdits, ReadersNeverWaitForAWriter)
{
    makeProject ("song.torvex", { "a.wav" });
    const auto lock = holdLock ("song.torvex");

    ProgramOptions options;
    // Keeps the limit short, so a reader that did ask for the lock would soon give up.
    options.environment = { { "KESTROLIN_PROJECT_LOCK_WAIT_MS", "300" } };

    // The first element names its type because the loop deduces the element type from it; the bare
    // braces of the second could not supply one.
    for (const std::vector<std::string>& arguments : { std::vector<std::string> { "info", "song.torvex", "--json" },
                                                       { "export", "song.torvex", "-o", "mix.wav", "--json" } })
    {
        const auto run = kestrolin (arguments, options);
        EXPECT_EQ (run.exitCode, 0) << arguments[0] << ": " << run.err;
        // Exit code 0 alone would not reveal a reader that had waited, so the notice is looked for
        // as well.
        EXPECT_EQ (run.err.find ("waiting for another command"), std::string::npos) << arguments[0] << ": " << run.err;
    }
}

TEST_F (ConcurrentEdits, TheLockGoesWithAWriterThatIsKilled)
{
    makeProject ("song.torvex", { "a.wav" });
    writeClipFile ("b.wav");

    ProgramOptions killed;
    killed.workingDirectory = workspace.get();
    // SIGKILL cannot be caught, so the program runs no clean-up of its own and cannot release the
    // lock itself.
    killed.signal = SIGKILL;
    killed.signalAfterText = "loading: ";
    const auto first = runProgram (KESTROLIN_BINARY, { "import", "song.torvex", "b.wav" }, killed);
    // If the import had ended before the signal, the second run would prove nothing about a killed
    // writer.
    ASSERT_TRUE (first.signalled) << first.err;

    ProgramOptions options;
    options.environment = { { "KESTROLIN_PROJECT_LOCK_WAIT_MS", "300" } };
    const auto run = kestrolin ({ "import", "song.torvex", "b.wav", "--json" }, options);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    // Stricter than the exit code: a run that waited less than 300 ms for the lock would also end
    // with 0.
    EXPECT_EQ (run.err.find ("waiting for another command"), std::string::npos) << run.err;
}
