#pragma once

#include "engine/ExportAudioConfig.h"
#include "engine/TransportLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>

namespace torvex
{

class AudioBusInterface;
class LinkEngine;
class PlayListScheduler;

/** What an arrangement render drives, block by block, on the exporting
    thread while the live callback is bypassed. Every pointer may be null
    (that step is skipped); the functions may be empty. */
struct OfflineRenderContext
{
    /** Starts and stops the clip voices of one block at the looped position
        (clocks). */
    using ClipRenderFunction = std::function<void (int numSamples, double positionClocks, const LoopBlock& loop)>;

    AudioBusInterface* bus = nullptr;
    TransportLoop* transportLoop = nullptr;
    LinkEngine* linkEngine = nullptr;
    /** Holds the transport record (play and start position). */
    PlayListScheduler* scheduler = nullptr;

    ClipRenderFunction renderClips;
    /** The end of the last clip in seconds, unpadded. */
    std::function<double()> getArrangementSeconds;
    /** The document's channel total, set on the bus every block. */
    std::function<int()> getChannelTotal;
    /** Rebuilds the clip schedule and the clip sources before the render. */
    std::function<void()> rebuildSchedule;
    /** Tells the views that a recording the render ended has finished. */
    std::function<void()> recordingFinished;

    /** Clocks per second at the project tempo (tempo × 0.4). */
    double clocksPerSecond = 48.0;
};

/** The number of samples an arrangement render writes, to the nearest
    sample: the settings' length when positive, else from the start (clamped
    at 0) to the end of the arrangement; a length too long to count in
    samples also ends at the end of the arrangement. Not positive when there
    is nothing to render. */
int64_t getOfflineRenderSamples (const ExportAudioConfig& settings, double arrangementSeconds);

/** Renders the settings' range of the arrangement through the whole audio
    path into the writer, block by block as the device callback would, and
    returns true when every write succeeded. Stops after the current block
    when the settings' cancel flag is set. The progress function (may be
    empty) is called after each full block, once settings.progress has been
    written. */
bool renderOfflineRange (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                         const OfflineRenderContext& context, const std::function<void()>& progress);

} // namespace torvex
