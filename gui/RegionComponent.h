#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AudioRegion;
class AudioTrackContainer;
class TorvexEngine;

/** The ids of the region table's columns. */
namespace regioncolumn
{
    inline constexpr int name = 1;
    inline constexpr int start = 2;
    inline constexpr int end = 3;
    inline constexpr int length = 4;
}

/** The text of a region's cell in a column of the region table: 1 the
    name, 2 the start, 3 the end and 4 the length, the times in seconds with
    four decimal places and never in scientific notation (1.5 reads
    "1.5000"); empty for any other column. */
juce::String regionCellText (const AudioRegion& region, int columnId);

//==============================================================================
/** The table of the region component: JUCE's table list box, unchanged, so
    that the other views can tell it by its class. */
class RegionTableListBox : public juce::TableListBox
{
public:
    RegionTableListBox();
    ~RegionTableListBox() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegionTableListBox)
};

//==============================================================================
/** The rows of the region table: the positions of the document's region
    list (every region of every track, in track order). It keeps no region
    of its own; every row is looked up again when it is drawn or used.
    Selecting rows selects their regions in the document. Message thread
    only. */
class RegionTableListBoxModel : public juce::TableListBoxModel
{
public:
    RegionTableListBoxModel (std::shared_ptr<RegionTableListBox> table, std::shared_ptr<AudioTrackContainer> container);
    ~RegionTableListBoxModel() override;

    /** The number of regions in the document. */
    int getNumRows() override;
    /** A selected row is filled with the look and feel's row background;
        an unselected one is left as it is. */
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    /** Draws nothing: every cell is a RegionLabel. */
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool rowIsSelected) override;
    /** Rebinds an existing cell, or makes one for a row within the region
        count; nothing for a row beyond it. */
    juce::Component* refreshComponentForCell (int row, int columnId, bool rowIsSelected,
                                              juce::Component* existingComponentToUpdate) override;
    /** Deselects every row, and so everything in the document when some
        rows were selected. */
    void backgroundClicked (const juce::MouseEvent& event) override;
    /** Selects exactly the regions of the table's selected rows (and their
        clips), then sends "update all". */
    void selectedRowsChanged (int lastRowSelected) override;
    /** Deletes everything selected in the document as one undo step. */
    void deleteKeyPressed (int lastRowSelected) override;
    /** "region": the table's own row drags; the cells start drags of their
        own. */
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

private:
    std::shared_ptr<RegionTableListBox> table;
    std::shared_ptr<AudioTrackContainer> trackContainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegionTableListBoxModel)
};

//==============================================================================
/** The lower part of the right panel: every region of the project in one
    table with the columns "Name", "Start", "End" and "Length". Its rows
    show as selected the selected regions and the regions that selected
    clips play; a double-click on a cell edits the region.

    The right panel makes it with the engine and, after every change of the
    document, calls update(), which re-reads the rows as well. Message
    thread only. */
class RegionComponent : public juce::Component
{
public:
    /** Builds the table with its four columns and fills it. */
    explicit RegionComponent (std::shared_ptr<TorvexEngine> engine);
    /** Clears the table's model before the model goes. */
    ~RegionComponent() override;

    /** Shows the document's selection in the table: the rows of the
        selected regions and of the regions of selected clips, set without
        notification so that the document's selection stays as it is. */
    void update();

    /** The table. */
    RegionTableListBox& getTable() noexcept { return *table; }

    /** The background, a grey outline and the component's name, all of
        which the table covers. */
    void paint (juce::Graphics& g) override;
    /** The table fills the component. */
    void resized() override;

private:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<RegionTableListBox> table;
    std::unique_ptr<RegionTableListBoxModel> model;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegionComponent)
};

} // namespace torvex
