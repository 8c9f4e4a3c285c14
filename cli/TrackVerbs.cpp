#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"

namespace torvex::cli
{

int runRemoveTrack (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("remove-track", context);
}

int runRemoveChannel (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("remove-channel", context);
}

} // namespace torvex::cli
