#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AudioTrackContainer;

/** One cell of the region table: one column of the region at one row of
    the document's region list. The table makes and reuses the cells, so a
    cell keeps only its column id and row and looks its region up again
    whenever it needs it; a row can outlive its region while the table is
    behind the document, and the cell then shows "n/a".

    A click selects (see mouseDown); a drag stands for the document's
    selected regions, which the lanes and the play lists place; a
    double-click edits the region as one undo step "Modify Region" (the
    table makes each cell the listener of its own edits).

    Message thread only. */
class RegionLabel : public juce::Label,
                    public juce::Label::Listener
{
public:
    RegionLabel (const juce::String& name, const juce::String& text, std::shared_ptr<AudioTrackContainer> container);
    /** Stops listening to its own edits. */
    ~RegionLabel() override;

    /** The undo step of an edit. */
    static constexpr const char* undoName = "Modify Region";

    /** Binds the cell to a column and a row. With a region at the row the
        text is the column's value, drawn in the owning track's colour
        (brightened when the row is selected) on the look and feel's row or
        panel background; without one it reads "n/a" and keeps its colours.
        The text is set without notification, so no edit is reported. */
    void setCell (int columnId, int row, bool rowSelected);

    /** The column the cell shows. */
    int getColumnId() const noexcept { return columnId; }
    /** The row of the document's region list the cell shows. */
    int getRow() const noexcept { return row; }

    /** Without Shift, Ctrl or Alt a press on an unselected region leaves
        only that region selected, and a press on a row without a region
        deselects everything; then the row runs its own selection with the
        press's modifiers, and "update selection" is sent. A press on a
        selected region changes nothing here, so that a selection of several
        regions can be dragged. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Starts the drag "RegionLabel" in the nearest drag-and-drop container. */
    void mouseDrag (const juce::MouseEvent& event) override;

    /** Applies an edited text to the region at the row as one step; an edit
        that changes nothing, that the region refuses or whose row has lost
        its region records no step. The cell then shows what is stored. */
    void labelTextChanged (juce::Label* label) override;

private:
    void showStoredText();

    int columnId = 0;
    int row = 0;
    std::shared_ptr<AudioTrackContainer> trackContainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegionLabel)
};

} // namespace torvex
