#pragma once

#include <atomic>

namespace torvex
{

/** Process-wide count of take starts: 0 at start-up, raised by one each
    time takes start. A new take's file and clip both carry counter + 1. */
inline std::atomic<int> takeCounter { 0 };

} // namespace torvex
