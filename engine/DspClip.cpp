/*
 * Converts one schedule entry between seconds and clocks and works out when its clip sounds. The
 * entry keeps its region in seconds but its position and fade edges in clocks, so a conversion is
 * needed just when the other unit is asked for. getAudibleExtent joins the other getters: lead-in,
 * region length and tail, each divided by the speed ratio, are laid around the position. Setters
 * change the clip's own copy of the entry.
 */
#include "engine/DspClip.h"

#include "engine/TempoProvider.h"

#include <algorithm>

namespace torvex
{

DspClip::DspClip (const ClipScheduleEntry& e, const TempoProvider* t) noexcept
    : tempo (t), entry (e)
{
}

DspClip::~DspClip() = default;

double DspClip::getTempo() const noexcept
{
    return tempo != nullptr ? tempo->getTempo() : 0.0;
}

double DspClip::clocksPerSecond() const noexcept
{
    return getTempo() * clocksPerSecondPerBpm;
}

TimeRange DspClip::getRegionRange (TimeUnit unit) const
{
    if (unit == timeunit::seconds)
        return { entry.regionStartSeconds, entry.regionEndSeconds };

    if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        const auto start = entry.regionStartSeconds * k;
        // Without a tempo k is 0 and the range collapses to 0..0. The seconds branch returns the
        // stored ends as they are, even when reversed.
        return { start, std::max (entry.regionEndSeconds * k, start) };
    }

    return { 0.0, 0.0 };
}

void DspClip::setRegionRange (TimeUnit unit, double start, double end)
{
    if (unit == timeunit::seconds)
    {
        entry.regionStartSeconds = start;
        entry.regionEndSeconds = end;
    }
    else if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();

        // Leaves before the entry is touched, since dividing by 0 would store infinite or
        // not-a-number ends.
        if (k <= 0.0)
            return;

        entry.regionStartSeconds = start / k;
        entry.regionEndSeconds = std::max (end / k, start / k);
    }
    else
    {
        return;
    }

    // There is no material before the start of the file.
    if (entry.regionStartSeconds < 0.0)
    {
        // The region is cut, not shifted: -2..3 becomes 0..3, and -2..-1 becomes 0..0.
        entry.regionStartSeconds = 0.0;

        if (entry.regionEndSeconds < 0.0)
            entry.regionEndSeconds = 0.0;
    }
}

double DspClip::getPosition (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return entry.positionClocks;

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return k > 0.0 ? entry.positionClocks / k : 0.0;
    }

    return 0.0;
}

void DspClip::setPosition (TimeUnit unit, double value)
{
    if (unit == timeunit::clocks)
    {
        entry.positionClocks = value;
    }
    else if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();

        if (k > 0.0)
            entry.positionClocks = value * k;
    }
}

double DspClip::getSpeedRatio() const
{
    if (! entry.tempoLocked)
        return entry.speedRatio;

    const auto bpm = getTempo();

    if (bpm <= 0.0 || entry.clipTempo <= 0.0)
        return 1.0;

    // A clip of 90 bpm in a 120 bpm project plays at 1.33; 600 over 100 would be 6 and is held at
    // 4.
    return std::clamp (bpm / entry.clipTempo, minSpeedRatio, maxSpeedRatio);
}

double DspClip::getLeadIn (TimeUnit unit) const
{
    if (! timeunit::isValid (unit))
        return 0.0;

    const auto k = clocksPerSecond();
    // A negative fade-in start lies before the clip. At 120 bpm k is 48, so -24 clocks reach back
    // 0.5 s; with a region start of 0.2 s and ratio 2, the lead-in is 0.1 s.
    const auto fadeReachSeconds = k > 0.0 ? std::max (-entry.fadeInStartClocks / k, 0.0) : 0.0;
    const auto leadInSeconds = std::min (entry.regionStartSeconds, fadeReachSeconds) / getSpeedRatio();

    return unit == timeunit::seconds ? leadInSeconds : leadInSeconds * k;
}

double DspClip::getTail (TimeUnit unit) const
{
    if (! timeunit::isValid (unit))
        return 0.0;

    // A negative fade-out end lies past the clip's end; zero or positive gives no tail.
    const auto tailClocks = std::max (-entry.fadeOutEndClocks, 0.0) / getSpeedRatio();

    if (unit == timeunit::clocks)
        return tailClocks;

    const auto k = clocksPerSecond();
    return k > 0.0 ? tailClocks / k : 0.0;
}

TimeRange DspClip::getAudibleExtent (TimeUnit unit) const
{
    if (! timeunit::isValid (unit))
        return { 0.0, 0.0 };

    const auto position = getPosition (unit);
    const auto region = getRegionRange (unit);
    const auto regionLength = region.second - region.first;

    const auto start = position - getLeadIn (unit);
    // The inner max keeps a reversed region, whose length is negative, from ending before the
    // position.
    const auto end = std::max (regionLength / getSpeedRatio() + position, position) + getTail (unit);
    return { start, std::max (start, end) };
}

} // namespace torvex
