#pragma once

#include "model/Streamable.h"
#include "model/TimeUnit.h"

#include <memory>
#include <vector>

namespace torvex
{

class AudioTrack;
class PlayListItem;
class SelectionManager;
class TempoProvider;
class VoiceSourceContainer;

/** The lane of one track: its clips in order of position. */
class PlayListContainer : public Streamable
{
public:
    PlayListContainer (AudioTrack* owner, std::shared_ptr<TempoProvider> tempo,
                       std::shared_ptr<VoiceSourceContainer> voices, std::shared_ptr<SelectionManager> manager);

    std::vector<std::shared_ptr<PlayListItem>>& getItems() noexcept { return items; }
    size_t getNumItems() const noexcept { return items.size(); }
    double getLength (TimeUnit unit) const;

private:
    std::vector<std::shared_ptr<PlayListItem>> items;
    AudioTrack* track = nullptr;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<SelectionManager> selectionManager;
};

} // namespace torvex
