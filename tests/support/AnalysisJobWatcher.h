#pragma once

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisWorker.h"

#include <atomic>
#include <thread>

namespace torvex::test
{

/** Looks at a worker's waiting jobs from a thread of its own, as often as it
    can, from construction until stop(): counts every look that found a job
    whose result the cache did not hold, a job the worker could take at that
    moment to analyse again what may already have been analysed. */
class JobWatcher
{
public:
    JobWatcher (const AnalysisWorker& worker, const AnalysisCache& cache)
        : thread ([this, &worker, &cache]
                  {
                      while (watching.load())
                      {
                          for (const auto& job : worker.getQueue())
                              if (! cache.lookup (job.file, job.type).has_value())
                                  ++jobsWithoutResult;

                          ++looks;
                          std::this_thread::yield();
                      }
                  })
    {
        // Watching before the caller goes on.
        while (looks.load() == 0)
            std::this_thread::yield();
    }

    ~JobWatcher() { stop(); }

    JobWatcher (const JobWatcher&) = delete;
    JobWatcher& operator= (const JobWatcher&) = delete;

    /** Ends the watch; the count of looks that found a job without result. */
    int stop()
    {
        watching = false;

        if (thread.joinable())
            thread.join();

        return jobsWithoutResult.load();
    }

private:
    std::atomic<bool> watching { true };
    std::atomic<int> jobsWithoutResult { 0 };
    std::atomic<int> looks { 0 };
    std::thread thread;
};

} // namespace torvex::test
