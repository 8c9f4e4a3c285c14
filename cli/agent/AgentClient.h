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

/** Hands the command to the running Kestrolin that holds the project named
    by its arguments, when there is one, and relays what it answers.

    Empty: not routed (routing switched off, an unroutable verb, no project
    argument, no trusted marker of a live instance); the caller runs the verb
    here. A value: the exit code of the whole run; everything has been
    printed already, including the refusal "host_unavailable" when an
    instance holds the project but cannot be used, because running the verb
    on the project file would discard what is unsaved there.

    Runs on the command line's thread. The result wait has no limit of its
    own, since a verb such as separate may run for hours on a long song; it
    ends when the result arrives, when the connection is lost or when the
    host's process dies. KESTROLIN_AGENT_RESULT_WAIT_MS may set a limit for
    scripts that would rather give up: the host then drops whatever the
    command would have changed once it finds this client gone. */
std::optional<int> routeToRunningApp (const juce::ArgumentList& args, bool routable, CliContext& context);

} // namespace agent
} // namespace torvex::cli
