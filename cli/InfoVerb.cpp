/*
 * Prints what a project contains, either as a summary with its missing media or, with --raw, as
 * the serializer's full state. Arguments are checked before a read-only session opens, so a usage
 * error loads nothing. The verb never commits.
 */
#include "cli/CliOptions.h"
#include "cli/ProjectSession.h"
#include "cli/ProjectSummary.h"
#include "cli/VerbHandlers.h"
#include "engine/TorvexEngine.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectSerializer.h"

namespace torvex::cli
{

int runInfo (const juce::ArgumentList& args, CliContext& context)
{
    if (const auto unknown = findUnknownOption (args, { "--raw" }); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto project = projectFileArgument (args, 0);

    if (project == juce::File())
        return context.fail (exitcode::usage, "usage", "info requires an existing <project.torvex>");

    const StdoutToStderrGuard redirect (context);

    int exitCode = exitcode::failed;
    // In a hosted run this is the application's open document itself, not a copy, so the code
    // below must only read from it.
    const auto session = openProjectSession (project, CommandAccess::ReadOnly, context, exitCode, {});

    if (session == nullptr)
        return exitCode;

    warnAboutDamagedMedia (*session->engine(), context);

    nlohmann::json result;

    // The raw state is left as the serializer wrote it, with no missingFiles key added.
    if (args.containsOption ("--raw"))
        session->engine()->serializer->writeState (result);
    else
    {
        result = projectSummaryJson (session->engineShared());
        auto missing = nlohmann::json::array();

        for (const auto& file : session->engine()->resourceContainer->findMissingFiles())
            missing.push_back (file.getFullPathName().toStdString());

        result["missingFiles"] = missing;
    }

    if (context.json)
        return context.succeed (std::move (result));

    // Without the JSON mode the result is still JSON, indented by two spaces.
    context.out << result.dump (2) << '\n';
    context.out.flush();
    return exitcode::success;
}

} // namespace torvex::cli
