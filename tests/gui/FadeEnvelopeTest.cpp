/*
 * Checks getFadeGain at single positions, chiefly on or near the points where a fade starts, ends
 * or has no length. Each table row pairs an envelope 100 wide with a position and the gain
 * expected there. One test walks the whole table, so a new edge case needs only a new row.
 */
#include "gui/FadeEnvelope.h"

#include <gtest/gtest.h>

namespace torvex::fade_envelope_test
{

struct GainCase
{
    const char* what;
    FadeEnvelope envelope;
    float x, gain;
};

//                                fadeIn fadeOut inStart outEnd inCurve outCurve width
constexpr FadeEnvelope noFades { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 100.0f };
// The negative outEnd moves the end to 110: gain 1 at 100, 0.5 at 105, 0 at 110.
constexpr FadeEnvelope outOnlyPastEnd { 0.0f, 0.0f, 0.0f, -10.0f, 1.0f, 1.0f, 100.0f };
constexpr FadeEnvelope flatCurves { 20.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f };
// fadeIn counts from the left edge, not from inStart, so the ramp runs from 20 to 40.
constexpr FadeEnvelope lateIn { 40.0f, 0.0f, 20.0f, 0.0f, 1.0f, 1.0f, 100.0f };
// fadeOut counts from the right edge, so the ramp runs from 60 to 80.
constexpr FadeEnvelope outEndingEarly { 0.0f, 40.0f, 0.0f, 20.0f, 1.0f, 1.0f, 100.0f };

// What the thumbnail's own tests leave out: the edges of each condition.
const GainCase gainCases[] {
    { "no fades, left of the drawing", noFades, -50.0f, 1.0f },
    { "no fades, right of the drawing", noFades, 150.0f, 1.0f },
    { "a fade-out without length that ends past the right end", outOnlyPastEnd, 105.0f, 0.5f },
    { "... full level up to the right end", outOnlyPastEnd, 100.0f, 1.0f },
    { "... silent from its end on", outOnlyPastEnd, 110.0f, 0.0f },
    { "curve 0 is full level inside the ramp", flatCurves, 0.5f, 1.0f },
    { "curve 0 is still silent at the ramp's start", flatCurves, 0.0f, 0.0f },
    { "curve 0 is still silent at the fade-out's end", flatCurves, 100.0f, 0.0f },
    { "silent before a fade-in that starts late", lateIn, 10.0f, 0.0f },
    { "at the start of a late fade-in", lateIn, 20.0f, 0.0f },
    { "halfway through a late fade-in", lateIn, 30.0f, 0.5f },
    { "a fade-out ending before the right end, halfway", outEndingEarly, 70.0f, 0.5f },
    { "silent after a fade-out that ended early", outEndingEarly, 90.0f, 0.0f },
};

TEST (FadeEnvelopeGain, HoldsAtTheEdgesOfEveryRamp)
{
    // EXPECT lets the remaining rows run after a mismatch.
    for (const auto& c : gainCases)
        EXPECT_NEAR (getFadeGain (c.envelope, c.x), c.gain, 1.0e-6f) << c.what;
}

} // namespace torvex::fade_envelope_test
