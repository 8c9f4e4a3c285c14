#include "cli/CommandDispatcher.h"

#include "app/Preferences.h"
#include "app/UsageAnalytics.h"

#include <juce_analytics/juce_analytics.h>
#include "cli/ProjectSession.h"
#include "cli/agent/AgentClient.h"

#include <exception>
#include <string_view>

namespace torvex::cli
{

std::atomic<bool> commandLineMode { false };

namespace
{
    /** The uploader's period for the one event of a run, and how long the
        run waits for it to go out. */
    constexpr int usageEventBatchPeriodMs = 50;
    constexpr int usageEventWaitMs = 600;

    /** The text as valid UTF-8: bytes that are not are replaced, so that an
        exception's text can always be written into an envelope. */
    std::string asValidUtf8 (const std::string& text)
    {
        const auto quoted = nlohmann::json (text).dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return nlohmann::json::parse (quoted).get<std::string>();
    }

    bool isValidUtf8 (const std::string& text)
    {
        try
        {
            // The same check that writing an envelope makes.
            [[maybe_unused]] const auto quoted = nlohmann::json (text).dump();
            return true;
        }
        catch (const nlohmann::json::type_error&)
        {
            return false;
        }
    }

    juce::String joinedVerbNames()
    {
        juce::StringArray names;

        for (const auto& entry : commandTable())
            names.add (entry.name);

        return names.joinIntoString (", ");
    }
}

int runCommandLine (const juce::ArgumentList& args, CliContext& context)
{
    if (args.size() == 0)
        return kContinueToGui;

    const auto& first = args.arguments.getReference (0);

    if (first.isOption())
        return kContinueToGui;

    const auto* entry = findCommand (first.text);

    if (entry == nullptr)
        return kContinueToGui;

    // Inside the running application the verb is already an agent's: it
    // runs here, and the client that routed it records the usage event,
    // which keeps the window's own analytics and message thread untouched.
    if (isHostedRun())
        return callHandler (*entry, args, context);

    // Routing comes before the handler opens anything, so that the project
    // file of a document someone is editing is never touched.
    auto result = agent::routeToRunningApp (args, isRoutableVerb (*entry), context);

    if (! result)
        result = callHandler (*entry, args, context);

    logCliCommand (*entry, *result, context);
    return *result;
}

bool startsTheWindow (const juce::ArgumentList& args)
{
    if (args.size() == 0)
        return true;

    const auto& first = args.arguments.getReference (0);

    if (first.isOption() || first.text.startsWithIgnoreCase ("file:"))
        return true;

    return first.resolveAsFile().exists();
}

int callHandler (const CommandEntry& entry, const juce::ArgumentList& args, CliContext& context)
{
    try
    {
        return entry.handler (args, context);
    }
    catch (const std::exception& e)
    {
        return context.fail (exitcode::failed, "exception", asValidUtf8 (e.what()));
    }
    catch (...)
    {
        return context.fail (exitcode::failed, "exception", "unknown error");
    }
}

int checkArgumentsAreUtf8 (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (isValidUtf8 (argument))
            continue;

        CliContext context;

        for (int j = 1; j < argc; ++j)
        {
            const std::string_view token (argv[j]);
            context.json = context.json || token == "--json" || token.rfind ("--json=", 0) == 0;
        }

        return context.fail (exitcode::usage, "usage",
                             "argument " + std::to_string (i) + " is not valid UTF-8 (\"" + asValidUtf8 (argument)
                                 + "\"); file, project and region names must be UTF-8");
    }

    return exitcode::success;
}

int reportUnknownCommand (const juce::ArgumentList& args, CliContext& context)
{
    const auto start = args.size() > 0 ? "unknown command \"" + args.arguments.getReference (0).text + "\""
                                        : juce::String ("no command given");
    const auto message = start + "; known commands: " + joinedVerbNames();
    return context.fail (exitcode::usage, "unknown_command", message.toStdString());
}

void logCliCommand (const CommandEntry& entry, int exitCode, CliContext& context)
{
    if (juce::SystemStats::getEnvironmentVariable ("KESTROLIN_DISABLE_ANALYTICS", {}).isNotEmpty())
        return;

    std::unique_ptr<Preferences> ownStore;
    auto* store = context.preferences;

    if (store == nullptr)
    {
        ownStore = std::make_unique<Preferences>();
        ownStore->create ("Kestrolin", "quillfern");
        store = ownStore.get();
    }

    // Without a configured property or without consent the run neither
    // sends nor waits.
    if (! UsageAnalytics::isConfigured (*store) || ! UsageAnalytics::isConsentGiven (*store))
        return;

    {
        UsageAnalytics analytics (*store, usageEventBatchPeriodMs);
        juce::StringPairArray parameters;
        parameters.set ("verb", entry.name);
        parameters.set ("exit_code", juce::String (exitCode));
        analytics.logEvent ("cli_command", parameters);

        // The uploader's thread sends while this one waits; releasing the
        // service then stops it, and what did not go out is kept for the
        // next start.
        juce::Thread::sleep (usageEventWaitMs);
    }

    if (ownStore != nullptr)
        juce::Analytics::deleteInstance();
}

} // namespace torvex::cli
