/*
 * Translates between analysis type ids, their names and comma-separated lists, all through one
 * name table whose positions are the ids.
 */
#include "analysis/AnalysisType.h"

#include <juce_core/juce_core.h>

#include <array>

namespace torvex
{

namespace
{
    // The order must follow the enum's values, as both conversions use the position as the id.
    constexpr std::array<const char*, numAnalysisTypes> analysisTypeNames { "sbic", "onset", "beat", "beat_degara" };
}

std::string analysisTypeToString (int id)
{
    // Checked before the cast, which would turn a negative id into a huge index.
    if (id < 0 || id >= numAnalysisTypes)
        return "unknown";

    return analysisTypeNames[(size_t) id];
}

std::optional<AnalysisType> analysisTypeFromString (const std::string& text)
{
    for (int id = 0; id < numAnalysisTypes; ++id)
        if (text == analysisTypeNames[(size_t) id])
            return static_cast<AnalysisType> (id);

    return std::nullopt;
}

const std::vector<int>& allAnalysisTypes()
{
    static const std::vector<int> types { sbic, beat_degara, onset, beat };
    return types;
}

const std::vector<int>& defaultAnalysisTypes()
{
    static const std::vector<int> types { sbic, beat_degara };
    return types;
}

std::vector<int> parseAnalysisTypeList (const std::string& text)
{
    std::vector<int> types;

    if (text.empty())
        return types;

    juce::StringArray tokens;
    tokens.addTokens (juce::String (text), ",", {});

    // The text " sbic, foo,,beat,sbic" gives 0, 2, 0.
    for (const auto& token : tokens)
        if (const auto type = analysisTypeFromString (token.trim().toStdString()))
            types.push_back ((int) *type);

    return types;
}

std::string analysisTypeListToString (const std::vector<int>& types)
{
    std::string text;

    for (const auto type : types)
    {
        if (! text.empty())
            text += ',';

        // An unknown id is written as "unknown", which parseAnalysisTypeList drops on reading.
        text += analysisTypeToString (type);
    }

    return text;
}

} // namespace torvex
