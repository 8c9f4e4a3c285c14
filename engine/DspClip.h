#pragma once

#include "engine/ClipScheduleEntry.h"
#include "model/PositionableBase.h"

namespace torvex
{

class TempoProvider;

/** The audio side's view of one scheduled clip: region, position, speed,
    lead-in, tail and the span in which it sounds, in seconds (unit 0) or
    clocks (unit 1). A small value made on the stack for each schedule entry;
    it reads the tempo at every call, so a tempo change is seen at once, and
    it neither allocates nor owns anything.

    Conversions use k = tempo x 0.4 clocks per second. While the tempo is not
    positive there is no such conversion: clocks read as 0 seconds and
    setters in the unit that would need it change nothing. */
class DspClip : public PositionableBase
{
public:
    DspClip (const ClipScheduleEntry& entry, const TempoProvider* tempo) noexcept;
    ~DspClip() override;

    TimeRange getRegionRange (TimeUnit unit) const override;
    void setRegionRange (TimeUnit unit, double start, double end) override;
    double getPosition (TimeUnit unit) const override;
    void setPosition (TimeUnit unit, double value) override;
    /** The entry's ratio; when tempo-locked, tempo / clip tempo within
        [0.25, 4], or 1 while either tempo is not positive. */
    double getSpeedRatio() const override;

    /** How far before its position the clip starts sounding, because its
        fade-in starts before the clip; limited by the material before the
        region start. */
    double getLeadIn (TimeUnit unit) const;
    /** How far past its end the clip goes on sounding, because its fade-out
        ends after the clip. */
    double getTail (TimeUnit unit) const;
    /** The timeline span in which the clip sounds: [position - lead-in,
        position + region length / ratio + tail]; the end is never below the
        start. */
    TimeRange getAudibleExtent (TimeUnit unit) const;

    /** The project tempo in beats per minute; 0 without a tempo provider. */
    double getTempo() const noexcept;

    const ClipScheduleEntry& getEntry() const noexcept { return entry; }

    static constexpr double minSpeedRatio = 0.25;
    static constexpr double maxSpeedRatio = 4.0;

private:
    /** Clocks per second at the current tempo. */
    double clocksPerSecond() const noexcept;

    const TempoProvider* tempo = nullptr;
    ClipScheduleEntry entry;
};

} // namespace torvex
