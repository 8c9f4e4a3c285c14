#pragma once

#include "cli/CliContext.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace torvex::cli
{

/** A verb handler: reads the arguments (token 0 is the verb) and reports
    through the context; returns the exit code. */
using CommandHandler = int (*) (const juce::ArgumentList&, CliContext&);

/** One row of the verb table. */
struct CommandEntry
{
    juce::String name;
    juce::String usage;
    juce::String summary;
    juce::String help;
    CommandHandler handler = nullptr;
};

/** The dispatcher's answer for arguments that are no command-line run: start
    the window instead. No exit code takes this value. */
inline constexpr int kContinueToGui = -1;

/** True while the application runs a verb from its own command line, before
    any message loop runs. */
extern std::atomic<bool> commandLineMode;

/** The twenty verbs, in the order of the unknown-command message. */
const std::vector<CommandEntry>& commandTable();

/** The row whose name equals the text exactly, or null. */
const CommandEntry* findCommand (const juce::String& name);

/** Runs the verb named by the first argument and returns its exit code, or
    kContinueToGui when there are no arguments, the first one is an option,
    or it names no verb. */
int runCommandLine (const juce::ArgumentList& args, CliContext& context);

/** Whether arguments that name no verb are the window's to take: none, an
    option first, or a first argument that names an existing file or folder
    or is a file URL. Anything else is a mistyped command, which must not
    start (or wake) a window that would do nothing with it. */
bool startsTheWindow (const juce::ArgumentList& args);

/** Checks that every argument of the program (argv[1] onwards) is UTF-8,
    as JUCE assumes when it makes strings of them and as every envelope
    needs. Returns 0 when they all are; otherwise reports a usage error
    naming the first bad argument (as an envelope on standard output when
    "--json" is among the arguments) and returns its exit code. Runs before
    the application object exists, on raw argv. */
int checkArgumentsAreUtf8 (int argc, const char* const* argv);

/** Fails with exit code 2 and "unknown_command", listing every verb. */
int reportUnknownCommand (const juce::ArgumentList& args, CliContext& context);

/** Calls the row's handler; an exception that escapes it is reported as the
    error "exception" with exit code 1. */
int callHandler (const CommandEntry& entry, const juce::ArgumentList& args, CliContext& context);

/** Records the usage event of one verb run, when analytics is configured,
    allowed by the environment and consented to; never changes the result. */
void logCliCommand (const CommandEntry& entry, int exitCode, CliContext& context);

} // namespace torvex::cli
