/*
 * Draws and drives one mixer strip bound to a track and a channel index, turning gestures on its
 * controls into edits of that channel's record. setChannel copies the record into the controls
 * without notifications, and a 60 Hz timer then polls the engine for levels, the record state and
 * the device's channel names. Slider drags and the mute, solo and monitor buttons bracket their
 * edits with beginChannelChange and endChannelChange, while menu choices, arming and reordering go
 * through performDocumentStep. The free functions hold the decisions that need no component: label
 * state, menu ids, drop position and the order after a move. The strip can outlive its track's
 * place in the document, so edits look the document up again through documentOf when they run.
 */
#include "gui/ChannelComponent.h"

#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/DocumentStep.h"
#include "gui/NotImplemented.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ConsoleLines.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "resources/ChannelStripResources.h"
#include "storage/AudioResource.h"

#include <cmath>
#include <iostream>
#include <numeric>

namespace torvex
{

namespace
{
    // The strip as its list row first shows it; rows cut it at the channel's height.
    constexpr int defaultWidth = 140;
    constexpr int defaultHeight = 100;
    constexpr int timerHz = 60;
    // Ticks between two refreshes of the routing labels: about a second.
    constexpr int labelRefreshTicks = 60;

    // Layout of the fixed children; the meter and the scale follow the right edge.
    const juce::Rectangle<int> sizeBoxBounds { 7, 5, 15, 15 };
    // The rows of controls line up with the smaller waveform heights: a strip cut at 25 pixels
    // shows the box and buttons (5 to 20), and one cut at 50 adds the volume bar (27 to 42). Pan
    // starts at 50 and the routing labels end at 85, so both need the 100 pixel height to show in
    // full.
    const juce::Rectangle<int> recordBounds { 31, 5, 15, 15 };
    const juce::Rectangle<int> monitorBounds { 53, 5, 15, 15 };
    const juce::Rectangle<int> soloBounds { 75, 5, 15, 15 };
    const juce::Rectangle<int> muteBounds { 97, 5, 15, 15 };
    const juce::Rectangle<int> volumeBounds { 7, 27, 106, 15 };
    const juce::Rectangle<int> panBounds { 7, 50, 106, 15 };
    const juce::Rectangle<int> inputLabelBounds { 7, 73, 53, 12 };
    const juce::Rectangle<int> outputLabelBounds { 60, 73, 53, 12 };
    // Insets are measured from the right edge to the left side of the child. At a width of 140 the
    // meter covers x 120 to 127 and the scale 130 to 140; at a height of 100 the meter is 94 tall,
    // leaving 3 pixels above and below.
    constexpr int meterRightInset = 20, meterTop = 3, meterWidth = 7, meterVerticalInsets = 6;
    constexpr int scaleRightInset = 10, scaleWidth = 10;

    constexpr float labelFontHeight = 10.0f;
    constexpr float labelAlpha = 0.7f;
    constexpr float selectedBrightness = 0.4f;
    constexpr float selectedAlpha = 0.25f;
    constexpr float outlineCornerSize = 3.0f;
    constexpr float stripOutlineThickness = 2.0f;
    constexpr int dropLineHeight = 3;
    constexpr float recordDotSize = 5.0f;

    const juce::Colour stripOutlineColour { 0x80000000 };
    const juce::Colour buttonOffColour { 0xFF808080 };
    const juce::Colour recordDotColour { 0xFF820000 };   // red darkened twice by 0.4
    const juce::Colour recordOnColour { 0xCCFF4848 };    // red brightened by 0.4, alpha 0.8
    const juce::Colour missingChannelColour { 0xFFFF0000 };
    const juce::Colour panTextColour { 0xFFFFFFFF };
    const juce::Colour panTrackColour { 0x80808080 };

    constexpr double volumeMaximumDecibels = 12.0;
    constexpr double silentDecibels = -100.0;
    constexpr double panLimit = 1.0;
    constexpr double panTextSteps = 50.0;

    constexpr int menuItemHeight = 20;
    // Each routing base id stands for the default choice and base + 1 + n for device channel n, so
    // 1003 is input channel 2 and 2000 is the main bus. The waveform heights share the same menu
    // as plain ids and must stay above 0 and below 1000. A list may use channels 0 to 998 before
    // its ids run into the next range.
    constexpr int inputBaseId = 1000;
    constexpr int outputBaseId = 2000;
    constexpr int routingIdSpan = 1000;
    // Belongs to the right-click menu, whose result goes to copyChannelsMenuCallback and not
    // through channelMenuAction, so it need not fit the id ranges above.
    constexpr int copyChannelsItemId = 260269892;

    struct WaveformSize
    {
        int height;
        const char* text;
    };

    // The height serves as the menu item id as well as the value stored in the channel, so a new
    // entry must differ from the others and stay out of the routing id ranges.
    constexpr WaveformSize waveformSizes[] { { 25, "micro" }, { 50, "small" }, { 100, "medium" },
                                             { 200, "large" }, { 400, "huge" } };

    const char* const dragDescription = "ChannelComponent";
    const char* const updateMiddlePanel = "update middle panel";
    const char* const noInputTitle = "No audio input available at this channel.";
    const char* const noInputMessage = "Please check: Settings ... -> Audio Device Settings";

    /** The track's container while the track is still one of its tracks and
        the index names one of its channels; null otherwise. Everything that
        reads a strip's track through its index goes through this, because a
        track can leave the document (Delete elsewhere, undo, an agent
        command, a whole-document re-read) while its strip still exists. */
    AudioTrackContainer* documentOf (const std::shared_ptr<AudioTrack>& track, int channelIndex)
    {
        if (track == nullptr || track->getContainer() == nullptr || track->getIndex() < 0)
            return nullptr;

        // The strip keeps its channel as a plain number, which does not follow changes to the
        // track, so it is checked against the current channel count on every call.
        if (channelIndex < 0 || channelIndex >= track->getNumChannels())
            return nullptr;

        return track->getContainer();
    }

    // The device is fetched again for each use and not kept, because the user can switch or close
    // it at any time. Without a device the name lists below are empty, and a channel with an
    // explicit routing then reads as not available.
    juce::AudioIODevice* currentDevice (const std::shared_ptr<TorvexEngine>& engine)
    {
        if (engine == nullptr || engine->deviceManager == nullptr)
            return nullptr;

        return engine->deviceManager->getCurrentAudioDevice();
    }

    juce::StringArray inputNames (juce::AudioIODevice* device)
    {
        return device != nullptr ? device->getInputChannelNames() : juce::StringArray();
    }

    juce::StringArray outputNames (juce::AudioIODevice* device)
    {
        return device != nullptr ? device->getOutputChannelNames() : juce::StringArray();
    }

    /** Clip gains are kept per track channel, so they move with the channels
        they belong to; a clip without gains of its own is left empty. */
    void moveClipGains (std::vector<double>& gains, int numChannels, int source, int insertion)
    {
        if (gains.empty())
            return;

        // Missing gains count as 1.0 and have to be filled in before the move, or source and
        // insertion could point past the end. With 3 channels, gains of {0.5} become {0.5, 1, 1},
        // and moving channel 0 to the end (insertion 3) gives {1, 1, 0.5}.
        if ((int) gains.size() < numChannels)
            gains.resize ((size_t) numChannels, 1.0);

        // Only the first numChannels entries take part in the move; surplus entries behind them
        // keep their places.
        std::vector<double> channelGains (gains.begin(), gains.begin() + numChannels);
        moveBefore (channelGains, source, insertion);
        std::copy (channelGains.begin(), channelGains.end(), gains.begin());
    }

    /** Ends a drag's channel edit. A track that left the document meanwhile
        drops its pending edit: the edit finds its channel by track index,
        which may name another track by now. */
    void finishChannelChange (const std::shared_ptr<AudioTrack>& track, int channelIndex, const juce::String& name)
    {
        if (track == nullptr)
            return;

        if (documentOf (track, channelIndex) != nullptr)
            track->endChannelChange (name);
        else
            track->pendingChannelAction.reset();
    }

    /** JUCE cannot lay out an alert window without a display (a headless run
        of the views dies in it), so the strip's warnings are only shown where
        there is one; what they warn about is decided without them. */
    bool canShowAlerts()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    // ModalCallbackFunction::forComponent passes a null strip when the component was deleted while
    // its asynchronous menu was open, hence the check here and in onCopyMenuResult.
    void onContextMenuResult (int result, ChannelComponent* strip)
    {
        if (strip != nullptr)
            strip->contextMenuCallback (result);
    }

    void onCopyMenuResult (int result, ChannelComponent* strip)
    {
        if (strip != nullptr)
            strip->copyChannelsMenuCallback (result);
    }
}

//==============================================================================
juce::String panTextFromValue (double value)
{
    // The cast truncates towards zero, so values closer to the centre than 0.02 read as "C". For
    // example, 0.019 gives 0.95 and then 0, -0.5 gives "25 L" and 1.0 gives "50 R".
    const auto n = (int) (value * panTextSteps);

    if (n == 0)
        return "C";

    return n > 0 ? juce::String (n) + " R" : juce::String (-n) + " L";
}

// Channels count from 0 in the model and from 1 on screen. With the prefix "In", channel 2 reads
// "In 3": given four names it takes the normal colour and names[2] as its tooltip, given two names
// it turns red with the tooltip "In 3 (not available)". A negative channel means default routing
// and returns the state as constructed.
RoutingLabelState makeRoutingLabel (juce::Colour normalColour, int channel, const juce::String& prefix,
                                    const juce::StringArray& names)
{
    RoutingLabelState state;

    if (channel < 0)
        return state;

    state.visible = true;
    state.text = prefix + " " + juce::String (channel + 1);

    if (channel < names.size())
    {
        state.colour = normalColour;
        state.tooltip = names[channel];
    }
    else
    {
        state.colour = missingChannelColour;
        state.tooltip = state.text + " (not available)";
    }

    return state;
}

// Offers the default, then the device's channels, with the current choice ticked. The ids must
// stay in step with channelMenuAction, which subtracts the base and 1 again, so the default entry
// comes back as -1.
void addRoutingItems (juce::PopupMenu& menu, int baseId, const juce::String& defaultText,
                      const juce::StringArray& names, int current, const juce::String& notAvailableText)
{
    menu.addItem (baseId, defaultText, true, current < 0);

    for (int i = 0; i < names.size(); ++i)
    {
        // Drivers can report blank names; such a channel is listed by its number counted from 1,
        // as an item without text could not be told apart.
        const auto name = names[i].trim();
        menu.addItem (baseId + i + 1, name.isNotEmpty() ? name : juce::String (i + 1), true, current == i);
    }

    // A stored channel the device lacks is still shown, ticked but disabled, so the menu does not
    // hide the current setting. With two names and current 5 it gets id baseId + 6, beyond the ids
    // of the listed names. A current of -1 never gets here, even with an empty list.
    if (current >= names.size())
        menu.addItem (baseId + current + 1, notAvailableText, false, true);
}

ChannelMenuAction channelMenuAction (int result)
{
    using Kind = ChannelMenuAction::Kind;

    // JUCE reports 0 when a menu is dismissed without a choice, so no item may use that id.
    if (result == 0)
        return {};

    if (result >= outputBaseId && result < outputBaseId + routingIdSpan)
        return { Kind::outputRouting, result - outputBaseId - 1 };

    if (result >= inputBaseId && result < inputBaseId + routingIdSpan)
        return { Kind::inputRouting, result - inputBaseId - 1 };

    // Whatever is left is taken as a height without a check against waveformSizes. A new kind of
    // menu item therefore needs its own range tested before this line, or its id would be stored
    // as the channel's height.
    return { Kind::waveformSize, result };
}

// insertionIndex counts places in the order before the move, from 0 to the number of channels. On
// a strip 100 high with index 2, y = 49 gives insertion 2 and y = 50 gives 3. With source 1 on the
// same track, insertion 2 changes nothing, while 3 puts the channel after the target. Between two
// tracks the indices are unrelated, so the no-change test is skipped.
ChannelDropTarget channelDropTarget (bool sameTrack, int sourceIndex, int targetIndex, int y, int h)
{
    ChannelDropTarget target;
    const auto lowerHalf = y >= h / 2;
    target.insertionIndex = lowerHalf ? targetIndex + 1 : targetIndex;
    // Before itself or right after itself, the channel would stay where it is:
    // that also covers the upper half of the strip just below the source.
    target.changesNothing = sameTrack
                         && (target.insertionIndex == sourceIndex || target.insertionIndex == sourceIndex + 1);

    if (! target.changesNothing)
    {
        target.lineAbove = ! lowerHalf;
        target.lineBelow = lowerHalf;
    }

    return target;
}

// The entry at a new place is the old index of the channel now there. Moving channel 0 of 3 to
// insertion 3 gives {1, 2, 0}, so finding an old index in the list yields its new place. A
// negative count is treated as 0.
std::vector<int> channelPositionsAfterMove (int numChannels, int source, int insertion)
{
    std::vector<int> positions ((size_t) std::max (numChannels, 0));
    std::iota (positions.begin(), positions.end(), 0);
    moveBefore (positions, source, insertion);
    return positions;
}

//==============================================================================
ChannelComponent::MenuComboBox::MenuComboBox (const juce::String& name)
    : juce::ComboBox (name)
{
    setEditableText (false);
    setJustificationType (juce::Justification::centred);
}

// The base class is deliberately not called: the box has no items of its own and serves as a
// button that opens the strip's menu. Closing it again is left to contextMenuCallback.
void ChannelComponent::MenuComboBox::showPopup()
{
    if (onShowPopup)
        onShowPopup();
}

//==============================================================================
ChannelComponent::ChannelComponent (std::shared_ptr<AudioTrack> trackToShow, std::shared_ptr<TorvexEngine> engineToUse,
                                    int index)
    : track (std::move (trackToShow)), engine (std::move (engineToUse))
{
    levelMeter = std::make_unique<LevelMeter> (true, false);
    addAndMakeVisible (*levelMeter);

    volumeScale = std::make_unique<juce::ImageButton> ("volume scale");
    const auto scaleImage = juce::ImageCache::getFromMemory (ChannelStripResources::volumescale_png,
                                                             ChannelStripResources::volumescale_pngSize);
    // The image is stretched to the button's size without keeping its proportions, so the scale
    // spans the strip's height whatever that is. With mouse clicks not intercepted, presses on it
    // reach the strip.
    volumeScale->setImages (false, true, false, scaleImage, 1.0f, {}, {}, 1.0f, {}, {}, 1.0f, {});
    volumeScale->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*volumeScale);

    channelSizeComboBox = std::make_unique<MenuComboBox> ("channel size combo box");
    channelSizeComboBox->onShowPopup = [this] { showContextMenu(); };
    addAndMakeVisible (*channelSizeComboBox);

    volumeSlider = std::make_unique<juce::Slider>();
    TorvexLookAndFeel::configureVolumeSlider (volumeSlider.get(), volumeMaximumDecibels);
    // The callback reads track and channelIndex when it runs, so it follows the strip after
    // setChannel binds it to another channel. Values at or below -100 dB are stored as a gain of
    // exactly 0, while 0 dB gives 1.0 and 12 dB about 3.98.
    volumeSlider->onValueChange = [this]
    {
        if (documentOf (track, channelIndex) != nullptr)
            track->setChannelGain (channelIndex, (float) juce::Decibels::decibelsToGain (volumeSlider->getValue(), silentDecibels));
    };
    // Opens the edit before the first value of the drag arrives. The values in between go straight
    // to the track, and gainDragEnded closes the edit, so a whole drag becomes one step and not
    // one for each mouse move.
    volumeSlider->onDragStart = [this]
    {
        if (documentOf (track, channelIndex) != nullptr)
            track->beginChannelChange (channelIndex);
    };
    volumeSlider->onDragEnd = [this] { gainDragEnded(); };
    addAndMakeVisible (*volumeSlider);

    panSlider = std::make_unique<juce::Slider>();
    configurePanSlider();
    panSlider->onValueChange = [this]
    {
        if (documentOf (track, channelIndex) != nullptr)
            track->setChannelPan (channelIndex, (float) panSlider->getValue());
    };
    panSlider->onDragStart = [this]
    {
        if (documentOf (track, channelIndex) != nullptr)
            track->beginChannelChange (channelIndex);
    };
    panSlider->onDragEnd = [this] { panDragEnded(); };
    addAndMakeVisible (*panSlider);

    inputLabel = std::make_unique<juce::Label>();
    outputLabel = std::make_unique<juce::Label>();

    for (auto* label : { inputLabel.get(), outputLabel.get() })
    {
        label->setFont (juce::Font (labelFontHeight));
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }

    inputLabel->setJustificationType (juce::Justification::centredLeft);
    outputLabel->setJustificationType (juce::Justification::centredRight);

    // A step of one channel's record, named after the button: the record is
    // compared before and after, so a click that changed nothing leaves no step.
    const auto channelStep = [this] (const juce::String& name, const std::function<void()>& change)
    {
        if (documentOf (track, channelIndex) == nullptr)
            return;

        // The order matters: the record must be captured before change runs, as endChannelChange
        // compares against it. The change runs before this function returns, so callers may pass a
        // lambda that is gone afterwards.
        track->beginChannelChange (channelIndex);
        change();
        track->endChannelChange (name);
    };

    muteButton = std::make_unique<juce::TextButton> ("M");
    muteButton->setClickingTogglesState (true);
    muteButton->setColour (juce::TextButton::buttonColourId, buttonOffColour);
    muteButton->setColour (juce::TextButton::buttonOnColourId, findColour (TorvexLookAndFeel::muteColourId));
    // channelStep is a local of the constructor, so the handler has to hold its own copy. By the
    // time onClick runs the button has already toggled, and getToggleState returns the new state.
    muteButton->onClick = [this, channelStep]
    {
        // setChannelMute and setChannelSolo take the state first and the index second, the reverse
        // of setChannelRecord. Swapped arguments would still compile, because bool and int convert
        // into each other.
        channelStep ("Mute", [this] { track->setChannelMute (muteButton->getToggleState(), channelIndex); });
    };
    addAndMakeVisible (*muteButton);

    soloButton = std::make_unique<juce::TextButton> ("S");
    soloButton->setClickingTogglesState (true);
    soloButton->setColour (juce::TextButton::buttonColourId, buttonOffColour);
    soloButton->setColour (juce::TextButton::buttonOnColourId, findColour (TorvexLookAndFeel::soloColourId));
    soloButton->onClick = [this, channelStep]
    {
        channelStep ("Solo", [this] { track->setChannelSolo (soloButton->getToggleState(), channelIndex); });
    };
    addAndMakeVisible (*soloButton);

    recordButton = std::make_unique<juce::DrawableButton> ("Record", juce::DrawableButton::ImageOnButtonBackground);
    juce::DrawablePath dot;
    juce::Path ellipse;
    ellipse.addEllipse (0.0f, 0.0f, recordDotSize, recordDotSize);
    dot.setPath (ellipse);
    dot.setFill (recordDotColour);
    // The button makes its own copy of the drawable, so the local dot may go out of scope here.
    recordButton->setImages (&dot);
    recordButton->setClickingTogglesState (true);
    recordButton->setColour (juce::TextButton::buttonOnColourId, recordOnColour);
    recordButton->setColour (juce::TextButton::buttonColourId, buttonOffColour);
    recordButton->onClick = [this] { recordArmClicked (channelIndex, recordButton->getToggleState()); };
    addAndMakeVisible (*recordButton);

    monitorButton = std::make_unique<juce::TextButton> ("I");
    monitorButton->setClickingTogglesState (true);
    monitorButton->setColour (juce::TextButton::buttonColourId, buttonOffColour);
    monitorButton->setColour (juce::TextButton::buttonOnColourId, findColour (TorvexLookAndFeel::soloColourId));
    monitorButton->onClick = [this, channelStep]
    {
        channelStep ("Monitor", [this]
        {
            // The record is copied, changed in one field and written back whole, so the copy has
            // to be taken right before the write or it would put back older values of the other
            // fields.
            auto data = track->getChannelData (channelIndex);
            data.monitor = monitorButton->getToggleState();
            track->setChannelData (channelIndex, data);
        });
    };
    addAndMakeVisible (*monitorButton);

    // setSize calls resized at once, and resized and setChannel both use the child components
    // without null checks, so these calls have to stay behind the creation of every child.
    setSize (defaultWidth, defaultHeight);
    startTimerHz (timerHz);
    setChannel (track, index);
}

ChannelComponent::~ChannelComponent()
{
    stopTimer();
}

//==============================================================================
void ChannelComponent::setChannel (std::shared_ptr<AudioTrack> trackToShow, int index)
{
    track = std::move (trackToShow);
    channelIndex = index;

    // A track that has left the document reads as the default record.
    auto* document = documentOf (track, channelIndex);
    const auto data = document != nullptr ? track->getChannelData (channelIndex) : AudioChannelData {};

    // Notifications are off here and for the controls below, since the slider and button callbacks
    // would otherwise write the values just read back into the track. A gain of 0 shows as -100
    // dB.
    volumeSlider->setValue (juce::Decibels::gainToDecibels ((double) data.gain, silentDecibels), juce::dontSendNotification);
    panSlider->setValue (data.pan, juce::dontSendNotification);

    const auto anySoloed = document != nullptr && document->isAnyChannelSoloed();
    muteButton->setEnabled (! anySoloed);
    // While any channel is soloed, the others show as muted and mute cannot be clicked. With
    // channel 2 of three soloed, 1 and 3 light up and 2 shows its own setting. This affects the
    // display alone: data.mute keeps its value and shows again once the last solo is off.
    muteButton->setToggleState (anySoloed && ! data.solo ? true : data.mute, juce::dontSendNotification);
    soloButton->setToggleState (data.solo, juce::dontSendNotification);
    monitorButton->setToggleState (data.monitor, juce::dontSendNotification);
    recordButton->setToggleState (data.record, juce::dontSendNotification);

    updateRoutingLabels();

    if (! isTimerRunning())
        startTimerHz (timerHz);

    const auto channel = document != nullptr ? track->getChannel (channelIndex) : nullptr;
    // The slot on the shared bus is the track's first slot plus the channel's place: offset 4 and
    // index 1 give 5. It is cached for the timer, so a strip whose track offset or channel order
    // changes needs another setChannel call to meter the right slot.
    busChannel = channel != nullptr ? track->getChannelOffset() + channel->getIndex() : -1;
}

bool ChannelComponent::isChannelSelected() const
{
    if (track == nullptr)
        return false;

    const auto channel = track->getChannel (channelIndex);
    return channel != nullptr && channel->isSelected();
}

//==============================================================================
void ChannelComponent::paint (juce::Graphics& g)
{
    const auto background = findColour (TorvexLookAndFeel::panelBackgroundColourId);
    // The selected colour has an alpha of 0.25, so what lies behind the strip shows through and
    // the component must not be declared opaque.
    g.fillAll (isChannelSelected() ? background.brighter (selectedBrightness).withAlpha (selectedAlpha) : background);

    g.setColour (stripOutlineColour);
    g.drawRoundedRectangle (getLocalBounds().toFloat(), outlineCornerSize, stripOutlineThickness);

    if (track == nullptr || ! (dropBelow || dropAbove))
        return;

    g.setColour (track->viewState.colour);

    // channelDropTarget sets at most one of the two flags, so testing the lower one first hides
    // nothing. At a height of 100 the lower line covers y 97 to 99.
    if (dropBelow)
        g.fillRect (0, getHeight() - dropLineHeight, getWidth(), dropLineHeight);
    else
        g.fillRect (0, 0, getWidth(), dropLineHeight);
}

void ChannelComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    channelSizeComboBox->setBounds (sizeBoxBounds);
    recordButton->setBounds (recordBounds);
    monitorButton->setBounds (monitorBounds);
    soloButton->setBounds (soloBounds);
    muteButton->setBounds (muteBounds);
    volumeSlider->setBounds (volumeBounds);
    panSlider->setBounds (panBounds);
    inputLabel->setBounds (inputLabelBounds);
    outputLabel->setBounds (outputLabelBounds);
    levelMeter->setBounds (w - meterRightInset, meterTop, meterWidth, h - meterVerticalInsets);
    volumeScale->setBounds (w - scaleRightInset, 0, scaleWidth, h);
}

//==============================================================================
void ChannelComponent::timerCallback()
{
    if (documentOf (track, channelIndex) == nullptr || engine == nullptr || engine->busInterface == nullptr)
        return;

    const auto data = track->getChannelData (channelIndex);
    // An armed channel that is not monitored shows its input level, greyed. In the other cases,
    // including armed with monitoring on, the meter shows the output level in its normal look.
    const auto showsInput = data.record && ! data.monitor;
    const auto level = showsInput ? engine->busInterface->getInputLevel (busChannel)
                                  : engine->busInterface->getOutputLevel (busChannel);
    levelMeter->setGreyed (showsInput);
    levelMeter->setLevel (level);

    // Also takes back a toggle that recordArmClicked refused.
    recordButton->setToggleState (data.record, juce::dontSendNotification);

    // Asking for the device and its channel names is spared on most ticks. This regular refresh is
    // also how a changed audio device reaches the labels while the strip stays on the same
    // channel.
    if (++labelRefreshCounter >= labelRefreshTicks)
    {
        labelRefreshCounter = 0;
        updateRoutingLabels();
    }
}

void ChannelComponent::updateRoutingLabels()
{
    const auto normalColour = getLookAndFeel().findColour (juce::Label::textColourId).withAlpha (labelAlpha);
    const auto data = documentOf (track, channelIndex) != nullptr ? track->getChannelData (channelIndex) : AudioChannelData {};
    auto* device = currentDevice (engine);

    const auto apply = [] (juce::Label& label, const RoutingLabelState& state)
    {
        label.setVisible (state.visible);

        // A hidden label keeps its old text and colour, which are replaced before it is shown
        // again.
        if (! state.visible)
            return;

        label.setText (state.text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, state.colour);
        label.setTooltip (state.tooltip);
    };

    apply (*inputLabel, makeRoutingLabel (normalColour, data.inputChannel, "In", inputNames (device)));
    apply (*outputLabel, makeRoutingLabel (normalColour, data.outputChannel, "Out", outputNames (device)));
    // Pan can be used while the channel plays to the main bus, stored as a negative output; a
    // channel routed to an output of its own has it disabled.
    panSlider->setEnabled (data.outputChannel < 0);
}

//==============================================================================
bool ChannelComponent::isInputAvailable (int index) const
{
    auto* device = currentDevice (engine);

    if (device == nullptr || track == nullptr)
        return false;

    const auto inputChannel = track->getChannelData (index).inputChannel;
    // Without an explicit input the channel uses the device input with its own index, the same
    // default the menu names. The comparison is with the count of active inputs: with two active,
    // inputs 0 and 1 pass and 2 is refused.
    const auto input = inputChannel >= 0 ? inputChannel : index;
    return input < device->getActiveInputChannels().countNumberOfSetBits();
}

void ChannelComponent::recordArmClicked (int index, bool state)
{
    auto* document = documentOf (track, index);

    if (document == nullptr || engine == nullptr)
        return;

    if (! isInputAvailable (index))
    {
        // The model stays as it is; the next tick turns the button off again.
        if (state && canShowAlerts())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, noInputTitle, noInputMessage);

        return;
    }

    // Shift is read here, at the moment of the click, and handed to the change by value. Index -1
    // then tells setChannelRecord to arm or disarm the whole track.
    const auto wholeTrack = juce::ModifierKeys::currentModifiers.isShiftDown();

    const auto change = [this, index, state, wholeTrack]
    {
        track->setChannelRecord (wholeTrack ? -1 : index, state);

        // Only this strip's take starts or stops, also when the whole track was armed.
        auto* scheduler = engine->scheduler.get();

        // A take starts or stops straight away only if the transport is already running with
        // recording enabled; otherwise the click just changes the armed state.
        if (scheduler != nullptr && scheduler->isPlaying() && scheduler->getState().recordEnabled)
        {
            const auto slot = index + track->getChannelOffset();

            if (state)
                scheduler->startRecording (slot);
            else
                scheduler->stopRecording (slot);
        }
    };

    // Arming is performed as a "Record" step of the document, while disarming applies the same
    // change directly, without one.
    if (state)
        performDocumentStep (*document, "Record", false, change);
    else
        change();
}

//==============================================================================
juce::PopupMenu ChannelComponent::makeContextMenu()
{
    // A strip whose track has left the document still gets a menu: the default record ticks the
    // default routings, and height 0 matches none of the sizes.
    const auto available = documentOf (track, channelIndex) != nullptr;
    const auto data = available ? track->getChannelData (channelIndex) : AudioChannelData {};
    const auto height = available ? track->getChannel (channelIndex)->getHeight() : 0;
    auto* device = currentDevice (engine);

    juce::PopupMenu sizes;

    for (const auto& size : waveformSizes)
        sizes.addItem (size.height, size.text, true, size.height == height);

    juce::PopupMenu inputs, outputs;
    addRoutingItems (inputs, inputBaseId, "Default (input " + juce::String (channelIndex + 1) + ")",
                     inputNames (device), data.inputChannel,
                     "Input " + juce::String (data.inputChannel + 1) + " (not available)");
    addRoutingItems (outputs, outputBaseId, "Main Bus", outputNames (device), data.outputChannel,
                     "Output " + juce::String (data.outputChannel + 1) + " (not available)");

    juce::PopupMenu routing;
    routing.addSubMenu ("Input", inputs);
    routing.addSubMenu ("Output", outputs);

    juce::PopupMenu menu;
    menu.addSubMenu ("Waveform Size", sizes);
    menu.addSubMenu ("Routing", routing);
    return menu;
}

void ChannelComponent::showContextMenu()
{
    auto menu = makeContextMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    // The call returns at once and the choice arrives later in contextMenuCallback. The track may
    // have left the document by then, which is why setWaveformSize and setRouting look the
    // document up again.
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (channelSizeComboBox.get())
                            .withStandardItemHeight (menuItemHeight),
                        juce::ModalCallbackFunction::forComponent (onContextMenuResult, this));
}

void ChannelComponent::contextMenuCallback (int result)
{
    // The box counts as showing its popup until now, so it opens the menu
    // again only after this.
    channelSizeComboBox->hidePopup();

    const auto action = channelMenuAction (result);

    switch (action.kind)
    {
        case ChannelMenuAction::Kind::none:          break;
        case ChannelMenuAction::Kind::waveformSize:  setWaveformSize (action.value); break;
        case ChannelMenuAction::Kind::inputRouting:  setRouting (true, action.value); break;
        case ChannelMenuAction::Kind::outputRouting: setRouting (false, action.value); break;
    }
}

void ChannelComponent::setWaveformSize (int height)
{
    auto* document = documentOf (track, channelIndex);

    if (document == nullptr)
        return;

    // Only this channel, and the height is not a bus setting.
    performDocumentStep (*document, "Set audio track height", false,
                         [this, height] { track->getChannel (channelIndex)->data.height = height; });
}

// The channel is the index decoded from the menu id: 0 or above names a device channel, and -1
// restores the default input or the main bus.
void ChannelComponent::setRouting (bool input, int channel)
{
    auto* document = documentOf (track, channelIndex);

    if (document == nullptr)
        return;

    performDocumentStep (*document, "Set channel routing", false, [this, input, channel]
    {
        const auto target = track->getChannel (channelIndex);

        if (input)
            target->setInputChannel (channel);
        else
            target->setOutputChannel (channel);
    });
}

// A result of false makes the caller report that no channel is selected. A std::exception is
// handled here with its own message.
bool copySelectedChannelsOrReport (AudioTrackContainer& document, bool keepSources)
{
    try
    {
        return document.copySelectedChannels (keepSources);
    }
    catch (const std::exception& e)
    {
        if (canShowAlerts())
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error",
                                                         "Failed to copy the channel(s):\n\n" + juce::String::fromUTF8 (e.what()));
    }

    // A failure that was already reported counts as done, or the user would get the "no channel
    // selected" message on top of it.
    return true;
}

void ChannelComponent::copyChannelsMenuCallback (int result)
{
    if (result != copyChannelsItemId || engine == nullptr || engine->trackContainer == nullptr)
        return;

    // The copy comes first in the condition, so it also runs without a display, where just the
    // message is left out. It works on the selection of the whole document, not on this strip's
    // channel, and keeps the source channels.
    if (! copySelectedChannelsOrReport (*engine->trackContainer, true) && canShowAlerts())
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", "no channel selected.");
}

//==============================================================================
void ChannelComponent::configurePanSlider()
{
    panSlider->setSliderStyle (juce::Slider::LinearBar);
    panSlider->setColour (juce::Slider::textBoxTextColourId, panTextColour);
    panSlider->setColour (juce::Slider::trackColourId, panTrackColour);
    // A double click or an alt-click sets the pan back to the centre.
    panSlider->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    panSlider->setRange (-panLimit, panLimit, 0.0);
    panSlider->setSkewFactor (1.0);
    panSlider->textFromValueFunction = [] (double value) { return panTextFromValue (value); };
    // Assigning textFromValueFunction does not refresh the text already shown, so this has to
    // follow it.
    panSlider->updateText();
}

void ChannelComponent::gainDragEnded()
{
    finishChannelChange (track, channelIndex, "Set Gain");
}

void ChannelComponent::panDragEnded()
{
    finishChannelChange (track, channelIndex, "Set Pan");
}

//==============================================================================
void ChannelComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto modified = event.mods.isShiftDown() || event.mods.isCtrlDown() || event.mods.isAltDown();
    auto* document = track != nullptr ? track->getContainer() : nullptr;

    // This has to happen before the row gets the event below, or it would clear the selection the
    // row has just made. A plain click on a channel that is already selected leaves the selection
    // alone, so several selected channels stay selected for the copy menu.
    if (! modified && ! isChannelSelected() && document != nullptr && document->selectionManager != nullptr)
        document->selectionManager->deselectAll();

    // The list-box row holding the strip selects the row.
    if (auto* parent = getParentComponent())
        parent->mouseDown (event.getEventRelativeTo (parent));

    if (event.mods.isPopupMenu())
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());
        menu.addItem (copyChannelsItemId, "Copy selected channel(s) to new track");
        menu.showMenuAsync (juce::PopupMenu::Options().withStandardItemHeight (menuItemHeight).withMousePosition(),
                            juce::ModalCallbackFunction::forComponent (onCopyMenuResult, this));
    }

    if (document != nullptr)
        document->sendActionMessage (updateMiddlePanel);
}

// JUCE does not pass a child's mouse events on to its parent, so the row needs the release
// forwarded just like the press, in its own coordinates.
void ChannelComponent::mouseUp (const juce::MouseEvent& event)
{
    if (auto* parent = getParentComponent())
        parent->mouseUp (event.getEventRelativeTo (parent));
}

void ChannelComponent::mouseDrag (const juce::MouseEvent&)
{
    // The empty image makes the container draw a snapshot of the strip as the drag image. With
    // dragging to other windows off, the strip can be dropped only inside this container.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        container->startDragging (dragDescription, this, juce::ScaledImage(), false, nullptr, nullptr);
}

bool ChannelComponent::keyPressed (const juce::KeyPress&)
{
    // Returning false leaves the key unused, so it travels on to the parent components.
    return false;
}

//==============================================================================
bool ChannelComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // Sources are recognised by their type, not by the drag description. sourceComponent turns
    // null when the dragged strip is deleted, and the cast then yields null too.
    return dynamic_cast<ChannelComponent*> (details.sourceComponent.get()) != nullptr;
}

void ChannelComponent::itemDragEnter (const SourceDetails& details)
{
    itemDragMove (details);
}

void ChannelComponent::itemDragMove (const SourceDetails& details)
{
    const auto* source = dynamic_cast<ChannelComponent*> (details.sourceComponent.get());
    // Both flags are cleared first, so a drag that is no longer valid, or that would change
    // nothing, takes the line away.
    dropAbove = dropBelow = false;

    if (source != nullptr && documentOf (track, channelIndex) != nullptr
        && documentOf (source->getTrack(), source->getChannelIndex()) != nullptr)
    {
        const auto target = channelDropTarget (source->getTrack() == track, source->getChannelIndex(), channelIndex,
                                               details.localPosition.y, getHeight());
        dropAbove = target.lineAbove;
        dropBelow = target.lineBelow;
    }

    repaint();
}

void ChannelComponent::itemDragExit (const SourceDetails&)
{
    dropAbove = dropBelow = false;
    repaint();
}

void ChannelComponent::itemDropped (const SourceDetails& details)
{
    // The line is removed before any of the early returns below, so it cannot stay behind after a
    // drop that does nothing.
    dropAbove = dropBelow = false;
    repaint();

    const auto* source = dynamic_cast<ChannelComponent*> (details.sourceComponent.get());
    auto* document = documentOf (track, channelIndex);

    // Either track may have left the document during the drag.
    if (source == nullptr || document == nullptr || documentOf (source->getTrack(), source->getChannelIndex()) == nullptr)
        return;

    const auto sourceIndex = source->getChannelIndex();
    const auto sameTrack = source->getTrack() == track;
    const auto target = channelDropTarget (sameTrack, sourceIndex, channelIndex, details.localPosition.y, getHeight());

    if (target.changesNothing)
        return;

    // Moving channels between tracks is not there yet; the document stays as
    // it is, so there is no step to record.
    if (! sameTrack)
    {
        showNotImplemented();
        return;
    }

    const auto insertion = target.insertionIndex;

    // Channels, resource mappings and clip gains must all move by the same source and insertion
    // within one step, or audio and gains would end up on the wrong channels. The lambda captures
    // the indices by value and does not touch the source strip.
    performDocumentStep (*document, "Channels changed", true, [this, document, sourceIndex, insertion]
    {
        printConsoleLine (std::cout, "MoveItemBefore -> currentIndex: " + juce::String (sourceIndex)
                                         + " indexOfItemToPlaceBefore " + juce::String (insertion));

        const auto numChannels = track->getNumChannels();
        moveBefore (track->channels->items, sourceIndex, insertion);

        // Each resource keeps playing on the channel it played on.
        const auto positions = channelPositionsAfterMove (numChannels, sourceIndex, insertion);

        for (const auto& resource : track->getAudioResources())
        {
            if (resource == nullptr)
                continue;

            auto& mapping = resource->getChannelMapping();
            // Looks up where the old destination went. With positions {1, 2, 0}, a resource on
            // channel 0 moves to 2 and one on channel 1 to 0. A destination outside the track's
            // channels is not found and stays as it is.
            const auto found = std::find (positions.begin(), positions.end(), mapping.getDestinationChannel());

            if (found != positions.end())
                mapping.setDestinationChannel ((int) std::distance (positions.begin(), found));
        }

        for (const auto& item : track->getPlayList()->getItems())
            if (item != nullptr)
                moveClipGains (item->clipGain.gains, numChannels, sourceIndex, insertion);

        // The moved channels take the bus slots of their new places.
        document->syncBusChannels (track->getIndex(), document->getNumChannels());
    });
}

bool ChannelComponent::shouldDrawDragImageWhenOver()
{
    // The drag image stays visible over a strip, together with the drop line.
    return true;
}

} // namespace torvex
