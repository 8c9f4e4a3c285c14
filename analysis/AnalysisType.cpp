#include "analysis/AnalysisType.h"

#include <array>

namespace torvex
{

namespace
{
    constexpr std::array<const char*, numAnalysisTypes> analysisTypeNames { "sbic", "onset", "beat", "beat_degara" };
}

std::string analysisTypeToString (int id)
{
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

} // namespace torvex
