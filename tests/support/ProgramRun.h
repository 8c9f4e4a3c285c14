#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace torvex::test
{

/** What a program printed and how it ended. */
struct ProgramRun
{
    /** The exit status; -1 when it could not start or did not exit normally. */
    int exitCode = -1;
    /** Whether the signal of the options was sent. */
    bool signalled = false;
    /** Whether the program outlived the options' exit limit after the
        signal and was killed (SIGKILL) for it. */
    bool killedAfterSignal = false;
    std::string out;
    std::string err;
    /** The most memory the program held at once (its peak resident size). */
    double peakMegabytes = 0.0;
    /** What the program left in its own temporary folder (TMPDIR). */
    juce::StringArray leftoverTemporaryFiles;
    /** What the program left inside the folders of its cache folder
        "Kestrolin" (below $XDG_CACHE_HOME when the options set it, else
        below HOME's ".cache"), as paths relative to it; the folders
        themselves, such as "Separation", are the program's to keep. */
    juce::StringArray leftoverCacheFiles;
};

struct ProgramOptions
{
    /** When set: the program starts in this folder and PWD names it. */
    juce::File workingDirectory;
    /** Added to (or replacing in) the environment, PWD included. */
    std::vector<std::pair<std::string, std::string>> environment;
    /** When set: the program gets this signal signalDelayMicroseconds after
        its standard error first holds signalAfterText (a SIGKILL then
        leaves on disk what a crash at that moment leaves). */
    int signal = 0;
    std::string signalAfterText;
    int signalDelayMicroseconds = 0;
    /** With a signal: it is sent as soon as the program has handlers of its
        own for SIGINT, SIGTERM and SIGHUP alike (its /proc status shows
        them caught), whatever it has printed. */
    bool signalOnceCaught = false;
    /** With a signal, when positive: a program still running this long
        after the signal gets SIGKILL, and the run says so. */
    int exitLimitMilliseconds = 0;
};

/** The environment for a child program: this process's variables without
    the removed names, then the overrides in order (a later override of a
    name replaces an earlier one), as "NAME=value" texts. */
std::vector<std::string> childEnvironment (std::vector<std::pair<std::string, std::string>> overrides,
                                           const std::vector<std::pair<std::string, std::string>>& laterOverrides,
                                           std::vector<std::string> removed);

/** The pid of a child that has exited and been reaped: no process has it. */
int deadProcessId();

/** Runs the program with the arguments, standard input from /dev/null,
    standard output and standard error kept apart, a fresh HOME and a fresh
    TMPDIR of its own, and neither DISPLAY nor XDG_CACHE_HOME unless the
    options set them. Waits for it to end. */
ProgramRun runProgram (const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramOptions& options = {});

} // namespace torvex::test
