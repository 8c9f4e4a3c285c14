#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace torvex
{

class AudioExportThread;
class TorvexEngine;
class UserPrompter;
struct ExportAudioConfig;

/** The file choice and the run of an export from the window, shared by the
    export dialog and clip export. */
namespace ExportUtil
{
    /** Asks for the target file through the engine's prompter and returns at
        once; the export runs on the thread once a file has been chosen. With
        anyFormat the chooser offers all five formats and the extension of the
        chosen file decides the format; otherwise the configured format is
        kept and the file gets its extension. The config and the thread are
        kept alive until that export has ended. */
    void exportAudio (const juce::String& defaultFileName, std::shared_ptr<TorvexEngine> engine,
                      std::shared_ptr<ExportAudioConfig> config, std::shared_ptr<AudioExportThread> thread,
                      bool anyFormat);

    /** The continuation of the file choice: fits format, bit depth and
        extension to the file, checks write access, runs the export thread
        with its progress window and shows why an export failed. The empty
        file (the chooser was cancelled) does nothing. Message thread only. */
    void onExportFileChosen (juce::File file, const std::shared_ptr<UserPrompter>& prompter,
                             const std::shared_ptr<TorvexEngine>& engine, const std::shared_ptr<ExportAudioConfig>& config,
                             const std::shared_ptr<AudioExportThread>& thread, bool anyFormat);
}

} // namespace torvex
