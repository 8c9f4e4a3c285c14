#include "engine/TempoProvider.h"

#include "engine/LinkEngine.h"

#include <ableton/Link.hpp>

namespace torvex
{

namespace
{
    constexpr double initialTempo = 120.0;
}

TempoProvider::TempoProvider (std::shared_ptr<LinkEngine> link)
    : linkEngine (link.get()), linkEngineHolder (std::move (link))
{
    tempo.store (initialTempo);

    if (linkEngine != nullptr)
    {
        linkEngine->getLink().setTempoCallback ([this] (double bpm) { tempoChangedCallback (bpm); });
        linkEngine->setEnabled (false);
        linkEngine->requestTempo (initialTempo);
    }
}

TempoProvider::~TempoProvider()
{
    // Someone else may still hold the Link engine: detach the callback first.
    // Link swaps callbacks under the same mutex it calls them under, so once
    // this returns no call into this object is running or can start.
    if (linkEngine != nullptr)
        linkEngine->getLink().setTempoCallback ([] (double) {});

    linkEngine = nullptr;
    linkEngineHolder.reset();
}

void TempoProvider::tempoChangedCallback (double beatsPerMinute)
{
    tempo.exchange (beatsPerMinute);
    sendActionMessage (tempoChangedMessage);
}

} // namespace torvex
