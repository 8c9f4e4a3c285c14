#include "model/PlayListContainer.h"

#include "model/PlayListItem.h"

namespace torvex
{

PlayListContainer::PlayListContainer (AudioTrack* owner, std::shared_ptr<TempoProvider> tempo,
                                      std::shared_ptr<VoiceSourceContainer> voices, std::shared_ptr<SelectionManager> manager)
    : track (owner), tempoProvider (std::move (tempo)), voiceSources (std::move (voices)), selectionManager (std::move (manager))
{
}

double PlayListContainer::getLength (TimeUnit) const
{
    return 0.0;
}

} // namespace torvex
