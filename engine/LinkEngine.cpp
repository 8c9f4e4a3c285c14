#include "engine/LinkEngine.h"

namespace torvex
{

void LinkEngine::requestTempo (double bpm)
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    requestedTempo = bpm;
}

std::optional<double> LinkEngine::takeRequestedTempo()
{
    std::unique_lock<std::mutex> lock (requestMutex, std::try_to_lock);

    if (! lock.owns_lock())
        return std::nullopt;

    auto result = requestedTempo;
    requestedTempo.reset();
    return result;
}

std::optional<double> LinkEngine::peekRequestedTempo() const
{
    const std::lock_guard<std::mutex> lock (requestMutex);
    return requestedTempo;
}

} // namespace torvex
