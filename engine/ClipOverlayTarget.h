#pragma once

#include <juce_events/juce_events.h>

namespace torvex
{

/** Names the clip an arrangement overlay editor works on. */
class ClipOverlayTarget : public juce::ChangeBroadcaster
{
};

} // namespace torvex
