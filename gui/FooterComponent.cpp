/*
 * Shows the arrangement length, the voice count and the progress of a running analysis in three
 * labels. Nothing is pushed to it: each timer tick reads the engine's scheduler and analysis
 * worker afresh, builds the texts through the two static format functions and sets the labels. The
 * tick counter drives the spinner and runs only while the worker is busy.
 */
#include "gui/FooterComponent.h"

#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "engine/Playback.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/TabularLabel.h"
#include "storage/AudioResourceContainer.h"

#include <array>
#include <cmath>

namespace torvex
{

namespace
{
    constexpr int timerIntervalMs = 50;
    constexpr float fontHeight = 13.0f;
    // Each spinner frame stands for four ticks, 200 ms: a cycle in 1.2 s.
    constexpr int ticksPerFrame = 4;
    const std::array<const char*, 6> spinnerFrames { "[=   ]", "[ =  ]", "[  = ]", "[   =]", "[  = ]", "[ =  ]" };

    std::unique_ptr<juce::Label> makeLabel()
    {
        auto label = std::make_unique<TabularLabel>();
        label->setFont (juce::Font (fontHeight));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        return label;
    }

    // Pads but never cuts: 5 becomes "05", while 125 would stay "125".
    juce::String twoDigits (int value)
    {
        return juce::String (value).paddedLeft ('0', 2);
    }
}

FooterComponent::FooterComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    totalLengthLabel = makeLabel();
    voicesLabel = makeLabel();
    progressLabel = makeLabel();
    addAndMakeVisible (*totalLengthLabel);
    addAndMakeVisible (*voicesLabel);
    // Added hidden, unlike the other two, and last, so that it lies in front of them;
    // timerCallback() shows it when there is work to report.
    addChildComponent (*progressLabel);
    startTimer (timerIntervalMs);
}

FooterComponent::~FooterComponent()
{
    // The callback uses the labels and the engine, so the ticks end before those members are
    // destroyed.
    stopTimer();
}

juce::String FooterComponent::formatTotalLength (double seconds)
{
    // Not finite (an arrangement without an end) reads as nothing at all.
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    // The casts truncate: 3725.9 seconds give 1 hour with 125.9 left, then 2 minutes and 5
    // seconds, shown as 1:02:05. Infinity has to be gone by this point, as converting it to an
    // integer is undefined.
    const auto hours = (long long) (seconds / 3600.0);
    const auto rest = seconds - (double) hours * 3600.0;
    const auto minutes = (int) (rest / 60.0);
    const auto secs = (int) (rest - minutes * 60.0);
    return "Total Length: " + juce::String (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (secs);
}

juce::String FooterComponent::formatProgress (int tick, const juce::String& type, const juce::String& path, int numJobs)
{
    // The tick must not be negative, or the index could leave the array. Tick 9 gives 9 / 4 = 2,
    // the third frame; tick 24 gives 6, which wraps to the first.
    const auto frame = spinnerFrames[(size_t) ((tick / ticksPerFrame) % (int) spinnerFrames.size())];
    return juce::String (frame) + " Analysing " + type + ": " + path + " (" + juce::String (numJobs) + " remaining)";
}

void FooterComponent::paint (juce::Graphics&)
{
}

void FooterComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    totalLengthLabel->setBounds (0, 0, w / 2, h);
    voicesLabel->setBounds (w / 2, 0, w / 2, h);
    // Takes the full width, across both halves.
    progressLabel->setBounds (0, 0, w, h);
}

void FooterComponent::timerCallback()
{
    const auto& scheduler = engine->scheduler;

    // Without a scheduler both labels keep the text they had.
    if (scheduler != nullptr)
    {
        totalLengthLabel->setText (formatTotalLength (scheduler->getArrangementLength (false, false)), juce::dontSendNotification);

        const auto& playback = scheduler->getPlayback();
        voicesLabel->setText ("Voices " + juce::String (playback != nullptr ? playback->getNumActiveVoices() : 0),
                              juce::dontSendNotification);
    }

    const auto worker = engine->resourceContainer != nullptr ? engine->resourceContainer->getAnalysisWorker() : nullptr;

    if (worker == nullptr || ! worker->busy.load())
    {
        // Starting again from 0 lets the next analysis begin with the first spinner frame.
        animationCounter = 0;
        progressLabel->setVisible (false);
        return;
    }

    const auto tick = animationCounter++;
    const auto type = worker->getCurrentType();
    // A negative type means that none is set and must not reach the enum conversion; the line then
    // shows an empty type name.
    const auto typeText = type >= 0 ? juce::String (analysisTypeToString ((AnalysisType) type)) : juce::String();
    progressLabel->setText (formatProgress (tick, typeText, worker->getCurrentJobFile().getFullPathName(), worker->getNumJobs()),
                            juce::dontSendNotification);
    progressLabel->setVisible (true);
}

} // namespace torvex
