#pragma once

#include <memory>

namespace torvex
{

class AudioTrackContainer;
class AudioResourceContainer;
class TransportLoop;
class PlayListScheduler;

/** Turns the takes of the recorder bank into resources, regions and clips
    of the document, on the message thread.

    When a recording starts the scheduler calls createTakeClips (installed as
    its take-start hook): each armed track gets a new resource group, a take
    resource per armed channel and one clip at the record start position.
    While the take runs the clip grows (updateRecordingClips, from the
    header's timer). With the loop on, the clip is cut at the loop entry and
    continued at the loop start; from the first wrap on, one clip holds the
    pass being recorded and another the previous pass, both moving one loop
    length on at every later wrap. When recording finishes the finished
    files get their readers and are queued for analysis, and the pass clips
    are fitted to the part of the take they stand for.

    The take file itself is one continuous recording; loop wraps only lay
    out the clips. */
class RecordingActionHandler
{
public:
    /** Installs createTakeClips as the scheduler's take-start hook. */
    RecordingActionHandler (std::shared_ptr<AudioTrackContainer> trackContainer,
                            std::shared_ptr<AudioResourceContainer> resourceContainer,
                            std::shared_ptr<TransportLoop> transportLoop,
                            std::shared_ptr<PlayListScheduler> scheduler);
    /** Removes the hook, so the scheduler never calls into a handler that
        is gone. */
    ~RecordingActionHandler();

    RecordingActionHandler (const RecordingActionHandler&) = delete;
    RecordingActionHandler& operator= (const RecordingActionHandler&) = delete;

    /** The take-start hook: runs before any take of the request starts. */
    void createTakeClips();
    /** While recording: grows the clips of running takes and lets the pass
        clips follow the play head inside the loop. */
    void updateRecordingClips();
    /** "transport loop entered", while recording: every clip of a running
        take ends at the loop start and a new clip continues there. */
    void onLoopEntered();
    /** "transport loop action", while recording: the first wrap of a take
        starts the clip of the new pass; later wraps move both pass clips one
        loop length on in the take. */
    void onLoopWrapped();
    /** "recording finished": attaches and queues the finished take files
        and fits the pass clips to the end of the take. */
    void onRecordingFinished();

private:
    bool isRecording() const;

    std::shared_ptr<AudioTrackContainer> tracks;
    std::shared_ptr<AudioResourceContainer> resources;
    std::shared_ptr<TransportLoop> loop;
    std::shared_ptr<PlayListScheduler> playListScheduler;
};

} // namespace torvex
