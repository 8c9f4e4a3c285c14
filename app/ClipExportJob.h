#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace torvex
{
class AudioExportThread;
class PlayListItem;
class TorvexEngine;
struct ExportAudioConfig;
}

/** One export of a single clip: to a file the user chooses (the "Export..."
    entries of the clip menus) or, for dragging clips out of the window,
    straight to a WAV file in the temporary project folder. Keep the job alive
    until its export has ended. Message thread only. */
class ClipExportJob
{
public:
    ClipExportJob (std::shared_ptr<torvex::TorvexEngine> engine, std::shared_ptr<torvex::PlayListItem> clip,
                   bool askForFile);

    /** Prepares a WAV export of a copy of the clip, with its gains and
        stretch, in 2 channels at 44100 Hz and 24 bits, or in the channels of
        its track, the rate of its audio and 32-bit float where the clip holds
        more than that, then starts it. Asking for a file, returns false at
        once and the export runs once a file has been chosen. Otherwise
        exports to the region's name + ".wav" in the temporary project folder
        (which must exist) under a progress window and returns true only when
        that export completed. */
    bool startAudioExport();

    /** Whether its export thread is still running. */
    bool isRunning() const;

    std::shared_ptr<torvex::TorvexEngine> engine;
    std::shared_ptr<torvex::PlayListItem> clip;
    std::shared_ptr<torvex::AudioExportThread> exportThread;
    bool askForFile = false;
    /** Without a file to ask for: the output's name without ".wav", a
        legal file name of the temporary project folder; empty, the
        region's name made one. */
    juce::String outputName;
    std::shared_ptr<torvex::ExportAudioConfig> config;
};
