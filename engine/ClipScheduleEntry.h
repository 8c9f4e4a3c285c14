#pragma once

#include <cstdint>

namespace torvex
{

/** One clip source's scheduling record, as a track fills it from its lane. */
struct ClipScheduleEntry
{
    double position = 0.0;     // clocks
    double regionStart = 0.0;  // seconds
    double regionEnd = 0.0;    // seconds
    bool active = false;
    float gain = 1.0f;
    double fadeIn = 0.0;       // clocks
    double fadeOut = 0.0;
    double fadeInStart = 0.0;
    double fadeOutEnd = 0.0;
    double fadeInCurve = 0.5;
    double fadeOutCurve = 0.5;
    double speedRatio = 1.0;
    int32_t stretchMode = 0;   // 0 re-pitch, 1 stretch
    bool tempoLocked = false;
    double clipTempo = 0.0;
    int32_t voiceIndex = -1;
};

} // namespace torvex
