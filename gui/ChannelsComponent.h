#pragma once

#include "gui/LaneGeometry.h"

#include <memory>

namespace torvex
{

class TorvexEngine;

/** The strip on top of the channel column, level with the ruler, so that
    the track rows below it line up with the lanes. */
class ChannelsHeaderComponent : public juce::Component
{
public:
    explicit ChannelsHeaderComponent (std::shared_ptr<TorvexEngine> engine);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::shared_ptr<TorvexEngine> engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsHeaderComponent)
};

/** The model of the column's list: one row per track, as high as the
    track's lane, each row a ChannelGroupComponent of its track. The rows
    are looked up by index at every call. */
class ChannelGroupListBoxModel : public TrackRowsModel
{
public:
    ChannelGroupListBoxModel (std::shared_ptr<ListBox> list, std::shared_ptr<TorvexEngine> engine);

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    /** Deselects everything in the document and the list, then asks for
        the middle panel to refresh. */
    void backgroundClicked (const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void listWasScrolled() override;

private:
    std::weak_ptr<ListBox> list;
};

/** The channel column left of the lanes: under a 25-pixel strip, one row
    per track with the track's header and its channel strips, each row as
    high as the track's lane. It has no scroll bars; the main component
    moves it with the lanes. It mirrors the document's track selection, and
    takes track headers (to the end of the track list) and channel strips
    (into a new track) dropped below the last row. Over its own colour, when
    that is opaque, it stands opaque and keeps an image of what it drew
    (keepImageWhileOpaque()): the meters redraw only themselves.

    Made by the middle panel with the engine, which must outlive it, and
    replaced by every rebuild; message thread only. */
class ChannelsComponent : public juce::Component,
                          public juce::DragAndDropTarget
{
public:
    explicit ChannelsComponent (std::shared_ptr<TorvexEngine> engine);
    ~ChannelsComponent() override;

    /** Re-reads the tracks and selects the rows of the selected tracks
        without telling the model. */
    void updateContent();

    /** The y in the column of the lower edge of the last track row: the
        header strip and every row, less the view's vertical position. */
    int getRowsBottom() const;

    /** The list of track rows, whose viewport the main component scrolls. */
    ListBox& getListBox() noexcept { return *list; }

    /** How often updateContent() ran, for tests of the message handling. */
    int getNumUpdates() const noexcept { return numUpdates; }
    /** Whether the room below the rows is lit as a drop target. */
    bool isDropIndicatorShown() const noexcept { return dropIndicator; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** The column's colour may have become opaque or translucent. */
    void lookAndFeelChanged() override;
    /** The column's colour may have become opaque or translucent. */
    void colourChanged() override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

private:
    /** Stands opaque, with an image of what it drew, while its colour is
        opaque. */
    void followColour();

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ListBox> list;
    std::shared_ptr<ChannelGroupListBoxModel> model;
    bool dropIndicator = false;
    int numUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsComponent)
};

} // namespace torvex
