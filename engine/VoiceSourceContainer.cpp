#include "engine/VoiceSourceContainer.h"

#include "engine/VoiceSource.h"

namespace torvex
{

void VoiceSourceContainer::clear()
{
    for (auto& voice : voices)
        if (voice != nullptr)
            retired.push_back (std::move (voice));

    voices.clear();
}

} // namespace torvex
