#include "engine/Recording.h"

#include "engine/TakeCounter.h"

namespace torvex
{

juce::File AudioRecorder::startTake (int, int, double rate)
{
    finishTake();
    sampleRate = rate;
    samplesWritten = 0;
    // No take writer yet: nothing is written and the slot does not record.
    return {};
}

void AudioRecorder::finishTake()
{
    writing = false;
}

double AudioRecorder::getRecordedSeconds() const noexcept
{
    return sampleRate > 0.0 ? (double) samplesWritten.load() / sampleRate : 0.0;
}

AudioRecorder* Recording::getOrRetireRecorder (int slot, bool create)
{
    if (! isValidSlot (slot))
        return nullptr;

    releaseRetiredRecorders();
    ++requestedGeneration;

    auto& recorder = recorders[(size_t) slot];

    if (create)
    {
        if (recorder == nullptr)
            recorder = std::make_shared<AudioRecorder>();

        return recorder.get();
    }

    if (recorder != nullptr)
    {
        recorder->finishTake();
        retired.emplace_back (std::move (recorder), requestedGeneration);
        recorder.reset();
    }

    return nullptr;
}

void Recording::setChannelInput (int slot, AudioRecorder* recorder) noexcept
{
    if (isValidSlot (slot))
        inputs[(size_t) slot] = recorder;

    appliedGeneration.fetch_add (1);
}

void Recording::releaseRetiredRecorders()
{
    const auto applied = appliedGeneration.load();
    retired.remove_if ([applied] (const auto& entry) { return entry.second <= applied; });
}

std::shared_ptr<AudioRecorder> Recording::getRecorder (int slot) const
{
    return isValidSlot (slot) ? recorders[(size_t) slot] : nullptr;
}

void Recording::startTakes (bool start, int slot, double startPositionClocks)
{
    releaseRetiredRecorders();

    if (slot < 0)
    {
        for (int i = 0; i < numSlots; ++i)
            startOrStop (start, i, startPositionClocks);
        return;
    }

    startOrStop (start, slot, startPositionClocks);
}

void Recording::startOrStop (bool start, int slot, double startPositionClocks)
{
    if (! isValidSlot (slot) || recorders[(size_t) slot] == nullptr)
        return;

    auto& recorder = *recorders[(size_t) slot];

    if (start)
    {
        startPositions[(size_t) slot] = startPositionClocks;
        takeFiles[(size_t) slot] = recorder.startTake (takeCounter.load(), slot, sampleRate);
    }
    else
    {
        recorder.finishTake();
    }
}

juce::File Recording::getTakeFile (int slot) const
{
    return isValidSlot (slot) ? takeFiles[(size_t) slot] : juce::File();
}

double Recording::getStartPosition (int slot) const
{
    return isValidSlot (slot) ? startPositions[(size_t) slot] : 0.0;
}

AudioRecorder* Recording::getChannelInput (int slot) const noexcept
{
    return isValidSlot (slot) ? inputs[(size_t) slot] : nullptr;
}

} // namespace torvex
