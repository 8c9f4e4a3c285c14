/*
 * Builds the transport bar and links its controls to the engine in both directions. A user's
 * change runs a click or value handler, which writes straight to the scheduler, the tempo
 * provider, Link or the track container. The other way, a timer tick copies the running state into
 * the controls, and refresh() copies the master gain, the loop switch and the Link switch. Both
 * write without notifications, so showing a value does not run the handler that would send it
 * back. The position fields move the start position by differences but show the transport
 * position, split into bars, beats and sixteenths.
 */
#include "gui/arrangement/HeaderComponent.h"

#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/RecordingActionHandler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "engine/AudioBusInterface.h"
#include "gui/DocumentStep.h"
#include "gui/arrangement/IconButtons.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"

#include <cmath>
#include <optional>

namespace torvex
{

namespace
{
    // Geometry, colours and ranges of the bar, in pixels unless named
    // otherwise. Every control stands at the same y with the same height.
    namespace geometry
    {
        // The size the constructor gives the bar. Only the right panel button follows a later
        // change of width; the other controls keep their fixed x.
        constexpr int width = 1200;
        constexpr int height = 40;
        constexpr int controlY = 10;
        constexpr int controlHeight = 20;

        // Only x and width, since resized() takes y and height from the shared constants above.
        struct Place { int x, width; };
        constexpr Place link { 5, 70 };
        constexpr Place tempo { 125, 70 };
        constexpr Place bars { 235, 70 };
        constexpr Place beats { 308, 35 };
        constexpr Place sixteenths { 346, 35 };
        constexpr Place stop { 400, 35 };
        constexpr Place play { 438, 35 };
        constexpr Place record { 476, 35 };
        constexpr Place loop { 526, 35 };
        constexpr Place masterVolume { 626, 70 };
        constexpr Place stereoMeter { 726, 110 };
        constexpr Place loadMeter { 842, 10 };
        /** From the bar's right edge. */
        constexpr int rightPanelFromRight = 40;
        // With the offset of 40 this leaves 10 pixels free at the right edge: on a bar 1200 wide
        // the button covers x 1160 to 1190.
        constexpr int rightPanelWidth = 30;
    }

    namespace colours
    {
        const juce::Colour linkOff { 0xff7a7a7a };
        const juce::Colour on { 0xff12a4e2 };
        const juce::Colour grey { 0xff808080 };
        const juce::Colour recordImage { 0xff820000 };
        const juce::Colour recordOn { 0xccff4848 };
        const juce::Colour loopStroke { 0xccffffff };
        // Used for both the hovered and the pressed button; at rest its fill is transparent and
        // only the outline shows.
        const juce::Colour rightPanelOver { 0x40808080 };
        const juce::Colour rightPanelOutline { 0xbfffffff };
    }

    constexpr int timerHz = 60;
    // Applied twice: as the field's lower limit and again in tempoSliderChanged() before the tempo
    // is stored.
    constexpr double minimumTempo = 30.0;
    constexpr double maximumTempo = 999.0;
    constexpr double masterMaximumDecibels = 6.0;
    // Stands for a gain of 0 in both directions: refresh() shows such a gain here, and
    // gainForDecibels() returns 0 from here down.
    constexpr double silentDecibels = -100.0;

    // The three clock lengths depend on each other and on partsPerWhole: 96 is 4 beats of 24, and
    // 24 is 4 sixteenths of 6. Changing one alone would make splitPosition() disagree with the
    // texts of the fields.
    constexpr int barClocks = 96;
    constexpr int beatClocks = 24;
    constexpr int sixteenthClocks = 6;
    /** Beats and sixteenths are shown within their bar or beat. */
    constexpr int partsPerWhole = 4;
    // Also sets the upper ends written out for the other two fields: 1000 bars are 4000 beats or
    // 16000 sixteenths.
    constexpr int maximumBars = 1000;

    /** Drags in every number field may swap between velocity and absolute
        dragging with these keys held. */
    constexpr int swapModifiers = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier
                                  | juce::ModifierKeys::commandModifier;

    std::unique_ptr<juce::Drawable> playImage()
    {
        juce::Path triangle;
        triangle.addTriangle (0.0f, 0.0f, 0.0f, 10.0f, 10.0f, 5.0f);
        return filledPath (triangle, juce::Colours::white);
    }

    std::unique_ptr<juce::Drawable> stopImage()
    {
        juce::Path square;
        square.addRoundedRectangle (0.0f, 0.0f, 10.0f, 10.0f, 2.0f);
        return filledPath (square, juce::Colours::white);
    }

    std::unique_ptr<juce::Drawable> recordImage()
    {
        juce::Path circle;
        circle.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
        return filledPath (circle, colours::recordImage);
    }

    /** An outline running back over itself, its corners rounded, with an
        arrow head at the bottom: the loop sign. */
    std::unique_ptr<juce::Drawable> loopImage()
    {
        // The way back cancels the area enclosed on the way out, so the white fill shows almost
        // only in the arrow head and the stroke draws the line.
        juce::Path outline;
        outline.startNewSubPath (5.0f, 10.0f);

        for (const auto& [x, y] : { std::pair { 0.0f, 10.0f }, { 0.0f, 0.0f }, { 20.0f, 0.0f }, { 20.0f, 10.0f },
                                   { 15.0f, 10.0f }, { 20.0f, 10.0f }, { 20.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 10.0f } })
            outline.lineTo (x, y);

        // The arrow head is added after the rounding, which keeps its corners sharp.
        auto path = outline.createPathWithRoundedCorners (4.0f);
        path.addTriangle (10.0f, 10.0f, 15.0f, 8.0f, 15.0f, 12.0f);

        auto drawable = std::make_unique<juce::DrawablePath>();
        drawable->setPath (path);
        drawable->setFill (juce::Colours::white);
        drawable->setStrokeFill (colours::loopStroke);
        drawable->setStrokeType (juce::PathStrokeType (1.5f));
        return drawable;
    }

    /** A window with a side panel and three lines in it. */
    juce::Path rightPanelShape()
    {
        juce::Path shape;
        shape.addRoundedRectangle (0.0f, 0.0f, 30.0f, 20.0f, 2.0f);

        // A closed path of two points encloses no area, so these lines become visible through the
        // outline the button is given, not through its fill.
        const auto line = [&shape] (float x1, float y1, float x2, float y2)
        {
            shape.startNewSubPath (x1, y1);
            shape.lineTo (x2, y2);
            shape.closeSubPath();
        };

        line (19.0f, 0.0f, 19.0f, 20.0f);

        for (const auto y : { 5.0f, 9.0f, 13.0f })
            line (22.0f, y, 27.0f, y);

        return shape;
    }

    /** A grey transport button showing the image; one with an on colour
        toggles with each click. */
    void setUpTransportButton (juce::DrawableButton& button, std::unique_ptr<juce::Drawable> image,
                               std::optional<juce::Colour> onColour, std::function<void()> onClick)
    {
        // The button makes its own copies of the drawable, so the image may be destroyed when this
        // function returns.
        button.setImages (image.get());
        button.setColour (juce::TextButton::buttonColourId, colours::grey);

        if (onColour.has_value())
        {
            // The button flips its state before onClick runs, so the click handlers read the new
            // state from getToggleState().
            button.setClickingTogglesState (true);
            button.setColour (juce::TextButton::buttonOnColourId, *onColour);
        }

        button.onClick = std::move (onClick);
    }
}

// Sets up the controls, then the layout and the timer. It does not call refresh(), so the master
// gain, loop and Link controls show the engine's values only once that has been called.
HeaderComponent::HeaderComponent (std::shared_ptr<TorvexEngine> e)
    : engine (std::move (e)),
      linkButton ("Link"),
      playButton ("Play", juce::DrawableButton::ImageOnButtonBackground),
      stopButton ("Stop", juce::DrawableButton::ImageOnButtonBackground),
      recordButton ("Record", juce::DrawableButton::ImageOnButtonBackground),
      loopButton ("Loop", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize),
      rightPanelButton ("Right Panel", juce::Colours::transparentBlack, colours::rightPanelOver, colours::rightPanelOver)
{
    linkButton.setColour (juce::TextButton::buttonColourId, colours::linkOff);
    linkButton.setColour (juce::TextButton::buttonOnColourId, colours::on);
    linkButton.setClickingTogglesState (true);
    linkButton.onClick = [this]
    {
        // Without a Link engine the click changes nothing but the button itself.
        if (auto* link = engine->scheduler->getLinkEngine().get())
            link->setEnabled (linkButton.getToggleState());
    };

    setUpNumberField (tempoField, "Tempo Slider Font 13");
    // Replaces the velocity settings made by setUpNumberField(), so it has to come after that
    // call.
    tempoField.setVelocityModeParameters (1.0, 2, 0.001, true, (juce::ModifierKeys::Flags) swapModifiers);
    tempoField.setRange (minimumTempo, maximumTempo, 0.01);
    tempoField.setNumDecimalPlacesToDisplay (2);
    tempoField.setTextBoxIsEditable (true);
    tempoField.onValueChange = [this] { tempoSliderChanged(); };

    setUpNumberField (barsField, "Bars Slider Font 13");
    barsField.setRange (0.0, (double) maximumBars, 1.0);
    // The value counts from 0 and the text from 1: value 0 reads "1".
    barsField.textFromValueFunction = [] (double value) { return juce::String ((int) value + 1); };
    // Has to follow the text function, because it ends by rewriting the field's text with it.
    setUpPositionField ({ barsField, lastBarsValue, barClocks });

    setUpNumberField (beatsField, "Beats Slider Font 13");
    // The tick only writes 0 to 3 here, but the wide range lets a drag run on past the end of a
    // bar. The text wraps: value 5 reads 5 % 4 + 1 = "2".
    beatsField.setRange (0.0, 4000.0, 1.0);
    beatsField.textFromValueFunction = [] (double value) { return juce::String ((int) value % partsPerWhole + 1); };
    setUpPositionField ({ beatsField, lastBeatsValue, beatClocks });

    setUpNumberField (sixteenthsField, "Clocks Slider Font 13");
    sixteenthsField.setRange (0.0, 16000.0, 1.0);
    sixteenthsField.textFromValueFunction = [] (double value) { return juce::String ((int) value % partsPerWhole + 1); };
    setUpPositionField ({ sixteenthsField, lastSixteenthsValue, sixteenthClocks });

    setUpTransportButton (playButton, playImage(), colours::on, [this] { playClicked(); });
    // Without an on colour the button does not toggle; it only stops the scheduler.
    setUpTransportButton (stopButton, stopImage(), std::nullopt, [this] { engine->scheduler->stop(); });
    setUpTransportButton (recordButton, recordImage(), colours::recordOn, [this] { recordClicked(); });
    setUpTransportButton (loopButton, loopImage(), colours::on, [this] { loopClicked(); });

    // The flags size the button to the shape, keep the shape's proportions and add a drop shadow.
    // resized() then sets the final bounds.
    rightPanelButton.setShape (rightPanelShape(), true, true, true);
    rightPanelButton.setOutline (colours::rightPanelOutline, 1.2f);
    rightPanelButton.onClick = [this]
    {
        if (onRightPanelToggle)
            onRightPanelToggle();
    };

    masterVolume.setName ("Master Volume Font 13");
    TorvexLookAndFeel::configureVolumeSlider (&masterVolume, masterMaximumDecibels);
    masterVolume.setColour (juce::Slider::backgroundColourId, colours::grey);
    // Runs when the user moves the fader, not when refresh() sets it, so reading the gain back
    // never rewrites it with a rounded value.
    masterVolume.onValueChange = [this]
    {
        engine->trackContainer->setMasterGain (gainForDecibels (masterVolume.getValue()));
    };

    for (auto* child : std::initializer_list<juce::Component*> { &linkButton, &tempoField, &barsField, &beatsField,
                                                                 &sixteenthsField, &playButton, &stopButton,
                                                                 &recordButton, &loopButton, &rightPanelButton,
                                                                 &stereoMeter, &loadMeter, &masterVolume })
        addAndMakeVisible (child);

    // Calls resized(), which gives the controls their bounds.
    setSize (geometry::width, geometry::height);
    startTimerHz (timerHz);
}

HeaderComponent::~HeaderComponent()
{
    // Stops the ticks while the controls still exist; the timer base class is destroyed only after
    // the members a tick uses.
    stopTimer();
}

// The settings shared by the tempo and the three position fields. The return value 0 for a double
// click or an Alt click is the first bar, beat or sixteenth; it lies below the tempo field's
// range.
void HeaderComponent::setUpNumberField (juce::Slider& field, const juce::String& name)
{
    field.setName (name);
    field.setSliderStyle (juce::Slider::LinearBarVertical);
    field.setVelocityBasedMode (true);
    field.setVelocityModeParameters (1.0, 1, 0.01, true, (juce::ModifierKeys::Flags) swapModifiers);
    field.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    field.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    field.setColour (juce::Slider::backgroundColourId, colours::grey);
}

// The handlers capture the PositionField by value because the caller's is a temporary. The copies
// still refer to the slider and the last value, both members of this component, so they stay valid
// as long as the field does.
void HeaderComponent::setUpPositionField (const PositionField& field)
{
    field.slider.setTextBoxIsEditable (false);
    // The inverse of the display, which adds 1.
    field.slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() - 1.0; };
    field.slider.onDragStart = [field] { field.lastValue = (int) field.slider.getValue(); };
    field.slider.onValueChange = [this, field] { positionFieldChanged (field); };
    // The text box was filled before the field counted from 1.
    field.slider.updateText();
}

// Moves the start position by the steps made since the last change instead of setting it outright,
// so the parts held by the other two fields are kept. Dragging the beats from 2 to 5 adds 3 * 24 =
// 72 clocks.
void HeaderComponent::positionFieldChanged (const PositionField& field)
{
    const auto value = (int) field.slider.getValue();

    if (value == field.lastValue)
        return;

    auto& scheduler = *engine->scheduler;
    scheduler.setStartPosition (timeunit::clocks,
                                scheduler.getStartPosition (timeunit::clocks)
                                    + (double) (value - field.lastValue) * field.clocksPerStep);
    // The next change counts from here; otherwise the steps already applied would be added again.
    field.lastValue = value;
}

// Does nothing until there is a tempo provider. The tempo is stored before the message goes out,
// so a listener that reads it then finds the new one.
void HeaderComponent::tempoSliderChanged()
{
    const auto& tempoProvider = engine->scheduler->getTempoProvider();

    if (tempoProvider == nullptr)
        return;

    const auto tempo = juce::jmax (tempoField.getValue(), minimumTempo);
    tempoProvider->tempo.exchange (tempo);

    // Link is optional: without it the tempo still changes and is still announced.
    if (auto* link = tempoProvider->getLinkEngine())
        link->requestTempo (tempo);

    tempoProvider->sendActionMessage (TempoProvider::tempoChangedMessage);
}

void HeaderComponent::playClicked()
{
    // A click that switched the button off does nothing: the next tick
    // switches it on again while the transport plays.
    if (! playButton.getToggleState())
        return;

    auto& scheduler = *engine->scheduler;

    // The take's clips go into the document as one step; a start that
    // found no armed channel changed nothing and leaves none.
    if (scheduler.getState().recordEnabled)
        performDocumentStep (*engine->trackContainer, "Record", false, [&scheduler] { scheduler.startRecording (-1); });

    // Reached with or without recording, and after the recording was started, so the take is set
    // up before the transport runs.
    scheduler.play();
}

// While the transport is stopped only the flag changes; playClicked() reads it at the next start.
void HeaderComponent::recordClicked()
{
    auto& scheduler = *engine->scheduler;
    scheduler.getState().recordEnabled = recordButton.getToggleState();

    if (scheduler.isPlaying())
        scheduler.startRecording (-1);
}

void HeaderComponent::loopClicked()
{
    // Set before the message, so that listeners redrawing the arrangement find the new loop state.
    engine->scheduler->getTransportLoop()->setLoopActive (loopButton.getToggleState());
    engine->trackContainer->sendActionMessage ("update arrangement");
}

void HeaderComponent::refresh()
{
    // A gain of 0 (or a damaged one) stands at the fader's bottom.
    const auto gain = engine->trackContainer->getMasterGain();
    // The inverse of gainForDecibels(): a gain of 1 gives 0 dB, 0.5 about -6 dB. The checks keep
    // zero, negative, infinite and NaN gains away from the logarithm and the slider.
    const auto decibels = gain > 0.0f && std::isfinite (gain) ? 20.0f * std::log10 (gain) : (float) silentDecibels;
    masterVolume.setValue (decibels, juce::dontSendNotification);
    loopButton.setToggleState (engine->scheduler->getTransportLoop()->isLoopActive(), juce::dontSendNotification);

    if (auto* link = engine->scheduler->getLinkEngine().get())
        linkButton.setToggleState (link->isEnabled(), juce::dontSendNotification);
}

void HeaderComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (TorvexLookAndFeel::panelBackgroundColourId));
}

void HeaderComponent::resized()
{
    const auto place = [] (juce::Component& component, geometry::Place p)
    {
        component.setBounds (p.x, geometry::controlY, p.width, geometry::controlHeight);
    };

    place (linkButton, geometry::link);
    place (tempoField, geometry::tempo);
    place (barsField, geometry::bars);
    place (beatsField, geometry::beats);
    place (sixteenthsField, geometry::sixteenths);
    place (stopButton, geometry::stop);
    place (playButton, geometry::play);
    place (recordButton, geometry::record);
    place (loopButton, geometry::loop);
    place (masterVolume, geometry::masterVolume);
    place (stereoMeter, geometry::stereoMeter);
    place (loadMeter, geometry::loadMeter);
    place (rightPanelButton, { getWidth() - geometry::rightPanelFromRight, geometry::rightPanelWidth });
}

// Engine parts that may be null are checked at every tick, and their controls then keep what they
// last showed; the Link button falls back to its plain text.
void HeaderComponent::timerCallback()
{
    auto& scheduler = *engine->scheduler;
    const auto* link = scheduler.getLinkEngine().get();

    linkButton.setButtonText (linkButtonText (link != nullptr ? (int) link->getNumPeers() : 0));

    if (const auto& tempoProvider = scheduler.getTempoProvider())
        tempoField.setValue (tempoProvider->getTempo(), juce::dontSendNotification);

    const auto position = splitPosition (scheduler.getTransportPosition (timeunit::clocks));
    barsField.setValue (position.bars, juce::dontSendNotification);
    beatsField.setValue (position.beats, juce::dontSendNotification);
    sixteenthsField.setValue (position.sixteenths, juce::dontSendNotification);

    if (const auto& bus = engine->busInterface)
        for (int channel = 0; channel < 2; ++channel)
            stereoMeter.setLevel (channel, bus->getMasterLevel (channel));

    // Reading the peak also resets it to 0, so the meter gets the highest load since the previous
    // tick. A second reader would take peaks away from this one.
    if (const auto& device = engine->linkAudioDevice)
        loadMeter.setLoad (device->cpuLoad.load(), device->peakCpuLoad.exchange (0.0f));

    // Also corrects a click that toggled the button without changing the transport.
    playButton.setToggleState (scheduler.isPlaying(), juce::dontSendNotification);
    recordButton.setToggleState (scheduler.getState().recordEnabled, juce::dontSendNotification);

    if (scheduler.isRecording())
    {
        // The clips grow before the message is sent, so that the redraw it causes shows their new
        // length.
        if (const auto& recorder = engine->recordingActionHandler)
            recorder->updateRecordingClips();

        // Only the takes changed: the window redraws them, not the whole
        // arrangement as a change of the document would have it.
        engine->trackContainer->sendActionMessage (recordingProgressedMessage);
    }
}

juce::String HeaderComponent::linkButtonText (int numPeers)
{
    if (numPeers < 1)
        return "Link";

    return juce::String (numPeers) + " Link" + (numPeers != 1 ? "s" : "");
}

// Takes off whole bars, then whole beats, and drops what is left below a sixteenth. For 250
// clocks: 2 bars leave 58, 2 beats leave 10, which is 1 sixteenth and 4 clocks unused; the fields
// read 3, 3 and 2.
HeaderComponent::BarsBeatsSixteenths HeaderComponent::splitPosition (double clocks)
{
    // A non-finite or negative position shows the first bar; beyond the
    // bars field's range every field would only stand at its end.
    if (! std::isfinite (clocks) || clocks < 0.0)
        clocks = 0.0;

    // Also keeps the conversion to int in range. At the limit of 96000 clocks the result is bar
    // 1000, beat 0, sixteenth 0.
    clocks = juce::jmin (clocks, (double) barClocks * maximumBars);

    BarsBeatsSixteenths split;
    split.bars = (int) std::floor (clocks / barClocks);
    // Leaves less than 96 clocks, which keeps beats and sixteenths within 0 to 3.
    clocks -= (double) barClocks * split.bars;
    split.beats = (int) std::floor (clocks / beatClocks);
    split.sixteenths = (int) std::floor ((clocks - (double) beatClocks * split.beats) / sixteenthClocks);
    return split;
}

// A value of 0 dB gives 1, -20 dB gives 0.1 and the fader's top of 6 dB about 2. The formula alone
// never reaches 0, so the cut at -100 dB is what makes the bottom of the fader silent.
float HeaderComponent::gainForDecibels (double decibels)
{
    if (decibels <= silentDecibels)
        return 0.0f;

    return (float) std::pow (10.0, 0.05 * decibels);
}

} // namespace torvex
