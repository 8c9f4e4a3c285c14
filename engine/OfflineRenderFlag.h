#pragma once

#include <atomic>

namespace torvex
{

/** True while an offline render (export, clip bounce) runs. The exporter
    sets and clears it by exchange; clip voices then wait up to 5000 ms for
    their read-ahead buffers instead of 2 ms. */
inline std::atomic<bool> offlineRenderActive { false };

/** Read-ahead waits that ran out while offlineRenderActive was set. Such a
    wait leaves a hole in the rendered audio, so an offline render resets
    this to 0 when it starts and fails, with readAheadTimeoutMessage, when it
    is above 0 at its end instead of writing the file. */
inline std::atomic<int> offlineReadAheadTimeouts { 0 };

/** Clip voices that an offline render had to leave out because every
    voice slot was taken. Reset and checked as offlineReadAheadTimeouts: a
    clip left out would be missing from the file. */
inline std::atomic<int> offlineRefusedVoices { 0 };

inline constexpr const char* refusedVoicesMessage =
    "error: more clip channels sound at once than the engine can play; the file was not written";

inline constexpr const char* readAheadTimeoutMessage =
    "error: audio data could not be read in time during the render; the file was not written";

/** Read-ahead wait limits in milliseconds: live playback and offline render. */
inline constexpr int liveReadAheadWaitMs = 2;
inline constexpr int defaultOfflineReadAheadWaitMs = 5000;

/** The offline limit in force, read by every offline wait; the default
    unless a caller that cannot wait that long (a check of the time-out
    itself) lowers it. */
inline std::atomic<int> offlineReadAheadWaitMs { defaultOfflineReadAheadWaitMs };

} // namespace torvex
