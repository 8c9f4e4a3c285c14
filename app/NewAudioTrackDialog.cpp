/*
 * Asks for a channel count and a name, then adds the track inside one undoable edit. The modal
 * callback either passes checked input to createTrack or opens a fresh window. The engine given to
 * the first call is kept for both paths.
 */
#include "app/NewAudioTrackDialog.h"

#include "app/DialogWindow.h"
#include "app/MessageBoxes.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/UndoableContainerAction.h"

namespace torvex
{

namespace
{
    constexpr const char* defaultChannels = "2";
    /** The document refuses channels beyond this count; reaching it is
        reported. */
    constexpr int channelLimit = 128;
}

NewAudioTrackDialog::NewAudioTrackDialog() = default;
NewAudioTrackDialog::~NewAudioTrackDialog() = default;

void NewAudioTrackDialog::createNewAudioTrackInternal (std::shared_ptr<TorvexEngine> e)
{
    engine = std::move (e);
    window = std::make_unique<juce::AlertWindow> ("Create Audio Track", juce::String(), juce::MessageBoxIconType::NoIcon, nullptr);

    // Numbered by the track count, so a document with three tracks proposes "Track 4".
    const auto defaultName = "Track " + juce::String (engine->trackContainer->getNumTracks() + 1);
    window->addTextBlock ("Number of channels:");
    window->addTextEditor ("Channels", defaultChannels, juce::String(), false);
    window->addTextBlock ("Track name:");
    window->addTextEditor ("Name", defaultName, juce::String(), false);
    dialogwindow::addButtons (*window, "Create");

    dialogwindow::enterModalState<NewAudioTrackDialog> (*this, [] (NewAudioTrackDialog& dialog, int result)
    {
        if (result != dialogwindow::firstButtonResult)
            return;

        const auto name = dialog.window->getTextEditorContents ("Name").trim();
        // Text without a leading number reads as 0 and is rejected below like a negative count;
        // "2.5" reads as 2.
        const auto numChannels = dialog.window->getTextEditorContents ("Channels").trim().getIntValue();

        if (name.isNotEmpty() && numChannels > 0)
            dialog.createTrack (name, numChannels);
        else
            dialog.createNewAudioTrackInternal (dialog.engine);
    });

    if (auto* channels = window->getTextEditor ("Channels"))
        channels->toFront (true);
}

// Needs the engine that createNewAudioTrackInternal stores, so that must have run first.
void NewAudioTrackDialog::createTrack (const juce::String& name, int numChannels)
{
    auto& container = *engine->trackContainer;

    // The warning is asynchronous, so it shows after the step is registered;
    // the track keeps the channels that fitted and one undo removes it.
    UndoableContainerAction::performEdit (container, "create track", true, [&]
    {
        auto track = container.addTrack (name);
        track->viewState.colour = container.getNextTrackColour();
        track->ensureNumChannels (numChannels);

        // The count of the whole document, taken after the channels were added. With 126 in use
        // and 4 asked for, it stops at 128 and the box appears; asking for just 2 reaches 128 and
        // is reported as well.
        const auto total = container.getNumChannels();

        if (total >= channelLimit)
            messageboxes::showError ("Error", "Maximum number of " + juce::String (total) + " audio channels reached.");
    });
}

} // namespace torvex
