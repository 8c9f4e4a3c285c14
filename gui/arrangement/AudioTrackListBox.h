#pragma once

#include "gui/LaneGeometry.h"
#include "gui/ListBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class RegionSelector;
class TorvexEngine;
class ZoomHandler;

/** The lanes: one row per track, each a track lane, below the ruler that
    is its header, and 200 pixels of room below the last lane. What is
    dropped on that room makes a new track: files from the desktop or the
    file browser, a clip, a play-list row or the selected regions.

    Transparent, so the grid and the empty project's hint show through,
    until it is given the opaque colour of what lies below it: it then fills
    with that colour itself, stands opaque, and keeps an image of what it
    drew (see setBackdrop()). Its x is the visible left edge of the lanes,
    not content x. Message thread only. */
class AudioTrackListBox : public ListBox,
                          public juce::FileDragAndDropTarget,
                          public juce::DragAndDropTarget
{
public:
    AudioTrackListBox (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom);
    ~AudioTrackListBox() override;

    /** The opaque colour of the pixels below the lanes, or a transparent
        one when nothing is known of them (the lanes then blend over what is
        there). With an opaque backdrop the lanes paint it under everything
        and keep an image of the visible lanes, ruler and scroll bars, which
        a repaint of the window copies: the play head and the loop band over
        the lanes, and whatever covers them, then cost a copy of those
        pixels, and every clip, lane and grid line is drawn again only where
        it asks for a repaint (keepImageWhileOpaque()). */
    void setBackdrop (juce::Colour opaqueBackdrop);

    /** The backdrop, the drop highlight below the last lane, then the list. */
    void paint (juce::Graphics& g) override;
    /** Keeps the lanes opaque while they paint a backdrop. */
    void colourChanged() override;

    /** Imports files onto a new track at a time in clocks, snapped; with
        withUndo the import is its own undo step. Ends the highlight. */
    void filesDropped (const juce::StringArray& paths, double clocks, bool withUndo);

    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

    /** Whether something is being dragged over the room below the lanes. */
    bool isHovered() const noexcept { return hover; }
    /** Where the drop highlight starts: below the ruler and every lane. */
    int getHoverTop();

private:
    /** Ends a drop or a drag. */
    void endHover();

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    bool hover = false;
    juce::Colour backdrop;

    JUCE_DECLARE_NON_COPYABLE (AudioTrackListBox)
};

/** The rows of the lanes: a track lane per track, as high as the track's
    channel strips plus the clip title bar; selection, Delete and scrolling
    go to the document. No track is kept: each refresh looks the row's
    track up again and points the lane at it; a lane that keeps its track
    only places its clips (AudioTrackComponent::placeItems()). */
class AudioTrackListBoxModel : public TrackRowsModel
{
public:
    AudioTrackListBoxModel (std::shared_ptr<AudioTrackListBox> lanes, std::shared_ptr<RegionSelector> rangeSelection,
                            std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom);
    ~AudioTrackListBoxModel() override;

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void listWasScrolled() override;

private:
    std::shared_ptr<AudioTrackListBox> lanes;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<RegionSelector> rangeSelection;

    JUCE_DECLARE_NON_COPYABLE (AudioTrackListBoxModel)
};

} // namespace torvex
