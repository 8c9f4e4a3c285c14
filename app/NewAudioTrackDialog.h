#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;

/** "Create Audio Track...": asks for a channel count and a name and adds
    the track as one undoable step "create track". A rejected entry shows
    the window again with its default texts. Made by the main window on
    first use and kept; message thread only. */
class NewAudioTrackDialog
{
public:
    NewAudioTrackDialog();
    ~NewAudioTrackDialog();

    /** Shows the window and returns; the answer arrives in its modal
        callback. */
    void createNewAudioTrackInternal (std::shared_ptr<TorvexEngine> engine);

    /** Adds the track with up to that many channels as one undoable step;
        warns when the document has reached its channel limit. */
    void createTrack (const juce::String& name, int numChannels);

    /** The window of the last invocation, null before the first. */
    juce::AlertWindow* getWindow() const noexcept { return window.get(); }

private:
    std::unique_ptr<juce::AlertWindow> window;
    std::shared_ptr<TorvexEngine> engine;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NewAudioTrackDialog)
    JUCE_DECLARE_NON_COPYABLE (NewAudioTrackDialog)
};

} // namespace torvex
