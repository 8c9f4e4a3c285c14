#pragma once

#include "analysis/AnalysisType.h"
#include "gui/TorvexLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class AudioTrack;
class AudioTrackContainer;

/** The menu ids of the header's "Show Analysis" items: this base plus the
    analysis type (0 "SBic" … 3 "Beats (Degara)"). */
inline constexpr int showAnalysisMenuBaseId = 0x500010;

/** What a result of the header's menu asks for. */
struct TrackMenuAction
{
    enum class Kind { none, waveformSize, toggleAnalysis };
    Kind kind = Kind::none;
    /** The height, or the analysis type. */
    int value = 0;
};

/** Maps a result of the header's menu: 0 nothing, 0x500010..0x500013 an
    analysis type to toggle, any other value a height for every channel. */
TrackMenuAction trackMenuAction (int result);

/** The header of one track in the channel column: its name (renamed by
    double-click), the minimize button, the selection of tracks, a menu for
    the height of all its channels and the analysis lines shown on its lane,
    Delete, and track reordering by drag and drop. Every change of the
    document is one undoable step.

    Made by the track's row with the track, and re-bound by the row when it
    is refreshed. Message thread only. */
class ChannelGroupHeaderComponent : public juce::Component,
                                    private juce::Label::Listener,
                                    private juce::KeyListener,
                                    public juce::DragAndDropTarget
{
public:
    explicit ChannelGroupHeaderComponent (std::shared_ptr<AudioTrack> track);
    ~ChannelGroupHeaderComponent() override;

    /** Binds the header to the track: its name without notification, the
        name's colours from the track's colour, the button's state from the
        minimized flag without notification. */
    void setTrack (std::shared_ptr<AudioTrack> track);
    std::shared_ptr<AudioTrack> getTrack() const noexcept { return track; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

    /** The result handler of the header's menu. */
    void setWaveformSize (int result);
    /** Shows or hides the lines of an analysis type on the track's lane. */
    void toggleAnalysisDisplay (AnalysisType type);
    /** The Minimize button's handler. */
    void minimizeClicked();
    /** The header's menu, as a right-click shows it. */
    juce::PopupMenu makeMenu() const;

    TorvexLabel& getNameLabel() noexcept { return *nameLabel; }
    juce::DrawableButton& getMinimizeButton() noexcept { return *minimizeButton; }
    bool isDropIndicatorShown() const noexcept { return showDropIndicator; }

private:
    void labelTextChanged (juce::Label* label) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void lookAndFeelChanged() override;

    /** The button's images and colours from the current look and feel. */
    void applyLookAndFeelColours();
    /** The track's document, or null while the track is in none. */
    AudioTrackContainer* document() const;
    /** Whether dropping the drag here would move a track. */
    bool wouldMove (const SourceDetails& details) const;
    static void onMenuResult (int result, ChannelGroupHeaderComponent* header);

    std::shared_ptr<AudioTrack> track;
    std::unique_ptr<TorvexLabel> nameLabel;
    std::unique_ptr<juce::DrawableButton> minimizeButton;
    bool showDropIndicator = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelGroupHeaderComponent)
};

} // namespace torvex
