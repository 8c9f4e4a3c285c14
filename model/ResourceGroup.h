#pragma once

#include "model/Selectable.h"
#include "model/Streamable.h"

namespace torvex
{

class AudioTrack;

/** A group of a track's audio resources with the regions over them. */
class ResourceGroup : public Streamable, public Selectable
{
public:
    ResourceGroup (AudioTrack* owner, std::shared_ptr<SelectionManager> manager)
        : Selectable (std::move (manager)), track (owner) {}

    AudioTrack* getTrack() const noexcept { return track; }

private:
    AudioTrack* track = nullptr;
};

} // namespace torvex
