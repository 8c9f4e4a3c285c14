#include "model/Streamable.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace std::string_literals;

namespace
{
    struct Silent : Streamable {};

    struct Keyed : Streamable
    {
        nlohmann::json state;
        nlohmann::json lastRead;
        bool lastRebuild = false;

        bool writeToJson (nlohmann::json& json) override { json = state; return true; }
        bool readFromJson (const nlohmann::json& json, bool rebuild) override
        {
            lastRead = json;
            lastRebuild = rebuild;
            return true;
        }
    };

    std::string bytesOf (juce::MemoryOutputStream& out)
    {
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }
}

TEST (Streamable, DefaultWritesNullAndAZeroByteAndReportsFalse)
{
    Silent object;
    juce::MemoryOutputStream out;
    EXPECT_FALSE (object.writeToStream (out));
    EXPECT_EQ (bytesOf (out), "null\0"s);
}

TEST (Streamable, WritesSortedKeysWithTwoSpaceIndentThenAZeroByte)
{
    Keyed object;
    object.state = { { "zeta", 1 }, { "alpha", "caf\xC3\xA9" } };
    juce::MemoryOutputStream out;
    EXPECT_TRUE (object.writeToStream (out));
    EXPECT_EQ (bytesOf (out), "{\n  \"alpha\": \"caf\xC3\xA9\",\n  \"zeta\": 1\n}\0"s);
}

TEST (Streamable, RoundTripsThroughAStreamAndPassesTheRebuildFlag)
{
    Keyed writer;
    writer.state = { { "tracks", { 1, 2, 3 } }, { "name", "Kick" } };
    juce::MemoryOutputStream out;
    writer.writeToStream (out);

    Keyed reader;
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    EXPECT_TRUE (reader.readFromStream (in, true));
    EXPECT_EQ (reader.lastRead, writer.state);
    EXPECT_TRUE (reader.lastRebuild);
}

TEST (Streamable, InvalidUtf8IsAnErrorOnWrite)
{
    Keyed object;
    object.state = { { "name", std::string ("\xFF\xFE") } };
    juce::MemoryOutputStream out;
    EXPECT_THROW (object.writeToStream (out), nlohmann::json::type_error);
}

TEST (Streamable, RejectsEmptyAndMalformedInput)
{
    Keyed object;

    {
        const char zero = 0;
        juce::MemoryInputStream in (&zero, 1, false);
        try
        {
            object.readFromStream (in, false);
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "empty input string");
        }
    }

    for (const std::string& text : { std::string ("{} trailing"), std::string ("{\"a\": }"), std::string ("// c\n{}") })
    {
        juce::MemoryInputStream in (text.data(), text.size(), false);
        EXPECT_THROW (object.readFromStream (in, false), nlohmann::json::parse_error) << text;
    }
}
