#pragma once

namespace torvex
{

/** The unit selector every time getter and setter of the document takes.
    Any other value reads 0 and writes nothing. */
using TimeUnit = int;

namespace timeunit
{
    inline constexpr TimeUnit seconds = 0;
    inline constexpr TimeUnit clocks = 1;

    inline constexpr bool isValid (TimeUnit unit) noexcept { return unit == seconds || unit == clocks; }
}

/** 24 clocks per beat, 96 per four-beat bar: clocks = seconds x tempo x 0.4. */
inline constexpr double clocksPerBeat = 24.0;
inline constexpr double clocksPerSecondPerBpm = 0.4;

/** The longest timeline the program edits and renders: 24 hours. A clip
    placed further would make an export run for ever. */
inline constexpr double maxTimelineSeconds = 24.0 * 60.0 * 60.0;

inline constexpr double clocksToSeconds (double clocks, double bpm) noexcept { return clocks / (bpm * clocksPerSecondPerBpm); }
inline constexpr double secondsToClocks (double seconds, double bpm) noexcept { return seconds * bpm * clocksPerSecondPerBpm; }

} // namespace torvex
