/*
 * Shows the playlists of the document's tracks as tables side by side, one table per track. The
 * container creates the tables and passes updates on to them; each table component pairs a list
 * box with a model that reads rows from the track's playlist. Selection travels both ways: row
 * changes made in the table are written to the items' selected flags, and the flags are copied
 * back into the table without notification, so the two directions do not set each other off.
 * Dropping a region cell on a table appends the selected regions to that track as one document
 * step and refreshes the rows afterwards.
 */
#include "gui/PlayListContainerComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/DocumentStep.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RegionLabel.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeUnit.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    // The table's single column.
    constexpr int columnId = 1;
    constexpr int columnWidth = 250;
    constexpr int columnMinimumWidth = 0;
    constexpr int columnMaximumWidth = 800;
    constexpr int columnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::draggable
                                | juce::TableHeaderComponent::appearsOnColumnMenu;
    const char* const titleSuffix = " - Playlist";

    // Layout.
    constexpr int headerHeight = 25;
    constexpr int outlineThickness = 0;
    constexpr int dropLineHeight = 3;
    // Every table starts as wide as the panel and all shrink alike, so they
    // share the width equally.
    constexpr float flexGrow = 0.0f;
    constexpr float flexShrink = 1.0f;

    // Colours.
    const juce::Colour tableBackground { 0x00000000 };
    constexpr float selectedHeaderAlpha = 0.25f;

    // Messages and undo names.
    const char* const updateAll = "update all";
    const char* const playlistModified = "Playlist modified";
    const char* const dragDescription = "PlayListTableListBoxModel";

    // Goes by the type of the component the drag started from, not by the drag description. The
    // source is held weakly, so one deleted during the drag reads as null and gives false.
    bool isRegionCell (const juce::DragAndDropTarget::SourceDetails& details)
    {
        return dynamic_cast<RegionLabel*> (details.sourceComponent.get()) != nullptr;
    }
}

//==============================================================================
double playListAppendPosition (double positionClocks, double regionLengthClocks, double speedRatio)
{
    // Written as a negated comparison so that a NaN ratio is caught along with zero and negative
    // ones.
    if (! (speedRatio > 0.0))
        return positionClocks;

    // A region of 50 clocks at position 100 with speed ratio 2 takes 25 clocks, so the next one
    // goes to 125. An end that is not finite, or lies before the position, falls back to the
    // position itself.
    const auto end = positionClocks + regionLengthClocks / speedRatio;
    return std::isfinite (end) ? std::max (end, positionClocks) : positionClocks;
}

// Looks at the last item in list order alone, wherever the earlier ones end; an empty playlist
// appends at 0.
double playListAppendPosition (const PlayListContainer& playList)
{
    const auto& items = playList.getItems();

    if (items.empty() || items.back() == nullptr)
        return 0.0;

    const auto& last = *items.back();
    const auto [start, end] = last.getRegionRange (timeunit::clocks);
    return playListAppendPosition (last.getPosition (timeunit::clocks), end - start, last.getSpeedRatio());
}

//==============================================================================
PlayListTableListBox::PlayListTableListBox() : juce::TableListBox ({}, nullptr)
{
}

PlayListTableListBox::~PlayListTableListBox() = default;

//==============================================================================
PlayListTableListBoxModel::PlayListTableListBoxModel (std::shared_ptr<PlayListTableListBox> t,
                                                      std::shared_ptr<TorvexEngine> e, std::shared_ptr<AudioTrack> tr)
    : table (std::move (t)), engine (std::move (e)), track (std::move (tr))
{
}

PlayListTableListBoxModel::~PlayListTableListBoxModel() = default;

// Changes just the pointer. The table still shows the old rows until its content is updated, which
// PlayListComponent::updateTitle does right after this call.
void PlayListTableListBoxModel::setTrack (std::shared_ptr<AudioTrack> newTrack)
{
    track = std::move (newTrack);
}

// The shared pointer can keep a track alive after the container has let go of it, so the handlers
// that change selection flags or append regions ask here first.
bool PlayListTableListBoxModel::isTrackInDocument() const
{
    return track != nullptr && engine != nullptr && engine->trackContainer != nullptr
           && engine->trackContainer->indexOfTrack (track) >= 0;
}

int PlayListTableListBoxModel::getNumRows()
{
    return track != nullptr && track->getPlayList() != nullptr ? (int) track->getPlayList()->getNumItems() : 0;
}

void PlayListTableListBoxModel::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    if (! rowIsSelected || table == nullptr)
        return;

    g.fillAll (table->findColour (TorvexLookAndFeel::rowBackgroundColourId));
}

// Nothing to draw: the cells are filled by the components from refreshComponentForCell.
void PlayListTableListBoxModel::paintCell (juce::Graphics&, int, int, int, int, bool)
{
}

juce::Component* PlayListTableListBoxModel::refreshComponentForCell (int rowNumber, int column, bool isRowSelected,
                                                                     juce::Component* existing)
{
    // An item handed back by the table may have served another row before, so it is given its cell
    // and selected state anew.
    if (auto* item = dynamic_cast<PlayListTableListBoxItem*> (existing))
    {
        item->setCell (column, rowNumber, isRowSelected);
        return item;
    }

    // The table hands over ownership of a component it does not get back.
    delete existing;
    auto* item = new PlayListTableListBoxItem (rowNumber, this, column);
    item->setCell (column, rowNumber, isRowSelected);
    return item;
}

void PlayListTableListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    if (table != nullptr)
        table->deselectAllRows();

    if (! isTrackInDocument())
        return;

    // deselectAllRows calls selectedRowsChanged only when the table had rows selected. Clearing
    // the flags here as well covers items whose flag was set while the table showed no selection.
    for (const auto& item : track->getPlayList()->getItems())
        if (item != nullptr)
            item->setSelected (false);

    engine->trackContainer->sendActionMessage (updateAll);
}

// Copies the table's selection to the items. The argument names a single row, so it is ignored and
// the whole set is read again: all flags are cleared first, then those of the selected rows are
// set.
void PlayListTableListBoxModel::selectedRowsChanged (int)
{
    if (! isTrackInDocument())
        return;

    const auto& items = track->getPlayList()->getItems();

    for (const auto& item : items)
        if (item != nullptr)
            item->setSelected (false);

    if (table == nullptr)
        return;

    const auto rows = table->getSelectedRows();

    for (int i = 0; i < rows.size(); ++i)
        if (const auto item = track->getPlayList()->getItem (rows[i]))
            item->setSelected (true);
}

// The row is ignored; the container is given no row or track and works from its own state.
void PlayListTableListBoxModel::deleteKeyPressed (int)
{
    if (engine != nullptr && engine->trackContainer != nullptr)
        engine->trackContainer->deleteSelectedObjects();
}

juce::var PlayListTableListBoxModel::getDragSourceDescription (const juce::SparseSet<int>&)
{
    // The text must not be empty, since a list box starts no drag for an empty description. The
    // drop side here does not read it.
    return dragDescription;
}

//==============================================================================
PlayListComponent::PlayListComponent (std::shared_ptr<TorvexEngine> e, std::shared_ptr<AudioTrack> t)
    : engine (std::move (e)), track (t)
{
    table = std::make_shared<PlayListTableListBox>();
    table->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*table);

    auto& header = table->getHeader();
    header.addColumn ({}, columnId, columnWidth, columnMinimumWidth, columnMaximumWidth, columnFlags, -1);
    // The column follows the table's width, within its limits of 0 and 800 pixels.
    header.setStretchToFitActive (true);
    table->setHeaderHeight (headerHeight);
    table->setOutlineThickness (outlineThickness);

    // The drop line is painted under the table and shows through below
    // the last row.
    table->setColour (juce::ListBox::backgroundColourId, tableBackground);

    // The model shares ownership of the table, while the table gets a plain pointer to the model.
    // The destructor must therefore undo this link itself.
    model = std::make_unique<PlayListTableListBoxModel> (table, engine, track);
    table->setModel (model.get());
    // With false, the listener hears the header itself but not its child components.
    header.addMouseListener (this, false);

    updateTitle (std::move (t));
}

PlayListComponent::~PlayListComponent()
{
    // The header belongs to the table, so the listener has to go while the table still exists.
    table->getHeader().removeMouseListener (this);
    table->setModel (nullptr);
    // The model holds the table too: the table, and the row items that
    // point at the model, go with the model.
    table.reset();
    model.reset();
}

// Also serves to show another track. The model must have the new track before refreshRows, which
// reads the row count through it. A null track empties the rows and leaves the header text and
// colour as they were.
void PlayListComponent::updateTitle (std::shared_ptr<AudioTrack> newTrack)
{
    track = std::move (newTrack);
    model->setTrack (track);

    refreshRows();

    if (track == nullptr)
        return;

    auto& header = table->getHeader();
    header.setColumnName (columnId, juce::String (track->getName()) + titleSuffix);
    header.setColour (juce::TableHeaderComponent::textColourId, track->viewState.colour);
}

// The reverse of selectedRowsChanged: takes the items' flags as the truth and makes the table
// match.
void PlayListComponent::updateSelection()
{
    juce::SparseSet<int> rows;

    if (track != nullptr && track->getPlayList() != nullptr)
    {
        const auto& items = track->getPlayList()->getItems();

        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] != nullptr && items[i]->isSelected())
                rows.addRange ({ (int) i, (int) i + 1 });
    }

    // A notification here would run selectedRowsChanged, which clears and rewrites the very flags
    // just read.
    table->setSelectedRows (rows, juce::dontSendNotification);

    auto& header = table->getHeader();

    // Removing the colour, rather than setting another, lets the header fall back to the look and
    // feel's background.
    if (track != nullptr && track->isSelected())
        header.setColour (juce::TableHeaderComponent::backgroundColourId,
                          track->viewState.colour.withAlpha (selectedHeaderAlpha));
    else
        header.removeColour (juce::TableHeaderComponent::backgroundColourId);

    header.repaint();
}

void PlayListComponent::mouseDown (const juce::MouseEvent& event)
{
    // This component receives its own mouse events through the same method, so clicks outside the
    // header are sorted out here.
    if (event.eventComponent != &table->getHeader() || ! model->isTrackInDocument())
        return;

    // A plain click on an unselected track replaces the selection, but on a selected one it leaves
    // the others selected. Ctrl toggles this track; any other modifier adds it.
    if (! event.mods.isAnyModifierKeyDown() && ! track->isSelected())
        engine->trackContainer->selectionManager->deselectAll();

    track->setSelected (event.mods.isCtrlDown() ? ! track->isSelected() : true);
    engine->trackContainer->sendActionMessage (updateAll);
}

int PlayListComponent::getRowsBottom() const
{
    // A header of 25 and three rows of 22 put the bottom at 91. The drop line is drawn at this y,
    // and markDropLine compares the pointer with it.
    return table->getHeaderHeight() + table->getRowHeight() * model->getNumRows();
}

void PlayListComponent::paint (juce::Graphics& g)
{
    if (! dropLine || track == nullptr)
        return;

    g.setColour (track->viewState.colour);
    g.fillRect (0, getRowsBottom(), getWidth(), dropLineHeight);
}

void PlayListComponent::resized()
{
    table->setBounds (getLocalBounds());
}

void PlayListComponent::handleAsyncUpdate()
{
    // Runs from the message loop after itemDropped has returned, so the rows are not refreshed in
    // the middle of the drop, whose source cell may belong to this very table.
    refreshRows();
}

void PlayListComponent::refreshRows()
{
    // The order matters. If the playlist has shrunk, updateContent drops selected rows past the
    // end and notifies the model, which would overwrite the items' flags. Emptying the selection
    // silently beforehand prevents that, and updateSelection then restores it from the flags.
    table->setSelectedRows ({}, juce::dontSendNotification);
    table->updateContent();
    updateSelection();
}

bool PlayListComponent::isInterestedInDragSource (const SourceDetails& details)
{
    return isRegionCell (details);
}

void PlayListComponent::markDropLine (const SourceDetails& details)
{
    // Sets the flag but does not clear it: once shown, the line stays while the pointer moves back
    // over the rows, until the drag leaves or drops.
    if (isRegionCell (details) && details.localPosition.y > getRowsBottom())
        dropLine = true;

    repaint();
}

void PlayListComponent::itemDragEnter (const SourceDetails& details)
{
    markDropLine (details);
}

void PlayListComponent::itemDragMove (const SourceDetails& details)
{
    markDropLine (details);
}

void PlayListComponent::itemDragExit (const SourceDetails&)
{
    dropLine = false;
    repaint();
}

void PlayListComponent::itemDropped (const SourceDetails& details)
{
    if (isRegionCell (details) && model->isTrackInDocument())
    {
        // A separate share keeps the step on the same track even if updateTitle replaces the
        // member meanwhile. The lambda captures it by reference, so it must not run after this
        // method has returned. The append position is computed inside the step, and the pointer's
        // position plays no part in it.
        const auto target = track;
        performDocumentStep (*engine->trackContainer, playlistModified, false,
                             [&target]
                             {
                                 target->appendSelectedRegions (timeunit::clocks,
                                                                playListAppendPosition (*target->getPlayList()));
                             });
    }

    triggerAsyncUpdate();
    // A drop need not be followed by itemDragExit, so the line is taken down here too.
    dropLine = false;
    repaint();
}

bool PlayListComponent::shouldDrawDragImageWhenOver()
{
    return true;
}

//==============================================================================
PlayListContainerComponent::PlayListContainerComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    rebuild();
}

PlayListContainerComponent::~PlayListContainerComponent() = default;

// Children are not owned by their parent, so they are detached first and then released with the
// vector. The new tables have no bounds until resized() runs, which update() calls itself.
void PlayListContainerComponent::rebuild()
{
    removeAllChildren();
    tables.clear();

    if (engine == nullptr || engine->trackContainer == nullptr)
        return;

    for (const auto& track : engine->trackContainer->tracks)
    {
        auto table = std::make_shared<PlayListComponent> (engine, track);
        tables.push_back (table);
        addAndMakeVisible (*table);
    }
}

void PlayListContainerComponent::update (int mode)
{
    const auto numTracks = engine != nullptr && engine->trackContainer != nullptr
                               ? (size_t) engine->trackContainer->getNumTracks()
                               : size_t { 0 };

    // A differing count forces a rebuild in any mode, say three tables for four tracks, because
    // the loop below pairs table i with track i.
    if (mode == 0 || tables.size() != numTracks)
    {
        rebuild();
        resized();
        return;
    }

    for (size_t i = 0; i < tables.size(); ++i)
    {
        // Mode 2 leaves rows and tracks alone. The other modes bind each table to the track now at
        // its index, which follows a changed track order and refreshes the selection as well.
        if (mode == 2)
            tables[i]->updateSelection();
        else
            tables[i]->updateTitle (engine->trackContainer->getTrack ((int) i));
    }
}

void PlayListContainerComponent::paint (juce::Graphics&)
{
}

void PlayListContainerComponent::resized()
{
    juce::FlexBox box;

    // Three tables in a panel 600 wide each ask for 600; the excess of 1200 is taken off equally,
    // leaving 200 each.
    for (const auto& table : tables)
        box.items.add (juce::FlexItem (*table).withFlex (flexGrow, flexShrink, (float) getWidth()));

    box.performLayout (getLocalBounds());
}

} // namespace torvex
