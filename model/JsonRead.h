#pragma once

#include <nlohmann/json.hpp>
#include <limits>
#include <string>
#include <type_traits>

namespace torvex
{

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
