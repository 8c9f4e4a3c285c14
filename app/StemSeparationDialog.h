#pragma once

#include "separation/ModelStore.h"
#include "separation/SeparationBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace torvex
{

class MainComponent;
class TorvexEngine;

/** "Separate Stems...": reads the separation settings, offers the one-time
    model download when the model is missing, prepares the separation of the
    first selected clip, renders it in the progress window "Separating
    stems..." and adds the four stem tracks as one undoable step "Separate
    Stems". The main window makes one on first use and keeps it; everything
    but the render runs on the message thread.

    The model store and the backend come from its two makers: the built-in
    store and the Demucs backend unless a test puts its own in. */
class StemSeparationDialog
{
public:
    StemSeparationDialog();
    ~StemSeparationDialog();

    /** The whole flow; message boxes are centred on mainComponent (may be
        null). Returns once the run has ended. */
    void separateStemsInternal (std::shared_ptr<TorvexEngine> engine, MainComponent* mainComponent);

    /** Makes the model store of a run. */
    std::function<ModelStore()> makeStore;
    /** Makes the backend of a run for the store's model file and a thread
        count. */
    std::function<std::shared_ptr<SeparationBackend> (const juce::File& modelFile, int threads)> makeBackend;

    class SeparationThread;
    class StemBandComponent;

    JUCE_DECLARE_NON_COPYABLE (StemSeparationDialog)
};

/** The thread count of a separation: the stored "SeparationThreads" when it
    is above 0, capped at the physical core count; otherwise that count (at
    least 1). */
int separationThreadCount (bool hasStoredValue, const juce::String& storedValue);

/** The download offer shown when the model is missing. */
juce::String modelDownloadOffer (juce::int64 expectedBytes, const juce::File& modelsFolder);

} // namespace torvex
