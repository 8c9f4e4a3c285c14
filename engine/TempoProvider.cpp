#include "engine/TempoProvider.h"

#include "engine/LinkEngine.h"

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
        linkEngine->setTempoCallback ([this] (double bpm) { tempoChangedCallback (bpm); });
        linkEngine->setEnabled (false);
        linkEngine->requestTempo (initialTempo);
    }
}

TempoProvider::~TempoProvider()
{
    // Someone else may still hold the Link engine: detach the callback first;
    // once this returns no call into this object is running or can start.
    if (linkEngine != nullptr)
        linkEngine->setTempoCallback ([] (double) {});

    linkEngine = nullptr;
    linkEngineHolder.reset();
}

void TempoProvider::tempoChangedCallback (double beatsPerMinute)
{
    tempo.exchange (beatsPerMinute);
    sendActionMessage (tempoChangedMessage);
}

} // namespace torvex
