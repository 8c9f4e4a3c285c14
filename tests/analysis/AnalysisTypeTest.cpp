/*
 * Checks the mapping between analysis type ids and their names, one at a time in both directions
 * and then as lists and comma-separated text.
 */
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

    // Matching is exact in case and whitespace, and "unknown", the text given for a bad id, does
    // not parse back.
    for (const char* text : { "unknown", "Beat", "beat ", "", "sbic\n" })
        EXPECT_FALSE (analysisTypeFromString (text).has_value()) << text;
}

TEST (AnalysisType, ListsOfTypes)
{
    // The order is not numeric: 3 follows 0 directly.
    EXPECT_EQ (allAnalysisTypes(), (std::vector<int> { 0, 3, 1, 2 }));
    EXPECT_EQ (defaultAnalysisTypes(), (std::vector<int> { 0, 3 }));

    struct Case { const char* text; std::vector<int> types; };
    // The list parser trims each entry, though a lone "beat " is rejected; it skips empty and
    // unrecognised entries but keeps order and repeats, so "beat,,nope,Beat,beat" gives 2 twice.
    for (const auto& test : { Case { "", {} }, Case { "sbic,beat_degara", { 0, 3 } }, Case { " beat , onset", { 2, 1 } },
                              Case { "beat,,nope,Beat,beat", { 2, 2 } }, Case { ",", {} } })
        EXPECT_EQ (parseAnalysisTypeList (test.text), test.types) << test.text;

    EXPECT_EQ (analysisTypeListToString ({ 0, 3, 1, 2 }), "sbic,beat_degara,onset,beat");
    EXPECT_EQ (analysisTypeListToString ({}), "");
    EXPECT_EQ (analysisTypeListToString ({ 7 }), "unknown");
}
