#pragma once

#include "model/TimeUnit.h"

#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>

namespace torvex
{

class LinkEngine;

/** Carries the project tempo and follows the tempo of the Link session.
    Every clock/second conversion reads it at the moment of the conversion.
    Its broadcaster carries "tempo changed" and the transport loop's
    messages to the views. */
class TempoProvider : public juce::ActionBroadcaster
{
public:
    /** With a Link engine: installs the tempo callback, switches Link
        networking off and asks Link for 120 beats per minute. */
    explicit TempoProvider (std::shared_ptr<LinkEngine> link = {});
    ~TempoProvider() override;

    double getTempo() const noexcept { return tempo.load(); }

    double toSeconds (double clocks) const noexcept { return clocksToSeconds (clocks, getTempo()); }
    double toClocks (double seconds) const noexcept { return secondsToClocks (seconds, getTempo()); }

    LinkEngine* getLinkEngine() const noexcept { return linkEngine; }

    /** Link's tempo callback (runs on a Link thread): stores the tempo and
        sends "tempo changed", delivered on the message thread. */
    void tempoChangedCallback (double beatsPerMinute);

    static constexpr const char* tempoChangedMessage = "tempo changed";

private:
    LinkEngine* linkEngine = nullptr;
    std::shared_ptr<LinkEngine> linkEngineHolder;

public:
    /** Beats per minute, 120 when made. Written with an atomic exchange. */
    std::atomic<double> tempo { 120.0 };
};

} // namespace torvex
