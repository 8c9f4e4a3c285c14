#include "gui/arrangement/MainComponent.h"

#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioRegion.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ObjectClipboard.h"
#include "storage/ProjectFileStore.h"

#include <cmath>

namespace torvex
{

namespace
{
    const juce::Colour backgroundColour { 0xff282829 };
    const juce::Colour listingTextColour { 0xffe0e0e0 };
    constexpr int componentWidth = 1280;
    constexpr int componentHeight = 800;
    constexpr int listingMargin = 8;
    constexpr int secondsDecimals = 3;

    /** Messages after which only the arrangement, the channel column or the
        right panel need to follow; here that is the listing alone. */
    bool refreshesListingOnly (const juce::String& message)
    {
        static const juce::StringArray texts { "update middle panel", "update channels", "update right panel",
                                               "update arrangement", "tempo changed", "update selection" };
        return texts.contains (message);
    }

    juce::String formatSeconds (double seconds) { return juce::String (seconds, secondsDecimals); }

    /** One line per track, "<n>. <name> - <c> channel(s)", counted from 1;
        below it one indented line per clip of its lane, in lane order. */
    juce::String describeDocument (const AudioTrackContainer& container)
    {
        juce::StringArray lines;

        for (size_t i = 0; i < container.tracks.size(); ++i)
        {
            const auto& track = container.tracks[i];
            lines.add (juce::String ((int) i + 1) + ". " + juce::String (track->getName()) + " - "
                       + juce::String (track->getNumChannels()) + " channel(s)");

            for (const auto& clip : track->getPlayList()->getItems())
            {
                const auto& region = clip->getRegion();
                const juce::String regionName = region != nullptr ? juce::String (region->getName()) : juce::String();
                lines.add ("    " + regionName + " at " + formatSeconds (clip->getPosition (timeunit::seconds))
                           + " s, " + formatSeconds (clip->getLength (timeunit::seconds)) + " s long");
            }
        }

        return lines.joinIntoString ("\n");
    }

    /** The project's name as the title shows it: the package folder's name
        for a "Project.json" inside one, else the file's own name. */
    juce::String projectName (const juce::File& projectFile)
    {
        const auto name = projectFile.getFileName();

        if (name.isEmpty())
            return "Untitled";

        if (isProjectFolder (projectFile.getParentDirectory()))
            return projectFile.getParentDirectory().getFileName();

        return name;
    }

    /** Replaces the value with the object's member when that is a finite
        number; anything else leaves the default. */
    void readNumber (const nlohmann::json& object, const char* key, double& value)
    {
        const auto member = object.find (key);

        if (member != object.end() && member->is_number() && std::isfinite (member->get<double>()))
            value = member->get<double>();
    }

    double limitZoom (double zoom)
    {
        if (MainComponent::minimumZoom > zoom)
            return MainComponent::minimumZoom;

        return juce::jmin (MainComponent::maximumZoom, zoom);
    }

    /** The text editor keeps its scrolling in a viewport among its children. */
    juce::Viewport* findViewport (juce::TextEditor& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
                return viewport;

        return nullptr;
    }
}

MainComponent::MainComponent (std::shared_ptr<TorvexEngine> engineToUse) : engine (std::move (engineToUse))
{
    jassert (engine != nullptr);

    listing.setMultiLine (true, false);
    listing.setReadOnly (true);
    listing.setCaretVisible (false);
    listing.setScrollbarsShown (true);
    listing.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    listing.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    listing.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    listing.setColour (juce::TextEditor::textColourId, listingTextColour);
    addAndMakeVisible (listing);

    setSize (componentWidth, componentHeight);
    updateListing();

    engine->trackContainer->addActionListener (this);
    engine->resourceContainer->addActionListener (this);
    engine->trackContainer->tempoProvider->addActionListener (this);
    engine->undoManager->addChangeListener (this);
}

MainComponent::~MainComponent()
{
    engine->trackContainer->removeActionListener (this);
    engine->resourceContainer->removeActionListener (this);
    engine->trackContainer->tempoProvider->removeActionListener (this);
    engine->undoManager->removeChangeListener (this);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void MainComponent::resized()
{
    listing.setBounds (getLocalBounds().reduced (listingMargin));
}

void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "rebuild all")
    {
        rebuildMiddlePanel();
        refreshAll();
    }
    else if (refreshesListingOnly (message))
    {
        updateListing();
    }
    else
    {
        refreshAll();
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only the undo manager is listened to: every perform, undo, redo and
    // clearing of the history may change the title's ending.
    updateWindowTitle();
}

void MainComponent::refreshAll()
{
    updateListing();
    updateWindowTitle();
}

void MainComponent::rebuildMiddlePanel()
{
    updateListing();
}

void MainComponent::updateWindowTitle()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    auto title = projectName (engine->fileStore->getProjectFile());

    if (engine->fileStore->isEditedByAgent())
        title << " - " << "Edited By Agent";
    else if (engine->undoManager->canUndo())
        title << " - Edited";

    parent->setName (title);
}

void MainComponent::saveViewState (nlohmann::json& uiState) const
{
    if (! uiState.is_object())
        uiState = nlohmann::json::object();

    uiState["arrangement"] = { { "scroll_x", scrollX }, { "scroll_y", scrollY }, { "zoom_factor", zoomFactor } };
}

void MainComponent::restoreViewState (const nlohmann::json& uiState)
{
    double zoom = 1.0, x = 0.0, y = 0.0;

    if (uiState.is_object())
    {
        const auto arrangement = uiState.find ("arrangement");

        if (arrangement != uiState.end() && arrangement->is_object())
        {
            readNumber (*arrangement, "zoom_factor", zoom);
            readNumber (*arrangement, "scroll_x", x);
            readNumber (*arrangement, "scroll_y", y);
        }
    }

    zoomFactor = limitZoom (zoom);
    scrollX = juce::jmax (0.0, x);
    scrollY = juce::jmax (0.0, y);
    updateListing();
}

void MainComponent::copySelection()
{
    copySelectionToClipboard (*engine->trackContainer->selectionManager);
}

void MainComponent::pasteClipboard()
{
    pasteFromClipboard (*engine->trackContainer->selectionManager, *engine->trackContainer, *engine->scheduler, false);
}

void MainComponent::duplicateSelection()
{
    copySelectionToClipboard (*engine->trackContainer->selectionManager);
    pasteFromClipboard (*engine->trackContainer->selectionManager, *engine->trackContainer, *engine->scheduler, true);
}

void MainComponent::selectAll()
{
    for (const auto& track : engine->trackContainer->tracks)
        track->setSelected (true);

    refreshAll();
}

void MainComponent::zoomIn()
{
    zoomFactor = limitZoom (zoomFactor * 2.0);
    updateListing();
}

void MainComponent::zoomOut()
{
    zoomFactor = limitZoom (zoomFactor * 0.5);
    updateListing();
}

void MainComponent::scrollPageLeft()
{
    scrollX = juce::jmax (0.0, scrollX - listing.getWidth());
    updateListing();
}

void MainComponent::scrollPageRight()
{
    scrollX += listing.getWidth();
    updateListing();
}

juce::String MainComponent::getListingText() const
{
    return listing.getText();
}

void MainComponent::updateListing()
{
    // Setting the text scrolls to the caret; the reader keeps their place.
    auto* viewport = findViewport (listing);
    const auto viewPosition = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();

    listing.setText (describeDocument (*engine->trackContainer), false);

    if (viewport != nullptr)
        viewport->setViewPosition (viewPosition);
}

} // namespace torvex
