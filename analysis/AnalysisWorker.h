#pragma once

#include "analysis/AnalysisType.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace torvex
{

class AnalysisProvider;

/** One file to analyse in one way. */
struct AnalysisJob
{
    juce::File file;
    int type = 0;

    bool operator== (const AnalysisJob& other) const noexcept { return file == other.file && type == other.type; }
};

/** Analyses audio files in the background so that their results are cached
    before anyone asks: a queue of jobs, worked off one at a time and in
    order on the time-slice thread "analysis worker" (background priority)
    through the provider, which stores and announces the results.

    Every operation but useTimeSlice may be called from any thread;
    queueMutex guards the queue, the enabled types and the running job's
    fields, and is never held while an analysis runs, so the status queries
    the footer and the clips poll on the message thread return at once. A
    job whose analysis fails is dropped and the next one runs. */
class AnalysisWorker final : public juce::TimeSliceClient
{
public:
    /** Starts the thread; automatic analysis is on, with the default types. */
    explicit AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider);
    /** Starts the thread; automatic analysis is on, with the given types
        (kept as given). */
    AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider, std::vector<int> types);
    /** Abandons the running job, drops the waiting ones and stops the thread;
        returns once the running analysis has noticed. */
    ~AnalysisWorker() override;

    AnalysisWorker (const AnalysisWorker&) = delete;
    AnalysisWorker& operator= (const AnalysisWorker&) = delete;

    /** Queues each (file, type) not waiting yet, in the given order, and
        returns how many it added; 0 when the file does not exist. A running
        job does not count as waiting, so it can be queued again. */
    int enqueue (const juce::File& file, const std::vector<int>& types);
    /** Queues the enabled types when automatic analysis is on; else adds nothing. */
    int enqueue (const juce::File& file);
    /** Drops the file's waiting jobs; its running job goes on. */
    void removeFile (const juce::File& file);
    /** Drops every waiting job. */
    void clearQueue();

    /** The types automatic analysis queues: those of `types` that name a
        type, once each, in the order of allAnalysisTypes(). */
    void setAnalysisTypes (const std::vector<int>& types);
    std::vector<int> getAnalysisTypes() const;

    /** Waiting jobs. */
    int getNumQueued() const;
    /** Waiting jobs, plus 1 while a job runs. */
    int getNumJobs() const;
    /** The file's waiting jobs, plus 1 while a job of the file runs. */
    int getNumJobsForFile (const juce::File& file) const;
    /** The file name of the running job; empty when idle. */
    juce::String getCurrentFile() const;
    /** The file of the running job; none when idle. */
    juce::File getCurrentJobFile() const;
    /** The type of the running job, or of the last one when idle; 0 before the first. */
    int getCurrentType() const;
    /** The waiting jobs, first to run first, read under one lock. */
    std::vector<AnalysisJob> getQueue() const;
    /** Jobs queued by every worker of this process since it started: tells
        whoever checks it that a run left its audio alone, though the
        worker that took the jobs has gone with its engine. */
    static int getNumQueuedInProcess() noexcept;

    /** Abandons the running job (its analysis stops at its next abandon
        test and stores nothing) and drops the waiting ones; no job starts
        after this. For whoever releases the engine: it then waits for the
        running job only as long as that takes to notice. */
    void cancelAll();

    /** While held, the thread takes no job off the queue (a running job goes
        on); releasing wakes it. Lets a caller inspect or rearrange a queue
        that does not move under it. */
    void setJobsHeld (bool held);

    /** Called on the "analysis worker" thread: runs the front job. Returns
        500 (ms) when the queue is empty after it, else 0. */
    int useTimeSlice() override;

    /** The automatic analysis switch, read and written directly. */
    std::atomic<bool> autoAnalysisEnabled { true };
    /** True while a job runs. */
    std::atomic<bool> busy { false };

private:
    std::shared_ptr<AnalysisProvider> provider;
    std::vector<int> enabledTypes;
    mutable std::mutex queueMutex;
    std::deque<AnalysisJob> queue;
    /** The abandon flag of every analysis the worker runs. */
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> jobsHeld { false };
    juce::String currentFileName;
    juce::File currentFile;
    int currentType = 0;
    juce::TimeSliceThread thread { "analysis worker" };
};

} // namespace torvex
