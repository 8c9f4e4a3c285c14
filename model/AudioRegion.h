#pragma once

#include "model/Selectable.h"
#include "model/Streamable.h"

namespace torvex
{

/** A named range, in seconds, of a resource group's audio that clips play. */
class AudioRegion : public Streamable, public Selectable
{
public:
    explicit AudioRegion (std::shared_ptr<SelectionManager> manager)
        : Selectable (std::move (manager)) {}
};

} // namespace torvex
