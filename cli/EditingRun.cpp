/*
 * Carries an editing verb from its leftover arguments to its exit code. open() starts the redirect
 * and the session and notes where the latest clip ends; the finds and the accessors then work on
 * that session's container, and finish() compares the clip ends with the noted value before it
 * commits. Failures leave their code in failureCode, which the verb returns. The accessors
 * dereference the session, so they need an open() that returned true.
 */
#include "cli/EditingRun.h"

#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"

#include <cstdio>

namespace torvex::cli
{

juce::String logNumber (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

juce::String takeUnit (juce::ArgumentList& args)
{
    // A missing option and one with an empty value both arrive here as an empty string, so one
    // test covers both.
    const auto unit = takeOption (args, "--unit", {});
    return unit.isNotEmpty() ? unit : juce::String ("bars");
}

std::string regionNameOf (const PlayListItem& clip)
{
    return clip.getRegion() != nullptr ? clip.getRegion()->getName() : std::string();
}

EditingRun::EditingRun (CliContext& outputContext, const juce::String& verbText)
    : context (outputContext), verb (verbText)
{
}

// The session goes before the redirect: whatever its teardown prints still
// goes to standard error.
EditingRun::~EditingRun()
{
    projectSession.reset();
    redirect.reset();
}

bool EditingRun::refuseUnknownOptions (const juce::ArgumentList& args, bool clipAddressFollows)
{
    auto rest = args;

    // Taken from a copy: a value such as "-1" left behind would read as an option.
    if (clipAddressFollows)
        for (const auto* name : { "--at", "--region", "--track" })
            takeOption (rest, name, {});

    if (const auto unknown = findUnknownOption (rest, {}); unknown.isNotEmpty())
        return fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    return true;
}

bool EditingRun::open (const juce::ArgumentList& args)
{
    const auto project = projectFileArgument (args, 0);

    if (project == juce::File())
        return fail (exitcode::usage, "usage", (verb + " requires an existing <project.torvex>").toStdString());

    // Started only once the project argument is accepted, and before the session opens, so that
    // anything printed while opening is already redirected.
    redirect.emplace (context);

    int code = exitcode::failed;
    projectSession = openProjectSession (project, CommandAccess::Modify, context, code, {});

    // The opener hands back its own exit code, which is kept as it is; calling fail() here would
    // report the same failure twice.
    if (projectSession == nullptr)
    {
        failureCode = code;
        return false;
    }

    // Must be read before the verb edits anything: finish() needs the state at opening to tell a
    // project that was already too long from an edit that made it so.
    latestEndAtOpen = latestClipEndSeconds (container());
    return true;
}

bool EditingRun::findClips (juce::ArgumentList& args, const juce::String& unit, std::vector<ClipRef>& clips)
{
    // The address is taken from the arguments by the resolver, which also reports its own
    // failures; only the code has to be remembered here.
    const auto code = resolveClipAddress (args, context, container().tracks, tempo(), verb, unit, clips);

    if (code != exitcode::success)
    {
        failureCode = code;
        return false;
    }

    return true;
}

bool EditingRun::findOneClip (juce::ArgumentList& args, const juce::String& unit, ClipRef& clip)
{
    std::vector<ClipRef> clips;

    if (! findClips (args, unit, clips))
        return false;

    if (clips.size() != 1)
        return fail (exitcode::failed, "ambiguous_clip", "several clips match; pass --track or address by --at");

    // The caller's clip is written only on success; after a failure it keeps its earlier value.
    clip = clips.front();
    return true;
}

bool EditingRun::fail (int exitCode, const std::string& code, const std::string& message)
{
    failureCode = context.fail (exitCode, code, message);
    return false;
}

int EditingRun::finish (const juce::String& logLine, nlohmann::json result)
{
    // Comes before the commit, so a refused edit stays in the session and is dropped with it.
    if (const auto beyond = checkClipEnds (container(), latestEndAtOpen); ! beyond.empty())
    {
        fail (exitcode::usage, "usage", beyond);
        return failureCode;
    }

    std::string error;

    if (! projectSession->commit (error))
    {
        fail (exitcode::failed, "save_failed", error.empty() ? "failed to save project" : error);
        return failureCode;
    }

    context.log (logLine);
    // The result is moved into the context, so it must not be read after this.
    return context.succeed (std::move (result));
}

AudioTrackContainer& EditingRun::container() const
{
    return *projectSession->engine()->trackContainer;
}

const TempoProvider& EditingRun::tempo() const
{
    return *container().tempoProvider;
}

double EditingRun::toSeconds (double clocks) const
{
    // One tempo converts the whole span, so the result holds for a position as well as for a
    // length.
    return clocksToSeconds (clocks, tempo().getTempo());
}

} // namespace torvex::cli
