#pragma once

#include "engine/PlayListScheduler.h"
#include "engine/TransportLoop.h"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

namespace torvex
{

class AudioTrackContainer;

/** The play-list scheduler's operations as the audio callback and the
    recording action handler use them, kept in one place.

    Each helper binds to the scheduler's own operation. A scheduler that
    offers no audio path yet (no prepare) gets the fallback noted at each
    helper, so the callers stay usable; a scheduler that has an audio path
    but lacks one of these operations stops the build here, so a renamed
    operation can never be skipped silently. */
namespace scheduleraccess
{
    template <typename Scheduler>
    concept HasAudioPath = requires (Scheduler& s, int n, double r) { s.prepare (n, r); };

    template <typename Scheduler>
    inline constexpr bool lacksAudioPath = ! HasAudioPath<Scheduler>;

    /** Prepares the scheduler (voices, playback, bus, loop). False when the
        scheduler has no prepare: the caller then prepares the bus and the
        loop itself. */
    template <typename Scheduler>
    bool prepare (Scheduler& scheduler, int blockSize, double sampleRate)
    {
        if constexpr (HasAudioPath<Scheduler>)
        {
            scheduler.prepare (blockSize, sampleRate);
            return true;
        }
        else
        {
            return false;
        }
    }

    /** Renders the scheduled clips of one block at the looped position.
        Nothing without an audio path. */
    template <typename Scheduler>
    void renderClips (Scheduler& scheduler, int numSamples, double positionClocks, const LoopBlock& loop)
    {
        if constexpr (requires { scheduler.renderClips (numSamples, positionClocks, loop); })
            scheduler.renderClips (numSamples, positionClocks, loop);
        else
            static_assert (lacksAudioPath<Scheduler>, "the scheduler must offer renderClips (int, double, LoopBlock)");
    }

    /** The play position the audio thread writes every block while playing. */
    template <typename Scheduler>
    void setTransportPosition (Scheduler& scheduler, double positionClocks)
    {
        if constexpr (requires { scheduler.state.transportPositionClocks = positionClocks; })
        {
            scheduler.state.transportPositionClocks = positionClocks;
        }
        else
        {
            static_assert (requires { scheduler.setState (scheduler.getState()); },
                           "the scheduler must let the audio thread write transportPositionClocks");
            auto state = scheduler.getState();
            state.transportPositionClocks = positionClocks;
            scheduler.setState (state);
        }
    }

    /** Whether a recording take runs. */
    template <typename Scheduler>
    bool isRecording (const Scheduler& scheduler)
    {
        if constexpr (requires { { scheduler.isRecording() } -> std::convertible_to<bool>; })
        {
            return scheduler.isRecording();
        }
        else
        {
            static_assert (lacksAudioPath<Scheduler>, "the scheduler must offer isRecording()");
            return scheduler.getState().recording;
        }
    }

    /** Where the current take started, in clocks. */
    template <typename Scheduler>
    double getRecordStartPositionClocks (const Scheduler& scheduler)
    {
        if constexpr (requires { { scheduler.recordStartPositionClocks } -> std::convertible_to<double>; })
        {
            return scheduler.recordStartPositionClocks;
        }
        else
        {
            static_assert (lacksAudioPath<Scheduler>, "the scheduler must expose recordStartPositionClocks");
            return scheduler.getState().recordStartPositionClocks;
        }
    }

    /** Installs the function the scheduler calls when a recording starts,
        before the takes start. False when the scheduler cannot hold one. */
    template <typename Scheduler>
    bool setTakeStartHook (Scheduler& scheduler, std::function<void()> hook)
    {
        if constexpr (requires { scheduler.takeStartHook = std::move (hook); })
        {
            scheduler.takeStartHook = std::move (hook);
            return true;
        }
        else
        {
            static_assert (lacksAudioPath<Scheduler>, "the scheduler must expose takeStartHook");
            return false;
        }
    }

    /** The document root the scheduler plays; empty when the scheduler does
        not tell. Through it the audio callback reaches the tempo provider,
        the bus interface and the transport loop. */
    template <typename Scheduler>
    std::shared_ptr<AudioTrackContainer> getTrackContainer (const Scheduler& scheduler)
    {
        if constexpr (requires { { scheduler.getTrackContainer() } -> std::convertible_to<std::shared_ptr<AudioTrackContainer>>; })
        {
            return scheduler.getTrackContainer();
        }
        else
        {
            static_assert (lacksAudioPath<Scheduler>, "the scheduler must offer getTrackContainer()");
            return {};
        }
    }
} // namespace scheduleraccess

} // namespace torvex
