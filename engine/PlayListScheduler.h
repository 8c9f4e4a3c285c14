#pragma once

#include "engine/ClipScheduleEntry.h"
#include "model/TimeUnit.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace torvex
{

class AudioResourceContainer;
class AudioTrackContainer;
class TempoProvider;

/** The transport record. The project file keeps the first four fields under
    "scheduler"; reading a stored record resets the recording fields too. */
struct SchedulerState
{
    bool editMode = false;
    bool followTransport = true;
    double transportPositionClocks = 0.0;
    double startPositionClocks = 0.0;
    bool recordEnabled = false;
    bool recording = false;
    double recordStartPositionClocks = 0.0;

    /** Writes "editMode", "followTransport", "transportPositionClocks" and
        "startPositionClocks" into the value. */
    static void toJson (nlohmann::json& out, const SchedulerState& state);
    /** Null gives the defaults; an object gives each key or its default; a
        value of a wrong type throws the JSON library's type error. */
    static void fromJson (const nlohmann::json& in, SchedulerState& state);
};

/** Turns the clips of every track into the schedule the audio side plays,
    and owns the transport record. Every change message of the track
    container rebuilds the schedule. */
class PlayListScheduler : public juce::ChangeListener
{
public:
    PlayListScheduler (std::shared_ptr<AudioTrackContainer> trackContainer,
                       std::shared_ptr<AudioResourceContainer> resourceContainer,
                       std::shared_ptr<TempoProvider> tempoProvider);
    ~PlayListScheduler() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Collects the clip schedule of every track, in track order. */
    void rebuildSchedule();
    const std::vector<ClipScheduleEntry>& getSchedule() const noexcept { return schedule; }

    const SchedulerState& getState() const noexcept { return state; }
    void setState (const SchedulerState& newState) { state = newState; }

    /** The play position: clocks for unit 1, seconds at the current tempo
        for unit 0, 0 for any other unit. */
    double getTransportPosition (TimeUnit unit) const;

    const std::shared_ptr<TempoProvider>& getTempoProvider() const noexcept { return tempoProvider; }

    /** Offline renders in progress; whole-document replacement is refused
        while it is above 0. */
    std::atomic<int> renderCounter { 0 };

private:
    SchedulerState state;
    std::shared_ptr<AudioTrackContainer> trackContainer;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::vector<ClipScheduleEntry> schedule;
};

} // namespace torvex
