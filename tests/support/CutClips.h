#pragma once

#include "analysis/AutoEdit.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace torvex::test
{

/** Cuts the track's first clip, which plays its file from the start, into
    numClips clips back to back, as an AutoEdit without crossfades leaves
    it: each clip plays its stretch of the file where that stretch played
    before. Every cut lies on a sample at the rate, so the clips together
    play the very samples the one clip played. False when the clip could
    not be cut. */
inline bool cutIntoClips (const std::shared_ptr<AudioTrack>& track, int numClips, double sampleRate)
{
    if (track == nullptr || track->getPlayList() == nullptr || numClips < 2 || ! (sampleRate > 0.0))
        return false;

    const auto clip = track->getPlayList()->getItem (0);

    if (clip == nullptr || clip->getRegion() == nullptr)
        return false;

    const auto& group = clip->getRegion()->getResourceGroup();

    if (group == nullptr || group->getRegions() == nullptr)
        return false;

    const auto [start, end] = clip->getRegionRange (timeunit::seconds);
    const auto first = (int64_t) std::llround (start * sampleRate);
    const auto total = (int64_t) std::llround (end * sampleRate) - first;

    if (total < numClips)
        return false;

    std::vector<std::shared_ptr<AudioRegion>> regions;

    for (int i = 0; i < numClips; ++i)
    {
        const auto from = first + total * i / numClips;
        const auto to = first + total * (i + 1) / numClips;
        auto region = group->getRegions()->addRegion ("cut-" + juce::String (i + 1), track, group,
                                                      (double) from / sampleRate, (double) to / sampleRate,
                                                      timeunit::seconds);

        if (region == nullptr)
            return false;

        regions.push_back (std::move (region));
    }

    return replaceClipWithSegments (track, 0, regions, 0.0, 1.0)
        && track->getPlayList()->getNumItems() == (uint64_t) numClips;
}

} // namespace torvex::test
