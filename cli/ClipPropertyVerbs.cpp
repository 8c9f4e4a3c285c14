#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"

namespace torvex::cli
{

int runClipGain (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("clip-gain", context);
}

int runClipFades (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("clip-fades", context);
}

int runClipSpeed (const juce::ArgumentList&, CliContext& context)
{
    return reportNotAvailable ("clip-speed", context);
}

} // namespace torvex::cli
