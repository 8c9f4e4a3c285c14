#pragma once

#include <string>

namespace torvex::test
{

/** The line a resource group prints when asked its length while it holds
    no audio resource. */
inline const std::string noResourcesLine = "ResourceGroup::getMaxLength -> getAudioResources().size() == 0\n";

} // namespace torvex::test
