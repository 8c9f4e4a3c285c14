#pragma once

#include "engine/ClipScheduleEntry.h"
#include "engine/ThreeSlotBuffer.h"

namespace torvex
{

/** Carries the clip schedule from the message thread to the audio thread;
    every slot has room for 1024 entries from the start. */
class AudioClipContainer : public ThreeSlotBuffer<ClipScheduleEntry>
{
public:
    static constexpr size_t reservedEntries = 1024;

    AudioClipContainer() : ThreeSlotBuffer<ClipScheduleEntry> (reservedEntries) {}
};

} // namespace torvex
