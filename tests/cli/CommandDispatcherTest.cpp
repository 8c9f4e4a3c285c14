/*
 * Checks the command-line dispatcher: the verb table, the choice between running a verb and
 * opening the window, the error for an unknown verb, the handling of exceptions and the usage
 * event. A typical test builds a context that writes into a string, hands it to one dispatcher
 * function, then compares the returned code and the captured text, parsed as JSON where an
 * envelope is due. Code that may touch settings runs under a fixture that points HOME at a
 * temporary folder. The analytics singleton is shared by the whole process, so the test that adds
 * a destination also deletes the instance.
 */
#include "app/Preferences.h"
#include "cli/CommandDispatcher.h"
#include "cli/VerbHandlers.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/CommandLines.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_analytics/juce_analytics.h>

#include <sstream>
#include <stdexcept>

using namespace torvex;
using namespace torvex::cli;
using namespace torvex::test;

namespace
{
    // The order counts: the table is compared with this list index by index. A new verb has to be
    // added here and in the message text below.
    const juce::StringArray verbNames { "info", "create", "import", "export", "analyze", "auto-edit", "assemble",
                                        "split", "create-region", "set-region", "remove-clip", "move-clip",
                                        "place-clip", "cleanup-regions", "clip-gain", "clip-fades", "clip-speed",
                                        "remove-track", "remove-channel", "separate" };

    // Written out in full rather than joined from verbNames, so that the wording is checked as the
    // user sees it. The leading "; " lets it follow either form of the message.
    const std::string knownCommands = "; known commands: info, create, import, export, analyze, auto-edit, assemble, "
                                      "split, create-region, set-region, remove-clip, move-clip, place-clip, "
                                      "cleanup-regions, clip-gain, clip-fades, clip-speed, remove-track, "
                                      "remove-channel, separate";

    struct JsonRun
    {
        explicit JsonRun (bool json = true)
        {
            context.json = json;
            // Both streams now share the buffer owned by out, so whatever a handler prints can be
            // read with out.str(). This is done in the body because out is declared after context
            // and is not yet built while context is.
            context.out.rdbuf (out.rdbuf());
        }

        CliContext context;
        std::ostringstream out;
    };

    /** Keeps the usage event away from the real settings file. */
    struct DispatcherTest : ::testing::Test
    {
        TemporaryFolder home;
        // Has to stay below home: it reads the folder's path when it is built, and it is destroyed
        // before the folder is.
        ScopedEnv homeVariable { "HOME", home.get() };
    };
}

TEST (CommandTable, HoldsTheTwentyVerbsInOrderWithTheirTexts)
{
    const auto& table = commandTable();
    // Stops the test on a mismatch, because the loop below indexes the table by the length of
    // verbNames.
    ASSERT_EQ ((int) table.size(), verbNames.size());

    for (int i = 0; i < verbNames.size(); ++i)
    {
        const auto& entry = table[(size_t) i];
        EXPECT_EQ (entry.name, verbNames[i]);
        EXPECT_TRUE (entry.usage.startsWith (entry.name + " <project.torvex")) << entry.name;
        EXPECT_TRUE (entry.usage.endsWith ("[--json]")) << entry.name;
        EXPECT_TRUE (entry.summary.endsWithChar ('.')) << entry.name;
        EXPECT_TRUE (entry.help.isNotEmpty()) << entry.name;
        EXPECT_NE (entry.handler, nullptr) << entry.name;
        // Compares addresses, not contents: the look-up has to return the table's own row.
        EXPECT_EQ (findCommand (entry.name), &entry);

        // every continuation line of a usage text is indented by 26 spaces
        const auto lines = juce::StringArray::fromLines (entry.usage);
        for (int l = 1; l < lines.size(); ++l)
        {
            // The bracket means that a usage text may break only before an optional argument.
            EXPECT_TRUE (lines[l].startsWith (juce::String::repeatedString (" ", 26) + "[")) << entry.name << ": " << lines[l];
            EXPECT_FALSE (lines[l].startsWith (juce::String::repeatedString (" ", 27))) << entry.name;
        }
    }

    // The look-up is case-sensitive, and "help" has no row of its own.
    EXPECT_EQ (findCommand ("Info"), nullptr);
    EXPECT_EQ (findCommand ("help"), nullptr);
}

TEST (CommandTable, ExactTextsOfSomeRows)
{
    const auto& info = *findCommand ("info");
    EXPECT_EQ (info.usage, "info <project.torvex> [--raw] [--json]");
    EXPECT_EQ (info.summary, "Prints a summary of the project (tracks, clips, tempo).");
    EXPECT_EQ (info.help, "Prints a summary of the project. --raw dumps the full persistence JSON instead.");

    const auto& exportEntry = *findCommand ("export");
    EXPECT_EQ (exportEntry.usage,
               "export <project.torvex> -o <out.wav|.flac|.aiff|.ogg|.mp3> [--sample-rate N]\n"
               "                          [--bit-depth N | --bitrate KBPS]\n"
               "                          [--channels N] [--multi-mono] [--start S] [--length S]\n"
               "                          [--region NAME [--track N]] [--json]");

    const auto& autoEdit = *findCommand ("auto-edit");
    EXPECT_EQ (autoEdit.help, "Applies the auto-edit (segmentation) to a clip. Requires analysis results - run `analyze` first.");

    const auto& separate = *findCommand ("separate");
    EXPECT_EQ (separate.summary, "Separates a clip into Drums/Bass/Other/Vocals tracks.");
}

TEST_F (DispatcherTest, ArgumentsThatAreNoCommandContinueToTheWindow)
{
    // Only the first argument decides: "-x" followed by the real verb "info" still leads to the
    // window, and so does "Info" with a capital.
    const juce::StringArray cases[] = {
        {}, { "--json" }, { "-x", "info" }, { "Info", "p.torvex" }, { "help" }, { "song.wav" }, { "/tmp/a.torvex" },
    };

    for (const auto& tokens : cases)
    {
        JsonRun run;
        const auto errText = captureStderr ([&] {
            EXPECT_EQ (runCommandLine (argumentsOf (tokens), run.context), kContinueToGui) << tokens.joinIntoString (" ");
        });
        // Nothing may be printed on either stream when the window is to open.
        EXPECT_EQ (run.out.str(), "");
        EXPECT_EQ (errText, "");
    }
}

TEST_F (DispatcherTest, ContinueToGuiIsNoExitCode)
{
    // The value travels in the same int as the exit codes, so a clash would make a finished
    // command look like a request for the window.
    for (const int code : { 0, 1, 2, 3 })
        EXPECT_NE (kContinueToGui, code);
}

TEST_F (DispatcherTest, UnknownCommandListsEveryVerb)
{
    struct Case { juce::StringArray tokens; std::string message; };
    // Only the first token is quoted, even when it is an option: "--json" alone is reported as the
    // unknown command, while in the third case it just follows "Info".
    const Case cases[] = {
        { {}, "no command given" + knownCommands },
        { { "--json" }, "unknown command \"--json\"" + knownCommands },
        { { "Info", "p.torvex", "--json" }, "unknown command \"Info\"" + knownCommands },
    };

    for (const auto& test : cases)
    {
        JsonRun run;
        EXPECT_EQ (reportUnknownCommand (argumentsOf (test.tokens), run.context), 2);
        const auto envelope = nlohmann::json::parse (run.out.str());
        EXPECT_EQ (envelope["ok"], false);
        EXPECT_EQ (envelope["error"]["code"], "unknown_command");
        EXPECT_EQ (envelope["error"]["message"], test.message);
    }
}

namespace
{
    int throwsRuntimeError (const juce::ArgumentList&, CliContext&) { throw std::runtime_error ("disk on fire"); }
    // An int has no what() text, so the dispatcher has to fall back on a fixed message.
    int throwsInt (const juce::ArgumentList&, CliContext&) { throw 42; }
    // The byte ff never occurs in valid UTF-8. The message has to arrive with U+FFFD, the bytes ef
    // bf bd, in its place, or the error itself could not be written as JSON.
    int throwsInvalidUtf8 (const juce::ArgumentList&, CliContext&) { throw std::runtime_error ("bad \xff byte"); }
    // c3 opens a two-byte character that never ends, so the JSON library throws while the result
    // is being written, after the handler's own work is done.
    int throwsFromTheJsonWriter (const juce::ArgumentList&, CliContext& context)
    {
        return context.succeed ({ { "name", "\xc3" } });
    }
    int returnsTwo (const juce::ArgumentList&, CliContext&) { return 2; }
}

TEST_F (DispatcherTest, AnExceptionOfAnyKindBecomesTheExceptionError)
{
    struct Case { CommandHandler handler; int code; std::string message; };
    const Case cases[] = {
        { throwsRuntimeError, 1, "disk on fire" },
        { throwsInt, 1, "unknown error" },
        { throwsInvalidUtf8, 1, "bad \xef\xbf\xbd byte" },
        { returnsTwo, 2, "" },
    };

    for (const auto& test : cases)
    {
        JsonRun run;
        const CommandEntry entry { "x", "", "", "", test.handler };
        EXPECT_EQ (callHandler (entry, argumentsOf ({ "x" }), run.context), test.code) << test.message;

        // returnsTwo writes no envelope, so there is nothing to parse. Its case shows that an
        // ordinary return code passes through unchanged.
        if (test.message.empty())
            continue;

        const auto envelope = nlohmann::json::parse (run.out.str());
        EXPECT_EQ (envelope["error"]["code"], "exception");
        EXPECT_EQ (envelope["error"]["message"], test.message);
    }

    JsonRun run;
    EXPECT_EQ (callHandler ({ "x", "", "", "", throwsFromTheJsonWriter }, argumentsOf ({ "x" }), run.context), 1);
    // Parsing the whole output also proves that no part of the failed result was written ahead of
    // the error envelope.
    const auto envelope = nlohmann::json::parse (run.out.str());
    EXPECT_EQ (envelope["error"]["code"], "exception");
    EXPECT_TRUE (envelope["error"]["message"].get<std::string>().find ("UTF-8") != std::string::npos);

    JsonRun plain (false);
    const auto errText = captureStderr ([&] { callHandler ({ "x", "", "", "", throwsRuntimeError }, argumentsOf ({ "x" }), plain.context); });
    EXPECT_EQ (errText, "error (exception): disk on fire\n");
}

TEST_F (DispatcherTest, AConsentedRunLogsItsVerbAndExitCodeWithTheSession)
{
    // Refers to a vector outside itself, because the analytics instance owns the recorder and
    // deletes it before the events are examined.
    struct Recorder : juce::AnalyticsDestination
    {
        explicit Recorder (std::vector<AnalyticsEvent>& sink) : events (sink) {}
        void logEvent (const AnalyticsEvent& event) override { events.push_back (event); }
        std::vector<AnalyticsEvent>& events;
    };

    Preferences preferences;
    preferences.create ("Kestrolin", "quillfern");

    for (const auto* key : { settingskeys::AnalyticsMeasurementId, settingskeys::AnalyticsApiSecret })
        preferences.setValue (key, "configured");

    // Nothing listens there: the uploader's attempt fails at once.
    const RefusingLoopbackPort endpoint;
    preferences.setValue (settingskeys::AnalyticsEndpoint, endpoint.url ({}).toString (false).toStdString());

    std::vector<juce::AnalyticsDestination::AnalyticsEvent> events;
    JsonRun run;
    run.context.preferences = &preferences;

    // Ownership of the recorder passes to the singleton here.
    juce::Analytics::getInstance()->addDestination (new Recorder (events));

    // Consent is changed between two otherwise equal calls. One event in total therefore means
    // that the refused call logged nothing.
    for (const auto* consent : { "false", "true" })
    {
        preferences.setValue (settingskeys::UsageStatsEnabled, consent);
        // Index 7, counted from 0, is "split", which the verb check below relies on.
        logCliCommand (commandTable()[7], 2, run.context);
    }

    // Has to come before events goes out of scope, and keeps the recorder from receiving events of
    // later tests.
    juce::Analytics::deleteInstance();
    ASSERT_EQ (events.size(), 1u) << "refused: nothing";
    EXPECT_EQ (events[0].name, "cli_command");
    EXPECT_EQ (events[0].parameters["verb"], "split");
    EXPECT_EQ (events[0].parameters["exit_code"], "2");
    EXPECT_TRUE (events[0].parameters.containsKey ("session_id"));
    // The test never set this id: logging the consented event created it.
    EXPECT_EQ (preferences.getValue (settingskeys::AnalyticsClientId, {}).size(), 32u);
    EXPECT_EQ (run.out.str(), "");
}

TEST_F (DispatcherTest, TheUsageEventWritesNoSettings)
{
    // Consent given but no analytics property configured: nothing is sent
    // and the settings file is neither made nor changed.
    const auto settingsFile = home / ".config/quillfern/Kestrolin.settings";

    JsonRun run;
    logCliCommand (commandTable().front(), 0, run.context);
    // Checked before the save below, which makes the file on purpose.
    EXPECT_FALSE (settingsFile.exists());

    Preferences preferences;
    preferences.create ("Kestrolin", "quillfern");
    preferences.setValue (settingskeys::UsageStatsEnabled, "true");
    // Without a saved file both texts would be empty and the comparison below would prove nothing.
    ASSERT_TRUE (preferences.save());
    const auto before = settingsFile.loadFileAsString();

    run.context.preferences = &preferences;
    logCliCommand (commandTable().front(), 0, run.context);
    EXPECT_EQ (settingsFile.loadFileAsString(), before);
    // Consent alone must not create an id, not even in memory, in contrast to the configured case
    // above.
    EXPECT_FALSE (preferences.containsKey (settingskeys::AnalyticsClientId));
    EXPECT_EQ (run.out.str(), "");
}
