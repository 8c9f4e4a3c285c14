// Runs the built kestrolin program and looks only at what it prints and
// how it exits.

#include "support/AudioFixtures.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    // Starts the program as a separate process and pins its exit codes and output, mostly to the
    // exact text. Command-line mistakes exit with 2, while a start of the editor that finds no
    // display exits with 1. With "--json" after a first word, the error is a JSON envelope on
    // standard output; without it, the error is one line on standard error. Tests that depend on
    // which files exist run in a temporary folder of their own, and the others use this helper.
    ProgramRun runKestrolin (const std::vector<std::string>& arguments)
    {
        return runProgram (KESTROLIN_BINARY, arguments);
    }

    // Unknown-command messages are compared with this text in full, so a verb that is added,
    // renamed or moved in the program's list has to change here in the same way.
    const std::string verbList = "info, create, import, export, analyze, auto-edit, assemble, split, create-region, "
                                 "set-region, remove-clip, move-clip, place-clip, cleanup-regions, clip-gain, "
                                 "clip-fades, clip-speed, remove-track, remove-channel, separate";
}

// Nothing, an option, or an existing file or folder or a file URL starts
// the editor, which needs an X display; the runs here have none, so each
// ends with one line on standard error.
TEST (KestrolinBinary, WithoutADisplayWhatTheWindowWouldOpenIsAnErrorLineAndExitOne)
{
    TemporaryFolder folder;
    // The project is an empty folder and the WAV holds plain text: it is enough here that the
    // names exist, as each run ends before their content could matter.
    ASSERT_TRUE (folder.get().getChildFile ("song.torvex").createDirectory());
    ASSERT_TRUE (folder.get().getChildFile ("loop.wav").replaceWithText ("not audio"));
    ProgramOptions options;
    options.workingDirectory = folder.get();

    for (const auto& arguments : { std::vector<std::string> {},
                                   std::vector<std::string> { "--help" },
                                   std::vector<std::string> { "song.torvex" },
                                   std::vector<std::string> { "loop.wav", "song.torvex" },
                                   std::vector<std::string> { "file:///tmp/some%20song.torvex" } })
    {
        // The empty argument list has no element 0 to print, so it gets a label of its own.
        const auto shown = arguments.empty() ? std::string ("no arguments") : arguments[0];
        const auto run = runProgram (KESTROLIN_BINARY, arguments, options);
        EXPECT_EQ (run.exitCode, 1) << shown;
        EXPECT_EQ (run.out, "") << shown;
        EXPECT_NE (run.err.find ("no X display"), std::string::npos) << shown << ": " << run.err;
        // The first newline must be the last character, which means exactly one line. Empty output
        // would also pass, since npos equals size_t 0 - 1, but the check above already rules that
        // out.
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << shown << ": " << run.err;
    }
}

// A first word that names no verb, no option and nothing that exists is a
// mistyped command, refused before any window is looked for.
TEST (KestrolinBinary, AMistypedVerbIsAnUnknownCommandWithoutJsonToo)
{
    // The folder is empty, so none of the first words below can match an existing file and start
    // the editor.
    TemporaryFolder folder;
    ProgramOptions options;
    options.workingDirectory = folder.get();

    for (const auto& arguments : { std::vector<std::string> { "exprot", "p.torvex", "-o", "x.wav" },
                                   std::vector<std::string> { "frobnicate" },
                                   std::vector<std::string> { "Info", "song.torvex" } })
    {
        // "Info" is refused although "info" is a verb, so verbs are matched with their case.
        const auto run = runProgram (KESTROLIN_BINARY, arguments, options);
        EXPECT_EQ (run.exitCode, 2) << arguments[0];
        EXPECT_EQ (run.out, "") << arguments[0];
        EXPECT_EQ (run.err, "error (unknown_command): unknown command \"" + arguments[0] + "\"; known commands: " + verbList
                                + "\n");
    }

    // The refused commands must leave nothing behind, neither a project nor the "x.wav" that one
    // of them names as output.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (KestrolinBinary, JsonAloneIsAnUnknownCommandOnStandardOutputOnly)
{
    const auto run = runKestrolin ({ "--json" });
    EXPECT_EQ (run.exitCode, 2);
    // A raw string would keep \n as two characters, so the line end is a separate ordinary literal
    // joined to it.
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
        // Parsing undoes the JSON escapes, so the message is compared with the plain word, its
        // quotes not escaped.
        const auto envelope = nlohmann::json::parse (run.out);
        EXPECT_EQ (envelope["error"]["message"], "unknown command \"" + word + "\"; known commands: " + verbList) << word;
    }
}

TEST (KestrolinBinary, VerbWithHelpOptionRunsTheVerb)
{
    // There is no help option: "--help" after a verb is one of its arguments.
    const auto run = runKestrolin ({ "export", "--help", "--json" });
    // No project is given either, yet the unknown option is the error that gets reported.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (run.out, R"({"error":{"code":"usage","message":"unknown option \"--help\""},"ok":false})" "\n");
}

// Arguments that are not UTF-8 are refused before anything reads them.
TEST (KestrolinBinary, ArgumentsThatAreNotUtf8AreAUsageError)
{
    TemporaryFolder folder;
    ProgramOptions options;
    options.workingDirectory = folder.get();

    const struct
    {
        // The invalid argument has to come last in each case, because its expected position is
        // taken from the size of this list.
        std::vector<std::string> arguments;
        // The text as the message shows it, with U+FFFD (bytes EF BF BD) for each invalid byte;
        // the two bytes C0 AF therefore give two of them. In the inputs, "\x80" is a literal of
        // its own because the letters after it would be read as more hex digits.
        const char* shown;
    } cases[] = {
        { { "create", "\xff.torvex" }, "\xef\xbf\xbd.torvex" },
        { { "create", "a\x80" "bcdefghijklmnop.torvex" }, "a\xef\xbf\xbd" "bcdefghijklmnop.torvex" },
        { { "export", "p.torvex", "-o", "caf\xe9.wav" }, "caf\xef\xbf\xbd.wav" },
        { { "info", "p.torvex", "--region", "\xc0\xaf" }, "\xef\xbf\xbd\xef\xbf\xbd" },
    };

    for (const auto& c : cases)
    {
        // Positions count from 1 with the verb as the first: { "create", "\xff.torvex" } gives 2
        // and the "export" case gives 4. The "--json" added below comes after the invalid argument
        // and doesn't shift it.
        const auto position = std::to_string (c.arguments.size());
        const auto message = "argument " + position + " is not valid UTF-8 (\"" + c.shown
                             + "\"); file, project and region names must be UTF-8";

        auto arguments = c.arguments;
        arguments.push_back ("--json");
        auto run = runProgram (KESTROLIN_BINARY, arguments, options);
        EXPECT_EQ (run.exitCode, 2) << c.arguments[1];
        // nlohmann::json keeps object keys sorted, so dump() puts "error" before "ok" whatever the
        // order written here.
        EXPECT_EQ (run.out, nlohmann::json ({ { "ok", false }, { "error", { { "code", "usage" }, { "message", message } } } }).dump() + "\n");

        run = runProgram (KESTROLIN_BINARY, c.arguments, options);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (run.err, "error (usage): " + message + "\n");
    }

    // Neither "create" case may have made a project under the invalid name or its replacement.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
