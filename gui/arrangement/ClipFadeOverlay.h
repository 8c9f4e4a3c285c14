#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AudioTrack;
class TorvexEngine;
class ZoomHandler;

/** The layer over a lane's clips that will show the parts of fades
    reaching beyond a clip's edges. It holds the fade handles the clips lend
    it, so that they can be dragged past the clips' edges; for now it draws
    nothing itself and lets every click outside those handles through to the
    clips and the lane. The lane keeps it over its whole bounds, in front of
    the clips. Message thread only. */
class ClipFadeOverlay : public juce::Component
{
public:
    ClipFadeOverlay (std::shared_ptr<AudioTrack> laneTrack, std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z)
        : track (std::move (laneTrack)), engine (std::move (e)), zoom (std::move (z))
    {
        setInterceptsMouseClicks (false, true);
    }

    ~ClipFadeOverlay() override = default;

    /** The lane shows another track. */
    void setTrack (std::shared_ptr<AudioTrack> newTrack)
    {
        track = std::move (newTrack);
        repaint();
    }

    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }

private:
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;

    JUCE_DECLARE_NON_COPYABLE (ClipFadeOverlay)
};

} // namespace torvex
