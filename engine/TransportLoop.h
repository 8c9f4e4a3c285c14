#pragma once

#include "model/PositionableBase.h"
#include "model/TimeUnit.h"

#include <memory>

namespace torvex
{

class TempoProvider;

/** The transport loop's record: start and end in clocks, the shortest loop
    allowed, and whether looping is on. */
struct LoopData
{
    double start = 0.0;
    double end = 0.0;
    double minimumLength = 0.0;
    bool active = false;
};

/** The transport loop. Its record is read on the message thread and is
    saved with the document. */
class TransportLoop
{
public:
    explicit TransportLoop (std::shared_ptr<TempoProvider> tempo);

    const LoopData& getLoopData() const noexcept { return loopData; }
    /** Replaces the whole record; checks nothing and sends nothing. */
    void setLoopData (const LoopData& data);
    /** The loop in the unit; the end is never below the start. */
    TimeRange getLoopRange (TimeUnit unit) const;

private:
    std::shared_ptr<TempoProvider> tempoProvider;
    LoopData loopData;
};

} // namespace torvex
