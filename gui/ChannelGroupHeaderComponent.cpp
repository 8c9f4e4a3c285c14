/*
 * Runs the bar above a track's channels: renaming, minimizing, a popup menu for heights and
 * analysis displays, selection, and reordering tracks by drag and drop. Edits of the track first
 * ask document() for the container, which is null once the track has left it, and then change the
 * track inside performDocumentStep. Selection is changed directly and followed by a broadcast. The
 * controls hold no state of their own that lasts: setTrack fills them from the track again at each
 * re-bind.
 */
#include "gui/ChannelGroupHeaderComponent.h"

#include "gui/DocumentStep.h"
#include "gui/ListOrder.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ConsoleLines.h"
#include "model/Selectable.h"

#include <algorithm>
#include <iostream>

namespace torvex
{

namespace
{
    // Layout: the button sits at a fixed place; the name takes the rest of
    // the bar inside a 1-pixel frame, right of the button.
    const juce::Rectangle<int> minimizeButtonBounds { 5, 2, 15, 15 };
    constexpr int frameInset = 1;
    constexpr int nameLeftIndent = 25;
    constexpr int dropIndicatorHeight = 3;

    // Name label.
    constexpr float nameFontHeight = 12.0f;
    // Alpha 0 lets the selection fill painted by the bar show through the label and its editor.
    const juce::Colour nameBackground { 0x00000000 };
    const juce::Colour nameEditorBackground { 0x00000000 };
    const juce::Colour nameEditorHighlight { 0xFF555555 };

    // Painting.
    constexpr float selectedFillAlpha = 0.25f;
    const juce::Colour frameColour { 0xFF000000 };
    constexpr float arrowAlpha = 0.9f;

    // Menu.
    constexpr int headerMenuItemHeight = 20;

    // The height doubles as the menu item's id. It must therefore not be 0, which means a
    // dismissed menu, nor fall within the analysis ids.
    struct HeaderSizeItem
    {
        const char* text;
        int height;
    };

    const HeaderSizeItem headerWaveformSizes[] = {
        { "micro", 25 }, { "small", 50 }, { "medium", 100 }, { "large", 200 }, { "huge", 400 },
    };

    // The position in this table is cast to AnalysisType in makeMenu, so the order must follow
    // that enum. An entry left out would be a null pointer, as the array's size is fixed by
    // numAnalysisTypes.
    const char* const analysisItems[numAnalysisTypes] = { "SBic", "Onsets", "Beats", "Beats (Degara)" };

    const char* const headerDragDescription = "ChannelGroupHeaderComponent";

    juce::Path triangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
    {
        juce::Path path;
        path.addTriangle (a, b, c);
        return path;
    }

    /** The header a drag comes from, when it comes from one. */
    ChannelGroupHeaderComponent* sourceHeaderOf (const juce::DragAndDropTarget::SourceDetails& details)
    {
        // The source component is a weak reference that turns null if the component is deleted
        // during the drag; the cast then gives null as well.
        return dynamic_cast<ChannelGroupHeaderComponent*> (details.sourceComponent.get());
    }

    /** The track's place in its document, or -1 when it has none. */
    int indexOf (const std::shared_ptr<AudioTrack>& track)
    {
        return track != nullptr ? track->getIndex() : -1;
    }
}

//==============================================================================
TrackMenuAction trackMenuAction (int result)
{
    // JUCE reports 0 when the menu is dismissed without a choice.
    if (result == 0)
        return {};

    // The range is half open: the base id maps to type 0 and base + 2 to type 2, while base +
    // numAnalysisTypes is no longer an analysis item.
    if (result >= showAnalysisMenuBaseId && result < showAnalysisMenuBaseId + numAnalysisTypes)
        return { TrackMenuAction::Kind::toggleAnalysis, result - showAnalysisMenuBaseId };

    // The number is passed on unchecked as the height, so 100 from "medium" becomes a height of
    // 100.
    return { TrackMenuAction::Kind::waveformSize, result };
}

//==============================================================================
ChannelGroupHeaderComponent::ChannelGroupHeaderComponent (std::shared_ptr<AudioTrack> t)
{
    nameLabel = std::make_unique<TorvexLabel> ("track name", "n/a");
    addAndMakeVisible (*nameLabel);
    nameLabel->setFont (juce::Font (nameFontHeight));
    nameLabel->setJustificationType (juce::Justification::centredLeft);
    // An edit is committed, not discarded, when the editor loses focus.
    nameLabel->setEditable (false, true, false);
    nameLabel->setColour (juce::Label::backgroundColourId, nameBackground);
    nameLabel->setColour (juce::TextEditor::backgroundColourId, nameEditorBackground);
    nameLabel->setColour (juce::TextEditor::highlightColourId, nameEditorHighlight);
    // A scale of 1 forbids squeezing the letters, so a name too long for the bar is cut short
    // instead.
    nameLabel->setMinimumHorizontalScale (1.0f);
    nameLabel->addListener (this);

    minimizeButton = std::make_unique<juce::DrawableButton> ("Minimize", juce::DrawableButton::ImageOnButtonBackground);
    addAndMakeVisible (*minimizeButton);
    // The button flips its state before onClick runs, so minimizeClicked reads the new state.
    minimizeButton->setClickingTogglesState (true);
    minimizeButton->setBounds (minimizeButtonBounds);
    minimizeButton->onClick = [this] { minimizeClicked(); };
    applyLookAndFeelColours();

    // Comes after both controls are made, because setTrack writes to them without a null check.
    setTrack (std::move (t));
    addKeyListener (this);
}

ChannelGroupHeaderComponent::~ChannelGroupHeaderComponent()
{
    removeKeyListener (this);
    nameLabel->removeListener (this);
}

// The colours are baked into the arrow images, so this runs again whenever the look and feel
// changes. It needs the button to exist.
void ChannelGroupHeaderComponent::applyLookAndFeelColours()
{
    auto& lookAndFeel = getLookAndFeel();
    const auto arrow = lookAndFeel.findColour (juce::ComboBox::arrowColourId).withAlpha (arrowAlpha);
    const auto background = lookAndFeel.findColour (juce::ComboBox::backgroundColourId);

    // Restored: pointing down; minimized: pointing right.
    juce::DrawablePath restored, minimized;
    restored.setPath (triangle ({ 4.0f, 5.5f }, { 7.5f, 10.5f }, { 11.0f, 5.5f }));
    restored.setFill (arrow);
    minimized.setPath (triangle ({ 5.5f, 10.5f }, { 11.0f, 7.5f }, { 5.5f, 4.5f }));
    minimized.setFill (arrow);
    // The first image is for the off state and the last for the on state. The button keeps its own
    // copies, so the local drawables may go out of scope.
    minimizeButton->setImages (&restored, nullptr, nullptr, nullptr, &minimized);

    // Both states get the same background, leaving the arrow's direction as the sign of a
    // minimized track.
    minimizeButton->setColour (juce::TextButton::buttonColourId, background);
    minimizeButton->setColour (juce::TextButton::buttonOnColourId, background);
}

void ChannelGroupHeaderComponent::lookAndFeelChanged()
{
    applyLookAndFeelColours();
}

// With a null track the controls keep their last contents, and paint draws nothing.
void ChannelGroupHeaderComponent::setTrack (std::shared_ptr<AudioTrack> newTrack)
{
    track = std::move (newTrack);

    if (track != nullptr)
    {
        // Setting a label's text closes its editor: the refresh that the
        // double-click's own press asks for would close the editor that
        // double-click has just opened.
        if (! nameLabel->isBeingEdited())
            nameLabel->setText (juce::String::fromUTF8 (track->getName().c_str()), juce::dontSendNotification);

        const auto colour = track->viewState.colour;
        nameLabel->setColour (juce::Label::textColourId, colour);
        nameLabel->setColour (juce::TextEditor::textColourId, colour);
        nameLabel->setColour (juce::Label::textWhenEditingColourId, colour);
        // Without a notification, a refresh does not run minimizeClicked and so records no step.
        minimizeButton->setToggleState (track->viewState.minimized, juce::dontSendNotification);
    }

    repaint();
}

AudioTrackContainer* ChannelGroupHeaderComponent::document() const
{
    // Every rebuild of the document replaces its track objects, and the row
    // re-binds this header only at its next refresh: until then the header
    // may name a track no document holds, and edits of it would be lost or
    // select a ghost.
    if (indexOf (track) < 0)
        return nullptr;

    return track->getContainer();
}

//==============================================================================
void ChannelGroupHeaderComponent::paint (juce::Graphics& g)
{
    if (track == nullptr)
        return;

    const auto colour = track->viewState.colour;

    // Painted back to front: the fill would cover the frame, and the drop line must lie over both.
    if (track->isSelected())
        g.fillAll (colour.withAlpha (selectedFillAlpha));

    g.setColour (frameColour);
    g.drawRect (getLocalBounds(), 1);

    // The line is on the top edge because a drop puts the dragged track before this one.
    if (showDropIndicator)
    {
        g.setColour (colour);
        g.fillRect (0, 0, getWidth(), dropIndicatorHeight);
    }
}

void ChannelGroupHeaderComponent::resized()
{
    // For a bar of 200 by 19 the frame leaves x 1 and width 198, and the indent then gives x 26
    // and width 173, clear of the button, which ends at x 20.
    nameLabel->setBounds (getLocalBounds().reduced (frameInset).withTrimmedLeft (nameLeftIndent));
    minimizeButton->setBounds (minimizeButtonBounds);
}

//==============================================================================
juce::PopupMenu ChannelGroupHeaderComponent::makeMenu() const
{
    juce::PopupMenu sizes;

    for (const auto& size : headerWaveformSizes)
        sizes.addItem (size.height, size.text);

    juce::PopupMenu analysis;

    for (int type = 0; type < numAnalysisTypes; ++type)
    {
        // The tick shows the current state; without a track the items are simply unticked.
        const auto shown = track != nullptr && track->viewState.visibleAnalysis.count ((AnalysisType) type) > 0;
        analysis.addItem (showAnalysisMenuBaseId + type, analysisItems[type], true, shown);
    }

    juce::PopupMenu menu;
    menu.addSubMenu ("Waveform Size", sizes);
    menu.addSubMenu ("Show Analysis", analysis);
    return menu;
}

// The menu is asynchronous, and JUCE passes null here if the header was deleted while it was open.
void ChannelGroupHeaderComponent::onMenuResult (int result, ChannelGroupHeaderComponent* header)
{
    if (header != nullptr)
        header->setWaveformSize (result);
}

void ChannelGroupHeaderComponent::mouseDown (const juce::MouseEvent& event)
{
    auto* container = document();

    if (container == nullptr)
        return;

    // Showing the menu returns at once and the press goes on to the selection code below, so a
    // right-click on an unselected header selects its track too.
    if (event.mods.isPopupMenu())
    {
        auto menu = makeMenu();
        menu.setLookAndFeel (&getLookAndFeel());
        menu.showMenuAsync (juce::PopupMenu::Options().withStandardItemHeight (headerMenuItemHeight),
                            juce::ModalCallbackFunction::forComponent (onMenuResult, this));
    }

    const auto& mods = event.mods;

    // A plain press on a selected header keeps the whole selection. With tracks A and B selected,
    // pressing B keeps both, while pressing C drops them and leaves C alone.
    if (! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! track->isSelected())
        if (container->selectionManager != nullptr)
            container->selectionManager->deselectAll();

    // Ctrl toggles this track; Shift and Alt only add it to the selection.
    if (mods.isCtrlDown())
        track->setSelected (! track->isSelected());
    else
        track->setSelected (true);

    container->sendActionMessage ("update all");
}

void ChannelGroupHeaderComponent::mouseDrag (const juce::MouseEvent&)
{
    // Given an empty image, JUCE drags a snapshot of this header instead.
    if (auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (this))
        dragContainer->startDragging (headerDragDescription, this, juce::ScaledImage (juce::Image(), 1.0), false, nullptr,
                                      nullptr);
}

//==============================================================================
void ChannelGroupHeaderComponent::labelTextChanged (juce::Label* label)
{
    if (label != nameLabel.get())
        return;

    // A non-null document also proves that the track is not null, which the step relies on. A
    // rename of a track that has left its document is dropped.
    if (auto* container = document())
        performDocumentStep (*container, "Set audio track name", false,
                             [&] { track->setName (nameLabel->getText().toStdString()); });
}

void ChannelGroupHeaderComponent::minimizeClicked()
{
    // Copied before the step, since a re-bind sets the button from the stored flag and the step
    // must store the clicked state.
    const auto minimized = minimizeButton->getToggleState();

    if (auto* container = document())
        performDocumentStep (*container, "minimize audio track", false, [&] { track->viewState.minimized = minimized; });
}

// Takes the raw menu result, so despite its name it also handles the analysis items.
void ChannelGroupHeaderComponent::setWaveformSize (int result)
{
    const auto action = trackMenuAction (result);

    if (action.kind == TrackMenuAction::Kind::toggleAnalysis)
    {
        toggleAnalysisDisplay ((AnalysisType) action.value);
        return;
    }

    if (action.kind != TrackMenuAction::Kind::waveformSize)
        return;

    if (auto* container = document())
        performDocumentStep (*container, "Set audio track height", false, [&]
        {
            // A minimized track's rows have no height, so choosing a size restores the track as
            // part of the same step.
            track->viewState.minimized = false;
            AudioTrack::setChannelHeights (track, action.value);
        });
}

void ChannelGroupHeaderComponent::toggleAnalysisDisplay (AnalysisType type)
{
    auto* container = document();

    if (container == nullptr)
        return;

    performDocumentStep (*container, "toggle analysis visibility", false, [&]
    {
        auto& shown = track->viewState.visibleAnalysis;

        // erase returns how many entries it removed: 1 means the display was on and is now off, 0
        // means it was off and has to be inserted.
        if (shown.erase (type) == 0)
            shown.insert (type);
    });

    container->sendActionMessage ("update arrangement");
}

bool ChannelGroupHeaderComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Returning false lets other keys travel on to the parent components.
    if (! key.isKeyCode (juce::KeyPress::deleteKey) && ! key.isKeyCode (juce::KeyPress::backspaceKey))
        return false;

    // The selection is the document's, not this track's: it is deleted even
    // when this header's own track has just left the document.
    if (track != nullptr)
        if (auto* container = track->getContainer())
            container->deleteSelectedObjects();

    return true;
}

//==============================================================================
bool ChannelGroupHeaderComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // Any header is accepted, even one whose drop would change nothing; wouldMove decides about
    // the line and the move.
    return sourceHeaderOf (details) != nullptr;
}

bool ChannelGroupHeaderComponent::wouldMove (const SourceDetails& details) const
{
    // A source whose track has left the document (deleted, undone or
    // replaced while the drag went on) has no place to move from.
    const auto* source = sourceHeaderOf (details);

    if (source == nullptr || document() == nullptr)
        return false;

    const auto sourceIndex = indexOf (source->getTrack());
    // Indices compare only within one container, so a header from another document is refused.
    // Source 2 over target 0 is a move, source 1 over target 1 is not.
    return sourceIndex >= 0 && source->getTrack()->getContainer() == track->getContainer()
           && sourceIndex != track->getIndex();
}

void ChannelGroupHeaderComponent::itemDragEnter (const SourceDetails& details)
{
    showDropIndicator = wouldMove (details);
    repaint();
}

void ChannelGroupHeaderComponent::itemDragMove (const SourceDetails& details)
{
    // The test is repeated at each move because either track may leave the document during the
    // drag.
    itemDragEnter (details);
}

void ChannelGroupHeaderComponent::itemDragExit (const SourceDetails&)
{
    showDropIndicator = false;
    repaint();
}

void ChannelGroupHeaderComponent::itemDropped (const SourceDetails& details)
{
    // Passing this test guarantees a source header, a source track, a document and a track here,
    // so the dereferences below need no checks of their own.
    if (wouldMove (details))
    {
        auto& container = *document();
        const auto source = sourceHeaderOf (details)->getTrack()->getIndex();
        const auto target = track->getIndex();

        // Performing re-reads the document with a rebuild, which replaces
        // every track object and re-sends each channel to its bus slot in
        // the new order. A drop just before its own place records no step.
        performDocumentStep (container, "Channels changed", true, [&]
        {
            printConsoleLine (std::cout, "ChannelGroupHeaderComponent::MoveItemBefore -> currentIndex: "
                                             + juce::String (source) + " indexOfItemToPlaceBefore "
                                             + juce::String (target));

            // Both indices refer to the order before the move. With tracks A B C D, source 3 and
            // target 1 give A D B C.
            moveBefore (container.tracks, source, target);
        });
    }

    // Cleared after a refused drop as well, so no line stays behind.
    showDropIndicator = false;
    repaint();
}

bool ChannelGroupHeaderComponent::shouldDrawDragImageWhenOver()
{
    return true;
}

} // namespace torvex
