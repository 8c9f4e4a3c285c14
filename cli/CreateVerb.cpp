/*
 * Checks every argument of a create request first, then builds an engine for this one run, has its
 * serializer set up a new project and saves that through the file store. The target path is a
 * folder and the project file is a child of it. Each refusal returns the exit code that
 * context.fail gives, so nothing is written before all the checks have passed.
 */
#include "cli/CliOptions.h"
#include "cli/HeadlessEngine.h"
#include "cli/VerbHandlers.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

namespace torvex::cli
{

int runCreate (const juce::ArgumentList& args, CliContext& context)
{
    auto arguments = args;

    // Every channel of the project takes one of the mixer's bus slots.
    constexpr int maxChannels = AudioTrackContainer::maxBusChannels;
    int numChannels = 0;
    std::string error;

    if (! parseInteger ("--channels", takeOption (arguments, "--channels", "2"), numChannels, error))
        return context.fail (exitcode::usage, "usage", error);

    if (numChannels < 1)
        return context.fail (exitcode::usage, "usage", "--channels must be at least 1");

    if (numChannels > maxChannels)
        return context.fail (exitcode::usage, "usage", "--channels must be at most " + std::to_string (maxChannels));

    // Runs after --channels and its value were taken out of the copy, so whatever option is left
    // is one this verb does not know.
    if (const auto unknown = findUnknownOption (arguments, {}); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto positional = positionalArguments (arguments);

    if (positional.isEmpty())
        return context.fail (exitcode::usage, "usage", "create requires a target <project.torvex> path");

    const auto target = baseDirectory().getChildFile (positional[0]);

    if (! target.getFileName().endsWith (".torvex"))
        return context.fail (exitcode::usage, "usage", "the project path must end with .torvex");

    // True for a folder as well as a file, so even an empty folder of that name is refused.
    if (target.exists())
        return context.fail (exitcode::failed, "exists",
                             "refusing to overwrite existing " + target.getFullPathName().toStdString());

    // Declared before the engine and so destroyed after it: output from the engine's teardown is
    // still redirected.
    const StdoutToStderrGuard redirect (context);
    const HeadlessEngine headless;
    auto& engine = *headless.engine;

    engine.serializer->newProject (numChannels);

    const auto projectFile = target.getChildFile (ProjectFileStore::projectFileName);
    std::string saveError;

    if (! engine.fileStore->save (projectFile, captureError (saveError)))
        return context.fail (exitcode::failed, "save_failed", saveError.empty() ? "failed to save project" : saveError);

    context.log ("created " + target.getFullPathName());
    return context.succeed ({ { "projectFile", projectFile.getFullPathName().toStdString() },
                              { "numChannels", numChannels } });
}

} // namespace torvex::cli
