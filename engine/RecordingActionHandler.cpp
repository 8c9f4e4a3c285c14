/*
 * Edits the clips on the tracks from the start of a take to its end, with each event picking up
 * where the last one left off. The state between events lives on the clips: growing marks a clip
 * that still follows the take, and previousLoopPass and currentLoopPass mark the pair made at the
 * first loop wrap. Wraps move that pair in whole loop lengths, periodic updates trim it to the
 * play head, and the finish step fits it once more and clears the flags. A region range is an
 * offset into the take, while a position is a place on the timeline.
 */
#include "engine/RecordingActionHandler.h"

#include "engine/PlayListScheduler.h"
#include "engine/TransportLoop.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace torvex
{

namespace
{
    /** The tracks of the document in order, skipping empty entries. */
    std::vector<std::shared_ptr<AudioTrack>> tracksOf (const AudioTrackContainer* container)
    {
        std::vector<std::shared_ptr<AudioTrack>> result;

        // A null container gives an empty list, so the handlers loop over the result without
        // testing their container first.
        if (container == nullptr)
            return result;

        for (int i = 0; i < container->getNumTracks(); ++i)
            if (auto track = container->getTrack (i))
                result.push_back (std::move (track));

        return result;
    }

    /** A copy of a track's clip list: the handlers add clips while they walk it. */
    std::vector<std::shared_ptr<PlayListItem>> clipsOf (const AudioTrack& track)
    {
        if (track.getPlayList() == nullptr)
            return {};

        return track.getPlayList()->getItems();
    }
}

RecordingActionHandler::RecordingActionHandler (std::shared_ptr<AudioTrackContainer> trackContainer,
                                                std::shared_ptr<AudioResourceContainer> resourceContainer,
                                                std::shared_ptr<TransportLoop> transportLoop,
                                                std::shared_ptr<PlayListScheduler> scheduler)
    : tracks (std::move (trackContainer)),
      resources (std::move (resourceContainer)),
      loop (std::move (transportLoop)),
      playListScheduler (std::move (scheduler))
{
    // The parameters have been moved from, so the body must use the members. The hook captures
    // this and is a single slot: a second handler on the same scheduler would replace it.
    if (playListScheduler != nullptr)
        playListScheduler->takeStartHook = [this] { createTakeClips(); };
}

RecordingActionHandler::~RecordingActionHandler()
{
    if (playListScheduler != nullptr)
        playListScheduler->takeStartHook = nullptr;
}

bool RecordingActionHandler::isRecording() const
{
    return playListScheduler != nullptr && playListScheduler->isRecording();
}

//==============================================================================
void RecordingActionHandler::createTakeClips()
{
    if (resources == nullptr)
        return;

    const auto startPosition = playListScheduler != nullptr
                                   ? playListScheduler->getState().recordStartPositionClocks
                                   : 0.0;

    // Runs before the takes start, so the clips exist by the time the recorders deliver samples.
    for (const auto& track : tracksOf (tracks.get()))
    {
        // A track whose take is already running keeps it.
        if (! track->isChannelRecordEnabled (-1) || track->isChannelRecording (-1))
            continue;

        const auto group = track->addResourceGroup();

        if (group == nullptr)
            continue;

        std::vector<std::shared_ptr<AudioResource>> takeResources;

        // Only armed channels get a resource, and all of them share the track's new group. The
        // single clip is made from the first one, with the group tying in the other channels.
        for (int channel = 0; channel < track->getNumChannels(); ++channel)
            if (track->isChannelRecordEnabled (channel))
                if (auto resource = resources->addResource (juce::URL(), nullptr, track, group, channel, 0))
                    takeResources.push_back (std::move (resource));

        if (takeResources.empty())
            continue;

        // A take resource has no file name yet, so the clip's region is
        // named after the take ("take NN" and the time).
        if (auto clip = track->addClipForResource (takeResources.front(), group, timeunit::clocks, startPosition))
            clip->growing = true;
    }
}

void RecordingActionHandler::updateRecordingClips()
{
    if (! isRecording())
        return;

    for (const auto& track : tracksOf (tracks.get()))
    {
        for (const auto& clip : clipsOf (*track))
        {
            if (clip == nullptr || ! clip->growing || clip->getRegion() == nullptr)
                continue;

            const auto region = clip->getRegionRange (timeunit::clocks);
            const auto speed = clip->getSpeedRatio();
            // The part of the take that belongs to this clip. A clip continued at take offset 48
            // has a region starting at 48, so with 60 clocks recorded it is due 12.
            const auto recorded = clip->getRecordingLength (timeunit::clocks) - region.first;
            const auto pos = clip->getPosition (timeunit::clocks);

            // Clips only grow here.
            auto end = std::max (pos + (region.second - region.first) / speed, pos);

            if (end - pos < recorded)
                end = pos + std::max (recorded, 0.0);

            if (loop != nullptr && loop->isLoopActive() && loop->isInside())
            {
                const auto range = loop->getLoopRange (timeunit::clocks);

                // A clip that reaches into the loop stops at the loop end, even if the take has
                // already run past it. With a loop of 96 to 192, a clip at 96 and 100 clocks
                // recorded, end drops from 196 to 192.
                if (range.first < end && pos < range.second && range.second < end)
                    end = range.second;

                const auto looped = loop->getLoopedPosition (timeunit::clocks);
                const auto intoLoop = std::max (looped - range.first, 0.0);

                // The new pass is as long as the play head is deep in the loop, which replaces the
                // length worked out above: it also shrinks the clip again after a later wrap.
                if (clip->currentLoopPass)
                {
                    end = pos + intoLoop;
                }
                else if (clip->previousLoopPass)
                {
                    // The left edge follows the play head over the pass
                    // being recorded again.
                    const auto shift = speed * (looped - pos);
                    // Region start and position move together, so the audio left of the play head
                    // disappears and the rest keeps its place. At speed 1, a clip at 0 with region
                    // 0 to 96 becomes region 24 to 96 at position 24. Just after a wrap the shift
                    // is negative and brings the left edge back to the loop start.
                    const auto start = region.first + shift;
                    clip->setRegionRange (timeunit::clocks, start, std::max (region.second, start));
                    clip->setPosition (timeunit::clocks, looped);
                    continue;
                }
            }

            if (end - pos != region.second - region.first)
                clip->getRegion()->setRegionLength (timeunit::clocks, end - pos);
        }
    }
}

void RecordingActionHandler::onLoopEntered()
{
    if (! isRecording() || loop == nullptr)
        return;

    const auto loopStart = loop->getLoopRange (timeunit::clocks).first;

    for (const auto& track : tracksOf (tracks.get()))
    {
        // The lane can be null, but clipsOf then returns no clips and the loop that uses it has
        // nothing to visit.
        const auto& lane = track->getPlayList();

        for (const auto& clip : clipsOf (*track))
        {
            if (clip == nullptr || ! clip->isRecording())
                continue;

            const auto pos = clip->getPosition (timeunit::clocks);
            const auto region = clip->getRegionRange (timeunit::clocks);
            const auto speed = clip->getSpeedRatio();

            // The clip ends at the loop start ...
            const auto cut = region.first + std::max (0.0, (loopStart - pos) * speed);
            clip->setRegionRange (timeunit::clocks, region.first, cut);
            clip->growing = false;

            // ... and a new clip continues the take from there.
            if (auto continued = lane->duplicateItem (clip))
            {
                // The continuation starts empty at the cut, and later updates lengthen it. At
                // speed 1, a clip at 100 with region start 0 and a loop start of 148 is cut at 48,
                // so the new region is 48 to 48 at position 148.
                continued->setRegionRange (timeunit::clocks, cut, cut);
                continued->setPosition (timeunit::clocks, loopStart);
                lane->sortByPosition();
                continued->growing = true;
            }
        }
    }
}

void RecordingActionHandler::onLoopWrapped()
{
    if (! isRecording() || loop == nullptr)
        return;

    const auto range = loop->getLoopRange (timeunit::clocks);
    const auto loopLength = range.second - range.first;

    for (const auto& track : tracksOf (tracks.get()))
    {
        const auto& lane = track->getPlayList();

        for (const auto& clip : clipsOf (*track))
        {
            // Clips cut off at the loop entry are no longer growing and stay as they are.
            if (clip == nullptr || ! clip->isRecording() || ! clip->growing)
                continue;

            // How many loop ends the take has passed.
            const auto cycles = loop->getLoopCycles (timeunit::clocks, clip->getRecordStartPosition (timeunit::clocks),
                                                     clip->getRecordingLength (timeunit::clocks));
            // The 0.1 lets a wrap count when the measured length is slightly short of it: 0.93
            // cycles gives 1, not 0.
            const auto wraps = std::trunc (cycles + 0.1);
            const auto region = clip->getRegionRange (timeunit::clocks);

            if (wraps >= 1.0 && wraps < 2.0)
            {
                // First wrap of the take: a clip at the loop start takes the
                // new pass; this one keeps the previous pass.
                if (auto pass = lane->duplicateItem (clip))
                {
                    // The new clip is growing too, but this walk uses a copy of the list, so it is
                    // not visited and split again in the same call.
                    pass->setRegionRange (timeunit::clocks, region.second, region.second);
                    pass->setPosition (timeunit::clocks, range.first);
                    pass->growing = true;
                    pass->currentLoopPass = true;
                    clip->previousLoopPass = true;
                    lane->sortByPosition();
                }
            }
            else if (wraps >= 2.0 && (clip->currentLoopPass || clip->previousLoopPass))
            {
                // Moves the region only. With a loop of 0 to 96, a previous-pass clip trimmed to
                // 96 to 96 at position 96 becomes 192 to 192, and the next update near the loop
                // start opens it to about 96 to 192, the pass just completed.
                const auto start = region.first + loopLength;
                clip->setRegionRange (timeunit::clocks, start, std::max (region.second + loopLength, start));
            }
        }
    }
}

void RecordingActionHandler::onRecordingFinished()
{
    if (resources != nullptr)
        resources->queueRecordedFilesForAnalysis();

    double loopStart = 0.0, loopLength = 0.0;

    if (loop != nullptr)
    {
        const auto range = loop->getLoopRange (timeunit::seconds);
        loopStart = range.first;
        loopLength = range.second - range.first;
    }

    for (const auto& track : tracksOf (tracks.get()))
    {
        for (const auto& clip : clipsOf (*track))
        {
            // Clips whose take is still running are left for a later call.
            if (clip == nullptr || clip->isRecording())
                continue;

            // Sources are created only when there are none, so a repeated call does not add them
            // twice.
            if (clip->getSources().empty())
                clip->createSources();

            clip->growing = false;

            if (! clip->currentLoopPass && ! clip->previousLoopPass)
                continue;

            const auto start = clip->getRecordStartPosition (timeunit::seconds);
            const auto length = clip->getRecordingLength (timeunit::seconds);
            const auto cycles = loop != nullptr ? loop->getLoopCycles (timeunit::seconds, start, length) : 0.0;
            // The fraction tells how far into the loop the take ended. For a loop of 10 to 14
            // seconds and 2.25 cycles, intoLastPass is 1 second.
            const auto fraction = cycles - std::floor (cycles);
            const auto intoLastPass = fraction * loopLength;

            if (clip->currentLoopPass)
            {
                // The last, partial pass, at the loop start.
                clip->currentLoopPass = false;
                // Continuing that example with a 9 second take, the last pass is 8 to 9. A take
                // that ends exactly on a wrap leaves an empty region here.
                const auto from = length - intoLastPass;
                clip->setRegionRange (timeunit::seconds, from, std::max (from, length));
            }
            else
            {
                // The rest of the pass before: from where the take ended in
                // the loop up to the loop end.
                clip->previousLoopPass = false;
                // In the same example the region is 5 to 8, placed at 11 seconds, so it fills the
                // loop from the end of the last pass to 14. Clearing the flag above keeps a later
                // call from fitting the clip again.
                const auto from = length - intoLastPass - (1.0 - fraction) * loopLength;
                clip->setRegionRange (timeunit::seconds, from, std::max (from, length - intoLastPass));
                clip->setPosition (timeunit::seconds, loopStart + intoLastPass);
            }
        }
    }
}

} // namespace torvex
