/*
 * Runs the separation of the selected clip from the user's request to the new tracks. The settings
 * become a request, the selected clip is looked up, and the model is downloaded if it is absent
 * and the user agrees. Only then is a job prepared on the calling thread, rendered by a separation
 * thread, and its stems committed to the engine or discarded. Each step returns early when it
 * cannot go on, so a later step can rely on the earlier ones. The two free functions at the end
 * work out the thread count and the text of the download offer.
 */
#include "app/StemSeparationDialog.h"

#include "app/ModelDownloadThread.h"
#include "app/Preferences.h"
#include "app/RaisedRenderCounter.h"
#include "app/SeparationThread.h"
#include "app/TorvexApplication.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioTrackContainer.h"
#include "separation/DemucsBackend.h"
#include "separation/StemSeparator.h"

#include <exception>
#include <vector>

namespace torvex
{

namespace
{
    constexpr const char* boxTitle = "Separate Stems";
    constexpr double maxClipSeconds = 600.0;
    constexpr const char* failedText = "Stem separation failed.";

    /** The settings store of the running application, or null without one
        (then every key counts as absent). */
    const Preferences* findPreferences()
    {
        auto* application = TorvexApplication::getInstance();
        return application != nullptr ? application->preferences.get() : nullptr;
    }

    bool containsKey (const Preferences* preferences, const char* key)
    {
        return preferences != nullptr && preferences->containsKey (key);
    }

    /** Boxes are centred on the main component while it still exists; the
        flow's modal loops may outlive it. */
    void showWarning (const juce::Component::SafePointer<juce::Component>& associated, const juce::String& title,
                      const juce::String& text)
    {
        // The box is asynchronous: this returns at once and the flow ends while the box is still
        // open. Once the main component is deleted the pointer gives null, and the box is shown
        // without an associated component.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, {},
                                                associated.getComponent());
    }

    /** Asks for the model download and runs it; true only once it has
        succeeded. A store that cannot download says why instead of offering
        an empty download. */
    bool obtainModel (const ModelStore& store, const juce::Component::SafePointer<juce::Component>& associated)
    {
        if (! store.isDownloadConfigured())
        {
            showWarning (associated, boxTitle, store.getDownloadUnavailableText());
            return false;
        }

        // With no callback given, this blocks in a modal loop until the user answers, so the main
        // component can be deleted before the next line runs.
        const auto agreed = juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, boxTitle,
                                                                modelDownloadOffer (store.getExpectedSize(), store.getFolder()),
                                                                {}, {}, associated.getComponent(), nullptr);

        if (! agreed)
            return false;

        // Any outcome other than succeeded ends the flow in the caller, which adds no message of
        // its own.
        return runModelDownload (store, associated.getComponent()) == ModelDownloadOutcome::succeeded;
    }
}

// The flow gets its model store and backend only through these two callables, so replacing them
// changes where the model is kept and what runs it without touching the steps.
StemSeparationDialog::StemSeparationDialog()
    : makeStore ([] { return ModelStore(); }),
      makeBackend ([] (const juce::File& modelFile, int threads) -> std::shared_ptr<SeparationBackend>
                   { return std::make_shared<DemucsBackend> (modelFile, threads); })
{
}

StemSeparationDialog::~StemSeparationDialog() = default;

void StemSeparationDialog::separateStemsInternal (std::shared_ptr<TorvexEngine> engine, MainComponent* mainComponent)
{
    if (engine == nullptr)
        return;

    // The shared engine pointer is held by value and keeps the engine alive through the modal
    // loops below; the component is not owned, so it is followed by a pointer that turns null. The
    // settings are read before the first of those loops.
    const juce::Component::SafePointer<juce::Component> associated (mainComponent);
    const auto* preferences = findPreferences();

    const auto store = makeStore();
    const auto threads = separationThreadCount (containsKey (preferences, settingskeys::SeparationThreads),
                                                preferences != nullptr
                                                    ? juce::String (preferences->getValue (settingskeys::SeparationThreads, ""))
                                                    : juce::String());
    const StemSeparator separator (engine, makeBackend (store.getModelFile(), threads));

    SeparationRequest request;
    // Both indices start at -1, so the request names no track or clip until the selection has been
    // looked up.
    request.trackIndex = -1;
    request.clipIndex = -1;
    request.threads = threads;
    request.maxSeconds = maxClipSeconds;
    request.muteSource = preferences == nullptr || readFlagAbsentMeansTrue (*preferences, settingskeys::SeparationMuteSource);

    if (! separator.findSelectedClip (request))
    {
        showWarning (associated, boxTitle, "Select the clip to separate first.");
        return;
    }

    // The download is offered only when the model is absent, and after the clip check, so nobody
    // is asked to download without a clip to separate.
    if (! store.isInstalled() && ! obtainModel (store, associated))
        return;

    SeparationJob job;
    juce::String error;

    try
    {
        if (! separator.prepare (request, job, error))
        {
            showWarning (associated, boxTitle, error.isNotEmpty() ? error : failedText);
            return;
        }

        // Declared before the thread so that it is lowered only once the
        // thread object, and with it the worker, is gone.
        const RaisedRenderCounter raised (engine->scheduler);
        // The job is moved into the thread and must not be used here afterwards.
        SeparationThread thread (separator, std::move (job));
        const auto ranToEnd = thread.runThread (juce::Thread::Priority::normal);

        if (! ranToEnd)
        {
            // A cancel that came as the render finished leaves stems nobody
            // will commit.
            if (thread.succeeded)
                separator.discard (thread.pendingStems);

            return;
        }

        // A specific error text wins over everything else. Without one, a stop that was requested
        // ends silently, and only an unexplained failure gets the general text.
        if (! thread.succeeded)
        {
            if (thread.errorText.isNotEmpty())
                showWarning (associated, boxTitle, thread.errorText);
            else if (! thread.stoppedOnRequest)
                showWarning (associated, boxTitle, failedText);

            return;
        }

        std::vector<int> newTrackIndices;

        if (separator.commit (thread.pendingStems, newTrackIndices, error))
        {
            engine->trackContainer->sendActionMessage ("update all");
            return;
        }

        // A refused commit leaves rendered stems that no track will use, so they are discarded
        // before the warning.
        separator.discard (thread.pendingStems);
        showWarning (associated, boxTitle, error.isNotEmpty() ? error : failedText);
    }
    catch (const std::exception& e)
    {
        showWarning (associated, boxTitle, "Stem separation failed: " + juce::String::fromUTF8 (e.what()));
    }
}

int separationThreadCount (bool hasStoredValue, const juce::String& storedValue)
{
    const auto cores = juce::jmax (1, juce::SystemStats::getNumPhysicalCpus());

    if (! hasStoredValue)
        return cores;

    // Read leniently: the number at the text's start, 0 when there is none.
    const auto stored = storedValue.getIntValue();
    // With 8 cores, "4" gives 4 and "12" is cut to 8, while "0", "-2" and text without a leading
    // number all fall back to 8.
    return stored > 0 ? juce::jmin (stored, cores) : cores;
}

juce::String modelDownloadOffer (juce::int64 expectedBytes, const juce::File& modelsFolder)
{
    return "Stem separation needs the Demucs model, a one-time download of about "
           + juce::String (expectedBytes / bytesPerMegabyte) + " MB. It is kept in" + "\n"
           + modelsFolder.getFullPathName() + "\n\n" + "Download it now?";
}

} // namespace torvex
