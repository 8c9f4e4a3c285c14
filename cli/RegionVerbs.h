#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace torvex
{
class AudioRegion;
class TimeRangeSelection;
}

namespace torvex::cli
{

/** The names of the regions that an edit created: one entry for every
    region of the selection's document, in getAllRegions order, that is not
    one of the regions in before (taken with getAllRegions before the edit).

    Regions are told apart by identity, not by name: two new regions with
    one name give two entries, and a new region named like an older one on
    another track is still listed. The before list holds its regions alive,
    so no new region can reuse the address of one of them. */
nlohmann::json newRegionNames (const TimeRangeSelection& selection,
                               const std::vector<std::shared_ptr<AudioRegion>>& before);

} // namespace torvex::cli
