#include "model/Streamable.h"

#include "model/JsonRead.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace torvex
{

namespace
{
    bool holdsNonFiniteNumber (const nlohmann::json& value)
    {
        if (value.is_number_float())
            return ! std::isfinite (value.get<double>());

        if (value.is_structured())
            for (const auto& element : value)
                if (holdsNonFiniteNumber (element))
                    return true;

        return false;
    }

    /** NaN becomes 0 and an infinity the largest finite double of its sign:
        every reader then gets a number back, and the readers with a range
        bring it into that range. */
    void makeNumbersFinite (nlohmann::json& value)
    {
        if (value.is_number_float())
        {
            const auto number = value.get<double>();

            if (std::isnan (number))
                value = 0.0;
            else if (std::isinf (number))
                value = number > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
        }
        else if (value.is_structured())
        {
            for (auto& element : value)
                makeNumbersFinite (element);
        }
    }
}

std::string Streamable::toText (const nlohmann::json& json)
{
    constexpr auto strict = nlohmann::json::error_handler_t::strict;

    // The library writes NaN and infinities as null, which no number field
    // reads back: one such value would make the whole document unreadable.
    if (holdsNonFiniteNumber (json))
    {
        auto finite = json;
        makeNumbersFinite (finite);
        return finite.dump (2, ' ', false, strict);
    }

    return json.dump (2, ' ', false, strict);
}

bool Streamable::writeToStream (juce::OutputStream& stream)
{
    nlohmann::json json;
    const auto result = writeToJson (json);
    const auto text = toText (json);
    stream.writeString (juce::String::fromUTF8 (text.data(), (int) text.size()));
    return result;
}

bool Streamable::readFromStream (juce::InputStream& stream, bool rebuild)
{
    const auto text = stream.readString();

    if (text.isEmpty())
        throw std::runtime_error ("empty input string");

    const auto json = parseJsonText (text.toStdString());
    return readFromJson (json, rebuild);
}

bool Streamable::writeToJson (nlohmann::json&)
{
    return false;
}

bool Streamable::readFromJson (const nlohmann::json&, bool)
{
    return false;
}

} // namespace torvex
