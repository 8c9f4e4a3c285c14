/*
 * Checks the path from an object to JSON text on a stream and back. Writing asks the object for
 * its JSON and ends the text with a zero byte; reading refuses empty, malformed or too deeply
 * nested text and hands the parsed JSON, with the rebuild flag, to the object. One small test type
 * overrides nothing to show the defaults, and the other writes a preset state and records what it
 * is given.
 */
#include "model/JsonRead.h"
#include "model/Streamable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
    // The s suffix keeps the final zero in the expected string; a plain literal would end after
    // null and give four bytes instead of five.
    EXPECT_EQ (bytesOf (out), "null\0"s);
}

TEST (Streamable, WritesSortedKeysWithTwoSpaceIndentThenAZeroByte)
{
    Keyed object;
    // Set in reverse order, as the JSON type sorts its keys. The accented letter has to come out
    // as its raw UTF-8 bytes, not as an escape.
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
    // Neither byte can occur in valid UTF-8, and the library by default throws on such text
    // instead of replacing it.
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
        // Caught by hand because the message matters, while EXPECT_THROW checks only the type.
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
        // No zero byte follows the text here, so reading also has to stop at the end of the
        // stream.
        juce::MemoryInputStream in (text.data(), text.size(), false);
        EXPECT_THROW (object.readFromStream (in, false), nlohmann::json::parse_error) << text;
    }
}

TEST (Streamable, NonFiniteNumbersAreWrittenAsTheNearestFiniteOnes)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // JSON has no infinity or NaN, and the library alone would write null for them. Here infinity
    // becomes the largest double, -infinity the lowest and NaN 0.0, so each reads back as a
    // number.
    const nlohmann::json value { { "gain", infinity }, { "list", { 1.5, -infinity, std::nan ("") } }, { "plain", 2.0 } };

    const auto text = Streamable::toText (value);

    EXPECT_EQ (text.find ("null"), std::string::npos) << text;
    const auto read = nlohmann::json::parse (text);
    EXPECT_EQ (read["gain"].get<double>(), std::numeric_limits<double>::max());
    EXPECT_EQ (read["list"], nlohmann::json ({ 1.5, std::numeric_limits<double>::lowest(), 0.0 }));
    EXPECT_EQ (read["plain"], 2.0);
    EXPECT_EQ (Streamable::toText (nlohmann::json { { "a", 1.0 } }), "{\n  \"a\": 1.0\n}");
}

TEST (JsonText, NestingDeeperThanTheLimitIsRefusedBeforeParsing)
{
    const auto nested = [] (int depth, const std::string& inner = "")
    {
        return std::string ((size_t) depth, '[') + inner + std::string ((size_t) depth, ']');
    };

    struct Case
    {
        std::string text;
        bool accepted;
    };

    // An enclosing object counts as a level too: with the limit of 256 named in the error, 1 + 255
    // passes and 1 + 256 = 257 is refused.
    const Case cases[] {
        { nested (maxJsonDepth), true },
        { nested (maxJsonDepth + 1), false },
        { nested (100000), false },
        { "{\"a\": " + nested (maxJsonDepth - 1) + "}", true },
        { "{\"a\": " + nested (maxJsonDepth) + "}", false },
        // Brackets inside strings, escaped quotes included, are text.
        { "[\"" + std::string (1000, '[') + "\\\"" + std::string (1000, '{') + "\"]", true },
    };

    for (const auto& c : cases)
    {
        if (c.accepted)
        {
            EXPECT_NO_THROW (parseJsonText (c.text)) << c.text.substr (0, 40);
            continue;
        }

        try
        {
            parseJsonText (c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr (0, 40);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE (std::string (e.what()).find ("nests deeper than 256 levels"), std::string::npos) << e.what();
        }
    }

    // Every document read from a stream goes through the same check.
    const auto deep = "{\"ui_state\": " + nested (100000) + "}";
    juce::MemoryInputStream in (deep.data(), deep.size(), false);
    Keyed object;
    // The text is well-formed JSON, so only its depth can cause the refusal.
    EXPECT_THROW (object.readFromStream (in, false), std::runtime_error);
}
