#include "engine/TempoProvider.h"

#include "engine/LinkEngine.h"

namespace torvex
{

TempoProvider::TempoProvider (std::shared_ptr<LinkEngine> link)
    : linkEngine (link.get()), linkEngineHolder (std::move (link))
{
    if (linkEngine != nullptr)
    {
        linkEngine->setEnabled (false);
        linkEngine->requestTempo (120.0);
    }
}

TempoProvider::~TempoProvider()
{
    linkEngineHolder.reset();
}

} // namespace torvex
