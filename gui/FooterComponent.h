#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;

/** The line at the foot of the right panel: the arrangement's length and
    the number of voices playing, and while the background analysis runs a
    spinner with the file and type being analysed and the jobs left, over
    both. Its 50 ms timer re-reads all of it; the labels are set without
    notification and draw their digits in equal cells, so that the numbers
    keep still. Made by the right panel with the engine, which must outlive
    it; message thread only. */
class FooterComponent : public juce::Component,
                        private juce::Timer
{
public:
    explicit FooterComponent (std::shared_ptr<TorvexEngine> engine);
    ~FooterComponent() override;

    /** "Total Length: " and hours (not padded), minutes and seconds (two
        digits each), every part truncated. */
    static juce::String formatTotalLength (double seconds);

    /** The progress line for a running analysis: the spinner frame for the
        tick count, the type's name (empty when none), the file's path and
        the jobs left. */
    static juce::String formatProgress (int tick, const juce::String& type, const juce::String& path, int numJobs);

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** One tick of the 50 ms timer. */
    void timerCallback() override;

    juce::Label& getTotalLengthLabel() noexcept { return *totalLengthLabel; }
    juce::Label& getVoicesLabel() noexcept { return *voicesLabel; }
    juce::Label& getProgressLabel() noexcept { return *progressLabel; }
    int getAnimationCounter() const noexcept { return animationCounter; }

private:
    std::shared_ptr<TorvexEngine> engine;
    std::unique_ptr<juce::Label> totalLengthLabel;
    std::unique_ptr<juce::Label> voicesLabel;
    std::unique_ptr<juce::Label> progressLabel;
    int animationCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FooterComponent)
};

} // namespace torvex
