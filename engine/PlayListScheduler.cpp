#include "engine/PlayListScheduler.h"

#include "engine/TempoProvider.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

void SchedulerState::toJson (nlohmann::json& out, const SchedulerState& state)
{
    out["editMode"] = state.editMode;
    out["followTransport"] = state.followTransport;
    out["transportPositionClocks"] = state.transportPositionClocks;
    out["startPositionClocks"] = state.startPositionClocks;
}

void SchedulerState::fromJson (const nlohmann::json& in, SchedulerState& state)
{
    const SchedulerState defaults;

    if (in.is_null())
    {
        state.editMode = defaults.editMode;
        state.followTransport = defaults.followTransport;
        state.transportPositionClocks = defaults.transportPositionClocks;
        state.startPositionClocks = defaults.startPositionClocks;
        return;
    }

    // value() throws the library's type error for anything but an object,
    // and for a present key of the wrong type.
    state.editMode = in.value ("editMode", defaults.editMode);
    state.followTransport = in.value ("followTransport", defaults.followTransport);
    state.transportPositionClocks = in.value ("transportPositionClocks", defaults.transportPositionClocks);
    state.startPositionClocks = in.value ("startPositionClocks", defaults.startPositionClocks);
}

//==============================================================================
PlayListScheduler::PlayListScheduler (std::shared_ptr<AudioTrackContainer> tracks,
                                      std::shared_ptr<AudioResourceContainer> resources,
                                      std::shared_ptr<TempoProvider> tempo)
    : trackContainer (std::move (tracks)),
      resourceContainer (std::move (resources)),
      tempoProvider (std::move (tempo))
{
    schedule.reserve (1024);

    if (trackContainer != nullptr)
        trackContainer->juce::ChangeBroadcaster::addChangeListener (this);
}

PlayListScheduler::~PlayListScheduler()
{
    if (trackContainer != nullptr)
        trackContainer->juce::ChangeBroadcaster::removeChangeListener (this);

    tempoProvider.reset();
    resourceContainer.reset();
    trackContainer.reset();
}

void PlayListScheduler::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildSchedule();
}

void PlayListScheduler::rebuildSchedule()
{
    schedule.clear();

    if (trackContainer == nullptr)
        return;

    for (const auto& track : trackContainer->tracks)
    {
        if (track == nullptr)
            continue;

        const auto entries = track->collectClipSchedule();
        schedule.insert (schedule.end(), entries.begin(), entries.end());
    }
}

double PlayListScheduler::getTransportPosition (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return state.transportPositionClocks;

    if (unit == timeunit::seconds)
        return tempoProvider != nullptr ? tempoProvider->toSeconds (state.transportPositionClocks) : 0.0;

    return 0.0;
}

} // namespace torvex
