#pragma once

namespace torvex
{

class Preferences;

/** Opt-in usage statistics. The measurement id and API secret of the
    analytics property are settings ("AnalyticsMeasurementId",
    "AnalyticsApiSecret"), empty unless someone stores them: while either is
    empty nothing can be sent. Consent is "UsageStatsEnabled". */
class UsageAnalytics
{
public:
    /** Both the measurement id and the API secret are non-empty. */
    static bool isConfigured (const Preferences& preferences);
    /** "UsageStatsEnabled" is present, whatever its value. */
    static bool hasConsentDecision (const Preferences& preferences);
    /** "UsageStatsEnabled" is exactly "true". */
    static bool isConsentGiven (const Preferences& preferences);
};

} // namespace torvex
