#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"
#include "cli/VerbHandlers.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"
#include "storage/AudioFileReaders.h"
#include "storage/AudioResourceContainer.h"

#include <memory>

namespace torvex::cli
{

namespace
{
    /** The files no audio format of the engine can decode, as the model
        would name them: their paths joined by ", ". Empty when all can. */
    std::string unreadableFiles (TorvexEngine& engine, const juce::Array<juce::File>& files)
    {
        juce::StringArray unreadable;

        for (const auto& file : files)
            if (openAudioFile (engine.resourceContainer->getFormatManager(), file).reader == nullptr)
                unreadable.add (file.getFullPathName());

        return unreadable.joinIntoString (", ").toStdString();
    }
}

int runImport (const juce::ArgumentList& args, CliContext& context)
{
    auto arguments = args;
    double positionSeconds = 0.0;
    std::string error;

    if (! parseNumber ("--position", takeOption (arguments, "--position", "0"), false, positionSeconds, error, 0.0))
        return context.fail (exitcode::usage, "usage", error);

    // "-0" passes as a position and is reported as the zero it stands for.
    positionSeconds += 0.0;

    if (positionSeconds > maxTimelineSeconds)
        return context.fail (exitcode::usage, "usage", timelineLimitError ("--position"));

    if (const auto unknown = findUnknownOption (arguments, {}); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto project = projectFileArgument (arguments, 0);

    if (project == juce::File())
        return context.fail (exitcode::usage, "usage", "import requires an existing <project.torvex>");

    const auto positional = positionalArguments (arguments);
    juce::Array<juce::File> files;

    for (int i = 1; i < positional.size(); ++i)
    {
        const auto file = baseDirectory().getChildFile (positional[i]);

        if (! file.existsAsFile())
            return context.fail (exitcode::usage, "usage", ("audio file not found: " + positional[i]).toStdString());

        files.add (file);
    }

    if (files.isEmpty())
        return context.fail (exitcode::usage, "usage", "import requires at least one audio file");

    const StdoutToStderrGuard redirect (context);

    // The session queues neither the loaded nor the new files for background
    // analysis, so that releasing the engine never waits for one.
    int exitCode = exitcode::failed;
    const auto session = openProjectSession (project, CommandAccess::Modify, context, exitCode, {});

    if (session == nullptr)
        return exitCode;

    auto& engine = *session->engine();
    const auto latestBefore = latestClipEndSeconds (*engine.trackContainer);
    const auto positionClocks = positionSeconds * engine.trackContainer->tempoProvider->getTempo() * clocksPerSecondPerBpm;

    // All files or none: the model would take the readable ones and drop the
    // rest without a word.
    error = unreadableFiles (engine, files);

    juce::StringArray paths;

    for (const auto& file : files)
        paths.add (file.getFullPathName());

    // A file the project could not take in is reported even when others went in.
    if (! error.empty() || ! engine.trackContainer->addTrackWithFiles (paths, captureError (error), false, positionClocks)
        || ! error.empty())
        return context.fail (exitcode::failed, "import_failed", error.empty() ? "failed to import audio files" : error);

    if (const auto beyond = checkClipEnds (*engine.trackContainer, latestBefore); ! beyond.empty())
        return context.fail (exitcode::usage, "usage", beyond);

    warnAboutDamagedMedia (engine, context);

    if (! session->commit (error))
        return context.fail (exitcode::failed, "save_failed", error.empty() ? "failed to save project" : error);

    context.log ("imported " + juce::String (files.size()) + " file(s)");
    return context.succeed ({ { "importedFiles", files.size() }, { "positionSeconds", positionSeconds } });
}

} // namespace torvex::cli
