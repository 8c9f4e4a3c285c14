#include "analysis/AutoEdit.h"
#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"
#include "cli/VerbHandlers.h"
#include "model/TimeUnit.h"

#include <cerrno>
#include <cstdlib>

namespace torvex::cli
{

namespace
{
    /** The longest sequence a run may build: a day. Longer ones would only
        exhaust memory with clips. */

    /** Rounding in the sum of the clips' lengths is no shortfall. */
    constexpr double shortfallToleranceSeconds = 1.0e-6;

    /** Reads the whole text (white space around it allowed) as a signed
        64-bit whole number; its low 32 bits are the seed, so that -1 seeds
        with 4294967295 and 4294967297 like 1. */
    bool parseSeed (const juce::String& text, std::uint32_t& seed, std::string& error)
    {
        const auto trimmed = text.trim().toStdString();
        const char* begin = trimmed.c_str();
        char* end = nullptr;
        errno = 0;
        const auto parsed = trimmed.empty() ? 0LL : std::strtoll (begin, &end, 10);

        if (trimmed.empty() || end == begin || *end != '\0' || errno == ERANGE)
        {
            error = "--seed must be a whole number";
            return false;
        }

        seed = (std::uint32_t) ((unsigned long long) parsed & 0xffffffffULL);
        return true;
    }
}

int runAssemble (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    AssembleConfig config;
    config.mode = 0;
    config.durationSeconds = 60.0;
    config.trackIndex = 0;
    config.seed = 1234;
    config.crossfadeSeconds = 0.02;
    config.crossfadeExponent = 0.5;
    std::string error;

    config.crossfades = ! args.removeOptionIfFound ("--no-crossfades");

    // A track id that is not a whole number is refused, never read as track 0.
    if (const auto text = takeGivenOption (args, "--track"); text.has_value() && ! parseInteger ("--track", *text, config.trackIndex, error))
        return context.fail (exitcode::usage, "usage", error);

    if (const auto text = takeGivenOption (args, "--duration"); text.has_value())
    {
        if (! parseNumber ("--duration", *text, true, config.durationSeconds, error, 0.0))
            return context.fail (exitcode::usage, "usage", error);

        if (config.durationSeconds > maxTimelineSeconds)
            return context.fail (exitcode::usage, "usage", "--duration must not be greater than 86400");
    }

    if (const auto text = takeGivenOption (args, "--seed"); text.has_value() && ! parseSeed (*text, config.seed, error))
        return context.fail (exitcode::usage, "usage", error);

    const auto mode = takeOption (args, "--mode", "sequential");

    if (mode != "random" && mode != "sequential")
        return context.fail (exitcode::usage, "usage", "--mode must be random or sequential");

    config.mode = mode == "random" ? 0 : 1;

    if (const auto unknown = findUnknownOption (args, {}); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto project = projectFileArgument (args, 0);

    if (project == juce::File())
        return context.fail (exitcode::usage, "usage", "assemble requires an existing <project.torvex>");

    const StdoutToStderrGuard redirect (context);

    int exitCode = exitcode::failed;
    const auto session = openProjectSession (project, CommandAccess::Modify, context, exitCode, {});

    if (session == nullptr)
        return exitCode;

    // The result echoes what was asked for, whatever the tool resolves.
    const auto asked = config;
    error.clear();

    {
        // Released before the session, whose engine it works on.
        AutoEdit autoEdit (session->engineShared(), {});

        if (! autoEdit.invokeAssemble (config, [&error] (const juce::String& text) { error = text.toStdString(); }))
            return context.fail (exitcode::failed, "assemble_failed", error.empty() ? "assemble failed" : error);
    }

    if (! session->commit (error))
        return context.fail (exitcode::failed, "save_failed", error.empty() ? "failed to save project" : error);

    // The arrangement is as long as asked unless a sequential walk ran out
    // of steps first; that is said, never passed off as the length asked for.
    const auto stoppedShort = config.assembledSeconds < asked.durationSeconds - shortfallToleranceSeconds;

    if (stoppedShort)
        context.log ("warning: the sequential walk stopped short: the arrangement is "
                     + juce::String (config.assembledSeconds, 3) + " s of the "
                     + juce::String (asked.durationSeconds, 3) + " s asked for");

    context.log ("assemble applied");
    return context.succeed ({ { "trackId", asked.trackIndex },
                              { "durationSeconds", asked.durationSeconds },
                              { "assembledSeconds", config.assembledSeconds },
                              { "stoppedShort", stoppedShort },
                              { "mode", mode.toStdString() },
                              { "crossfades", asked.crossfades } });
}

} // namespace torvex::cli
