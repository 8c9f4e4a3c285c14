#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class AudioTrack;
class PlayListContainer;
class TorvexEngine;

/** Where regions appended after a clip begin, in clocks: the clip's end on
    the timeline (its position plus its region's length over its speed
    ratio), never before its position. A ratio that is not positive, or an
    end that is not finite, counts as a clip of no length, so an append
    never lands at infinity. */
double playListAppendPosition (double positionClocks, double regionLengthClocks, double speedRatio);

/** Where regions appended to the play list begin, in clocks: after its last
    clip (the play list keeps clips in play order), or 0 when it has none. */
double playListAppendPosition (const PlayListContainer& playList);

/** One play-list table: a juce::TableListBox, unchanged. */
class PlayListTableListBox : public juce::TableListBox
{
public:
    PlayListTableListBox();
    ~PlayListTableListBox() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListTableListBox)
};

/** The model of one play-list table: one row per clip of the track's play
    list, in play order, each cell a PlayListTableListBoxItem. It mirrors the
    table's row selection into the clips' selection and forwards Delete to
    the document.

    Owned by the PlayListComponent of the track, which keeps the track equal
    to its own and clears the table's model pointer before deleting it.
    Message thread only. */
class PlayListTableListBoxModel : public juce::TableListBoxModel
{
public:
    /** The table may be null (a model that only answers for a row). */
    PlayListTableListBoxModel (std::shared_ptr<PlayListTableListBox> table, std::shared_ptr<TorvexEngine> engine,
                               std::shared_ptr<AudioTrack> track);
    ~PlayListTableListBoxModel() override;

    /** The number of clips of the track. */
    int getNumRows() override;
    /** A selected row is filled with the row colour; others stay clear. */
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    /** Nothing: every cell is a component. */
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    /** Re-targets an existing row item or makes one. */
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;
    /** Deselects the table's rows and the track's clips, then asks for a
        refresh of everything. */
    void backgroundClicked (const juce::MouseEvent& event) override;
    /** Exactly the clips at the selected rows become the track's selected
        clips; other tracks are not touched. */
    void selectedRowsChanged (int lastRowSelected) override;
    /** Deletes the whole document's selection, as one undo step. */
    void deleteKeyPressed (int lastRowSelected) override;
    /** "PlayListTableListBoxModel". */
    juce::var getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows) override;

    /** The track shown; kept equal to the table component's. */
    void setTrack (std::shared_ptr<AudioTrack> track);
    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }
    const std::shared_ptr<TorvexEngine>& getEngine() const noexcept { return engine; }
    /** The table; null for a model made without one. */
    PlayListTableListBox* getTable() const noexcept { return table.get(); }

    /** Whether the track is still one of the document's tracks: an undo, a
        rebuilding step or an agent command can replace it while the table
        still shows it, and until the panel rebuilds, a stale table must not
        touch the document. */
    bool isTrackInDocument() const;

private:
    std::shared_ptr<PlayListTableListBox> table;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListTableListBoxModel)
};

/** The play list of one track: a one-column table of its clips under a
    header with the track's name and colour. A click on the header selects
    the track; region cells dropped below the last row are appended to the
    play list as one undo step, "Playlist modified".

    Made by the PlayListContainerComponent with the engine, which must
    outlive it, and re-bound to a track by updateTitle. Message thread
    only. */
class PlayListComponent : public juce::Component,
                          public juce::DragAndDropTarget,
                          public juce::AsyncUpdater
{
public:
    PlayListComponent (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<AudioTrack> track);
    ~PlayListComponent() override;

    /** Binds the table to the track: selection, rows, the title
        "<name> - Playlist" and the header's text colour. */
    void updateTitle (std::shared_ptr<AudioTrack> track);
    /** Copies the clips' selection into the table's rows without telling
        the model, and tints the header while the track is selected. */
    void updateSelection();

    /** Clicks on the table header select the track. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** The drop line below the last row, while a region drag hovers there. */
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Re-reads the rows. */
    void handleAsyncUpdate() override;

    /** Only region cells; rows take their own drags. */
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    /** Appends the selected regions after the last clip. */
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

    PlayListTableListBox& getTable() noexcept { return *table; }
    std::shared_ptr<AudioTrack> getTrack() const { return track; }
    /** Whether the line below the last row is shown. */
    bool isDropLineShown() const noexcept { return dropLine; }

private:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListTableListBox> table;
    std::unique_ptr<PlayListTableListBoxModel> model;
    bool dropLine = false;

    /** The y of the lower edge of the last row. */
    int getRowsBottom() const;
    /** Re-reads the rows without telling the model, then copies the clips'
        selection in: rows dropped by the re-read would otherwise make the
        table re-select clips from rows of the old play list, and rows added
        since the last read would lose their selection. */
    void refreshRows();
    void markDropLine (const SourceDetails& details);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListComponent)
};

/** The play-list panel: one PlayListComponent per track, side by side and
    sharing the width equally. Tables are reused by position while the
    number of tracks stays; otherwise they are made anew.

    Made by the right panel with the engine, which must outlive it. Message
    thread only. */
class PlayListContainerComponent : public juce::Component
{
public:
    explicit PlayListContainerComponent (std::shared_ptr<TorvexEngine> engine);
    ~PlayListContainerComponent() override;

    /** 0 or a changed number of tracks: rebuild; 2: copy the selection;
        otherwise re-bind each table to the track at its position. */
    void update (int mode);
    /** Makes one table per track of the document, in track order. */
    void rebuild();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The tables, in track order. */
    const std::vector<std::shared_ptr<PlayListComponent>>& getTables() const noexcept { return tables; }

private:
    std::shared_ptr<TorvexEngine> engine;
    std::vector<std::shared_ptr<PlayListComponent>> tables;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListContainerComponent)
};

} // namespace torvex
