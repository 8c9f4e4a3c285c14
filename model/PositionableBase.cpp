/*
 * Maps timeline positions to source audio and back to a clip's extent, using the position, range
 * and ratio that subclasses supply.
 */
#include "model/PositionableBase.h"

#include <algorithm>

namespace torvex
{

double PositionableBase::timelineToSourcePosition (TimeUnit unit, double x) const
{
    const auto position = getPosition (unit);
    const auto region = getRegionRange (unit);
    // With position 1000, region start 200 and ratio 2, timeline 1500 plays source 1200. Positions
    // outside the clip are not limited.
    return region.first + (x - position) * getSpeedRatio();
}

TimeRange PositionableBase::timelineToSourceRange (TimeUnit unit, double a, double b) const
{
    const auto start = timelineToSourcePosition (unit, a);
    const auto end = timelineToSourcePosition (unit, b);
    return { start, std::max (start, end) };
}

TimeRange PositionableBase::getTimelineExtent() const
{
    const auto position = getPosition (timeunit::clocks);
    const auto region = getRegionRange (timeunit::clocks);
    return { position, std::max (position, position + (region.second - region.first) / getSpeedRatio()) };
}

} // namespace torvex
