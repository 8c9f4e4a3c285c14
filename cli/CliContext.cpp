/*
 * Delivers what a verb reports: its envelope, its log lines and its progress. The choice of
 * channel is made on each call, with a set sink taking precedence over the json and quiet flags.
 * The progress and error callbacks made here keep references to variables of the verb, so those
 * must outlive the callback.
 */
#include "cli/CliContext.h"

#include "cli/InterruptScope.h"
#include "cli/ProjectSession.h"
#include "model/ConsoleLines.h"

namespace torvex::cli
{

namespace
{
    nlohmann::json failureEnvelope (const std::string& code, const std::string& message)
    {
        return { { "ok", false }, { "error", { { "code", code }, { "message", message } } } };
    }

    nlohmann::json successEnvelope (nlohmann::json result)
    {
        return { { "ok", true }, { "result", std::move (result) } };
    }
}

int CliContext::fail (int exitCode, const std::string& code, const std::string& message)
{
    if (envelopeSink)
    {
        envelopeSink (failureEnvelope (code, message));
    }
    else if (json)
    {
        out << failureEnvelope (code, message).dump() << '\n';
        out.flush();
    }
    else
    {
        std::cerr << "error (" << code << "): " << message << '\n';
        std::cerr.flush();
    }

    return exitCode;
}

int CliContext::succeed (nlohmann::json result)
{
    if (envelopeSink)
    {
        envelopeSink (successEnvelope (std::move (result)));
    }
    else if (json)
    {
        out << successEnvelope (std::move (result)).dump() << '\n';
        out.flush();
    }

    return exitcode::success;
}

void CliContext::log (const juce::String& line)
{
    // The sink is asked before quiet, so a quiet run with a sink still passes its lines on.
    if (logSink)
    {
        logSink (line);
        return;
    }

    if (quiet)
        return;

    std::cerr << line.toStdString() << '\n';
    std::cerr.flush();
}

StdoutToStderrGuard::StdoutToStderrGuard (const CliContext& context)
{
    // In a hosted run previous stays null, which tells the destructor that there is nothing to
    // restore.
    if (! isHostedRun())
        previous = swapStreamBuffer (std::cout, context.quiet ? &discard : std::cerr.rdbuf());
}

StdoutToStderrGuard::~StdoutToStderrGuard()
{
    if (previous != nullptr)
        swapStreamBuffer (std::cout, previous);
}

std::function<bool (double)> exportProgressLine (CliContext& context, double& lastReported)
{
    return [&context, &lastReported] (double fraction)
    {
        // The step counts from the last fraction logged, not from round tenths: after a line at
        // 0.12, 0.2 is silent and 0.25 logs "export: 25%".
        if (fraction - lastReported >= 0.1)
        {
            lastReported = fraction;
            context.log ("export: " + juce::String (juce::roundToInt (fraction * 100.0)) + "%");
        }

        return receivedInterrupt() == 0;
    };
}

std::function<bool (double, const juce::String&)> separateProgressLine (CliContext& context, int& lastPercent)
{
    return [&context, &lastPercent] (double fraction, const juce::String& text)
    {
        const auto percent = (int) (fraction * 100.0);

        // Whole division numbers the steps of five: going from 4 to 5 changes step 0 to 1 and
        // logs, going from 5 to 9 does not. The starting -1 also divides to 0, so the first line
        // comes at 5 or above.
        if (lastPercent / 5 != percent / 5 || percent == 100)
        {
            lastPercent = percent;
            context.log (text + " " + juce::String (percent) + "%");
        }

        return true;
    };
}

std::function<void (std::string)> captureError (std::string& target)
{
    // Some operations report each failure on its own: they are kept in order.
    return [&target] (std::string text)
    {
        if (! target.empty())
            target += ", ";

        target += text;
    };
}

} // namespace torvex::cli
