#pragma once

#include <juce_analytics/juce_analytics.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace torvex
{

class Preferences;

/** The uploader of usage events: JUCE's analytics framework queues the
    events and hands them over in batches on the thread "GA4 analytics",
    which posts each batch to <AnalyticsEndpoint>/mp/collect with the
    measurement id and the API secret in the query.

    Nothing leaves the machine unless the user agreed ("UsageStatsEnabled"
    is "true") when the batch goes: without consent a batch is dropped
    unsent, and saved events are neither restored nor written. The secret
    goes only to the configured server, over https (plain http only to the
    loopback interface, which only tests use), never through a redirect, and
    never into output, logs or the saved events.

    A batch that is not accepted stays at the front of the queue and is
    sent again, whole, after a wait that doubles up to 60000 ms; one that
    is accepted brings the wait back to the initial period. What is still
    queued when the uploader goes (at most 64 events, oldest first) is
    stored in "AnalyticsUnsentEvents" and queued again at the next start.

    Made and destroyed on the message thread (the main thread of a
    command-line run). Requests and the restoring of saved events run on
    "GA4 analytics"; stopping (which cancels a request under way) and the
    saving of what is left run on the thread that destroys the uploader.
    The store must outlive the uploader and is thread-safe. */
class GA4Destination : public juce::ThreadedAnalyticsDestination
{
public:
    /** Events per request. */
    static constexpr int maximumBatchSize = 20;
    /** The longest wait between attempts. */
    static constexpr int maximumBatchPeriodMs = 60000;
    /** Events kept for the next start. */
    static constexpr int maximumSavedEvents = 64;
    static constexpr int connectionTimeoutMs = 3000;
    /** How long going away waits for the thread. */
    static constexpr int stopTimeoutMs = 4000;

    /** The address batches go to: the endpoint with "/mp/collect" and the
        query "measurement_id", then "api_secret". Nothing when any of the
        three settings is empty, or when the endpoint is no server the
        program may talk to or carries a query or fragment of its own. */
    static std::optional<juce::URL> collectionAddress (const Preferences& preferences);

    /** Keeps the store; the thread starts with start(). */
    GA4Destination (Preferences& preferences, const juce::String& clientId, int batchPeriodMs);
    /** Stops the thread (at most stopTimeoutMs) and stores what is still
        queued. */
    ~GA4Destination() override;

    GA4Destination (const GA4Destination&) = delete;
    GA4Destination& operator= (const GA4Destination&) = delete;

    /** Starts the thread with the initial batch period; it first queues
        the saved events again. */
    void start();

    int getMaximumBatchSize() override { return maximumBatchSize; }
    /** Sends one batch; true when it was accepted or dropped for want of
        consent or configuration, false when it must be sent again. */
    bool logBatchedEvents (const juce::Array<AnalyticsEvent>& events) override;
    /** Sets the stop flag and cancels a request under way. */
    void stopLoggingEvents() override;

    /** The wait before the next attempt, as last handed to the framework. */
    int getBatchPeriodMs() const noexcept { return currentBatchPeriodMs.load(); }

private:
    void saveUnloggedEvents (const std::deque<AnalyticsEvent>& eventsToSave) override;
    void restoreUnloggedEvents (std::deque<AnalyticsEvent>& restoredEventQueue) override;

    /** The collection address while consent is given; nothing otherwise. */
    std::optional<juce::URL> sendingAddress() const;
    /** Removes the saved events, from the file too. */
    void forgetSavedEvents();
    /** Posts the body; true when a connection was made and the status is
        2xx. */
    bool post (const juce::URL& address, const juce::String& body);

    Preferences& preferences;
    const juce::String clientId;
    const int initialBatchPeriodMs;
    std::atomic<int> currentBatchPeriodMs;
    std::atomic<bool> stopRequested { false };

    /** Guards activeRequest, so that stopping can cancel the request the
        thread is waiting on. */
    std::mutex requestLock;
    juce::WebInputStream* activeRequest = nullptr;
};

} // namespace torvex
