#include "gui/RegionComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/RegionLabel.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/TimeRangeSelection.h"

#include <algorithm>

namespace torvex
{

namespace
{
    struct Column
    {
        int id;
        const char* name;
        int width, minimumWidth, maximumWidth;
    };

    // In the order of their ids, which is also the header's order.
    const Column columns[] = {
        { regioncolumn::name, "Name", 250, 80, 800 },
        { regioncolumn::start, "Start", 250, 80, 800 },
        { regioncolumn::end, "End", 250, 80, 800 },
        { regioncolumn::length, "Length", 150, 80, 800 },
    };

    constexpr int regionColumnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                                | juce::TableHeaderComponent::draggable
                                | juce::TableHeaderComponent::appearsOnColumnMenu;

    constexpr int regionHeaderHeight = 25;
    constexpr int regionOutlineThickness = 0;

    constexpr int secondsDecimals = 4;

    // Cells.
    constexpr float cellFontHeight = 13.0f;
    constexpr float cellMinimumHorizontalScale = 1.0f;

    // What the component paints under its table.
    const juce::Colour frameColour { 0xFF808080 };
    const juce::Colour nameColour { 0xFFFFFFFF };
    constexpr float regionNameFontHeight = 14.0f;
    const char* const placeholderText = "RegionComponent";

    const char* const regionUpdateAll = "update all";
    const char* const regionDragDescription = "region";

    juce::String seconds (double value) { return juce::String (value, secondsDecimals, false); }
}

//==============================================================================
juce::String regionCellText (const AudioRegion& region, int columnId)
{
    const auto [start, end] = region.getRegionData (timeunit::seconds);

    switch (columnId)
    {
        case regioncolumn::name: return juce::String::fromUTF8 (region.getName().data(), (int) region.getName().size());
        case regioncolumn::start: return seconds (start);
        case regioncolumn::end: return seconds (end);
        case regioncolumn::length: return seconds (end - start);
        default: return {};
    }
}

//==============================================================================
RegionTableListBox::RegionTableListBox() : juce::TableListBox ({}, nullptr)
{
}

RegionTableListBox::~RegionTableListBox() = default;

//==============================================================================
RegionTableListBoxModel::RegionTableListBoxModel (std::shared_ptr<RegionTableListBox> t,
                                                  std::shared_ptr<AudioTrackContainer> container)
    : table (std::move (t)), trackContainer (std::move (container))
{
}

RegionTableListBoxModel::~RegionTableListBoxModel() = default;

int RegionTableListBoxModel::getNumRows()
{
    return trackContainer != nullptr ? (int) trackContainer->timeRange.getAllRegions().size() : 0;
}

void RegionTableListBoxModel::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected && table != nullptr)
        g.fillAll (table->findColour (TorvexLookAndFeel::rowBackgroundColourId));
}

void RegionTableListBoxModel::paintCell (juce::Graphics&, int, int, int, int, bool)
{
}

juce::Component* RegionTableListBoxModel::refreshComponentForCell (int row, int columnId, bool rowIsSelected,
                                                                   juce::Component* existingComponentToUpdate)
{
    if (auto* label = dynamic_cast<RegionLabel*> (existingComponentToUpdate))
    {
        label->setCell (columnId, row, rowIsSelected);
        return label;
    }

    // The table hands over what it had in the cell; anything but a cell of
    // ours is ours to delete.
    delete existingComponentToUpdate;

    if (row < 0 || row >= getNumRows())
        return nullptr;

    auto label = std::make_unique<RegionLabel> (juce::String(), juce::String(), trackContainer);
    label->setMinimumHorizontalScale (cellMinimumHorizontalScale);
    label->setEditable (false, true, false);
    // With the row's own selection, not "unselected": a row that scrolls
    // into view while selected gets new cells, and those must not show it
    // as unselected until the next update.
    label->setCell (columnId, row, rowIsSelected);
    label->setFont (juce::Font (cellFontHeight));
    label->addListener (label.get());
    return label.release();
}

void RegionTableListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    if (table != nullptr)
        table->deselectAllRows();
}

void RegionTableListBoxModel::selectedRowsChanged (int)
{
    if (table == nullptr || trackContainer == nullptr)
        return;

    trackContainer->timeRange.selectRegionRows (table->getSelectedRows());
    trackContainer->sendActionMessage (regionUpdateAll);
}

void RegionTableListBoxModel::deleteKeyPressed (int)
{
    if (trackContainer != nullptr)
        trackContainer->deleteSelectedObjects();
}

juce::var RegionTableListBoxModel::getDragSourceDescription (const juce::SparseSet<int>&)
{
    return regionDragDescription;
}

//==============================================================================
RegionComponent::RegionComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    table = std::make_shared<RegionTableListBox>();
    model = std::make_unique<RegionTableListBoxModel> (table, engine->trackContainer);
    table->setModel (model.get());

    table->setMultipleSelectionEnabled (true);
    addAndMakeVisible (*table);

    auto& header = table->getHeader();

    for (const auto& column : columns)
        header.addColumn (column.name, column.id, column.width, column.minimumWidth, column.maximumWidth, regionColumnFlags);

    header.setStretchToFitActive (true);
    table->setHeaderHeight (regionHeaderHeight);
    table->setOutlineThickness (regionOutlineThickness);

    table->updateContent();
}

RegionComponent::~RegionComponent()
{
    // The model holds the table too: the table must forget the model
    // before the model (and with it the last hold on the table) goes.
    table->setModel (nullptr);
    table.reset();
    model.reset();
}

void RegionComponent::update()
{
    const auto& container = *engine->trackContainer;
    const auto regions = container.timeRange.getAllRegions();
    auto rows = container.timeRange.getSelectedRegionRows();

    const auto selected = container.selectionManager != nullptr ? container.selectionManager->selected
                                                                : std::vector<std::shared_ptr<Selectable>>();

    for (const auto& object : selected)
    {
        const auto* clip = dynamic_cast<const PlayListItem*> (object.get());

        if (clip == nullptr || clip->getRegion() == nullptr)
            continue;

        const auto found = std::find (regions.begin(), regions.end(), clip->getRegion());

        if (found != regions.end())
        {
            const auto row = (int) std::distance (regions.begin(), found);
            rows.addRange ({ row, row + 1 });
        }
    }

    // The table drops selected rows beyond the row count it last read, and
    // reading a new count drops its own rows beyond that count with a
    // notification, which would rewrite the document's selection. So the
    // table's selection is emptied quietly, the count read, and only then
    // the document's rows set, all without notification.
    table->setSelectedRows ({}, juce::dontSendNotification);
    table->updateContent();
    table->setSelectedRows (rows, juce::dontSendNotification);
}

void RegionComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (frameColour);
    g.drawRect (getLocalBounds(), 1);
    g.setColour (nameColour);
    g.setFont (regionNameFontHeight);
    g.drawText (placeholderText, getLocalBounds(), juce::Justification::centred, true);
}

void RegionComponent::resized()
{
    table->setBounds (getLocalBounds());
}

} // namespace torvex
