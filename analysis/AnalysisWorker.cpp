#include "analysis/AnalysisWorker.h"

#include <algorithm>

namespace torvex
{

AnalysisWorker::AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider)
    : provider (std::move (analysisProvider))
{
    enabledTypes.clear();

    for (const auto type : defaultAnalysisTypes())
        enabledTypes.push_back ((AnalysisType) type);
}

int AnalysisWorker::enqueue (const juce::File& file, const std::vector<AnalysisType>& types)
{
    if (! file.existsAsFile())
        return 0;

    const std::lock_guard<std::mutex> guard (lock);
    int added = 0;

    for (const auto type : types)
    {
        const auto job = std::make_pair (file, type);

        if (std::find (queue.begin(), queue.end(), job) == queue.end())
        {
            queue.push_back (job);
            ++added;
        }
    }

    return added;
}

void AnalysisWorker::enqueue (const juce::File& file)
{
    std::vector<AnalysisType> types;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! automaticAnalysis)
            return;

        types = enabledTypes;
    }

    enqueue (file, types);
}

void AnalysisWorker::removeFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (lock);
    queue.erase (std::remove_if (queue.begin(), queue.end(), [&] (const auto& job) { return job.first == file; }),
                 queue.end());
}

void AnalysisWorker::clearQueue()
{
    const std::lock_guard<std::mutex> guard (lock);
    queue.clear();
}

void AnalysisWorker::setAutomaticAnalysis (bool on)
{
    const std::lock_guard<std::mutex> guard (lock);
    automaticAnalysis = on;
}

void AnalysisWorker::setEnabledTypes (std::vector<AnalysisType> types)
{
    const std::lock_guard<std::mutex> guard (lock);
    enabledTypes = std::move (types);
}

std::vector<std::pair<juce::File, AnalysisType>> AnalysisWorker::getQueue() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return queue;
}

} // namespace torvex
