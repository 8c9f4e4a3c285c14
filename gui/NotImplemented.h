#pragma once

namespace torvex
{

/** The standard box for a command that has no implementation yet: a
    warning titled "no implementation" with the message "not yet
    implemented". It waits for the user. Message thread only. */
void showNotImplemented();

} // namespace torvex
