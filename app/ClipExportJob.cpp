#include "app/ClipExportJob.h"

#include "app/AudioExportThread.h"
#include "app/ExportUtil.h"
#include "engine/ExportAudioConfig.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/ProjectFolders.h"

#include <algorithm>

using namespace torvex;

ClipExportJob::ClipExportJob (std::shared_ptr<TorvexEngine> e, std::shared_ptr<PlayListItem> c, bool ask)
    : engine (std::move (e)), clip (std::move (c)), askForFile (ask)
{
}

bool ClipExportJob::isRunning() const
{
    return exportThread != nullptr && exportThread->isThreadRunning();
}

bool ClipExportJob::startAudioExport()
{
    config = std::make_shared<ExportAudioConfig>();

    if (engine == nullptr || clip == nullptr)
        return false;

    const auto& region = clip->getRegion();

    if (region == nullptr || region->getTrack() == nullptr)
        return false;

    // The export renders a copy, so that later edits of the clip do not
    // reach an export that is still running.
    auto* lane = clip->getContainer();
    auto copy = std::make_shared<PlayListItem> (lane, region, lane != nullptr ? lane->getSelectionManager() : nullptr);
    copy->clipGain.copyGainsFrom (clip->clipGain);
    copy->copyStretchSettingsFrom (*clip);
    config->clip = copy;

    // The window's export settings (2 channels, 44100 Hz, 24 bits), raised
    // where the clip holds more, so that no channel, no bandwidth and no
    // float headroom of its audio is lost.
    config->numChannels = std::max (config->numChannels, region->getTrack()->getNumChannels());
    config->sampleRate = std::max (config->sampleRate, region->getSampleRate());

    if (region->getBitsPerSample() > config->bitDepth)
        config->bitDepth = 32;

    exportThread = std::make_shared<AudioExportThread> (*engine, config);
    const auto regionName = juce::String (region->getName());

    if (askForFile)
    {
        ExportUtil::exportAudio (regionName + ".wav", engine, config, exportThread, true);
        return false;
    }

    // Without a temporary project folder the name would land in the root.
    const auto folder = temporaryProjectFolder();

    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return false;

    const auto name = outputName.isNotEmpty() ? outputName : juce::File::createLegalFileName (regionName);
    config->outputFile = folder.getChildFile (name + ".wav");

    // Only a file of the folder itself is written.
    if (config->outputFile.getParentDirectory() != folder)
        return false;

    const auto ranToEnd = exportThread->runThread (juce::Thread::Priority::normal);
    return ranToEnd && exportThread->result.load();
}
