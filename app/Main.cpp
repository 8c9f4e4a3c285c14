#include "app/TorvexApplication.h"
#include "cli/CommandDispatcher.h"

int main (int argc, char* argv[])
{
    // JUCE reads the arguments as UTF-8 and may copy past the end of its
    // string on bytes that are not: refuse them before it sees them.
    if (const auto code = torvex::cli::checkArgumentsAreUtf8 (argc, argv); code != torvex::cli::exitcode::success)
        return code;

    juce::JUCEApplicationBase::createInstance = &torvex::createApplicationInstance;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
