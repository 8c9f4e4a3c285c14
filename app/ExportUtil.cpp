#include "app/ExportUtil.h"

#include "app/AudioExportThread.h"
#include "app/RaisedRenderCounter.h"
#include "app/UserPrompter.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ExportFormat.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"

#include <algorithm>

namespace torvex::ExportUtil
{

namespace
{
    juce::String extensionOf (int format)
    {
        return AudioExporter::getFormatExtension (format);
    }

    juce::String chooserTitle (int format, bool anyFormat)
    {
        if (anyFormat)
            return "Export as WAV, FLAC, AIFF, Ogg Vorbis or MP3 file. Choose a filename...";

        return "Export as " + AudioExporter::getFormatName (format) + " file. Choose a filename...";
    }

    juce::String chooserPatterns (int format, bool anyFormat)
    {
        if (! anyFormat)
            return "*" + extensionOf (format);

        juce::StringArray patterns;

        for (const auto format : { exportWav, exportFlac, exportAiff, exportOggVorbis, exportMp3 })
            patterns.add ("*" + extensionOf (format));

        patterns.add ("*.aif");
        return patterns.joinIntoString (";");
    }

    /** A lossless format gets a bit depth its writer takes: the configured
        one when it does, else the largest below it, else the smallest.
        Lossy formats have no bit depth and keep it as it is. */
    void fitBitDepth (ExportAudioConfig& config)
    {
        if (isLossyExportFormat (config.format))
            return;

        const auto depths = AudioExporter::createFormat (config.format)->getPossibleBitDepths();

        if (depths.isEmpty() || depths.contains (config.bitDepth))
            return;

        int below = 0;

        for (const auto depth : depths)
            if (depth < config.bitDepth)
                below = std::max (below, depth);

        config.bitDepth = below > 0 ? below : *std::min_element (depths.begin(), depths.end());
    }
}

void exportAudio (const juce::String& defaultFileName, std::shared_ptr<TorvexEngine> engine,
                  std::shared_ptr<ExportAudioConfig> config, std::shared_ptr<AudioExportThread> thread, bool anyFormat)
{
    if (engine == nullptr || config == nullptr || thread == nullptr)
        return;

    auto prompter = engine->prompter;

    if (prompter == nullptr)
        return;

    const auto title = chooserTitle (config->format, anyFormat);
    const auto patterns = chooserPatterns (config->format, anyFormat);

    // The callback owns everything the export needs, so the configuration and
    // the thread stay alive until the export it starts has ended.
    prompter->chooseFileToSave (title, defaultFileName, patterns,
                                [prompter, engine, config, thread, anyFormat] (juce::File file)
                                {
                                    onExportFileChosen (std::move (file), prompter, engine, config, thread, anyFormat);
                                });
}

void onExportFileChosen (juce::File file, const std::shared_ptr<UserPrompter>& prompter,
                         const std::shared_ptr<TorvexEngine>& engine, const std::shared_ptr<ExportAudioConfig>& config,
                         const std::shared_ptr<AudioExportThread>& thread, bool anyFormat)
{
    if (file == juce::File() || prompter == nullptr || engine == nullptr || config == nullptr || thread == nullptr)
        return;

    if (anyFormat)
    {
        config->format = formatFromExtension (file).value_or (exportWav);
        fitBitDepth (*config);
    }

    // ".aif" names AIFF as well as ".aiff" does and stays as typed.
    if (formatFromExtension (file) != toExportFormat (config->format))
        file = file.withFileExtension (extensionOf (config->format));

    if (! file.hasWriteAccess())
    {
        prompter->showMessage ("Error", "Failed to save " + file.getFullPathName() + "\n\n"
                                            + "No write access. Please select a different location.");
        return;
    }

    config->outputFile = file;
    bool ranToEnd = false;

    {
        RaisedRenderCounter raised (engine->scheduler);
        ranToEnd = thread->runThread (juce::Thread::Priority::normal);
    }

    // A window closed while the thread still ran counts as cancelled even
    // when the worker never reached the exporter's next cancel test.
    const auto cancelled = config->cancelled.load() || ! ranToEnd;

    if (! thread->result.load() && ! cancelled)
        prompter->showMessage ("Error", "Failed to export " + file.getFullPathName() + "\n\n" + config->errorMessage);
}

} // namespace torvex::ExportUtil
