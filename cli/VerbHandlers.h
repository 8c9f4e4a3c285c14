#pragma once

#include "cli/CliContext.h"

#include <juce_core/juce_core.h>

namespace torvex::cli
{

// The handlers of the twenty verbs. Each reads the argument list (token 0 is
// the verb), reports exactly once through the context and returns the exit
// code: 0 success, 1 failed, 2 usage error, 3 not part of this build.

int runInfo (const juce::ArgumentList& args, CliContext& context);
int runCreate (const juce::ArgumentList& args, CliContext& context);
int runImport (const juce::ArgumentList& args, CliContext& context);
int runExport (const juce::ArgumentList& args, CliContext& context);
int runAnalyze (const juce::ArgumentList& args, CliContext& context);
int runAutoEdit (const juce::ArgumentList& args, CliContext& context);
int runAssemble (const juce::ArgumentList& args, CliContext& context);
int runSplit (const juce::ArgumentList& args, CliContext& context);
int runCreateRegion (const juce::ArgumentList& args, CliContext& context);
int runSetRegion (const juce::ArgumentList& args, CliContext& context);
int runRemoveClip (const juce::ArgumentList& args, CliContext& context);
int runMoveClip (const juce::ArgumentList& args, CliContext& context);
int runPlaceClip (const juce::ArgumentList& args, CliContext& context);
int runCleanupRegions (const juce::ArgumentList& args, CliContext& context);
int runClipGain (const juce::ArgumentList& args, CliContext& context);
int runClipFades (const juce::ArgumentList& args, CliContext& context);
int runClipSpeed (const juce::ArgumentList& args, CliContext& context);
int runRemoveTrack (const juce::ArgumentList& args, CliContext& context);
int runRemoveChannel (const juce::ArgumentList& args, CliContext& context);
int runSeparate (const juce::ArgumentList& args, CliContext& context);

} // namespace torvex::cli
