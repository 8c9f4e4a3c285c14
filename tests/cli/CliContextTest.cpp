/*
 * Checks how a verb reports to the outside: its result or error as a JSON envelope or plain text,
 * its log and progress lines, and how it reacts to signals. The tests point a context's stream, or
 * std::cout itself, at a string and compare the whole captured text, so a stray character fails
 * them. Order matters where std::cout is replaced: a context binds to the buffer std::cout has
 * when it is made, and StdoutToStderrGuard later moves std::cout without touching that binding.
 */
#include "cli/CliContext.h"
#include "cli/InterruptScope.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <stdexcept>

using namespace torvex::cli;
using namespace torvex::test;

namespace
{
    /** A context whose standard output stream writes into a string. */
    struct CapturedContext
    {
        CapturedContext (bool json, bool quiet = false)
        {
            context.json = json;
            context.quiet = quiet;
            // This redirects the context's own stream and nothing else; standard error is still
            // shared by the process, which is why the tests wrap calls in captureStderr.
            context.out.rdbuf (stdoutText.rdbuf());
        }

        CliContext context;
        std::ostringstream stdoutText;
    };
}

TEST (CliContext, JsonEnvelopesAreOneCompactSortedLine)
{
    struct Case
    {
        const char* what;
        std::function<int (CliContext&)> emit;
        int exitCode;
        const char* line;
    };

    // Keys come out sorted because nlohmann::json keeps objects in a sorted map by default:
    // "error" before "ok" before "result", whatever order the initialiser has. A result may hold
    // an "ok" of its own, since it is nested inside the envelope.
    const Case cases[] = {
        { "usage failure",
          [] (CliContext& c) { return c.fail (2, "usage", "import requires at least one audio file"); }, 2,
          R"({"error":{"code":"usage","message":"import requires at least one audio file"},"ok":false})" "\n" },
        { "exit code passes through unchanged",
          [] (CliContext& c) { return c.fail (1, "save_failed", "failed to save project"); }, 1,
          R"({"error":{"code":"save_failed","message":"failed to save project"},"ok":false})" "\n" },
        { "empty result object",
          [] (CliContext& c) { return c.succeed (nlohmann::json::object()); }, 0,
          R"({"ok":true,"result":{}})" "\n" },
        { "result keys sorted, nested values compact",
          [] (CliContext& c) { return c.succeed ({ { "tracks", { 1, 2 } }, { "ok", "inner" }, { "a", 0.5 } }); }, 0,
          R"({"ok":true,"result":{"a":0.5,"ok":"inner","tracks":[1,2]}})" "\n" },
        { "quote and line break escaped",
          [] (CliContext& c) { return c.fail (1, "exception", "bad \"name\"\nsecond line"); }, 1,
          R"({"error":{"code":"exception","message":"bad \"name\"\nsecond line"},"ok":false})" "\n" },
        { "UTF-8 passes unescaped",
          [] (CliContext& c) { return c.succeed ({ { "name", "Grüße ♪" } }); }, 0,
          "{\"ok\":true,\"result\":{\"name\":\"Grüße ♪\"}}\n" },
    };

    for (const auto& test : cases)
    {
        CapturedContext captured (true);
        int code = -1;
        const auto errText = captureStderr ([&] { code = test.emit (captured.context); });
        EXPECT_EQ (code, test.exitCode) << test.what;
        EXPECT_EQ (captured.stdoutText.str(), test.line) << test.what;
        EXPECT_EQ (errText, "") << test.what;
    }
}

// The message that JSON mode escapes keeps its quotes and its real line break here. A successful
// result is dropped in plain mode, so text for the user has to come from elsewhere.
TEST (CliContext, PlainModePrintsTheErrorRawOnStandardErrorAndSuccessNowhere)
{
    CapturedContext captured (false);
    int code = -1;
    auto errText = captureStderr ([&] { code = captured.context.fail (2, "usage", "bad \"name\"\nsecond line"); });
    EXPECT_EQ (code, 2);
    EXPECT_EQ (errText, "error (usage): bad \"name\"\nsecond line\n");
    EXPECT_EQ (captured.stdoutText.str(), "");

    errText = captureStderr ([&] { code = captured.context.succeed ({ { "a", 1 } }); });
    EXPECT_EQ (code, 0);
    EXPECT_EQ (errText, "");
    EXPECT_EQ (captured.stdoutText.str(), "");
}

TEST (CliContext, LogLinesGoToStandardErrorUnlessQuiet)
{
    // The four combinations show that quiet alone decides: JSON mode changes neither the text nor
    // the stream of a log line.
    struct Case { bool json; bool quiet; const char* expected; };

    for (const auto& test : { Case { false, false, "loading: x\n" }, Case { true, false, "loading: x\n" },
                              Case { false, true, "" }, Case { true, true, "" } })
    {
        CapturedContext captured (test.json, test.quiet);
        const auto errText = captureStderr ([&] { captured.context.log ("loading: x"); });
        EXPECT_EQ (errText, test.expected) << test.json << test.quiet;
        EXPECT_EQ (captured.stdoutText.str(), "");
    }
}

TEST (CliContext, QuietNeverSilencesTheEnvelopeOrThePlainError)
{
    CapturedContext json (true, true);
    json.context.fail (2, "usage", "m");
    EXPECT_EQ (json.stdoutText.str(), R"({"error":{"code":"usage","message":"m"},"ok":false})" "\n");

    CapturedContext plain (false, true);
    EXPECT_EQ (captureStderr ([&] { plain.context.fail (2, "usage", "m"); }), "error (usage): m\n");
}

TEST (CliContext, SinksReceiveEverythingAndNothingIsPrinted)
{
    // A sink takes the place of the mode's own output, so both modes must give the same: even in
    // plain mode, where success prints nothing, the sink gets the success envelope.
    for (const bool json : { true, false })
    {
        CapturedContext captured (json, true);
        std::vector<nlohmann::json> envelopes;
        std::vector<juce::String> lines;
        captured.context.envelopeSink = [&] (const nlohmann::json& e) { envelopes.push_back (e); };
        captured.context.logSink = [&] (const juce::String& l) { lines.push_back (l); };

        const auto errText = captureStderr ([&] {
            EXPECT_EQ (captured.context.fail (1, "no_clip_found", "no clip matches the given address"), 1);
            EXPECT_EQ (captured.context.succeed ({ { "n", 2 } }), 0);
            captured.context.log ("a line");
        });

        EXPECT_EQ (errText, "");
        EXPECT_EQ (captured.stdoutText.str(), "");
        ASSERT_EQ (envelopes.size(), 2u);
        EXPECT_EQ (envelopes[0].dump(), R"({"error":{"code":"no_clip_found","message":"no clip matches the given address"},"ok":false})");
        EXPECT_EQ (envelopes[1].dump(), R"({"ok":true,"result":{"n":2}})");
        EXPECT_EQ (lines, std::vector<juce::String> { "a line" }); // also when quiet
    }
}

TEST (CliContext, OutKeepsTheStandardOutputItWasMadeWith)
{
    std::ostringstream realStdout;
    StreamCapture stdoutCapture (std::cout);
    std::cout.rdbuf (realStdout.rdbuf());

    // Made after std::cout got the buffer of realStdout and before it gets the next one; in
    // another order the context would bind to the wrong buffer.
    CliContext context;
    context.json = true;

    std::ostringstream elsewhere;
    std::cout.rdbuf (elsewhere.rdbuf());
    context.succeed ({ { "x", 1 } });

    EXPECT_EQ (realStdout.str(), R"({"ok":true,"result":{"x":1}})" "\n");
    EXPECT_EQ (elsewhere.str(), "");
}

TEST (StdoutToStderrGuard, JsonModeSendsCoutToStandardErrorUntilTheScopeEndsHoweverItEnds)
{
    std::ostringstream out, err;
    StreamCapture keepCout (std::cout);
    StreamCapture keepCerr (std::cerr);
    std::cout.rdbuf (out.rdbuf());
    std::cerr.rdbuf (err.rdbuf());

    // Made after the buffers were replaced, so that context.out writes into `out` while the guard
    // moves std::cout to `err`.
    CliContext context;
    context.json = true;

    {
        StdoutToStderrGuard guard (context);
        std::cout << "file saved: a" << std::endl;
        context.succeed ({ { "ok", 1 } });
    }

    try
    {
        // The exception destroys the guard during unwinding, so std::cout has its old buffer back
        // by the time "after" is written below.
        StdoutToStderrGuard guard (context);
        std::cout << "loading: b" << std::endl;
        throw std::runtime_error ("verb failed");
    }
    catch (const std::runtime_error&) {}

    std::cout << "after" << std::endl;

    EXPECT_EQ (err.str(), "file saved: a\nloading: b\n");
    EXPECT_EQ (out.str(), R"({"ok":true,"result":{"ok":1}})" "\nafter\n");
}

TEST (StdoutToStderrGuard, PlainModeAlsoKeepsDiagnosticsOffStandardOutputAndQuietDropsThem)
{
    for (const bool quiet : { false, true })
    {
        std::ostringstream out;
        StreamCapture keepCout (std::cout);
        std::cout.rdbuf (out.rdbuf());

        // Its own stream goes to stdoutText, so `out` receives just what passes through std::cout,
        // and "after" shows that the guard gave the buffer back.
        CapturedContext captured (false, quiet);

        const auto err = captureStderr ([&captured] {
            StdoutToStderrGuard guard (captured.context);
            std::cout << "loading: a" << std::endl;
            captured.context.out << "{}\n";
        });

        std::cout << "after\n";

        EXPECT_EQ (out.str(), "after\n") << quiet;
        EXPECT_EQ (err, quiet ? "" : "loading: a\n") << quiet;
        EXPECT_EQ (captured.stdoutText.str(), "{}\n") << "the result still reaches standard output";
    }
}

TEST (ProgressLines, ExportLogsEveryTenthAndNeverCancels)
{
    CapturedContext captured (false);
    // The caller owns this and the callback updates it by reference, so it must outlive the
    // callback. 0.05 is too small a step from 0; 0.12 is logged and stored; 0.19 is just 0.07
    // further; 0.25 is 0.13 further and is logged.
    double lastReported = 0.0;
    auto progress = exportProgressLine (captured.context, lastReported);

    const auto err = captureStderr ([&] {
        for (const auto fraction : { 0.05, 0.12, 0.19, 0.25 })
            EXPECT_TRUE (progress (fraction));
    });

    EXPECT_EQ (err, "export: 12%\nexport: 25%\n");
    EXPECT_DOUBLE_EQ (lastReported, 0.25);
}

TEST (ProgressLines, ExportCancelsOnceASignalArrivesInAnInterruptScope)
{
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
    {
        CapturedContext captured (false, true);
        double lastReported = 0.0;
        // Made once, outside the scope, and asked before, during and after the interrupt: the
        // callback looks at the interrupt state on each call and does not stay cancelled.
        auto progress = exportProgressLine (captured.context, lastReported);

        {
            // The scope has to be open before the signal is raised, because the default action of
            // these three signals ends the process.
            const InterruptScope scope;
            EXPECT_TRUE (progress (0.1)) << signal;
            ASSERT_EQ (std::raise (signal), 0);
            EXPECT_EQ (receivedInterrupt(), signal);
            EXPECT_FALSE (progress (0.2)) << signal;
        }

        EXPECT_EQ (receivedInterrupt(), 0) << "the scope takes its signal with it";
        EXPECT_TRUE (progress (0.3)) << signal;
        // This is the shell convention for a process ended by a signal: SIGINT, number 2, gives
        // 130 and SIGTERM, number 15, gives 143.
        EXPECT_EQ (interruptExitCode (signal), 128 + signal);
    }
}

TEST (ProgressLines, SeparationLogsEachStepOfFiveAndEveryHundred)
{
    CapturedContext captured (false);
    // Starting at -1 does not make 0% count as a step. 5 and 10 are logged, 3 and 7 are not, and
    // 100 is logged both times it comes.
    int lastPercent = -1;
    auto progress = separateProgressLine (captured.context, lastPercent);

    const auto err = captureStderr ([&] {
        for (const auto fraction : { 0.00, 0.03, 0.05, 0.07, 0.10, 1.0, 1.0 })
            EXPECT_TRUE (progress (fraction, "separating"));
    });

    EXPECT_EQ (err, "separating 5%\nseparating 10%\nseparating 100%\nseparating 100%\n");
}

TEST (CaptureError, KeepsTheReportedText)
{
    // The callback writes into this string, so the string must live as long as the callback may be
    // called.
    std::string error;
    auto callback = captureError (error);
    callback ("could not add file");
    EXPECT_EQ (error, "could not add file");
}
