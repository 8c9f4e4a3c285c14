/*
 * Runs the wanted kinds of analysis over the files a project plays, or over one audio file, and
 * reports segment times and a tempo for each file and type. runAnalyze settles the options first,
 * then the input, so that a usage error ends the run before a session exists. Both kinds of input
 * are brought to the same pair, a session and a file list, which one loop feeds to the session's
 * analysis provider. The cache is saved for a project run alone, after the whole loop has
 * succeeded.
 */
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"
#include "cli/VerbHandlers.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"

#include <stdexcept>

namespace torvex::cli
{

namespace
{
    /** The distinct local files the project's clips play, in the order
        first met; regions that no clip plays are not listed. */
    std::vector<juce::File> filesPlayedBy (const AudioTrackContainer& container)
    {
        std::vector<juce::File> files;

        for (int t = 0; t < container.getNumTracks(); ++t)
        {
            const auto track = container.getTrack (t);

            if (track == nullptr || track->getPlayList() == nullptr)
                continue;

            for (const auto& clip : track->getPlayList()->getItems())
            {
                if (clip == nullptr || clip->getRegion() == nullptr)
                    continue;

                for (const auto& resource : clip->getRegion()->getAudioResources())
                {
                    if (resource == nullptr || ! resource->getLocation().isLocalFile())
                        continue;

                    const auto file = resource->getLocation().getLocalFile();

                    // A linear search keeps the order of first meeting, which a sorted set would
                    // lose: clips playing a, b and a again give a, b.
                    if (std::find (files.begin(), files.end(), file) == files.end())
                        files.push_back (file);
                }
            }
        }

        return files;
    }
}

int runAnalyze (const juce::ArgumentList& arguments, CliContext& context)
{
    // This runs on the untouched arguments, where --types is still present, so it has to be named
    // as known.
    if (const auto unknown = findUnknownOption (arguments, { "--types" }); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    // takeOption removes words from the list, so it works on a copy. Were the value of --types
    // left in, positionalArguments would count it as an input.
    auto args = arguments;
    const auto typesText = takeOption (args, "--types", {});
    // An option given without a value reads as empty text and gets the default types, just as an
    // absent one does.
    const auto types = typesText.isNotEmpty() ? parseAnalysisTypeList (typesText.toStdString())
                                              : defaultAnalysisTypes();

    if (types.empty())
        return context.fail (exitcode::usage, "usage", "--types matched no known analysis type");

    // An empty File means that there is no first argument or that it is no project; in the second
    // case the same word is tried as an audio file below.
    const auto project = projectFileArgument (args, 0);
    const auto positional = positionalArguments (args);

    if (project == juce::File() && positional.isEmpty())
        return context.fail (exitcode::usage, "usage", "analyze requires a <project.torvex> or an audio file");

    // Declared before the session, so that it covers the opening of the engine and, being
    // destroyed later, its closing too.
    const StdoutToStderrGuard redirect (context);

    std::unique_ptr<ProjectSession> session;
    std::vector<juce::File> files;

    if (project != juce::File())
    {
        // This is the code returned when no session comes back, so it starts as a failure.
        int exitCode = exitcode::failed;
        session = openProjectSession (project, CommandAccess::ReadOnly, context, exitCode, {}, BackgroundAnalysis::on);

        if (session == nullptr)
            return exitCode;

        files = filesPlayedBy (*session->engine()->trackContainer);

        if (files.empty())
            return context.fail (exitcode::failed, "no_audio", "the project references no audio files");
    }
    else
    {
        const auto file = baseDirectory().getChildFile (positional[0]);

        if (! file.existsAsFile())
            return context.fail (exitcode::usage, "usage", ("file not found: " + positional[0]).toStdString());

        session = makeProjectSession();
        files.push_back (file);
    }

    auto& provider = *session->engine()->trackContainer->analysisProvider;
    auto results = nlohmann::json::array();

    for (const auto& file : files)
    {
        auto analyses = nlohmann::json::object();

        for (const auto type : types)
        {
            context.log ("analyzing " + file.getFileName() + " (" + analysisTypeToString (type) + ")");

            std::string failure;
            const auto segments = provider.analyzeFile (file, type, nullptr, &failure);

            // A file that cannot be analysed fails the run like any other
            // error of the analysis, and nothing is saved.
            if (! failure.empty())
                throw std::runtime_error (failure);

            nlohmann::json entry { { "segments", nlohmann::json::array() } };

            for (const auto time : segments)
                entry["segments"].push_back ((double) time);

            // A tempo of zero or less leaves the key out, so readers of the result must treat
            // "bpm" as optional.
            if (const auto bpm = provider.getCachedBpm (type, file); bpm > 0.0f)
                entry["bpm"] = (double) bpm;

            analyses[analysisTypeToString (type)] = std::move (entry);
        }

        results.push_back ({ { "file", file.getFullPathName().toStdString() }, { "analyses", std::move (analyses) } });
    }

    // A lone audio file has no project folder to hold a cache.
    if (project != juce::File())
        provider.getCache()->save (project.getParentDirectory());

    nlohmann::json result { { "files", std::move (results) } };

    if (context.json)
        return context.succeed (std::move (result));

    // Outside JSON mode succeed prints nothing, so the bare result object is written here, without
    // the "ok" and "result" wrapper.
    context.out << result.dump() << '\n';
    context.out.flush();
    return exitcode::success;
}

} // namespace torvex::cli
