#pragma once

#include <optional>
#include <string>
#include <vector>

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

/** Every type in display order: sbic, beat_degara, onset, beat. */
const std::vector<int>& allAnalysisTypes();
/** The types run when no choice was stored, and the ones AutoEdit needs:
    sbic, beat_degara. */
const std::vector<int>& defaultAnalysisTypes();

/** Comma-separated names (white space around each allowed) to ids in text
    order; unknown and empty names are skipped, repeated ones kept. */
std::vector<int> parseAnalysisTypeList (const std::string& text);
/** The names of the ids joined by commas without spaces. */
std::string analysisTypeListToString (const std::vector<int>& types);

} // namespace torvex
