// Runs the built kestrolin program and looks only at what it prints and
// how it exits.

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

using namespace torvex::test;

namespace
{
    struct Run
    {
        int exitCode = -1;
        std::string out, err;
    };

    /** Runs the program with the arguments, a fresh HOME and standard
        output and standard error kept apart. */
    Run runKestrolin (const std::vector<std::string>& arguments)
    {
        TemporaryFolder folder;
        const auto outFile = folder / "stdout.txt";
        const auto errFile = folder / "stderr.txt";
        const auto home = folder / "home";
        home.createDirectory();

        std::vector<std::string> argStrings { KESTROLIN_BINARY };
        argStrings.insert (argStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argStrings)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("DISPLAY=", 0) != 0)
                envStrings.push_back (entry);
        }
        envStrings.push_back ("HOME=" + home.getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        Run run;
        pid_t pid = 0;
        const auto spawned = posix_spawn (&pid, KESTROLIN_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);

        if (spawned != 0)
            return run;

        int status = 0;
        ::waitpid (pid, &status, 0);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.out = outFile.loadFileAsString().toStdString();
        run.err = errFile.loadFileAsString().toStdString();
        return run;
    }

    const std::string verbList = "info, create, import, export, analyze, auto-edit, assemble, split, create-region, "
                                 "set-region, remove-clip, move-clip, place-clip, cleanup-regions, clip-gain, "
                                 "clip-fades, clip-speed, remove-track, remove-channel, separate";
}

TEST (KestrolinBinary, NoArgumentsExitsZeroSilently)
{
    const auto run = runKestrolin ({});
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.out, "");
}

TEST (KestrolinBinary, NoCommandWithoutJsonPrintsUsageAndExitsTwo)
{
    for (const auto& arguments : { std::vector<std::string> { "frobnicate" },
                                                      std::vector<std::string> { "--help" },
                                                      std::vector<std::string> { "Info", "song.torvex" } })
    {
        const auto run = runKestrolin (arguments);
        EXPECT_EQ (run.exitCode, 2) << arguments[0];
        EXPECT_EQ (run.out, "") << arguments[0];
        EXPECT_EQ (run.err, "usage: kestrolin <command> [arguments] [--json] [--quiet]\ncommands: " + verbList + "\n") << arguments[0];
    }
}

TEST (KestrolinBinary, JsonAloneIsAnUnknownCommandOnStandardOutputOnly)
{
    const auto run = runKestrolin ({ "--json" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (run.out, R"({"error":{"code":"unknown_command","message":"unknown command \"--json\"; known commands: )"
                            + verbList + R"("},"ok":false})" "\n");
    EXPECT_EQ (run.err, "");
}

TEST (KestrolinBinary, UnknownFirstWordWithJsonIsAnUnknownCommand)
{
    const auto run = runKestrolin ({ "frobnicate", "x.torvex", "--json" });
    EXPECT_EQ (run.exitCode, 2);
    const auto envelope = nlohmann::json::parse (run.out);
    EXPECT_EQ (envelope["error"]["code"], "unknown_command");
    EXPECT_EQ (envelope["error"]["message"], "unknown command \"frobnicate\"; known commands: " + verbList);
}

TEST (KestrolinBinary, ArgumentsArriveAsTheProgramReceivedThem)
{
    // Quotes and spaces inside one argument stay inside it.
    for (const std::string word : { "say \"hi\"", "a\"b", "two words" })
    {
        const auto run = runKestrolin ({ word, "--json" });
        EXPECT_EQ (run.exitCode, 2);
        const auto envelope = nlohmann::json::parse (run.out);
        EXPECT_EQ (envelope["error"]["message"], "unknown command \"" + word + "\"; known commands: " + verbList) << word;
    }
}

TEST (KestrolinBinary, VerbsAnswerNotAvailableWithExitCodeThree)
{
    auto run = runKestrolin ({ "info", "song.torvex", "--json" });
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.out, R"({"error":{"code":"not_available","message":"info is not available in this build yet"},"ok":false})" "\n");
    EXPECT_EQ (run.err, "");

    run = runKestrolin ({ "clip-gain", "song.torvex", "--at", "1", "--gain", "2" });
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "error (not_available): clip-gain is not available in this build yet\n");

    // --quiet silences log lines only, never the error
    run = runKestrolin ({ "split", "song.torvex", "--quiet" });
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.err, "error (not_available): split is not available in this build yet\n");
}

TEST (KestrolinBinary, VerbWithHelpOptionRunsTheVerb)
{
    // There is no help option: "--help" after a verb is one of its arguments.
    const auto run = runKestrolin ({ "export", "--help", "--json" });
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.out, R"({"error":{"code":"not_available","message":"export is not available in this build yet"},"ok":false})" "\n");
}
