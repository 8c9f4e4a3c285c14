/*
 * Fills one plain struct of playback values from either a document clip or a scheduled one, so
 * that later steps need not know which it was. The document clip supplies its fades in seconds,
 * while the scheduled clip's are converted from clocks.
 */
#include "engine/ClipDspParameters.h"

#include "engine/DspClip.h"
#include "engine/TempoProvider.h"
#include "model/PlayListItem.h"

namespace torvex
{

ClipDspParameters readClipDspParameters (const PlayListItem& clip)
{
    ClipDspParameters p;
    const auto region = clip.getRegionRange (timeunit::seconds);
    p.regionStart = region.first;
    p.regionEnd = region.second;

    const auto& gain = clip.clipGain;
    p.fadeIn = gain.getFadeIn (timeunit::seconds);
    p.fadeOut = gain.getFadeOut (timeunit::seconds);
    p.fadeInStart = gain.getFadeInStart (timeunit::seconds);
    p.fadeOutEnd = gain.getFadeOutEnd (timeunit::seconds);
    p.fadeInCurve = gain.fadeInCurve;
    p.fadeOutCurve = gain.fadeOutCurve;

    p.speedRatio = clip.getSpeedRatio();
    p.stretchMode = clip.getStretchMode();
    return p;
}

ClipDspParameters readClipDspParameters (const DspClip& clip, const TempoProvider& tempo)
{
    ClipDspParameters p;
    const auto region = clip.getRegionRange (timeunit::seconds);
    p.regionStart = region.first;
    p.regionEnd = region.second;

    const auto& entry = clip.getEntry();
    // k is clocks per second: at k = 48, a fade of 24 clocks lasts 0.5 s. The division keeps the
    // sign, so a negative fade start still means before the clip.
    const auto k = tempo.getTempo() * clocksPerSecondPerBpm;
    const auto toSeconds = [k] (double clocks) { return k > 0.0 ? clocks / k : 0.0; };
    p.fadeIn = toSeconds (entry.fadeInClocks);
    p.fadeOut = toSeconds (entry.fadeOutClocks);
    p.fadeInStart = toSeconds (entry.fadeInStartClocks);
    p.fadeOutEnd = toSeconds (entry.fadeOutEndClocks);
    p.fadeInCurve = entry.fadeInCurve;
    p.fadeOutCurve = entry.fadeOutCurve;

    // The ratio comes from the clip itself, but the stretch mode from its entry.
    p.speedRatio = clip.getSpeedRatio();
    p.stretchMode = entry.stretchMode;
    return p;
}

} // namespace torvex
