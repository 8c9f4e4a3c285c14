#pragma once

#include "separation/ModelStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The unit of every size the separation model's windows show as "MB". */
inline constexpr juce::int64 bytesPerMegabyte = 1048576;

/** The one-time download of the separation model in a modal progress
    window titled "Downloading the separation model...", with the amount
    received in MB and a cancel button. The stem separation flow and the
    separation settings page make one as a local object, call runThread()
    on the message thread (false: the user cancelled) and then read
    succeeded and errorText. The thread works on its own copy of the
    store. */
class ModelDownloadThread : public juce::ThreadWithProgressWindow
{
public:
    explicit ModelDownloadThread (const ModelStore& store);
    ~ModelDownloadThread() override;

    void run() override;

    /** The status line for bytes received of total (0 or less: unknown):
        "12 / 80 MB" or "12 MB", counting whole units of 1048576 bytes. */
    static juce::String statusText (juce::int64 received, juce::int64 total);

    ModelStore store;
    /** The download's error text after a failure. */
    juce::String errorText;
    /** The download's result; read after runThread() has returned. */
    bool succeeded = false;
};

} // namespace torvex

namespace torvex
{

/** How a download in the window ended. */
enum class ModelDownloadOutcome
{
    cancelled,
    failed,
    succeeded
};

/** The callers' protocol: runs the download window for the store; a
    failure shows the "Download failed" box with the download's error text,
    centred on the component (may be null); a cancel shows nothing.
    Message thread only; returns once the window has closed. */
ModelDownloadOutcome runModelDownload (const ModelStore& store, juce::Component* associatedComponent);

} // namespace torvex
