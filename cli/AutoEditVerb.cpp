#include "analysis/AutoEdit.h"
#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"
#include "cli/VerbHandlers.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"

#include <climits>
#include <cstdint>
#include <optional>

namespace torvex::cli
{

namespace
{
    /** A whole number option; absent leaves the value as it is. */
    bool readInteger (juce::ArgumentList& args, const juce::String& name, int& value, std::string& error)
    {
        const auto text = takeGivenOption (args, name);
        return ! text.has_value() || parseInteger (name, *text, value, error);
    }

    /** A number option with a lower bound; absent leaves the value as it is. */
    bool readNumber (juce::ArgumentList& args, const juce::String& name, bool exclusive, double minimum,
                     double& value, std::string& error)
    {
        const auto text = takeGivenOption (args, name);
        return ! text.has_value() || parseNumber (name, *text, exclusive, value, error, minimum);
    }

    /** The message for a clip index that the track does not have, or an empty
        text. A negative index asks for the track's first clip; a missing track
        is left for the tool to report. */
    std::string missingClip (const AudioTrackContainer& container, int trackIndex, int clipIndex)
    {
        if (clipIndex < 0 || trackIndex < 0 || trackIndex >= container.getNumTracks())
            return {};

        const auto track = container.getTrack (trackIndex);

        if (track == nullptr)
            return {};

        const auto numClips = track->getPlayList() != nullptr ? track->getPlayList()->getNumItems() : 0;

        if ((std::uint64_t) clipIndex < numClips)
            return {};

        return "track " + std::to_string (trackIndex) + " has no clip " + std::to_string (clipIndex);
    }
}

int runAutoEdit (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    AutoEditConfig config;
    config.trackIndex = 0;
    config.clipIndex = -1;
    std::string error;

    // Track and clip are whole numbers through and through: "abc" is refused,
    // never read as track 0.
    if (! readInteger (args, "--track", config.trackIndex, error) || ! readInteger (args, "--clip", config.clipIndex, error))
        return context.fail (exitcode::usage, "usage", error);

    if (! readNumber (args, "--measures", false, 0.0, config.segmentMeasures, error))
        return context.fail (exitcode::usage, "usage", error);

    double segments = config.numSegments;

    if (! readNumber (args, "--segments", false, 1.0, segments, error))
        return context.fail (exitcode::usage, "usage", error);

    // The count is truncated toward zero; one beyond an int would wrap.
    if (segments >= (double) INT_MAX + 1.0)
        return context.fail (exitcode::usage, "usage", "--segments must not be greater than " + std::to_string (INT_MAX));

    config.numSegments = (int) segments;

    if (! readNumber (args, "--duration", true, 0.0, config.durationSeconds, error))
        return context.fail (exitcode::usage, "usage", error);

    config.crossfades = ! args.removeOptionIfFound ("--no-crossfades");

    // Command-line runs never read the settings store for the joints.
    config.crossfadeSeconds = 0.02;
    config.crossfadeExponent = 0.5;

    if (const auto unknown = findUnknownOption (args, {}); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto project = projectFileArgument (args, 0);

    if (project == juce::File())
        return context.fail (exitcode::usage, "usage", "auto-edit requires an existing <project.torvex>");

    const StdoutToStderrGuard redirect (context);

    int exitCode = exitcode::failed;
    const auto session = openProjectSession (project, CommandAccess::Modify, context, exitCode, {}, BackgroundAnalysis::on);

    if (session == nullptr)
        return exitCode;

    if (auto missing = missingClip (*session->engine()->trackContainer, config.trackIndex, config.clipIndex);
        ! missing.empty())
        return context.fail (exitcode::failed, "auto_edit_failed", missing);

    // The result echoes what was asked for, whatever the tool resolves.
    const auto asked = config;
    error.clear();

    {
        // Released before the session, whose engine it works on.
        AutoEdit autoEdit (session->engineShared(), {});

        if (! autoEdit.invokeAutoEdit (config, [&error] (const juce::String& text) { error = text.toStdString(); }))
            return context.fail (exitcode::failed, "auto_edit_failed", error.empty() ? "auto-edit failed" : error);
    }

    if (! session->commit (error))
        return context.fail (exitcode::failed, "save_failed", error.empty() ? "failed to save project" : error);

    context.log ("auto-edit applied");
    return context.succeed ({ { "trackId", asked.trackIndex },
                              { "numSegments", asked.numSegments },
                              { "segmentMeasures", asked.segmentMeasures },
                              { "crossfades", asked.crossfades } });
}

} // namespace torvex::cli
