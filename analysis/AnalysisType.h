#pragma once

#include <optional>
#include <string>

namespace torvex
{

/** The kinds of analysis run on an audio file. */
enum AnalysisType : int
{
    sbic = 0,
    onset = 1,
    beat = 2,
    beat_degara = 3
};

inline constexpr int numAnalysisTypes = 4;

/** "sbic", "onset", "beat", "beat_degara"; "unknown" for any other id. */
std::string analysisTypeToString (int id);
/** The id whose name equals the text exactly; none for anything else. */
std::optional<AnalysisType> analysisTypeFromString (const std::string& text);

} // namespace torvex
