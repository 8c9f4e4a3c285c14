/*
 * Runs an external segmentation script on an audio file and turns the segments it writes into
 * regions on the configured track. Control passes through fixed stages: a private folder, the
 * first interpreter that passes the dependency check, the tool run, the clip lookup, the segment
 * file and one undoable edit. A failure at one stage returns false before the next begins, so the
 * edit is reached only with a fully validated reading. The folder must outlive the reading,
 * because the file lies inside it.
 */
#include "analysis/AutoEdit.h"

#include "analysis/ChildProcessRunner.h"
#include "analysis/ExternalToolContract.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace torvex
{

// Runs on the caller's thread (the message thread, or a command-line run's
// main thread) and blocks it while each check and the tool run. Every child
// works in one private folder made for this call, which is also its TMPDIR:
// the segment file is only ever taken from there, and the folder goes when
// the call returns, whatever the outcome.
bool AutoEdit::invokePython (const juce::File& audioFile, AutoEditConfig& config, const ErrorCallback& onError)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();

    PrivateRunFolder runFolder (temp.toStdString());

    if (! runFolder.isValid())
    {
        reportError (onError, externaltool::toolFailedText);
        return false;
    }

    ChildProcessRequest request;
    request.environment = environmentWith ({ { "PYTHONPATH", toolPythonPath (home, std::getenv ("PYTHONPATH")) },
                                             { "TMPDIR", runFolder.getPath() } });
    request.workingDirectory = runFolder.getPath();
    request.cancel = externalToolLimits.cancel;
    request.timeout = externalToolLimits.checkTimeout;
    request.output = ChildProcessRequest::Output::discard;

    std::string interpreter;

    for (auto& candidate : pythonCandidates (std::getenv ("KESTROLIN_PYTHON"), home))
    {
        // Checked before each start, so a cancelled run doesn't go on to launch the remaining
        // candidates.
        if (externalToolLimits.cancel != nullptr && externalToolLimits.cancel->load())
            break;

        request.arguments = dependencyCheckArguments (candidate);

        if (runChildProcess (request).succeeded())
        {
            interpreter = candidate;
            break;
        }
    }

    // Read again after the loop, because an empty interpreter alone can't tell a cancelled search
    // from one in which every candidate failed; only the latter should advise installing
    // dependencies.
    const bool cancelled = externalToolLimits.cancel != nullptr && externalToolLimits.cancel->load();

    if (interpreter.empty() && cancelled)
    {
        reportError (onError, externaltool::toolFailedText);
        return false;
    }

    if (interpreter.empty())
    {
        reportError (onError, externaltool::noInterpreterText);
        return false;
    }

    // The same request is reused, so the tool keeps the environment, working folder and cancel
    // flag of the checks; only the arguments, timeout and output change.
    request.arguments = toolArguments (interpreter, home, config.durationSeconds, config.numSegments,
                                       audioFile.getFullPathName());
    request.timeout = externalToolLimits.toolTimeout;
    request.output = ChildProcessRequest::Output::toStandardError;

    if (! runChildProcess (request).succeeded())
    {
        reportError (onError, externaltool::toolFailedText);
        return false;
    }

    const auto track = engine != nullptr && engine->trackContainer != nullptr
                           ? engine->trackContainer->getTrack (config.trackIndex)
                           : std::shared_ptr<AudioTrack> {};
    const auto context = resolveClipContext (track, config.clipIndex);

    if (! context.isComplete())
        return false;

    const auto sampleRate = context.resource->getSampleRate();

    // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
    if (! (sampleRate > 0.0))
    {
        reportError (onError, externaltool::noSampleRateText);
        return false;
    }

    // The stem must match the one in the tool's file name: "/music/take.wav" gives "take", so
    // "take-seg-data.json" is looked for.
    const auto stem = juce::File (currentAudioPath.empty() ? audioFile.getFullPathName()
                                                           : juce::String (currentAudioPath))
                          .getFileNameWithoutExtension();
    // Rounding removes floating-point error from the product: 2.5 s at 44100 Hz is 110250 frames,
    // and a result just below that would reject a segment ending on the last frame.
    const auto lengthInFrames = std::round (context.resource->getLength (timeunit::seconds) * sampleRate);
    const juce::File folder (juce::String (runFolder.getPath()));
    const auto reading = readSegmentFile (folder, stem, lengthInFrames);

    if (reading.status == SegmentFileReading::Status::missing)
    {
        std::cout << externaltool::segmentFileNotFoundPrefix << segmentFilePath (folder, stem).getFullPathName() << std::endl;
        return false;
    }

    if (reading.status == SegmentFileReading::Status::invalid)
    {
        reportError (onError, externaltool::invalidSegmentFileText);
        return false;
    }

    const auto baseName = context.regionName.isNotEmpty() ? context.regionName : juce::String (context.track->getName());

    // The lambda holds copies, so it doesn't depend on this call's locals. It yields true only if
    // at least one region was made, so an empty segment list yields false.
    return applyAsUndoableAction (
        [segments = reading.segments, context, baseName, sampleRate]
        { return addSegmentRegions (segments, context.track, context.group, baseName, sampleRate) > 0; },
        "Auto Edit");
}

} // namespace torvex
