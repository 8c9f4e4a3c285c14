#pragma once

#include "model/TimeUnit.h"

#include <utility>

namespace torvex
{

/** A range on the timeline or in source audio, start then end. */
using TimeRange = std::pair<double, double>;

/** The timing interface of a clip: where it sits on the timeline, which
    part of its source it plays and how fast. */
class PositionableBase
{
public:
    virtual ~PositionableBase() = default;

    virtual TimeRange getRegionRange (TimeUnit unit) const = 0;
    virtual void setRegionRange (TimeUnit unit, double start, double end) = 0;
    virtual double getPosition (TimeUnit unit) const = 0;
    virtual void setPosition (TimeUnit unit, double position) = 0;
    /** Source time per timeline time. */
    virtual double getSpeedRatio() const { return 1.0; }

    /** The source position that plays at timeline position x. */
    double timelineToSourcePosition (TimeUnit unit, double x) const;
    /** The source range that plays during the timeline range [a, b]; never reversed. */
    TimeRange timelineToSourceRange (TimeUnit unit, double a, double b) const;
    /** The clip's extent on the timeline, in clocks. */
    TimeRange getTimelineExtent() const;
};

} // namespace torvex
