#pragma once

#include "gui/PlayListContainerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ClipExportJob;

namespace torvex
{

class PlayListItem;

/** Which edge of a play-list row lights up under a drag. */
struct RowDropMarks
{
    bool above = false;
    bool below = false;

    bool operator== (const RowDropMarks& other) const noexcept { return above == other.above && below == other.below; }
};

/** Where a drop at y in a row of that height inserts: before the row in its
    upper half, after it in its lower half. */
int playListDropIndex (int row, int y, int height);

/** Whether moving the row at sourceRow so that it lands before the row that
    was at insertIndex changes the play order: inserting at the row's own
    place or just after it leaves the order as it is. */
bool playListMoveChangesOrder (int sourceRow, int insertIndex);

/** The edge that lights up for a drag at y over the row: the edge where the
    drop would insert, or none when the drop would change nothing. A
    negative source row stands for region cells, which always insert. */
RowDropMarks playListRowDropMarks (int row, int y, int height, int sourceRow);

/** Whether a progress value differs from the stored one; a comparison
    involving a NaN counts as different. */
bool playListProgressChanged (double stored, double next) noexcept;

/** One row of a track's play-list table: one clip of the track's play list
    by its index. It shows the clip's region name in the track colour and a
    bar of the transport's progress through the clip; a click selects the
    clip, a double click moves the transport to it, the right button offers
    "Export...". Dragged, it reorders its table or carries the clip to the
    lanes; region cells dropped on it become clips at its place, one undo
    step "Playlist changed" each.

    Made and reused by the PlayListTableListBoxModel, which must outlive it
    (the table that holds the row dies with the model). Its timer polls the
    scheduler every 25 ms. A row whose track has left the document does
    nothing. Message thread only. */
class PlayListTableListBoxItem : public juce::Component,
                                 public juce::DragAndDropTarget,
                                 public juce::Timer
{
public:
    /** The menu id of "Export...". */
    static constexpr int exportItemId = 260269891;

    PlayListTableListBoxItem (int row, PlayListTableListBoxModel* model, int columnId);
    ~PlayListTableListBoxItem() override;

    /** Re-targets the item, as the table reuses it. */
    void setCell (int columnId, int row, bool rowSelected);

    /** The clip at the row of the track's play list; empty when the row is
        out of range or the track has left the document. */
    std::shared_ptr<PlayListItem> getPlayListItem() const;

    /** Exports the row's clip to a file the user chooses. While an export
        of this row still runs, a second one does nothing. */
    void exportClip();

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** Region cells, and rows of the same table. */
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    /** Moves the dragged row here, or inserts the selected regions here. */
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override;

    /** Reads the transport's progress through the row's clip. */
    void timerCallback() override;

    /** The row, the progress as last polled, the lit edge and the last
        export request, for tests. */
    int getRow() const noexcept { return row; }
    double getProgress() const noexcept { return progress; }
    RowDropMarks getDropMarks() const noexcept { return { dropAbove, dropBelow }; }
    ClipExportJob* getExportJob() const noexcept { return exportRequest.get(); }

private:
    int row = 0;
    bool dropBelow = false;
    bool dropAbove = false;
    PlayListTableListBoxModel* model = nullptr;
    int columnId = 1;
    bool rowSelected = false;
    double progress = 0.0;
    std::unique_ptr<ClipExportJob> exportRequest;

    bool isActive() const;
    /** The row of the dragged item when it is a row of this table, else -1. */
    int sourceRowOf (const SourceDetails& details) const;
    void markDrop (const SourceDetails& details);
    void clearDropMarks();
    static void onMenuResult (int result, PlayListTableListBoxItem* item);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListTableListBoxItem)
};

} // namespace torvex
