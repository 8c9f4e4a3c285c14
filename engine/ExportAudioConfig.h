#pragma once

#include "engine/ExportFormat.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace torvex
{

class PlayListItem;

/** What kind of failure ended an export. */
enum ExportErrorKind : int
{
    exportErrorNone = 0,     ///< no error, also after a cancellation
    exportErrorSettings = 1, ///< the settings cannot be written
    exportErrorOpen = 2,     ///< a file cannot be opened for writing
    exportErrorWrite = 3     ///< writing, replacing or reading back failed
};

/** The settings and the outcome of one export. Callers make it with shared
    ownership, fill in the settings, start the export and read progress,
    cancellation and error back from the same record. */
struct ExportAudioConfig
{
    /** Set when the caller's progress function answers false, or from
        another thread to abort; every stage stops at its next test of it. */
    std::atomic<bool> cancelled { false };
    int format = exportWav;
    /** Bits per sample of the lossless formats. */
    int bitDepth = 24;
    /** Index into the lossy format's quality options; -1 is the 192 kbps option. */
    int qualityIndex = -1;
    double sampleRate = 44100.0;
    /** Render block size in samples. */
    int blockSize = 1024;
    /** Channels of the output file (of the bounce in multi-mono). */
    int numChannels = 2;
    /** One mono file per channel instead of one file. */
    bool multiMono = false;
    /** Range start in seconds. */
    double start = 0.0;
    /** Range length in seconds; not positive means up to the end of the arrangement. */
    double length = -1.0;
    /** The target file; in multi-mono the base of the per-channel names. */
    juce::File outputFile;
    /** When set, only this clip is rendered. */
    std::shared_ptr<PlayListItem> clip;
    /** Fraction done, written before each progress call. */
    double progress = 0.0;
    int errorKind = exportErrorNone;
    juce::String errorMessage;
};

} // namespace torvex
