/*
 * Runs queued analyses one by one on a background thread. enqueue adds jobs at the back, and
 * useTimeSlice takes one from the front per call, passes it to the provider with no lock held and
 * then clears the record of the running file. queueMutex guards the queue, the enabled types and
 * the current job's fields, so other threads see them change together. cancelAll is final: no
 * method here sets cancelRequested back, so later jobs are dropped without being run.
 */
#include "analysis/AnalysisWorker.h"

#include "analysis/AnalysisProvider.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // Only ever raised, so it counts the jobs accepted by all workers in the process, including
    // those since finished or removed.
    std::atomic<int> queuedInProcess { 0 };
}

AnalysisWorker::AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider)
    : AnalysisWorker (std::move (analysisProvider), defaultAnalysisTypes())
{
}

AnalysisWorker::AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider, std::vector<int> types)
    : provider (std::move (analysisProvider)),
      enabledTypes (std::move (types))
{
    // Every member is built before the thread may call useTimeSlice.
    thread.startThread (juce::Thread::Priority::background);
    thread.addTimeSliceClient (this);
}

AnalysisWorker::~AnalysisWorker()
{
    // The flag must be raised before the wait below, or a running analysis would not be told to
    // stop and the wait would last until it ended by itself.
    cancelAll();
    thread.signalThreadShouldExit();
    // Waits until a running time slice has returned.
    thread.removeTimeSliceClient (this);
    thread.stopThread (-1);
}

int AnalysisWorker::enqueue (const juce::File& file, const std::vector<int>& types)
{
    if (! file.existsAsFile())
        return 0;

    int added = 0;

    {
        const std::lock_guard<std::mutex> guard (queueMutex);

        for (const auto type : types)
        {
            const AnalysisJob job { file, type };

            // Compares with waiting jobs only: the running one has left the queue, so the same
            // file and type can be queued again.
            if (std::find (queue.begin(), queue.end(), job) == queue.end())
            {
                queue.push_back (job);
                ++added;
            }
        }
    }

    queuedInProcess += added;
    thread.notify();
    return added;
}

int AnalysisWorker::enqueue (const juce::File& file)
{
    if (! autoAnalysisEnabled.load())
        return 0;

    std::vector<int> types;

    {
        // The types are copied and the lock released, because the other overload locks the same
        // mutex.
        const std::lock_guard<std::mutex> guard (queueMutex);
        types = enabledTypes;
    }

    return enqueue (file, types);
}

void AnalysisWorker::removeFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    // A job of the file that is already running is not affected.
    queue.erase (std::remove_if (queue.begin(), queue.end(), [&file] (const auto& job) { return job.file == file; }),
                 queue.end());
}

void AnalysisWorker::clearQueue()
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    queue.clear();
}

void AnalysisWorker::setAnalysisTypes (const std::vector<int>& types)
{
    std::vector<int> enabled;

    // Walking the full list instead of the given one fixes the order and drops unknown and
    // repeated ids: { 2, 0, 2, 9 } becomes { sbic, beat }.
    for (const auto type : allAnalysisTypes())
        if (std::find (types.begin(), types.end(), type) != types.end())
            enabled.push_back (type);

    const std::lock_guard<std::mutex> guard (queueMutex);
    enabledTypes = std::move (enabled);
}

std::vector<int> AnalysisWorker::getAnalysisTypes() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return enabledTypes;
}

int AnalysisWorker::getNumQueued() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return (int) queue.size();
}

int AnalysisWorker::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    // useTimeSlice removes a job and sets busy under this lock, so a job passing from the queue to
    // the thread is counted once.
    return (int) queue.size() + (busy.load() ? 1 : 0);
}

int AnalysisWorker::getNumJobsForFile (const juce::File& file) const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    const auto waiting = std::count_if (queue.begin(), queue.end(), [&file] (const auto& job) { return job.file == file; });
    return (int) waiting + (currentFile != juce::File() && currentFile == file ? 1 : 0);
}

juce::String AnalysisWorker::getCurrentFile() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return currentFileName;
}

juce::File AnalysisWorker::getCurrentJobFile() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return currentFile;
}

int AnalysisWorker::getCurrentType() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return currentType;
}

std::vector<AnalysisJob> AnalysisWorker::getQueue() const
{
    const std::lock_guard<std::mutex> guard (queueMutex);
    return { queue.begin(), queue.end() };
}

int AnalysisWorker::getNumQueuedInProcess() noexcept
{
    return queuedInProcess.load();
}

void AnalysisWorker::cancelAll()
{
    cancelRequested = true;
    clearQueue();
}

void AnalysisWorker::setJobsHeld (bool held)
{
    // Holding keeps further jobs in the queue; one that is already running goes on to its end.
    jobsHeld = held;

    if (! held)
        thread.notify();
}

int AnalysisWorker::useTimeSlice()
{
    AnalysisJob job;

    {
        const std::lock_guard<std::mutex> guard (queueMutex);

        if (queue.empty() || jobsHeld.load())
            return 500;

        job = queue.front();
        queue.pop_front();
        currentFileName = job.file.getFileName();
        currentFile = job.file;
        currentType = job.type;
        busy = true;
    }

    // The provider contains every failure of an analysis, so the job is
    // dropped and the thread goes on with the next one.
    if (provider != nullptr && ! cancelRequested.load())
    {
        try
        {
            provider->analyzeFile (job.file, job.type, &cancelRequested);
        }
        catch (...)
        {
            // Nothing may leave a time slice: it would end the program.
        }
    }

    const std::lock_guard<std::mutex> guard (queueMutex);
    busy = false;
    currentFileName.clear();
    currentFile = juce::File();
    // The time slice thread takes this as the milliseconds until the next call: 0 asks for the
    // next job at once, 500 is used when nothing waits.
    return queue.empty() ? 500 : 0;
}

} // namespace torvex
