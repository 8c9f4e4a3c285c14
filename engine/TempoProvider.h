#pragma once

#include "model/TimeUnit.h"

#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>

namespace torvex
{

class LinkEngine;

/** Carries the project tempo; every clock/second conversion reads it at the
    moment of the conversion. Also the broadcaster of "tempo changed" and the
    transport-loop messages. */
class TempoProvider : public juce::ActionBroadcaster
{
public:
    explicit TempoProvider (std::shared_ptr<LinkEngine> link = {});
    ~TempoProvider() override;

    double getTempo() const noexcept { return tempo.load(); }

    double toSeconds (double clocks) const noexcept { return clocksToSeconds (clocks, getTempo()); }
    double toClocks (double seconds) const noexcept { return secondsToClocks (seconds, getTempo()); }

    LinkEngine* getLinkEngine() const noexcept { return linkEngine; }

    /** Beats per minute, 120 when made. */
    std::atomic<double> tempo { 120.0 };

private:
    LinkEngine* linkEngine = nullptr;
    std::shared_ptr<LinkEngine> linkEngineHolder;
};

} // namespace torvex
