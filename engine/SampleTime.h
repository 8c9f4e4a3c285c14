#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace torvex
{

/** A time in seconds as a count of samples at the rate: the nearest whole
    sample, halves away from zero. Every conversion from seconds to samples
    goes through here, so that a time that was made from a sample count
    (a clip of 17391 samples, a position at sample 44100) gives that count
    back, whatever rounding error the seconds carry.

    Counts beyond the range of int64_t saturate at its ends, so a caller can
    tell a time too long to render from one it can; not-a-number gives 0. */
inline int64_t secondsToSamples (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;

    // 2^63, the first double beyond the range; the lowest value is -2^63 itself.
    constexpr auto limit = 9223372036854775808.0;

    if (samples >= limit)
        return std::numeric_limits<int64_t>::max();

    if (samples <= -limit)
        return std::numeric_limits<int64_t>::min();

    if (std::isnan (samples))
        return 0;

    return (int64_t) std::llround (samples);
}

} // namespace torvex
