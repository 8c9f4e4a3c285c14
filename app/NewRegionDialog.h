#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;

/** "Create Region...": asks for a name, proposing one derived from the
    region under the selected range, and creates the regions over the range
    as one undoable step. An empty name shows the window again. Made by the
    main window on first use and kept; message thread only. */
class NewRegionDialog
{
public:
    NewRegionDialog();
    ~NewRegionDialog();

    /** Shows the window and returns; the answer arrives in its modal
        callback. */
    void createNewRegionInternal (std::shared_ptr<TorvexEngine> engine);

    /** The window of the last invocation, null before the first. */
    juce::AlertWindow* getWindow() const noexcept { return window.get(); }

private:
    std::unique_ptr<juce::AlertWindow> window;
    std::shared_ptr<TorvexEngine> engine;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NewRegionDialog)
    JUCE_DECLARE_NON_COPYABLE (NewRegionDialog)
};

} // namespace torvex
