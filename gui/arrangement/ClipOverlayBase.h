#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class RegionSelector;
class TorvexEngine;

/** The frame of the small tool panels that float over a clip. For now a
    panel only knows the clip it works on (track and clip index) and draws
    nothing. Message thread only. */
class ClipOverlayBase : public juce::Component
{
public:
    ClipOverlayBase (std::shared_ptr<TorvexEngine> e, std::shared_ptr<RegionSelector> selector)
        : engine (std::move (e)), regionSelector (std::move (selector))
    {
    }

    ~ClipOverlayBase() override = default;

    /** The clip the panel works on: the track's index and the clip's index
        in its play list. */
    void setClipIndices (int newTrackIndex, int newClipIndex)
    {
        trackIndex = newTrackIndex;
        clipIndex = newClipIndex;
    }

    int getTrackIndex() const noexcept { return trackIndex; }
    int getClipIndex() const noexcept { return clipIndex; }

protected:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<RegionSelector> regionSelector;
    int trackIndex = -1;
    int clipIndex = -1;

private:
    JUCE_DECLARE_NON_COPYABLE (ClipOverlayBase)
};

} // namespace torvex
