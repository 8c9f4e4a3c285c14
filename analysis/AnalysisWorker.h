#pragma once

#include "analysis/AnalysisType.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace torvex
{

class AnalysisProvider;

/** The queue of analysis jobs, one (file, type) pair each. */
class AnalysisWorker
{
public:
    AnalysisWorker() = default;
    /** A worker for the provider, with the default analysis types enabled. */
    explicit AnalysisWorker (std::shared_ptr<AnalysisProvider> analysisProvider);
    virtual ~AnalysisWorker() = default;

    /** Queues each pair not yet queued; returns how many were added. */
    int enqueue (const juce::File& file, const std::vector<AnalysisType>& types);
    /** Queues every enabled type when automatic analysis is on. */
    void enqueue (const juce::File& file);
    void removeFile (const juce::File& file);
    void clearQueue();

    void setAutomaticAnalysis (bool on);
    void setEnabledTypes (std::vector<AnalysisType> types);

    std::vector<std::pair<juce::File, AnalysisType>> getQueue() const;

    /** True while a job is being analysed; whoever releases the engine
        waits for it to fall. */
    std::atomic<bool> busy { false };

private:
    std::shared_ptr<AnalysisProvider> provider;
    mutable std::mutex lock;
    std::vector<std::pair<juce::File, AnalysisType>> queue;
    bool automaticAnalysis = false;
    std::vector<AnalysisType> enabledTypes { sbic, onset, beat };
};

} // namespace torvex
