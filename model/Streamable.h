#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <string>

namespace torvex
{

/** Base of every persistent model class: the object writes itself into and
    reads itself from a JSON value, and carries that value over a stream as
    UTF-8 text (two-space indentation, sorted keys) followed by one zero byte. */
class Streamable
{
public:
    virtual ~Streamable() = default;

    virtual bool writeToStream (juce::OutputStream& stream);
    virtual bool readFromStream (juce::InputStream& stream, bool rebuild);
    virtual bool writeToJson (nlohmann::json& json);
    virtual bool readFromJson (const nlohmann::json& json, bool rebuild);

    /** The text form of a JSON value as every stored document uses it. */
    static std::string toText (const nlohmann::json& json);
};

} // namespace torvex
