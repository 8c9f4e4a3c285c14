#pragma once

#include <cstdint>

namespace torvex
{

/** How a clip plays at a speed other than 1: re-pitched (varispeed) or
    time-stretched at its own pitch. Stored as an int32 in clips and entries. */
enum class StretchMode : int32_t
{
    repitch = 0,
    stretch = 1
};

/** The schedule's record of one clip source: one per clip and per playback
    source (voice) of the clip. A track fills it from its lane on the message
    thread; the scheduler carries it to the audio thread, where a DspClip
    answers the timing questions about it. */
struct ClipScheduleEntry
{
    double positionClocks = 0.0;       // the clip's position on the timeline
    double regionStartSeconds = 0.0;   // the region range in the resource
    double regionEndSeconds = 0.0;
    bool hasSource = false;            // true in every entry a track produces
    float gain = 1.0f;                 // clip gain for the source's destination channel
    double fadeInClocks = 0.0;         // "fade_in_clocks"
    double fadeOutClocks = 0.0;        // "fade_out_clocks"
    double fadeInStartClocks = 0.0;    // "fade_in_start_clocks"; negative: before the clip
    double fadeOutEndClocks = 0.0;     // "fade_out_end_clocks"; negative: after the clip
    double fadeInCurve = 0.5;
    double fadeOutCurve = 0.5;
    double speedRatio = 1.0;           // the clip's ratio when it was collected
    int32_t stretchMode = 0;           // StretchMode: 0 repitch, 1 stretch
    bool tempoLocked = false;          // follows the project tempo
    double clipTempo = 0.0;            // beats per minute, 0 = none
    int32_t voiceIndex = -1;           // index in the VoiceSourceContainer, -1 when absent
};

} // namespace torvex
