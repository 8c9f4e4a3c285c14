#include "analysis/AnalysisType.h"

#include <gtest/gtest.h>

using namespace torvex;

TEST (AnalysisType, NamesAndIdsMatchBothWays)
{
    const std::pair<int, const char*> names[] = { { 0, "sbic" }, { 1, "onset" }, { 2, "beat" }, { 3, "beat_degara" } };

    for (const auto& [id, name] : names)
    {
        EXPECT_EQ (analysisTypeToString (id), name);
        const auto parsed = analysisTypeFromString (name);
        ASSERT_TRUE (parsed.has_value()) << name;
        EXPECT_EQ ((int) *parsed, id);
    }
}

TEST (AnalysisType, UnknownIdsAndNamesAreRejected)
{
    EXPECT_EQ (analysisTypeToString (-1), "unknown");
    EXPECT_EQ (analysisTypeToString (4), "unknown");

    for (const char* text : { "unknown", "Beat", "beat ", "", "sbic\n" })
        EXPECT_FALSE (analysisTypeFromString (text).has_value()) << text;
}
