#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <ostream>

namespace torvex
{

/** Standard output and standard error are written by the message thread
    and by background threads (the analysis worker logs each job), while a
    command-line verb may point standard output at standard error and a
    test may capture a stream. Lines and buffer swaps both go through this
    one lock, so a line never lands in a buffer that is being replaced or
    already gone, and lines of two threads never interleave. */
std::mutex& consoleLock();

/** Writes the text and a newline to the stream in one piece, under the
    console lock, and flushes. Safe from any thread. */
void printConsoleLine (std::ostream& stream, const juce::String& text);

/** Points the stream at another buffer under the console lock; returns the
    buffer it used before. */
std::streambuf* swapStreamBuffer (std::ostream& stream, std::streambuf* buffer);

} // namespace torvex
