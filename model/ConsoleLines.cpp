/*
 * Guards stream output with one function-local mutex: each line is put together before locking,
 * then written and flushed while the lock also keeps buffer swaps out.
 */
#include "model/ConsoleLines.h"

namespace torvex
{

std::mutex& consoleLock()
{
    static std::mutex lock;
    return lock;
}

void printConsoleLine (std::ostream& stream, const juce::String& text)
{
    const auto line = (text + "\n").toStdString();
    const std::lock_guard<std::mutex> guard (consoleLock());
    stream << line << std::flush;
}

std::streambuf* swapStreamBuffer (std::ostream& stream, std::streambuf* buffer)
{
    const std::lock_guard<std::mutex> guard (consoleLock());
    return stream.rdbuf (buffer);
}

} // namespace torvex
