#pragma once

namespace torvex::test
{

/** At zoom 1 and 120 beats per minute a four-beat bar of 96 clocks is 200
    pixels wide: a pixel is 0.48 clocks. */
inline constexpr double clocksPerPixel = 96.0 / 200.0;

} // namespace torvex::test
