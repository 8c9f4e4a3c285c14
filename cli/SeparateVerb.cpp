#include "cli/EditingRun.h"
#include "cli/FakeSeparationBackend.h"
#include "cli/VerbHandlers.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "separation/DemucsBackend.h"
#include "separation/ModelStore.h"
#include "separation/StemSeparator.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace torvex::cli
{

namespace
{
    /** What the command line asks of one separation, read and checked
        before the project is opened. */
    struct SeparateOptions
    {
        juce::String backend;
        juce::String model;
        SeparationRequest request;
    };

    /** The longest clip, in rendered seconds, that the command line separates. */
    constexpr double longestClipSeconds = 600.0;

    /** Reads the options and checks them in the order their errors are
        reported. A track or clip index must be a whole number: "abc" read
        as 0 would separate and mute the first track. */
    bool readOptions (juce::ArgumentList& args, EditingRun& run, SeparateOptions& options)
    {
        const auto trackText = takeOption (args, "--track", "0");
        const auto clipText = takeOption (args, "--clip", "-1");
        const auto threadsText = takeOption (args, "--threads",
                                             juce::String (std::max (1, juce::SystemStats::getNumPhysicalCpus())));
        options.model = takeOption (args, "--model", {});
        options.backend = takeOption (args, "--backend", "demucs");
        options.request.muteSource = ! args.removeOptionIfFound ("--no-mute-source");
        options.request.maxSeconds = longestClipSeconds;

        if (options.backend != "demucs" && options.backend != "fake")
            return run.fail (exitcode::usage, "usage", "--backend must be demucs or fake");

        std::string error;

        // Only the floor is checked here; the runner caps a large count.
        if (! parseInteger ("--threads", threadsText, options.request.threads, error) || options.request.threads < 1)
            return run.fail (exitcode::usage, "usage", "--threads must be at least 1");

        if (! parseInteger ("--track", trackText, options.request.trackIndex, error)
            || ! parseInteger ("--clip", clipText, options.request.clipIndex, error))
            return run.fail (exitcode::usage, "usage", error);

        return run.refuseUnknownOptions (args);
    }

    /** The fake backend, or the HTDemucs backend once its model file is
        known to exist: a missing model is reported before the project is
        opened, naming where the file was looked for. */
    std::shared_ptr<SeparationBackend> makeBackend (const SeparateOptions& options, EditingRun& run)
    {
        if (options.backend == "fake")
            return std::make_shared<FakeSeparationBackend>();

        if (! DemucsBackend::isBuiltIn())
        {
            run.fail (exitcode::notAvailable, "demucs_unavailable", "this build was made without Demucs stem separation");
            return nullptr;
        }

        // getChildFile leaves an absolute path, or one from "~", as it is.
        const auto modelFile = options.model.isNotEmpty() ? baseDirectory().getChildFile (options.model)
                                                          : ModelStore().getModelFile();

        if (! modelFile.exists())
        {
            // A build that cannot download says where the file goes instead.
            const ModelStore store;
            const auto nextStep = store.isDownloadConfigured()
                                      ? juce::String ("download it from the app's Settings > Separation, or pass --model")
                                      : store.getDownloadUnavailableText();
            run.fail (exitcode::failed, "model_missing",
                      ("the Demucs model is not installed (expected at " + modelFile.getFullPathName() + "); " + nextStep)
                          .toStdString());
            return nullptr;
        }

        return std::make_shared<DemucsBackend> (modelFile, options.request.threads);
    }

    /** One entry per new track, at most four, labelled with the stems in
        their order; a name is read back from the edited document. */
    nlohmann::json stemsResult (const std::vector<int>& newTrackIndices, const AudioTrackContainer& container)
    {
        auto stems = nlohmann::json::array();

        for (size_t i = 0; i < std::min<size_t> (newTrackIndices.size(), 4); ++i)
        {
            const auto index = newTrackIndices[i];
            const auto track = container.getTrack (index);

            stems.push_back ({ { "stem", stemName ((int) i).toLowerCase().toStdString() },
                               { "trackId", index },
                               { "trackName", track != nullptr ? track->getName() : std::string() } });
        }

        return stems;
    }
}

int runSeparate (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "separate");
    SeparateOptions options;

    if (! readOptions (args, run, options))
        return run.exitCode();

    if (projectFileArgument (args, 0) == juce::File())
        return context.fail (exitcode::usage, "usage", "separate requires an existing <project.torvex>");

    const auto backend = makeBackend (options, run);

    if (backend == nullptr || ! run.open (args))
        return run.exitCode();

    // Progress and every line it prints stay on this thread: the separator
    // calls back only from the thread that called it.
    int lastPercent = -1;
    std::vector<int> newTrackIndices;
    juce::String error;
    const StemSeparator separator (run.session().engineShared(), backend);

    if (! separator.separate (options.request, separateProgressLine (context, lastPercent), newTrackIndices, error))
    {
        run.fail (exitcode::failed, "separation_failed", error.isNotEmpty() ? error.toStdString() : "separation failed");
        return run.exitCode();
    }

    const auto& request = options.request;

    return run.finish ("stems added",
                       { { "backend", options.backend.toStdString() },
                         { "sourceClipId", std::max (0, request.clipIndex) },
                         { "sourceTrackId", request.trackIndex },
                         { "sourceTrackMuted", request.muteSource },
                         { "stems", stemsResult (newTrackIndices, run.container()) } });
}

} // namespace torvex::cli
