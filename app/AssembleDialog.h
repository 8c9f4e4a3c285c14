#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class TorvexEngine;

/** "Sequential..." and "Random...": asks for the length of the new
    sequence and whether to crossfade its joints, remembers the length in
    "AssembleMinutes" and "AssembleSeconds", and runs Assemble on the track
    of the first selected clip. A zero length shows the window again. Made
    by the main window on first use and kept; message thread only. */
class AssembleDialog
{
public:
    AssembleDialog();
    ~AssembleDialog();

    /** 0 assembles at random, any other value sequentially; set by the main
        window before each invocation. */
    int mode = 1;

    /** Shows the window for the current mode and returns; the answer
        arrives in its modal callback. */
    void assembleInternal (std::shared_ptr<TorvexEngine> engine);

    /** Runs Assemble over that many seconds; failures show the "Assemble"
        box. */
    void assembleTrack (double lengthSeconds, bool crossfades);

    /** The window of the last invocation, null before the first. */
    juce::AlertWindow* getWindow() const noexcept { return window.get(); }

    class LengthComponent;

private:
    std::unique_ptr<juce::AlertWindow> window;
    std::unique_ptr<LengthComponent> lengthComponent;
    std::shared_ptr<TorvexEngine> engine;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AssembleDialog)
    JUCE_DECLARE_NON_COPYABLE (AssembleDialog)
};

} // namespace torvex
