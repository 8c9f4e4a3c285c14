#pragma once

namespace torvex
{

/** A clip's fade-in and fade-out as the waveform drawing needs them: all
    positions in pixels of the drawing's x axis, so that the gain of a
    pixel column is one call away. The clip views fill it from the clip's
    fade settings scaled to their width.

    A plain aggregate, so that callers and tests can write one in a line. */
struct FadeEnvelope
{
    /** The x at which the fade-in reaches full level. */
    float fadeIn = 0.0f;
    /** The distance from the right end at which the fade-out begins. */
    float fadeOut = 0.0f;
    /** The x at which the fade-in starts from silence; negative when that
        lies before the left end. */
    float fadeInStart = 0.0f;
    /** The distance from the right end at which the fade-out reaches
        silence; negative when that lies beyond the right end. */
    float fadeOutEnd = 0.0f;
    /** The exponent of the fade-in shape (1 is a straight ramp). */
    float fadeInCurve = 0.0f;
    /** The exponent of the fade-out shape. */
    float fadeOutCurve = 0.0f;
    /** The x of the right end. */
    float width = 0.0f;
};

/** The envelope's gain at x: the smaller of the fade-in's and the
    fade-out's gain, each 1 outside its ramp and 0 beyond its silent end.
    From 0 to 1 for curves that are not negative. A ramp of no length is a
    step: silent before it, full from it on. */
float getFadeGain (const FadeEnvelope& envelope, float x);

} // namespace torvex
