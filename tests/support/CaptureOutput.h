#pragma once

#include "model/ConsoleLines.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace torvex::test
{

/** Swaps a stream's buffer for a string buffer while alive. */
class StreamCapture
{
public:
    explicit StreamCapture (std::ostream& streamToCapture)
        : stream (streamToCapture), previous (swapStreamBuffer (streamToCapture, buffer.rdbuf())) {}
    ~StreamCapture() { swapStreamBuffer (stream, previous); }

    /** What was written so far; background threads may still be writing. */
    std::string text() const
    {
        const std::lock_guard<std::mutex> guard (consoleLock());
        return buffer.str();
    }

private:
    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* previous;
};

template <typename Fn>
std::string captureStdout (Fn&& fn)
{
    StreamCapture capture (std::cout);
    fn();
    return capture.text();
}

template <typename Fn>
std::string captureStderr (Fn&& fn)
{
    StreamCapture capture (std::cerr);
    fn();
    return capture.text();
}

} // namespace torvex::test
