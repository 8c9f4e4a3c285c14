#pragma once

#include "gui/LevelMeter.h"
#include "gui/ListOrder.h"
#include "model/AudioChannelData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace torvex
{

class AudioTrack;
class AudioTrackContainer;
class TorvexEngine;

/** Copies, or with keepSources false moves, the selected channels to a new
    track; false only when no channel is selected. A copy the document refuses
    (the audio of a channel has gone from disk, say) leaves the document as
    it was, records no step and is shown in an alert naming the reason. */
bool copySelectedChannelsOrReport (AudioTrackContainer& document, bool keepSources);

//==============================================================================
// Display-free pieces of the strip, tested headless.

/** The pan read-out: the value times 50, truncated toward zero; 0 reads
    "C", n > 0 "n R", n < 0 "-n L". */
juce::String panTextFromValue (double value);

/** What a routing read-out shows for a chosen device channel. */
struct RoutingLabelState
{
    bool visible = false;
    juce::String text;
    /** The normal text colour, or 0xffff0000 when the device lacks it. */
    juce::Colour colour;
    juce::String tooltip;
};

/** The read-out for a channel (negative: hidden) against the device's
    channel names, with the prefix "In" or "Out" and the normal colour. */
RoutingLabelState makeRoutingLabel (juce::Colour normalColour, int channel, const juce::String& prefix,
                                    const juce::StringArray& names);

/** Appends the items of a routing submenu: the default item (base id),
    one per device name (base + i + 1), and a disabled, ticked item for a
    current channel the device lacks. */
void addRoutingItems (juce::PopupMenu& menu, int baseId, const juce::String& defaultText,
                      const juce::StringArray& names, int current, const juce::String& notAvailableText);

/** What a result of the strip's context menu asks for. */
struct ChannelMenuAction
{
    enum class Kind { none, waveformSize, inputRouting, outputRouting };
    Kind kind = Kind::none;
    /** The height, or the routed device channel (-1 the default). */
    int value = 0;
};

/** Maps a menu result: 0 nothing, 1000..1999 input (result - 1001),
    2000..2999 output (result - 2001), any other a waveform height. */
ChannelMenuAction channelMenuAction (int result);

/** Where a channel strip dragged over strip 'targetIndex' (of height h,
    at y) would go, and which line the target shows. */
struct ChannelDropTarget
{
    int insertionIndex = 0;
    bool lineAbove = false;
    bool lineBelow = false;
    /** A drop here changes nothing (same track, before or after itself). */
    bool changesNothing = false;
};

ChannelDropTarget channelDropTarget (bool sameTrack, int sourceIndex, int targetIndex, int y, int h);


/** After moving channel 'source' before 'insertion' among n channels, the
    channel each old channel position now has: the old positions rotated as
    the channels were. A resource mapped to old position p maps to the
    position of p in the result. */
std::vector<int> channelPositionsAfterMove (int numChannels, int source, int insertion);

//==============================================================================
/** The mixer strip of one channel of one track in the channel column: gain,
    pan, mute, solo, input monitoring, record arm, routing read-outs and
    menus, the channel's height menu and its level meter. Every edit is one
    undoable step; the strip takes part in the channel selection of its row
    and reorders the track's channels by drag and drop.

    Made and re-bound by its track's channel list model with the engine,
    which must outlive it; its 60 Hz timer reads the bus levels the audio
    thread writes. Message thread only. */
class ChannelComponent : public juce::Component,
                         private juce::Timer,
                         public juce::DragAndDropTarget
{
public:
    /** A combo box that opens a menu of its owner's instead of its items. */
    class MenuComboBox : public juce::ComboBox
    {
    public:
        explicit MenuComboBox (const juce::String& name);
        void showPopup() override;
        std::function<void()> onShowPopup;
    };

    ChannelComponent (std::shared_ptr<AudioTrack> track, std::shared_ptr<TorvexEngine> engine, int channelIndex);
    ~ChannelComponent() override;

    /** Binds the strip to the channel and reads its record into the controls. */
    void setChannel (std::shared_ptr<AudioTrack> track, int channelIndex);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

    /** The menu's result handler: heights, input and output routing. */
    void contextMenuCallback (int result);
    /** The result handler of the right-click menu. */
    void copyChannelsMenuCallback (int result);
    /** The Record button's handler. */
    void recordArmClicked (int channelIndex, bool state);
    /** The channel's context menu, as the size box shows it. */
    juce::PopupMenu makeContextMenu();

    std::shared_ptr<AudioTrack> getTrack() const noexcept { return track; }
    int getChannelIndex() const noexcept { return channelIndex; }
    bool isChannelSelected() const;
    bool isDropLineAbove() const noexcept { return dropAbove; }
    bool isDropLineBelow() const noexcept { return dropBelow; }

    LevelMeter& getLevelMeter() noexcept { return *levelMeter; }
    MenuComboBox& getChannelSizeComboBox() noexcept { return *channelSizeComboBox; }
    juce::Slider& getVolumeSlider() noexcept { return *volumeSlider; }
    juce::Slider& getPanSlider() noexcept { return *panSlider; }
    juce::Label& getInputLabel() noexcept { return *inputLabel; }
    juce::Label& getOutputLabel() noexcept { return *outputLabel; }
    juce::ImageButton& getVolumeScale() noexcept { return *volumeScale; }
    juce::TextButton& getMuteButton() noexcept { return *muteButton; }
    juce::TextButton& getSoloButton() noexcept { return *soloButton; }
    juce::DrawableButton& getRecordButton() noexcept { return *recordButton; }
    juce::TextButton& getMonitorButton() noexcept { return *monitorButton; }

    /** Re-reads the routing labels from the current device. */
    void updateRoutingLabels();
    /** One tick of the 60 Hz timer: meter level, record toggle and, each
        sixtieth tick, the routing labels. */
    void timerCallback() override;

private:
    bool isInputAvailable (int channelIndex) const;
    void showContextMenu();
    void setWaveformSize (int height);
    void setRouting (bool input, int channel);
    void configurePanSlider();
    void gainDragEnded();
    void panDragEnded();

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<MenuComboBox> channelSizeComboBox;
    std::unique_ptr<juce::Slider> volumeSlider;
    std::unique_ptr<juce::Slider> panSlider;
    std::unique_ptr<juce::Label> inputLabel, outputLabel;
    std::unique_ptr<juce::ImageButton> volumeScale;
    std::unique_ptr<juce::TextButton> muteButton;
    std::unique_ptr<juce::TextButton> soloButton;
    std::unique_ptr<juce::DrawableButton> recordButton;
    std::unique_ptr<juce::TextButton> monitorButton;
    int channelIndex = 0;
    int busChannel = -1;
    int labelRefreshCounter = 0;
    bool dropBelow = false, dropAbove = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelComponent)
};

} // namespace torvex
