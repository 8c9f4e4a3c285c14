#include "app/DesktopServices.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace torvex
{

namespace
{
    bool isLoopbackHost (const juce::String& host)
    {
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
    }
}

void openWithDesktop (const juce::String& addressOrPath)
{
    const std::string program ("xdg-open");
    const auto text = addressOrPath.toStdString();
    char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (text.c_str()), nullptr };

    pid_t child = 0;

    if (::posix_spawnp (&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return;

    // xdg-open hands the target on and ends; someone must collect it.
    std::thread ([child]
    {
        int status = 0;
        ::waitpid (child, &status, 0);
    }).detach();
}

juce::String hostOf (const juce::URL& address)
{
    auto host = address.getDomain();
    return host.fromLastOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool isAllowedServer (const juce::URL& address)
{
    const auto scheme = address.getScheme().toLowerCase();
    return scheme == "https" || (scheme == "http" && isLoopbackHost (hostOf (address)));
}

} // namespace torvex
