#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace torvex
{
class TorvexEngine;
}

namespace torvex::cli
{

/** The compact description of an opened project that the info verb prints:
    "projectFile", "tempoBpm", "masterGain" and "tracks", each track with its
    "id", "name", "numChannels" and "clips", each clip with its
    "positionSeconds", "durationSeconds" and, when it has a region, "region"
    and "files". Only reads the document. */
nlohmann::json projectSummaryJson (std::shared_ptr<TorvexEngine> engine);

} // namespace torvex::cli
