#pragma once

#include "engine/ExportAudioConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace torvex
{

class TorvexEngine;

/** Runs one export on a worker thread while a modal progress window with a
    cancel button is shown. Every export from the window goes through it:
    the export dialog, clip export and dragging clips out. The engine must
    outlive the thread. Make and run it on the message thread. */
class AudioExportThread : public juce::ThreadWithProgressWindow
{
public:
    AudioExportThread (TorvexEngine& engine, std::shared_ptr<ExportAudioConfig> config);
    ~AudioExportThread() override;

    /** The thread body: the bounce. */
    void run() override;

    /** Exports with the configuration on the calling thread, moving the
        progress bar, and stops once the thread is asked to exit (the cancel
        button). Stores the outcome in result. */
    void bounce();

    TorvexEngine& engine;
    std::shared_ptr<ExportAudioConfig> config;
    /** False until a bounce has finished successfully. */
    std::atomic<bool> result { false };
};

} // namespace torvex
