#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

class Preferences;

/** Opt-in usage statistics over JUCE's analytics framework.

    The service gives this installation a client id (made once, before any
    consent), gives each run a session id, keeps the framework suspended
    unless the user agreed ("UsageStatsEnabled" is "true"), and adds the
    session's parameters to every event it logs.

    The measurement id, API secret and collection endpoint of the analytics
    property are settings ("AnalyticsMeasurementId", "AnalyticsApiSecret",
    "AnalyticsEndpoint"), empty unless someone stores them. Only when all
    three are there, and the endpoint is a server the program may talk to,
    does the service add its uploader (GA4Destination) to the framework;
    otherwise nothing is sent or stored.

    Made and used on the message thread (the main thread of a command-line
    run); the store is thread-safe and must outlive the service. */
class UsageAnalytics
{
public:
    /** The measurement id, the API secret and the endpoint are non-empty,
        and the endpoint is https (plain http only to the loopback
        interface). */
    static bool isConfigured (const Preferences& preferences);
    /** "UsageStatsEnabled" is present, whatever its value. */
    static bool hasConsentDecision (const Preferences& preferences);
    /** "UsageStatsEnabled" is exactly "true". */
    static bool isConsentGiven (const Preferences& preferences);

    /** Stores a client id when the store has none, takes the session id,
        suspends the framework unless consent is given, and when configured
        starts the uploader and adds it to the framework. The batch period
        is the uploader's (1000 ms for the application, 50 ms for one
        command-line event). */
    UsageAnalytics (Preferences& preferences, int batchPeriodMs);
    /** Stops and deletes every destination of the framework; the uploader
        stores what it could not send. */
    ~UsageAnalytics();

    UsageAnalytics (const UsageAnalytics&) = delete;
    UsageAnalytics& operator= (const UsageAnalytics&) = delete;

    /** Writes the consent, saves the store at once, and resumes the
        framework (true) or suspends it (false). */
    void setEnabled (bool enabled);

    /** Hands the event to the framework with "session_id" and
        "engagement_time_msec" ("100") set in a copy of the parameters;
        dropped while the framework is suspended. */
    void logEvent (const juce::String& name, const juce::StringPairArray& parameters);

    juce::String getSessionId() const { return sessionId; }
    int getBatchPeriodMs() const noexcept { return batchPeriodMs; }

private:
    Preferences& preferences;
    juce::String sessionId;
    int batchPeriodMs;
};

} // namespace torvex
