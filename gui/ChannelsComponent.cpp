/*
 * Builds the channel column, a list whose rows are bound by index to the document's tracks, and
 * takes drops on the room below them. The track selection flows one way: the document holds it and
 * updateContent() copies it into the list, while clicks on the background and the delete key act
 * on the document. The drag methods and paint() share getRowsBottom(), so the lit area and the
 * area that accepts a drop have the same upper edge. The list refers to its model by plain
 * pointer, which dictates the order of construction and destruction.
 */
#include "gui/ChannelsComponent.h"

#include "engine/TorvexEngine.h"
#include "gui/ChannelComponent.h"
#include "gui/ChannelGroupComponent.h"
#include "gui/ChannelGroupHeaderComponent.h"
#include "gui/DocumentStep.h"
#include "gui/KeptImage.h"
#include "gui/ListOrder.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ConsoleLines.h"
#include "model/Selectable.h"

#include <iostream>

namespace torvex
{

namespace
{
    // Sets the strip's height and is also where getRowsBottom() starts counting, so the drop edge
    // moves along with it.
    constexpr int headerHeight = 25;
    const juce::Colour headerColour { 0xff323232 };
    constexpr const char* listName = "Audio Group Listbox";
    constexpr const char* updateMiddlePanelMessage = "update middle panel";
    constexpr const char* trackDraggedName = "track dragged";

    /** The drop highlight below the rows. */
    juce::Colour dropColour (const juce::Component& c)
    {
        return c.findColour (TorvexLookAndFeel::panelBackgroundColourId).brighter (0.4f).withAlpha (0.5f);
    }
}

//==============================================================================
ChannelsHeaderComponent::ChannelsHeaderComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
}

void ChannelsHeaderComponent::paint (juce::Graphics& g)
{
    g.fillAll (headerColour);
}

void ChannelsHeaderComponent::resized()
{
}

//==============================================================================
ChannelGroupListBoxModel::ChannelGroupListBoxModel (std::shared_ptr<ListBox> l, std::shared_ptr<TorvexEngine> e)
    : TrackRowsModel (std::move (e)), list (l)
{
}

void ChannelGroupListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // The row's component covers it with its opaque channel list.
}

// The list hands over ownership of the existing component: it must come back as the result or be
// deleted here. A row without a track gets no component.
juce::Component* ChannelGroupListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    const auto track = trackAt (row);

    if (track == nullptr)
    {
        delete existing;
        return nullptr;
    }

    // The list recycles its row components, so the one passed in may still show another track and
    // is bound again each time.
    if (auto* group = dynamic_cast<ChannelGroupComponent*> (existing))
    {
        group->setAudioTrack (track);
        return group;
    }

    delete existing;
    return new ChannelGroupComponent (track, engine);
}

void ChannelGroupListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    auto& container = *engine->trackContainer;
    container.selectionManager->deselectAll();

    // Held weakly, so that the model does not keep the list alive; once the list is gone, only the
    // document's selection is cleared.
    if (const auto l = list.lock())
        l->deselectAllRows();

    // Sent last, after the document and the list have been deselected.
    container.sendActionMessage (updateMiddlePanelMessage);
}

void ChannelGroupListBoxModel::selectedRowsChanged (int)
{
    // The document's track selection is written by the headers; the list
    // only mirrors it.
}

// Ignores the row passed in: what goes is whatever the document has selected, which need not be a
// single track row.
void ChannelGroupListBoxModel::deleteKeyPressed (int)
{
    engine->trackContainer->deleteSelectedObjects();
}

void ChannelGroupListBoxModel::listWasScrolled()
{
}

//==============================================================================
ChannelsComponent::ChannelsComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
    // The list has to exist before the model, which takes a weak reference to it, and the model
    // before setModel(), which receives only a plain pointer.
    list = std::make_shared<ListBox> (listName);
    model = std::make_shared<ChannelGroupListBoxModel> (list, engine);
    list->setModel (model.get());

    auto header = std::make_unique<ChannelsHeaderComponent> (engine);
    // While the column is being constructed its width is still 0; the height is the part that
    // matters here.
    header->setSize (getWidth(), headerHeight);
    list->setHeaderComponent (std::move (header));

    list->setOutlineThickness (0);
    list->setMultipleSelectionEnabled (true);
    // Moved only from outside, through its vertical scroll bar; a wheel
    // over it goes on to the parent.
    list->getViewport()->setScrollBarsShown (false, false, false, false);
    addAndMakeVisible (*list);
    // Lets the colour and the drop highlight show through, since paint() draws both behind the
    // list.
    list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    followColour();
    updateContent();
}

// Detaches the model from the list before releasing it, so that the list is never left pointing at
// a destroyed model.
ChannelsComponent::~ChannelsComponent()
{
    list->setModel (nullptr);
    list->setHeaderComponent (nullptr);
    model.reset();
    list.reset();
}

void ChannelsComponent::updateContent()
{
    ++numUpdates;
    list->updateContent();
    // The rows must be re-read first, because these indices refer to the tracks as they are now.
    list->setSelectedRows (engine->trackContainer->getSelectedTrackRows(), juce::dontSendNotification);
    list->repaint();
}

// For example, rows 119 and 69 pixels high with the view scrolled down by 40 end at 25 + 119 + 69
// - 40 = 173. Without tracks only the strip counts. The heights come from the model, so they are
// the ones the list uses.
int ChannelsComponent::getRowsBottom() const
{
    auto bottom = headerHeight;
    const auto numTracks = engine->trackContainer->getNumTracks();

    for (int row = 0; row < numTracks; ++row)
        bottom += model->getRowHeight (row);

    return bottom - (int) list->getVerticalScrollBar().getCurrentRangeStart();
}

void ChannelsComponent::lookAndFeelChanged()
{
    followColour();
}

void ChannelsComponent::colourChanged()
{
    followColour();
}

void ChannelsComponent::followColour()
{
    // Opacity promises that paint() covers the whole area, so it has to be decided again whenever
    // the colour may have changed.
    keepImageWhileOpaque (*this, findColour (TorvexLookAndFeel::panelBackgroundColourId).isOpaque());
}

void ChannelsComponent::paint (juce::Graphics& g)
{
    // Fills every pixel, which the opaque state set in followColour() depends on.
    g.fillAll (findColour (TorvexLookAndFeel::panelBackgroundColourId));

    if (! dropIndicator)
        return;

    // Reaches from the last row to the lower edge of the column: with the rows ending at 173 in a
    // column 600 high, 427 pixels are lit.
    const auto bottom = getRowsBottom();
    g.setColour (dropColour (*this));
    g.fillRect (0, bottom, getWidth(), getHeight() - bottom);
}

void ChannelsComponent::resized()
{
    list->setBounds (getLocalBounds());
}

//==============================================================================
bool ChannelsComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // The dragged component may have been deleted during the drag; the pointer is then null, both
    // casts fail and the drag is refused.
    auto* source = details.sourceComponent.get();
    return dynamic_cast<ChannelComponent*> (source) != nullptr || dynamic_cast<ChannelGroupHeaderComponent*> (source) != nullptr;
}

void ChannelsComponent::itemDragEnter (const SourceDetails& details)
{
    // The position is relative to this column. The comparison is strict: with the rows ending at
    // 173, a drag at y 173 is not yet below them and one at 174 is.
    if (details.localPosition.y > getRowsBottom())
    {
        dropIndicator = true;
        repaint();
    }
}

void ChannelsComponent::itemDragMove (const SourceDetails& details)
{
    // Tests the position again on every move, so a drag that came in over the rows lights the area
    // once it passes below them.
    itemDragEnter (details);
}

void ChannelsComponent::itemDragExit (const SourceDetails&)
{
    dropIndicator = false;
    repaint();
}

void ChannelsComponent::itemDropped (const SourceDetails& details)
{
    // Decided by where the drop lands, not by whether the highlight is showing.
    if (details.localPosition.y > getRowsBottom())
    {
        auto& container = *engine->trackContainer;
        auto* source = details.sourceComponent.get();

        if (dynamic_cast<ChannelComponent*> (source) != nullptr)
        {
            // The dragged strip only selects this branch; what is copied is the selection of
            // channels. The Alt key is read at the moment of the drop, not at the start of the
            // drag.
            copySelectedChannelsOrReport (container, juce::ModifierKeys::currentModifiers.isAltDown());
        }
        else if (auto* header = dynamic_cast<ChannelGroupHeaderComponent*> (source))
        {
            // A track taken out of the document while its header was being
            // dragged has no place any more: nothing moves.
            const auto track = header->getTrack();
            const auto index = track != nullptr ? track->getIndex() : -1;

            if (index >= 0)
            {
                // Already last: the document stays as it was and no step is
                // recorded.
                performDocumentStep (container, trackDraggedName, true, [&]
                {
                    // One past the last index stands for the place behind the last track: with
                    // three tracks, dragging the first one calls moveBefore() with 0 and 3.
                    const auto count = container.getNumTracks();
                    printConsoleLine (std::cout, "ChannelGroupHeaderComponent::MoveItemBefore -> currentIndex: "
                                                     + juce::String (index) + " indexOfItemToPlaceBefore "
                                                     + juce::String (count));

                    if (index != count)
                        moveBefore (container.tracks, index, count);
                });
            }
        }
    }

    // Reached on every path, so the highlight also goes out after a drop that changed nothing.
    dropIndicator = false;
    repaint();
}

bool ChannelsComponent::shouldDrawDragImageWhenOver()
{
    return true;
}

} // namespace torvex
