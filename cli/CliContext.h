#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <ostream>
#include <string>

namespace torvex
{
class Preferences;
}

namespace torvex::cli
{

/** The output context of one verb run: where its one envelope, its log
    lines and its progress lines go.

    On the command line the envelope is printed (one JSON line on standard
    output in JSON mode, a one-line error on standard error otherwise) and
    log lines go to standard error. When a verb runs inside the application
    for an agent, both sinks are set and nothing is printed.

    `out` holds the stream buffer that standard output had when the context
    was made, so the envelope still reaches the real standard output while
    a verb has std::cout pointed at standard error. */
struct CliContext
{
    /** Machine output: the envelope is one compact JSON line on `out`. */
    bool json = false;
    /** Silences log lines and the engine's diagnostics; never the envelope,
        a plain error line or a plain result. */
    bool quiet = false;
    /** The application's settings store, not owned; may be null. */
    Preferences* preferences = nullptr;
    /** Set in an agent run: receives every envelope instead of printing. */
    std::function<void (const nlohmann::json&)> envelopeSink;
    /** Set in an agent run: receives every log line instead of printing. */
    std::function<void (const juce::String&)> logSink;
    /** Bound to standard output's buffer as it was when the context was made. */
    std::ostream out { std::cout.rdbuf() };

    /** Emits the failure envelope; returns exitCode unchanged. */
    int fail (int exitCode, const std::string& code, const std::string& message);
    /** Emits the success envelope with the result; returns 0. */
    int succeed (nlohmann::json result);
    /** Emits one log line. */
    void log (const juce::String& line);

    /** Fails with exit code 1 and "host_unavailable": a running Kestrolin
        holds the project but cannot be used. Returns 1. */
    int failHostUnavailable (const std::string& message);
    /** Emits the success envelope of a result a running Kestrolin sent back,
        as succeed does, without returning a code. */
    void relayResult (const nlohmann::json& result);
};

/** Exit codes of a command-line run. */
namespace exitcode
{
    inline constexpr int success = 0;
    inline constexpr int failed = 1;
    inline constexpr int usage = 2;
    /** A component the verb needs is not part of this build. */
    inline constexpr int notAvailable = 3;
}

/** While alive, std::cout writes to standard error's buffer, or nowhere
    when the context is quiet, so that what the engine and the model print
    there never mixes with a verb's result on standard output (the envelope
    and the plain result go through the context's `out`). The previous
    buffer comes back however the scope is left.

    In a hosted run it does nothing: the context's sinks take everything the
    verb reports, and swapping std::cout's buffer inside the running
    application would race with its other threads. */
class StdoutToStderrGuard
{
public:
    explicit StdoutToStderrGuard (const CliContext& context);
    ~StdoutToStderrGuard();

    StdoutToStderrGuard (const StdoutToStderrGuard&) = delete;
    StdoutToStderrGuard& operator= (const StdoutToStderrGuard&) = delete;

private:
    /** Takes and drops every character. */
    struct DiscardBuffer : std::streambuf
    {
        int_type overflow (int_type c) override { return traits_type::not_eof (c); }
    };

    DiscardBuffer discard;
    std::streambuf* previous = nullptr;
};

/** The export verb's progress callback: logs "export: N%" each time the
    fraction has grown by at least 0.1 since the last line. lastReported
    belongs to the verb and starts at 0.0. Cancels (answers false) once an
    interrupt signal has arrived in an InterruptScope. */
std::function<bool (double)> exportProgressLine (CliContext& context, double& lastReported);

/** The separation verb's progress callback: logs the text, a space and the
    whole percentage each time the percentage enters a new step of five, and
    on every report of 100. lastPercent belongs to the verb and starts at -1.
    Never cancels. */
std::function<bool (double, const juce::String&)> separateProgressLine (CliContext& context, int& lastPercent);

/** An error callback for model and storage operations that keeps the text
    they report in the verb's own string; several reports are kept in order,
    joined by ", ". */
std::function<void (std::string)> captureError (std::string& target);

} // namespace torvex::cli
