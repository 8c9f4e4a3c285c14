#pragma once

#include "storage/FileStamp.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace torvex
{

class ProjectFileStore;
class TorvexEngine;

/** Watches the open project once a second and tells the application when
    its file has gone, when it or the analysis cache was changed on disk by
    someone else, and when the document was edited.

    A change on disk is reported only once two ticks in a row see the same
    stamps (size and modification time to the nanosecond), so a file still
    being written is reported after the writing stops. Its one write to the
    disk: when every edit has been undone it removes the autosave files.

    Everything runs on the message thread: the timer, the undo manager's
    change messages and the callbacks. */
class ProjectMonitor : public juce::Timer, public juce::ChangeListener
{
public:
    /** Listens to the engine's undo manager and starts ticking every second. */
    explicit ProjectMonitor (std::shared_ptr<TorvexEngine> engine);
    ~ProjectMonitor() override;

    ProjectMonitor (const ProjectMonitor&) = delete;
    ProjectMonitor& operator= (const ProjectMonitor&) = delete;

    /** The project file or "AnalysisData.json" changed on disk and settled. */
    std::function<void()> onChangedOnDisk;
    /** The project file no longer exists; once until it exists again. */
    std::function<void()> onMissing;
    /** The document was edited since the last tick and can be undone. */
    std::function<void()> onEdited;

    /** While true every tick does nothing; the owner sets it while it
        handles a change on disk. */
    bool paused = false;

    /** One tick of the watch; the timer calls it every 1000 ms. */
    void timerCallback() override;
    /** From the undo manager: notes the edit for the next tick. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    /** The disk half of a tick; true when it is tracking a change, which
        keeps the tick from looking at edits. */
    bool watchDisk();
    void handleEdits();

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ProjectFileStore> fileStore;
    bool missingReported = false;
    bool changePending = false;
    FileStamp pendingProjectStamp;
    FileStamp pendingAnalysisStamp;
    bool editSeen = false;
};

} // namespace torvex
