#include "gui/FadeEnvelope.h"

#include <algorithm>
#include <cmath>

namespace torvex
{
namespace
{
    /** A ramp's gain at position t, 0 at its silent end and 1 at full
        level. */
    double fadeRampGain (double t, float curve)
    {
        return t > 0.0 ? std::pow (std::min (t, 1.0), (double) curve) : 0.0;
    }

    double fadeInGainAt (const FadeEnvelope& e, double x)
    {
        // A fade-in without length that does not start before the left end is off.
        if (! (x < e.fadeIn && (e.fadeIn > 0.0f || e.fadeInStart < 0.0f)))
            return 1.0;

        const auto start = (double) e.fadeInStart;
        const auto length = (double) e.fadeIn - start;

        if (x < start || ! (length > 0.0))
            return 0.0;

        return fadeRampGain ((x - start) / length, e.fadeInCurve);
    }
}

float getFadeGain (const FadeEnvelope& e, float position)
{
    const auto x = (double) position;
    const auto in = fadeInGainAt (e, x);
    const auto outStart = (double) e.width - e.fadeOut;

    if (! (x > outStart && (e.fadeOut > 0.0f || e.fadeOutEnd < 0.0f)))
        return (float) in;

    const auto end = (double) e.width - e.fadeOutEnd;
    const auto length = end - outStart;
    const auto out = (x < end && length > 0.0) ? fadeRampGain ((end - x) / length, e.fadeOutCurve) : 0.0;

    return (float) std::min (in, out);
}

} // namespace torvex
