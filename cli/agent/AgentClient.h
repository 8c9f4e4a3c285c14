#pragma once

#include "cli/CliContext.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace torvex::cli
{

struct CommandEntry;

/** False exactly for "create", which makes a project no instance can hold. */
bool isRoutableVerb (const CommandEntry& entry);

namespace agent
{

/** How long the client waits for the result of a command it forwarded. */
inline constexpr int kDefaultResultWaitMs = 30 * 60 * 1000;

/** Hands the command to the running Kestrolin that holds the project named
    by its arguments, when there is one, and relays what it answers.

    Empty: not routed (routing switched off, an unroutable verb, no project
    argument, no trusted marker of a live instance); the caller runs the verb
    here. A value: the exit code of the whole run; everything has been
    printed already, including the refusal "host_unavailable" when an
    instance holds the project but cannot be used, because running the verb
    on the project file would discard what is unsaved there.

    Runs on the command line's thread and never hangs: the result wait ends
    when the connection is lost, when the host's process dies, or after
    resultWaitMs. */
std::optional<int> routeToRunningApp (const juce::ArgumentList& args, bool routable, CliContext& context,
                                      int resultWaitMs = kDefaultResultWaitMs);

} // namespace agent
} // namespace torvex::cli
