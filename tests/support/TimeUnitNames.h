#pragma once

#include "model/TimeUnit.h"

namespace torvex::test
{

/** The time units by their short names, for tests that pass one with
    nearly every position and length. */
inline constexpr TimeUnit clocks = timeunit::clocks;
inline constexpr TimeUnit seconds = timeunit::seconds;

} // namespace torvex::test
