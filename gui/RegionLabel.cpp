#include "gui/RegionLabel.h"

#include "gui/DocumentStep.h"
#include "gui/RegionComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"
#include "model/TimeRangeSelection.h"

namespace torvex
{

namespace
{
    // A selected row's text is the track colour brightened this much, twice.
    constexpr float selectedBrightening = 0.4f;

    const char* const noRegionText = "n/a";
    const char* const regionLabelDragDescription = "RegionLabel";
    const char* const updateSelectionMessage = "update selection";

    /** Writes an edited cell's text into its region's column. */
    void applyEdit (AudioRegion& region, int columnId, const juce::String& text)
    {
        // Text that is not a number counts as 0.
        const auto value = text.getDoubleValue();

        switch (columnId)
        {
            case regioncolumn::name: region.setName (text.toStdString()); break;
            case regioncolumn::start: region.setRegionStart (timeunit::seconds, value); break;
            case regioncolumn::end: region.setRegionEnd (timeunit::seconds, value); break;
            case regioncolumn::length:
                // A negative length would end the region before its start,
                // which the region is to refuse; it is kept from the region,
                // which would otherwise shrink itself to nothing.
                if (value >= 0.0)
                    region.setRegionLength (timeunit::seconds, value);
                break;
            default: break;
        }
    }
}

RegionLabel::RegionLabel (const juce::String& name, const juce::String& text,
                          std::shared_ptr<AudioTrackContainer> container)
    : juce::Label (name, text), trackContainer (std::move (container))
{
}

RegionLabel::~RegionLabel()
{
    removeListener (this);
}

void RegionLabel::setCell (int newColumnId, int newRow, bool rowSelected)
{
    columnId = newColumnId;
    row = newRow;

    const auto region = trackContainer != nullptr ? trackContainer->timeRange.getRegionRow (row) : nullptr;

    if (region == nullptr)
    {
        setText (noRegionText, juce::dontSendNotification);
        return;
    }

    // Setting the text closes an open editor: the refresh that the
    // double-click's own press asks for would close the editor that
    // double-click has just opened.
    if (! isBeingEdited())
        setText (regionCellText (*region, columnId), juce::dontSendNotification);

    if (const auto& track = region->getTrack())
    {
        auto colour = track->viewState.colour;

        if (rowSelected)
            colour = colour.brighter (selectedBrightening).brighter (selectedBrightening);

        setColour (juce::Label::textColourId, colour);
    }

    // Looked up each time rather than kept: the colours are the look and
    // feel's, and a cell is rebound far more often than they could change.
    const auto background = rowSelected ? TorvexLookAndFeel::rowBackgroundColourId
                                        : TorvexLookAndFeel::panelBackgroundColourId;
    setColour (juce::Label::backgroundColourId, getLookAndFeel().findColour (background));
}

void RegionLabel::mouseDown (const juce::MouseEvent& event)
{
    const auto& mods = event.mods;

    if (trackContainer != nullptr && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        if (const auto region = trackContainer->timeRange.getRegionRow (row))
        {
            if (! region->isSelected())
            {
                juce::SparseSet<int> rows;
                rows.addRange ({ row, row + 1 });
                trackContainer->timeRange.selectRegionRows (rows);
            }
        }
        else if (trackContainer->selectionManager != nullptr)
        {
            trackContainer->selectionManager->deselectAll();
        }
    }

    // The row component runs the table's selection with the press's
    // modifiers; the label covers it, so it never sees the press itself.
    if (auto* parent = getParentComponent())
        parent->mouseDown (event.getEventRelativeTo (parent));

    if (trackContainer != nullptr)
        trackContainer->sendActionMessage (updateSelectionMessage);
}

void RegionLabel::mouseDrag (const juce::MouseEvent&)
{
    if (auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (this))
        dragContainer->startDragging (regionLabelDragDescription, this, juce::ScaledImage (juce::Image(), 1.0), false, nullptr,
                                      nullptr);
}

void RegionLabel::labelTextChanged (juce::Label* label)
{
    if (label != this || trackContainer == nullptr)
        return;

    // The table may have shrunk while the editor was open: the row is
    // looked up now, and an edit whose row has no region is dropped.
    if (const auto region = trackContainer->timeRange.getRegionRow (row))
    {
        // The region refuses a range that ends before it starts and stays
        // as it was; such an edit, like one that repeats the stored value,
        // leaves the document unchanged and so records no step.
        const auto text = getText();
        performDocumentStep (*trackContainer, undoName, false, [&] { applyEdit (*region, columnId, text); });
    }

    showStoredText();
}

void RegionLabel::showStoredText()
{
    // What was typed need not be what is stored (a refused range, "2" for
    // 2.0000, a row that lost its region), so the cell shows the document
    // again at once rather than only after the next update of the table.
    const auto region = trackContainer->timeRange.getRegionRow (row);
    setText (region != nullptr ? regionCellText (*region, columnId) : juce::String (noRegionText),
             juce::dontSendNotification);
}

} // namespace torvex
