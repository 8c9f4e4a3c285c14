#pragma once

#include <juce_events/juce_events.h>

namespace torvex
{

/** Names the clip an arrangement overlay editor works on: the track's
    index in the document and the clip's index in that track's play list,
    both -1 when no overlay is shown. Writers name a clip with setTarget,
    which announces a change by change message; the arrangement's clips
    follow it. Message thread only. */
class ClipOverlayTarget : public juce::ChangeBroadcaster
{
public:
    /** Whether both indices name a clip. */
    bool namesClip() const noexcept { return trackIndex >= 0 && clipIndex >= 0; }

    /** Names the clip (-1, -1 for none); sends a change message when either
        index changed. */
    void setTarget (int newTrackIndex, int newClipIndex)
    {
        if (newTrackIndex == trackIndex && newClipIndex == clipIndex)
            return;

        trackIndex = newTrackIndex;
        clipIndex = newClipIndex;
        sendChangeMessage();
    }

    /** Names no clip. */
    void clear() { setTarget (-1, -1); }

    int trackIndex = -1;
    int clipIndex = -1;
};

} // namespace torvex
