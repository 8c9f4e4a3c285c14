#pragma once

namespace torvex
{

/** The standard box for a command that has no implementation yet: a
    warning titled "no implementation" with the message "not yet
    implemented" and an "OK" button. Returns at once; the box stays until
    the user closes it. Message thread only. */
void showNotImplemented();

} // namespace torvex
