/*
 * Ties the stored consent and client id to JUCE's one process-wide Analytics object. The
 * constructor settles the id and the suspended state first, then adds an uploader that is given
 * that id. Logged events pass through the shared object to the uploader, and the destructor
 * empties its whole destination list, so two instances alive together would share suspension and
 * destinations.
 */
#include "app/UsageAnalytics.h"

#include "app/GA4Destination.h"
#include "app/Preferences.h"

#include <juce_analytics/juce_analytics.h>

namespace torvex
{

namespace
{
    /** A random version-4 UUID as 32 lower-case hex digits without hyphens. */
    juce::String makeClientId()
    {
        return juce::Uuid().toString().toLowerCase();
    }
}

bool UsageAnalytics::isConfigured (const Preferences& preferences)
{
    return GA4Destination::collectionAddress (preferences).has_value();
}

bool UsageAnalytics::hasConsentDecision (const Preferences& preferences)
{
    return preferences.containsKey (settingskeys::UsageStatsEnabled);
}

bool UsageAnalytics::isConsentGiven (const Preferences& preferences)
{
    return readFlagOnlyTrue (preferences, settingskeys::UsageStatsEnabled);
}

// The session id is the start time in whole Unix seconds: 1700000000123 ms gives "1700000000".
UsageAnalytics::UsageAnalytics (Preferences& store, int batchPeriod)
    : preferences (store),
      sessionId (juce::String (juce::Time::currentTimeMillis() / 1000)),
      batchPeriodMs (batchPeriod)
{
    if (! preferences.containsKey (settingskeys::AnalyticsClientId))
        preferences.setValue (settingskeys::AnalyticsClientId, makeClientId().toStdString());

    juce::Analytics::getInstance()->setSuspended (! isConsentGiven (preferences));

    if (! isConfigured (preferences))
        return;

    auto uploader = std::make_unique<GA4Destination> (preferences,
                                                      juce::String (preferences.getValue (settingskeys::AnalyticsClientId, {})),
                                                      batchPeriodMs);
    uploader->start();
    // The framework owns its destinations, hence the release; until here the unique_ptr would
    // delete the uploader.
    juce::Analytics::getInstance()->addDestination (uploader.release());
}

UsageAnalytics::~UsageAnalytics()
{
    // Deleting the uploader stops its thread and stores its queue.
    juce::Analytics::getInstance()->getDestinations().clear();
}

void UsageAnalytics::setEnabled (bool enabled)
{
    // A refusal is stored as "false" rather than removed, so hasConsentDecision() holds after
    // either answer.
    preferences.setValue (settingskeys::UsageStatsEnabled, enabled ? "true" : "false");
    preferences.save();
    juce::Analytics::getInstance()->setSuspended (! enabled);
}

void UsageAnalytics::logEvent (const juce::String& name, const juce::StringPairArray& parameters)
{
    auto withSession = parameters;
    // Replaces a value the caller passed under the same key.
    withSession.set ("session_id", sessionId);
    withSession.set ("engagement_time_msec", "100");
    juce::Analytics::getInstance()->logEvent (name, withSession);
}

} // namespace torvex
