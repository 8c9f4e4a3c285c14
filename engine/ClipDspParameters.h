#pragma once

namespace torvex
{

class DspClip;
class PlayListItem;
class TempoProvider;

/** A clip's playback parameters, all times in seconds of source material:
    what the voices, the scheduler, a clip bounce and the stem separation need
    to play one clip with its fades. */
struct ClipDspParameters
{
    double regionStart = 0.0;
    double regionEnd = 0.0;
    double fadeIn = 0.0;        // fade lengths
    double fadeOut = 0.0;
    double fadeInStart = 0.0;   // negative: the fade-in starts before the clip
    double fadeOutEnd = 0.0;    // negative: the fade-out ends after the clip
    double fadeInCurve = 0.5;
    double fadeOutCurve = 0.5;
    double speedRatio = 1.0;    // effective, tempo lock included
    int stretchMode = 0;        // 0 re-pitch, 1 stretch
};

/** Reads the parameters of a document clip at the current project tempo. */
ClipDspParameters readClipDspParameters (const PlayListItem& clip);

/** Reads the parameters of a scheduled clip; its fades in clocks are turned
    into seconds at the tempo provider's tempo (0 while that is not positive). */
ClipDspParameters readClipDspParameters (const DspClip& clip, const TempoProvider& tempo);

} // namespace torvex
