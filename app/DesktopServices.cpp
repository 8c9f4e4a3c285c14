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

    /** The text between "://" and the end of the server part. A browser
        also ends it at a backslash, so that text after one never counts as
        the host. */
    juce::String authorityOf (const juce::URL& address)
    {
        const auto rest = address.toString (false).fromFirstOccurrenceOf ("://", false, false);
        const auto end = rest.indexOfAnyOf ("/?#\\");
        return end < 0 ? rest : rest.substring (0, end);
    }

    /** The server part of a plain http address holds a host and a port,
        nothing more: with a user name, an "@" or a backslash in it the
        program that connects could reach another host than the one
        checked, and send the request's secrets there in the clear. */
    bool isPlainServerPart (const juce::URL& address)
    {
        const auto server = address.toString (false).fromFirstOccurrenceOf ("://", false, false)
                                .upToFirstOccurrenceOf ("/", false, false);
        return ! server.containsAnyOf ("@\\?# \t");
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
    // A browser takes the host after the last "@" of the server part.
    const auto host = authorityOf (address).fromLastOccurrenceOf ("@", false, false);

    if (host.startsWithChar ('['))
        return host.upToFirstOccurrenceOf ("]", true, false).toLowerCase();

    return host.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool isAllowedServer (const juce::URL& address)
{
    const auto scheme = address.getScheme().toLowerCase();
    return scheme == "https" || (scheme == "http" && isPlainServerPart (address) && isLoopbackHost (hostOf (address)));
}

} // namespace torvex
