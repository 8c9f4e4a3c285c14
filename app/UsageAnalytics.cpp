#include "app/UsageAnalytics.h"

#include "app/Preferences.h"

namespace torvex
{

bool UsageAnalytics::isConfigured (const Preferences& preferences)
{
    return ! preferences.getValue (settingskeys::AnalyticsMeasurementId, {}).empty()
        && ! preferences.getValue (settingskeys::AnalyticsApiSecret, {}).empty();
}

bool UsageAnalytics::hasConsentDecision (const Preferences& preferences)
{
    return preferences.containsKey (settingskeys::UsageStatsEnabled);
}

bool UsageAnalytics::isConsentGiven (const Preferences& preferences)
{
    return readFlagOnlyTrue (preferences, settingskeys::UsageStatsEnabled);
}

} // namespace torvex
