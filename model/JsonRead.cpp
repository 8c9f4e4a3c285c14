#include "model/JsonRead.h"

#include <stdexcept>

namespace torvex
{

namespace
{
    /** Throws when the text's arrays and objects nest deeper than the limit.
        Brackets inside strings do not count; the scan does not otherwise
        check the text, which the parser does next. */
    void checkNestingDepth (std::string_view text)
    {
        int depth = 0;
        bool inString = false;
        bool escaped = false;

        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];

            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;

                continue;
            }

            if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonDepth)
                    throw std::runtime_error ("the JSON text nests deeper than " + std::to_string (maxJsonDepth)
                                              + " levels (at byte " + std::to_string (i) + ")");
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }
    }
}

nlohmann::json parseJsonText (std::string_view text)
{
    checkNestingDepth (text);
    return nlohmann::json::parse (text.begin(), text.end());
}

} // namespace torvex
