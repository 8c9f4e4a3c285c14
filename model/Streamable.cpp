#include "model/Streamable.h"

#include <stdexcept>

namespace torvex
{

std::string Streamable::toText (const nlohmann::json& json)
{
    return json.dump (2, ' ', false, nlohmann::json::error_handler_t::strict);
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

    const auto json = nlohmann::json::parse (text.toStdString());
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
