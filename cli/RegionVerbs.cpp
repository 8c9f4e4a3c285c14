#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"

namespace torvex::cli
{

int runSplit (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("split", context);
}

int runCreateRegion (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("create-region", context);
}

int runSetRegion (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("set-region", context);
}

int runCleanupRegions (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("cleanup-regions", context);
}

} // namespace torvex::cli
