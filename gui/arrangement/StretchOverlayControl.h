#pragma once

#include "gui/arrangement/ClipOverlayBase.h"

namespace torvex
{

/** The time-stretch panel over the clip the overlay target names; for now
    only its place and its clip. */
class StretchOverlayControl : public ClipOverlayBase
{
public:
    using ClipOverlayBase::ClipOverlayBase;
};

} // namespace torvex
