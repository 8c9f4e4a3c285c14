/*
 * Each tick checks the disk first and looks at edits only when watchDisk() returns false. Undo
 * messages merely set a flag, so many edits between two ticks end in one onEdited call. A tick
 * that is paused, held off by a render or tracking a disk change leaves that flag set for a later
 * tick.
 */
#include "app/ProjectMonitor.h"

#include "analysis/AnalysisCache.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"

namespace torvex
{

namespace
{
    constexpr int tickMs = 1000;

    void call (const std::function<void()>& callback)
    {
        if (callback)
            callback();
    }
}

ProjectMonitor::ProjectMonitor (std::shared_ptr<TorvexEngine> engineToWatch)
    : engine (std::move (engineToWatch)), fileStore (engine->fileStore)
{
    engine->undoManager->addChangeListener (this);
    startTimer (tickMs);
}

ProjectMonitor::~ProjectMonitor()
{
    stopTimer();
    engine->undoManager->removeChangeListener (this);
}

void ProjectMonitor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    editSeen = true;
}

void ProjectMonitor::timerCallback()
{
    if (paused || engine->scheduler->renderCounter.load() > 0)
        return;

    if (watchDisk())
        return;

    handleEdits();
}

bool ProjectMonitor::watchDisk()
{
    const auto projectFile = fileStore->getProjectFile();

    if (projectFile == juce::File())
        return false;

    if (! projectFile.existsAsFile())
    {
        changePending = false;

        if (! missingReported)
        {
            missingReported = true;
            call (onMissing);
        }

        return false;
    }

    missingReported = false;

    if (! fileStore->hasProjectFileChanged() && ! fileStore->hasAnalysisDataChanged())
    {
        changePending = false;
        return false;
    }

    const auto projectStamp = stampOf (projectFile);
    const auto analysisStamp = stampOf (currentProjectFolder().getChildFile (AnalysisCache::fileName));

    // Stamps that differ from the pending ones restart the wait: A, B, B reports on the third
    // tick. Reporting clears the pending state, so while the store still sees a change the report
    // repeats every second tick.
    if (changePending && projectStamp == pendingProjectStamp && analysisStamp == pendingAnalysisStamp)
    {
        changePending = false;
        call (onChangedOnDisk);
    }
    else
    {
        changePending = true;
        pendingProjectStamp = projectStamp;
        pendingAnalysisStamp = analysisStamp;
    }

    return true;
}

void ProjectMonitor::handleEdits()
{
    if (! editSeen)
        return;

    editSeen = false;

    // Redo without undo means the edits were all taken back; with neither, as after a cleared
    // history, the autosaves stay.
    if (engine->undoManager->canUndo())
        call (onEdited);
    else if (engine->undoManager->canRedo())
        fileStore->removeAllAutosaveFiles();
}

} // namespace torvex
