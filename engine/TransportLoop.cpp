#include "engine/TransportLoop.h"

#include "engine/TempoProvider.h"

#include <algorithm>

namespace torvex
{

TransportLoop::TransportLoop (std::shared_ptr<TempoProvider> tempo)
    : tempoProvider (std::move (tempo))
{
}

void TransportLoop::setLoopData (const LoopData& data)
{
    loopData = data;
}

TimeRange TransportLoop::getLoopRange (TimeUnit unit) const
{
    const auto start = loopData.start;
    const auto end = std::max (loopData.start, loopData.end);

    if (unit == timeunit::clocks)
        return { start, end };

    if (unit == timeunit::seconds)
        return { tempoProvider->toSeconds (start), tempoProvider->toSeconds (end) };

    return { 0.0, 0.0 };
}

} // namespace torvex
