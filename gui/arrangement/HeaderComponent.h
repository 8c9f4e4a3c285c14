#pragma once

#include "gui/LoadMeter.h"
#include "gui/StereoMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class TorvexEngine;

/** The 40-pixel bar across the top of the main window: the Link switch with
    its peer count, the tempo, the position as bar, beat and sixteenth, Stop,
    Play, Record and Loop, the master volume, the master level and the audio
    load meters, and the button that shows or hides the right panel.

    Its controls act on the engine directly. A 60 Hz timer on the message
    thread keeps the tempo, the position, the transport buttons, the Link
    peer count and the meters in step with the engine, and grows the clips
    of the takes while a recording runs; refresh() reads what the timer
    does not follow (master gain, loop and Link switches). Made by
    the main component with the engine, which must outlive it; message
    thread only. */
class HeaderComponent : public juce::Component,
                        private juce::Timer
{
public:
    /** What the timer tells the track container's listeners at every tick
        of a recording, once the clips of the takes have grown. */
    static constexpr const char* recordingProgressedMessage = "recording progressed";

    explicit HeaderComponent (std::shared_ptr<TorvexEngine> engine);
    ~HeaderComponent() override;

    /** Called by the "Right Panel" button; set by the main component. */
    std::function<void()> onRightPanelToggle;

    /** Reads the master gain, the loop switch and the Link switch into their
        controls without notifications. */
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Sets the tempo (at least 30 beats per minute), asks Link for it and
        announces "tempo changed"; the tempo field's change handler. */
    void tempoSliderChanged();

    /** The Link button's text for a number of peers: "Link", "1 Link",
        "3 Links". */
    static juce::String linkButtonText (int numPeers);

    /** A position in clocks as the three fields hold it, each counted from
        0: whole bars of 96 clocks, beats of 24 within the bar, sixteenths of
        6 within the beat. */
    struct BarsBeatsSixteenths
    {
        int bars = 0, beats = 0, sixteenths = 0;
    };
    static BarsBeatsSixteenths splitPosition (double clocks);

    /** Linear master gain for a fader value in decibels: 10^(dB / 20), and 0
        at or below -100 dB. */
    static float gainForDecibels (double decibels);

    // The controls, for the window tests and the views that read them.
    juce::TextButton& getLinkButton() noexcept { return linkButton; }
    juce::Slider& getTempoField() noexcept { return tempoField; }
    juce::Slider& getBarsField() noexcept { return barsField; }
    juce::Slider& getBeatsField() noexcept { return beatsField; }
    juce::Slider& getSixteenthsField() noexcept { return sixteenthsField; }
    juce::DrawableButton& getPlayButton() noexcept { return playButton; }
    juce::DrawableButton& getStopButton() noexcept { return stopButton; }
    juce::DrawableButton& getRecordButton() noexcept { return recordButton; }
    juce::DrawableButton& getLoopButton() noexcept { return loopButton; }
    juce::ShapeButton& getRightPanelButton() noexcept { return rightPanelButton; }
    juce::Slider& getMasterVolume() noexcept { return masterVolume; }

    /** One tick of the 60 Hz timer, for tests that do not wait for it. */
    void updateFromEngine() { timerCallback(); }

private:
    /** A bars, beats or sixteenths field: its value when a drag started and
        how many clocks one step of it moves the start position. */
    struct PositionField
    {
        juce::Slider& slider;
        int& lastValue;
        int clocksPerStep;
    };

    void timerCallback() override;
    void setUpNumberField (juce::Slider& field, const juce::String& name);
    void setUpPositionField (const PositionField& field);
    void positionFieldChanged (const PositionField& field);
    void playClicked();
    void recordClicked();
    void loopClicked();

    std::shared_ptr<TorvexEngine> engine;

    juce::TextButton linkButton;
    juce::Slider tempoField;
    juce::Slider barsField;
    juce::Slider beatsField;
    juce::Slider sixteenthsField;
    int lastBeatsValue = 0;
    int lastBarsValue = 0;
    int lastSixteenthsValue = 0;
    juce::DrawableButton playButton;
    juce::DrawableButton stopButton;
    juce::DrawableButton recordButton;
    juce::DrawableButton loopButton;
    juce::ShapeButton rightPanelButton;
    StereoMeter stereoMeter;
    LoadMeter loadMeter;
    juce::Slider masterVolume;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderComponent)
};

} // namespace torvex
