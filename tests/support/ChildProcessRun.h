#pragma once

#include <functional>
#include <string>

namespace torvex::test
{

/** Runs a function in a forked copy of this process and returns the text
    it returned there; a child that dies returns "child failed". With
    unprivileged set, a child running as root first becomes the "nobody"
    user, so that file permissions apply to it. */
std::string runInChild (bool unprivileged, const std::function<std::string()>& function);

} // namespace torvex::test
