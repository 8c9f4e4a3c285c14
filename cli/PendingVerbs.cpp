#include "cli/VerbHandlers.h"

// Verbs whose implementation is not part of this build yet; each of them
// answers "not_available" with exit code 3.

namespace torvex::cli
{

int reportNotAvailable (const juce::String& verb, CliContext& context)
{
    return context.fail (exitcode::notAvailable, "not_available",
                         (verb + " is not available in this build yet").toStdString());
}

#define KESTROLIN_PENDING_VERB(function, verb) \
    int function (const juce::ArgumentList&, CliContext& context) { return reportNotAvailable (verb, context); }

KESTROLIN_PENDING_VERB (runSeparate, "separate")

#undef KESTROLIN_PENDING_VERB

} // namespace torvex::cli
