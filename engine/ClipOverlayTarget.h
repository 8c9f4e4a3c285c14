#pragma once

#include <juce_events/juce_events.h>

namespace torvex
{

/** Names the clip an arrangement overlay editor works on: the track's
    index in the document and the clip's index in that track's play list,
    both -1 when no overlay is shown. Writers set both, then call
    sendChangeMessage(); the arrangement follows the change. Message thread
    only. */
class ClipOverlayTarget : public juce::ChangeBroadcaster
{
public:
    /** Whether both indices name a clip. */
    bool namesClip() const noexcept { return trackIndex >= 0 && clipIndex >= 0; }

    int trackIndex = -1;
    int clipIndex = -1;
};

} // namespace torvex
