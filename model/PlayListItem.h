#pragma once

#include "model/Selectable.h"
#include "model/Streamable.h"

namespace torvex
{

/** One clip: a region placed on a track's lane. */
class PlayListItem : public Streamable, public Selectable
{
public:
    explicit PlayListItem (std::shared_ptr<SelectionManager> manager)
        : Selectable (std::move (manager)) {}
};

} // namespace torvex
