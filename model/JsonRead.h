#pragma once

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace torvex
{

/** The deepest nesting of arrays and objects a stored JSON text may have.
    The program's own documents stay below twenty levels; the limit keeps
    the library's recursive copy, comparison and dump of a damaged or
    hostile file from running off the stack. */
constexpr int maxJsonDepth = 256;

/** Parses a JSON text read from disk or from the clipboard: strict JSON,
    whose arrays and objects nest at most maxJsonDepth deep. Deeper text
    throws std::runtime_error naming the limit before the parser sees it;
    malformed text throws the library's parse error. */
nlohmann::json parseJsonText (std::string_view text);

/** The ranges within which the document keeps its mixer values. A linear
    gain lies between silence and +36 dB, the top of the highest fader the
    program offers; a pan between hard left (-1) and hard right (1). */
namespace storedrange
{
    constexpr double minGain = 0.0;
    constexpr double maxGain = 63.09573444801933;
    constexpr double minPan = -1.0;
    constexpr double maxPan = 1.0;
}

/** A value kept within [low, high] as the document stores and reads it;
    NaN gives the fallback. */
inline double clampStored (double value, double low, double high, double fallback)
{
    return std::isnan (value) ? fallback : std::clamp (value, low, high);
}

inline double clampGain (double gain)  { return clampStored (gain, storedrange::minGain, storedrange::maxGain, 1.0); }
inline double clampPan (double pan)    { return clampStored (pan, storedrange::minPan, storedrange::maxPan, 0.0); }

/** A stored number read as a double and kept within [low, high]: a value
    beyond the range (1e39 as a gain, say) is read as the nearest end
    instead of overflowing a narrower field. Anything but a number raises
    the library's type error 302, as the plain conversion does. */
inline double readClamped (const nlohmann::json& value, double low, double high)
{
    return std::clamp (value.get<double>(), low, high);
}

inline float readGain (const nlohmann::json& value)
{
    return (float) readClamped (value, storedrange::minGain, storedrange::maxGain);
}

inline float readPan (const nlohmann::json& value)
{
    return (float) readClamped (value, storedrange::minPan, storedrange::maxPan);
}

/** A stored list of linear gains, each kept within the gain range. */
inline std::vector<double> readGains (const nlohmann::json& value)
{
    auto gains = value.get<std::vector<double>>();

    for (auto& gain : gains)
        gain = clampGain (gain);

    return gains;
}

/** A stored integer field: any JSON number (a floating value truncated
    toward zero) or a boolean, as the JSON library converts it; a value that
    does not fit an int is refused with out_of_range 406 instead of wrapping. */
inline int readInt (const nlohmann::json& value)
{
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();

    const auto refuse = [&value]
    {
        return nlohmann::json::out_of_range::create (406, "number out of range for an integer field: " + value.dump(), &value);
    };

    if (value.is_number_unsigned())
    {
        if (value.get<uint64_t>() > (uint64_t) std::numeric_limits<int>::max())
            throw refuse();
    }
    else if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw refuse();
    }
    else if (value.is_number_float())
    {
        const auto v = value.get<double>();
        if (! (v > lowest - 1.0 && v < highest + 1.0))
            throw refuse();
    }

    return value.get<int>();
}

/** Reads an optional key into a field when the object holds it; integer
    fields go through readInt, others through the library's conversion. */
template <typename Field>
void readOptional (const nlohmann::json& object, const char* key, Field& field)
{
    if (! object.is_object() || ! object.contains (key))
        return;

    if constexpr (std::is_same_v<Field, int>)
        field = readInt (object[key]);
    else
        field = object[key].template get<Field>();
}

} // namespace torvex
