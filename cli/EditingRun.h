#pragma once

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvex
{
class AudioTrackContainer;
class PlayListItem;
class TempoProvider;
}

namespace torvex::cli
{

/** A number as the editing verbs' log lines write it: the shortest general
    form with six significant digits (printf's %g: 96, 0.5, 1.23457e+06). */
juce::String logNumber (double value);

/** Takes the run's "--unit" from the arguments: the unit of the clip address
    and of every position and length; bars when it is missing or given
    without a value. */
juce::String takeUnit (juce::ArgumentList& args);

/** The name of the region the clip plays; empty for a clip without one. */
std::string regionNameOf (const PlayListItem& clip);

/** The frame every editing verb shares, between its option checks and its
    edit, and after the edit:

    open()  finds the project (the verb's "<verb> requires an existing
            <project.torvex>" usage error otherwise), sends standard output to
            standard error in JSON mode until the run ends, and opens the
            project with modify access;
    finish() refuses an edit that would end a clip beyond the timeline's 24
            hours (unless the project reached that far already), commits,
            writes the one log line and reports the result.

    A run that fails after open() never commits: its edits go with the
    session, and neither the project file nor a hosted document changes.

    Usage: the verb makes one EditingRun on its stack, returns exitCode()
    when open() or a find is false (the failure is already reported), and
    returns finish() at the end. */
class EditingRun
{
public:
    EditingRun (CliContext& context, const juce::String& verb);
    ~EditingRun();

    EditingRun (const EditingRun&) = delete;
    EditingRun& operator= (const EditingRun&) = delete;

    /** Refuses the first option the verb does not know (besides --json and
        --quiet) with "unknown option \"--x\"". Call before open(), after
        the verb took its options. With clipAddressFollows the clip address
        (--at, --region, --track and their values, read after opening) stays
        allowed, negative values ("--track -1") included. */
    bool refuseUnknownOptions (const juce::ArgumentList& args, bool clipAddressFollows = false);

    /** Project argument, redirect, modify session. */
    bool open (const juce::ArgumentList& args);

    /** The clip address of the remaining arguments (--at or --region, and
        --track), every match. */
    bool findClips (juce::ArgumentList& args, const juce::String& unit, std::vector<ClipRef>& clips);
    /** As findClips, but exactly one match: several fail with
        "ambiguous_clip". */
    bool findOneClip (juce::ArgumentList& args, const juce::String& unit, ClipRef& clip);

    /** Reports a failure and remembers its exit code; returns false so that
        a check reads "return run.fail (...)". */
    bool fail (int exitCode, const std::string& code, const std::string& message);
    /** The exit code of the failure reported last. */
    int exitCode() const noexcept { return failureCode; }

    /** Commits the session; "save_failed" when that fails. Else logs the
        line and succeeds with the result. Returns the exit code. */
    int finish (const juce::String& logLine, nlohmann::json result);

    ProjectSession& session() const { return *projectSession; }
    AudioTrackContainer& container() const;
    const TempoProvider& tempo() const;
    /** Clocks as seconds at the project tempo. */
    double toSeconds (double clocks) const;

    const juce::String& verbName() const noexcept { return verb; }
    CliContext& output() const noexcept { return context; }

private:
    CliContext& context;
    juce::String verb;
    int failureCode = exitcode::failed;
    std::optional<StdoutToStderrGuard> redirect;
    std::unique_ptr<ProjectSession> projectSession;
    double latestEndAtOpen = 0.0;
};

} // namespace torvex::cli
