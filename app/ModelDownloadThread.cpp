#include "app/ModelDownloadThread.h"

namespace torvex
{

namespace
{
    constexpr int cancellingTimeOutMs = 10000;
    /** What JUCE's progress bar shows as a moving bar without a fraction. */
    constexpr double unknownProgress = -1.0;
}

ModelDownloadThread::ModelDownloadThread (const ModelStore& s)
    : juce::ThreadWithProgressWindow ("Downloading the separation model...", true, true, cancellingTimeOutMs, {}, nullptr),
      store (s)
{
}

ModelDownloadThread::~ModelDownloadThread()
{
    // The base class stops the thread too, but by then this object's
    // members are gone; the worker must not outlive them.
    stopThread (cancellingTimeOutMs);
}

void ModelDownloadThread::run()
{
    // The store calls this on this thread and on its own watcher thread,
    // never both at once; the window's setters may be called from any
    // thread.
    const auto progress = [this] (juce::int64 received, juce::int64 total)
    {
        setProgress (total > 0 ? (double) received / (double) total : unknownProgress);
        setStatusMessage (statusText (received, total));
        return ! threadShouldExit();
    };

    juce::String error;
    const auto result = store.download (progress, error);
    errorText = error;
    succeeded = result;
}

juce::String ModelDownloadThread::statusText (juce::int64 received, juce::int64 total)
{
    const auto receivedMegabytes = juce::String (received / bytesPerMegabyte);

    if (total > 0)
        return receivedMegabytes + " / " + juce::String (total / bytesPerMegabyte) + " MB";

    return receivedMegabytes + " MB";
}

ModelDownloadOutcome runModelDownload (const ModelStore& store, juce::Component* associatedComponent)
{
    ModelDownloadThread download (store);

    // A cancel is no error: the user knows, and nothing is shown.
    if (! download.runThread())
        return ModelDownloadOutcome::cancelled;

    if (download.succeeded)
        return ModelDownloadOutcome::succeeded;

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Download failed", download.errorText, {},
                                            associatedComponent);
    return ModelDownloadOutcome::failed;
}

} // namespace torvex
