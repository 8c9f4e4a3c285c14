#include "storage/ProjectSerializer.h"

#include "engine/AudioBusInterface.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/TrackColourPalette.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFolders.h"

#include <stdexcept>

namespace torvex
{

namespace
{
    constexpr int fileVersion = 1;
    constexpr double minimumFileTempo = 30.0;

    /** Keeps the audio callback out of the document for its lifetime. */
    class ScopedBypass
    {
    public:
        explicit ScopedBypass (LinkAudioDevice* d) : device (d)
        {
            // Rebuilding the document under a callback that never left would
            // pull it from under the audio thread: refuse instead.
            if (device != nullptr && ! device->setBypassed (true))
            {
                device->setBypassed (false);
                throw AudioDeviceNotPaused();
            }
        }

        ~ScopedBypass()
        {
            if (device != nullptr)
                device->setBypassed (false);
        }

        ScopedBypass (const ScopedBypass&) = delete;
        ScopedBypass& operator= (const ScopedBypass&) = delete;

    private:
        LinkAudioDevice* device;
    };

    /** A missing or non-numeric value throws the library's type error. The
        state is the caller's private copy, so a missing key may be added. */
    double readTempo (nlohmann::json& state)
    {
        return state["tempo"].get<double>();
    }

    /** Only checked: the version must be numeric (or boolean) when present. */
    void readFileVersion (const nlohmann::json& state)
    {
        if (state.contains ("file_version"))
            (void) state["file_version"].get<int>();
    }
}

ProjectSerializer::ProjectSerializer (std::shared_ptr<AudioTrackContainer> tracks,
                                      std::shared_ptr<AudioResourceContainer> resources,
                                      std::shared_ptr<PlayListScheduler> playListScheduler,
                                      std::shared_ptr<LinkAudioDevice> device,
                                      std::shared_ptr<AudioBusInterface> busInterface,
                                      std::shared_ptr<juce::UndoManager> undo,
                                      std::function<void()> forgetFile)
    : trackContainer (std::move (tracks)),
      resourceContainer (std::move (resources)),
      scheduler (std::move (playListScheduler)),
      linkDevice (std::move (device)),
      bus (std::move (busInterface)),
      undoManager (std::move (undo)),
      forgetProjectFile (std::move (forgetFile))
{
}

bool ProjectSerializer::writeState (nlohmann::json& root)
{
    nlohmann::json state;
    trackContainer->writeToJson (state);

    state["tempo"] = scheduler->getTempoProvider()->getTempo();
    state["file_version"] = fileVersion;
    state["ui_state"] = uiState;

    nlohmann::json transport;
    SchedulerState::toJson (transport, scheduler->getState());
    state["scheduler"] = std::move (transport);

    root["torvex"] = std::move (state);
    return true;
}

namespace
{
    /** Takes the stored tempo unless Link decides the tempo. */
    void applyFileTempo (TempoProvider& tempoProvider, double fileTempo)
    {
        auto* link = tempoProvider.getLinkEngine();

        if (link != nullptr && link->isEnabled())
            return;

        // Written so that NaN also ends up at the minimum.
        const auto bpm = fileTempo > minimumFileTempo ? fileTempo : minimumFileTempo;
        tempoProvider.tempo.exchange (bpm);

        if (link != nullptr)
            link->requestTempo (bpm);

        tempoProvider.sendActionMessage ("tempo changed");
    }

    void readViewAndTransport (const nlohmann::json& state, nlohmann::json& uiState, PlayListScheduler& scheduler)
    {
        if (state.contains ("ui_state"))
            uiState = state["ui_state"];

        if (state.contains ("scheduler"))
        {
            SchedulerState transport;
            SchedulerState::fromJson (state["scheduler"], transport);
            scheduler.setState (transport);
        }
    }
}

bool ProjectSerializer::readState (nlohmann::json& root, bool rebuild, bool keepUndoHistory)
{
    auto state = root["torvex"];

    const ScopedBypass bypass (linkDevice.get());

    clear (keepUndoHistory);

    const auto fileTempo = readTempo (state);

    if (state.is_object())
    {
        readFileVersion (state);
        readViewAndTransport (state, uiState, *scheduler);
    }

    applyFileTempo (*scheduler->getTempoProvider(), fileTempo);

    return trackContainer->readFromJson (state, rebuild);
}

bool ProjectSerializer::restoreState (nlohmann::json& root, bool keepView)
{
    bool ok = false;

    {
        // Taken first: a device that does not pause refuses the state while
        // the recording, the tempo and the views are still the user's.
        const ScopedBypass bypass (linkDevice.get());

        auto state = root["torvex"];
        const auto fileTempo = readTempo (state);

        if (state.is_object())
            readFileVersion (state);

        if (bus != nullptr && bus->isRecording())
            bus->setRecording (false, -1, -1.0);

        if (state.is_object() && ! keepView)
            readViewAndTransport (state, uiState, *scheduler);

        applyFileTempo (*scheduler->getTempoProvider(), fileTempo);
        ok = trackContainer->readFromJson (state, false);
    }

    if (! ok)
        return false;

    scheduler->rebuildSchedule();
    trackContainer->sendActionMessage (trackContainer->tracksRebuilt ? "rebuild all" : "update all");
    trackContainer->sendChangeMessage();
    return true;
}

void ProjectSerializer::clear (bool keepUndoHistory)
{
    trackContainer->clear();
    resourceContainer->clear();

    if (! keepUndoHistory)
        undoManager->clearUndoHistory();

    // Emptied in place: an object stays an object, null stays null.
    uiState.clear();

    if (forgetProjectFile)
        forgetProjectFile();
}

void ProjectSerializer::newProject (int numChannels, bool keepTemporaryFolder)
{
    currentProjectFolder() = juce::File();

    if (clearAnalysisCache)
        clearAnalysisCache();

    if (keepTemporaryFolder)
    {
        if (! resourceContainer->temporaryFolderOnDemand)
            ensureTempProjectFolder (false);
    }
    else if (resourceContainer->temporaryFolderOnDemand)
    {
        resetTempProjectFolder();
    }
    else
    {
        ensureTempProjectFolder (true);
    }

    TrackColourPalette::reset();

    auto track = trackContainer->addTrack ("Track " + juce::String (1));
    track->viewState.colour = trackContainer->getNextTrackColour();

    for (int i = 0; i < numChannels; ++i)
        track->addChannel();

    // The schedule and the arrangement end follow the emptied document at
    // once: nothing else tells the scheduler, and the footer reads the end.
    if (scheduler != nullptr)
        scheduler->rebuildSchedule();
}

} // namespace torvex
