#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"

namespace torvex::cli
{

int runMoveClip (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("move-clip", context);
}

int runPlaceClip (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("place-clip", context);
}

int runRemoveClip (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("remove-clip", context);
}

} // namespace torvex::cli
