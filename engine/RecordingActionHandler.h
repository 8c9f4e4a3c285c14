#pragma once

#include <memory>

namespace torvex
{

class AudioTrackContainer;
class AudioResourceContainer;
class TransportLoop;
class PlayListScheduler;

/** Turns running takes into the resources, regions and clips of the
    document. Holds its services; the take handling itself follows with the
    recording work of the scheduler. */
class RecordingActionHandler
{
public:
    RecordingActionHandler (std::shared_ptr<AudioTrackContainer> trackContainer,
                            std::shared_ptr<AudioResourceContainer> resourceContainer,
                            std::shared_ptr<TransportLoop> transportLoop,
                            std::shared_ptr<PlayListScheduler> scheduler)
        : tracks (std::move (trackContainer)),
          resources (std::move (resourceContainer)),
          loop (std::move (transportLoop)),
          playListScheduler (std::move (scheduler))
    {
    }

private:
    std::shared_ptr<AudioTrackContainer> tracks;
    std::shared_ptr<AudioResourceContainer> resources;
    std::shared_ptr<TransportLoop> loop;
    std::shared_ptr<PlayListScheduler> playListScheduler;
};

} // namespace torvex
