#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** Hands a web address or a folder to the desktop's opener (xdg-open) as
    one argument of an argument list, never through a shell, so nothing in
    the text is ever run. Returns at once; a thread of its own collects the
    opener when it ends. Nothing is reported when no opener exists. */
void openWithDesktop (const juce::String& addressOrPath);

/** The host of an address in lower case, without user or port. */
juce::String hostOf (const juce::URL& address);

/** Whether the program may talk to this server: https, or plain http to
    the loopback interface (which only tests use). */
bool isAllowedServer (const juce::URL& address);

} // namespace torvex
