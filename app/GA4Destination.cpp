/*
 * Turns batches of usage events into JSON posts and tells the framework, through one boolean,
 * whether a batch is finished or must stay queued. Consent and settings are read afresh for each
 * batch, each save and each restore, so a change takes effect without a restart. On the way out
 * the framework cancels the request under way, waits for the thread and hands the remaining queue
 * to saveUnloggedEvents; restoreUnloggedEvents reads it back on the next start. The stop flag and
 * the lock around activeRequest are what the two threads share during a stop.
 */
#include "app/GA4Destination.h"

#include "app/DesktopServices.h"
#include "app/Preferences.h"
#include "app/UsageAnalytics.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace torvex
{

namespace
{
    /** Keeps members in the order they were added, as the body shows them. */
    using Json = nlohmann::ordered_json;

    // Trimming makes a setting of nothing but spaces count as empty, which collectionAddress then
    // refuses.
    juce::String settingText (const Preferences& preferences, const char* key)
    {
        return juce::String (preferences.getValue (key, {})).trim();
    }

    /** One line of JSON. Text that is not valid UTF-8 is replaced rather
        than thrown over, since this runs where nobody could catch it. */
    std::string oneLine (const Json& json)
    {
        return json.dump (-1, ' ', false, Json::error_handler_t::replace);
    }

    // Keys and values are paired by index. Each value goes out as a JSON string, so a count of 3
    // is sent as "3".
    Json paramsOf (const juce::StringPairArray& parameters)
    {
        auto params = Json::object();
        const auto& keys = parameters.getAllKeys();
        const auto& values = parameters.getAllValues();

        for (int i = 0; i < keys.size(); ++i)
            params[keys[i].toStdString()] = values[i].toStdString();

        return params;
    }

    // Used for both the request body and the saved events, so a change of shape here must also be
    // readable by restoredEvent. Only the name and the parameters are kept.
    Json eventOf (const juce::AnalyticsDestination::AnalyticsEvent& event)
    {
        auto json = Json::object();
        json["name"] = event.name.toStdString();
        json["params"] = paramsOf (event.parameters);
        return json;
    }

    /** The request body: the client id, then the events in batch order. */
    juce::String bodyOf (const juce::String& clientId, const juce::Array<juce::AnalyticsDestination::AnalyticsEvent>& events)
    {
        auto batch = Json::array();

        for (const auto& event : events)
            batch.push_back (eventOf (event));

        auto body = Json::object();
        body["client_id"] = clientId.toStdString();
        body["events"] = std::move (batch);
        return juce::String::fromUTF8 (oneLine (body).c_str());
    }

    // A string is taken as it is, since dumping it would add quotes; anything else becomes its
    // JSON text, so the number 5 gives "5".
    juce::String textOf (const Json& value)
    {
        return juce::String::fromUTF8 (value.is_string() ? value.get<std::string>().c_str() : oneLine (value).c_str());
    }

    /** The event a saved element describes; nothing when it has no name. */
    std::optional<juce::AnalyticsDestination::AnalyticsEvent> restoredEvent (const Json& element)
    {
        if (! element.is_object() || ! element.contains ("name"))
            return std::nullopt;

        // The saved form holds no time or type, so a restored event gets the current millisecond
        // counter and type 0.
        juce::AnalyticsDestination::AnalyticsEvent event { textOf (*element.find ("name")), 0, juce::Time::getMillisecondCounter(),
                                                          {}, {}, {} };

        if (event.name.isEmpty())
            return std::nullopt;

        if (const auto params = element.find ("params"); params != element.end() && params->is_object())
            for (const auto& [name, value] : params->items())
                event.parameters.set (juce::String::fromUTF8 (name.c_str()), textOf (value));

        return event;
    }
} // namespace

std::optional<juce::URL> GA4Destination::collectionAddress (const Preferences& preferences)
{
    const auto measurementId = settingText (preferences, settingskeys::AnalyticsMeasurementId);
    const auto secret = settingText (preferences, settingskeys::AnalyticsApiSecret);
    auto endpoint = settingText (preferences, settingskeys::AnalyticsEndpoint);

    // Trailing slashes go, however many, so that the path added below does not start with a double
    // slash.
    while (endpoint.endsWithChar ('/'))
        endpoint = endpoint.dropLastCharacters (1);

    // With a query or fragment in the endpoint, the path appended below would land inside it
    // instead of in the path.
    if (measurementId.isEmpty() || secret.isEmpty() || endpoint.isEmpty() || endpoint.containsAnyOf ("?#"))
        return std::nullopt;

    const auto address = juce::URL (endpoint + "/mp/collect")
                             .withParameter ("measurement_id", measurementId)
                             .withParameter ("api_secret", secret);

    if (! isAllowedServer (address))
        return std::nullopt;

    return address;
}

GA4Destination::GA4Destination (Preferences& store, const juce::String& client, int batchPeriodMs)
    : juce::ThreadedAnalyticsDestination ("GA4 analytics"),
      preferences (store),
      clientId (client),
      initialBatchPeriodMs (batchPeriodMs),
      currentBatchPeriodMs (batchPeriodMs)
{
}

GA4Destination::~GA4Destination()
{
    // The base class's destructor could no longer reach saveUnloggedEvents,
    // so the thread is stopped here, with no further request started meanwhile.
    stopRequested = true;
    stopAnalyticsThread (stopTimeoutMs);
}

void GA4Destination::start()
{
    startAnalyticsThread (initialBatchPeriodMs);
}

bool GA4Destination::logBatchedEvents (const juce::Array<AnalyticsEvent>& events)
{
    // False keeps the batch in the queue, where saveUnloggedEvents can still store it.
    if (stopRequested)
        return false;

    const auto address = sendingAddress();

    // Refused or withdrawn consent drops the batch unsent: it must neither
    // go out later nor be kept for the next start.
    if (! address)
        return true;

    const auto accepted = post (*address, bodyOf (clientId, events));

    // Starting from 5000 ms, failures give 10000, 20000, 40000 and then 60000 ms, where it stays
    // until a batch is accepted.
    currentBatchPeriodMs = accepted ? initialBatchPeriodMs
                                    : std::min (currentBatchPeriodMs.load() * 2, maximumBatchPeriodMs);
    setBatchPeriod (currentBatchPeriodMs);
    return accepted;
}

void GA4Destination::stopLoggingEvents()
{
    // The flag is set before the lock is taken. Either post() sees it under the lock and gives up,
    // or it has already published its request and the cancel below finds it; no request slips
    // between the two.
    stopRequested = true;

    const std::scoped_lock guard (requestLock);

    if (activeRequest != nullptr)
        activeRequest->cancel();
}

void GA4Destination::saveUnloggedEvents (const std::deque<AnalyticsEvent>& eventsToSave)
{
    if (! sendingAddress())
    {
        forgetSavedEvents();
        return;
    }

    auto saved = Json::array();
    // The front of the queue holds the oldest events: of 70 queued, the first 64 are stored and
    // the newest 6 are lost.
    const auto count = std::min (eventsToSave.size(), static_cast<size_t> (maximumSavedEvents));

    for (size_t i = 0; i < count; ++i)
        saved.push_back (eventOf (eventsToSave[i]));

    preferences.setValue (settingskeys::AnalyticsUnsentEvents, oneLine (saved));
    // Written at once, because the program may end before the store's delayed save would run.
    preferences.save();
}

void GA4Destination::restoreUnloggedEvents (std::deque<AnalyticsEvent>& restoredEventQueue)
{
    if (! preferences.containsKey (settingskeys::AnalyticsUnsentEvents))
        return;

    if (! sendingAddress())
    {
        forgetSavedEvents();
        return;
    }

    const auto text = preferences.getValue (settingskeys::AnalyticsUnsentEvents, {});
    // Removed before parsing, so text that cannot be read is not tried again at each start.
    preferences.removeValue (settingskeys::AnalyticsUnsentEvents);

    // With exceptions off, malformed text yields a discarded value, which is no array and ends the
    // restore below.
    const auto saved = Json::parse (text, nullptr, false);

    if (! saved.is_array())
        return;

    for (const auto& element : saved)
        if (auto event = restoredEvent (element))
            restoredEventQueue.push_back (std::move (*event));
}

std::optional<juce::URL> GA4Destination::sendingAddress() const
{
    if (! UsageAnalytics::isConsentGiven (preferences))
        return std::nullopt;

    return collectionAddress (preferences);
}

void GA4Destination::forgetSavedEvents()
{
    // Spares a write to disk when there is nothing to forget.
    if (! preferences.containsKey (settingskeys::AnalyticsUnsentEvents))
        return;

    preferences.removeValue (settingskeys::AnalyticsUnsentEvents);
    preferences.save();
}

bool GA4Destination::post (const juce::URL& address, const juce::String& body)
{
    // The query stays in the address (the body is the JSON), and no
    // redirect is followed, so the secret reaches no other host.
    juce::WebInputStream request (address.withPOSTData (body), false);
    request.withExtraHeaders ("Content-Type: application/json")
        .withConnectionTimeout (connectionTimeoutMs)
        .withNumRedirectsToFollow (0);

    {
        const std::scoped_lock guard (requestLock);

        if (stopRequested)
            return false;

        activeRequest = &request;
    }

    const auto connected = request.connect (nullptr);

    {
        // Cleared under the lock before the local stream is destroyed, so stopLoggingEvents cannot
        // cancel a request that is gone.
        const std::scoped_lock guard (requestLock);
        activeRequest = nullptr;
    }

    const auto status = request.getStatusCode();
    // A redirect is not followed, so a 302 counts as a failure and the batch is sent again later.
    return connected && status >= 200 && status <= 299;
}

} // namespace torvex
