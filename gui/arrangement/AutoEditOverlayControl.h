#pragma once

#include "gui/arrangement/ClipOverlayBase.h"

namespace torvex
{

/** The AutoEdit panel over a clip that has a boundary preview; for now
    only its place and its clip. */
class AutoEditOverlayControl : public ClipOverlayBase
{
public:
    using ClipOverlayBase::ClipOverlayBase;
};

} // namespace torvex
