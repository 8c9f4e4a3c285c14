#pragma once

#include "app/StemBandComponent.h"
#include "app/StemSeparationDialog.h"
#include "separation/StemSeparator.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The "Separating stems..." progress window and the thread that renders
    one prepared separation in it: the clip's audio, the backend and the four
    stem files. The separation flow makes it as a local object on the
    message thread, calls runThread() and reads the results once that has
    returned, when the worker has ended. The worker touches only the job,
    the separator (which must outlive this object), its own result fields
    and the window's progress and status setters; the band display lives on
    the message thread. */
class StemSeparationDialog::SeparationThread : public juce::ThreadWithProgressWindow
{
public:
    /** How long a cancel waits for the worker before JUCE gives up on it. */
    static constexpr int stopTimeOutMs = 10000;

    SeparationThread (const StemSeparator& separator, SeparationJob job);
    ~SeparationThread() override;

    /** The worker's body: StemSeparator::render, stopping early once the
        thread is asked to exit. Whatever it throws ends as a failure. */
    void run() override;

    /** The rendered stems the commit needs; empty until a render succeeded. */
    PendingStems pendingStems;
    /** The render's error text after a failure; empty after a cancel. */
    juce::String errorText;
    /** The render's result. */
    bool succeeded = false;
    /** Whether the render stopped because the thread was asked to exit. */
    bool stoppedOnRequest = false;
    const StemSeparator* separator = nullptr;
    SeparationJob job;
    StemBandComponent band;
};

} // namespace torvex
