#pragma once

#include <juce_analytics/juce_analytics.h>

#include <vector>

namespace torvex::test
{

/** An analytics destination that keeps every event the framework hands it
    in the test's own list (the framework owns and deletes the destination),
    and says when it is deleted. */
struct RecordingDestination : juce::AnalyticsDestination
{
    RecordingDestination (std::vector<AnalyticsEvent>& sink, bool& deleted) : events (sink), gone (deleted) {}
    ~RecordingDestination() override { gone = true; }
    void logEvent (const AnalyticsEvent& event) override { events.push_back (event); }

    std::vector<AnalyticsEvent>& events;
    bool& gone;
};

} // namespace torvex::test
