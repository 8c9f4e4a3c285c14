/*
 * Builds the program's object graph and brackets the time during which the audio device calls into
 * it. createEngine makes each service after those its constructor is given and returns a
 * TorvexEngine holding the ones callers use directly. startAudio then hands JUCE a raw pointer to
 * linkAudioDevice and shutdown takes it back, so shutdown must come between startAudio and
 * destruction. The destructor empties the document while every service is still held, then drops
 * its references from the last member to the first.
 */
#include "engine/TorvexEngine.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "analysis/Segmenters.h"
#include "app/UserPrompter.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioBusRenderer.h"
#include "engine/AudioClipContainer.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/LockFreeCommander.h"
#include "engine/Playback.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "engine/RecordingActionHandler.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <iostream>

namespace torvex
{

TorvexEngine::TorvexEngine (std::shared_ptr<juce::AudioDeviceManager> devices,
                            std::shared_ptr<AudioTrackContainer> tracks,
                            std::shared_ptr<AudioResourceContainer> resources,
                            std::shared_ptr<PlayListScheduler> playListScheduler,
                            std::shared_ptr<LinkAudioDevice> device,
                            std::shared_ptr<juce::UndoManager> undo,
                            std::shared_ptr<AudioBusInterface> bus,
                            std::shared_ptr<RecordingActionHandler> recordingHandler,
                            std::shared_ptr<ProjectFileStore> store,
                            std::shared_ptr<ProjectSerializer> projectSerializer,
                            std::shared_ptr<UserPrompter> userPrompter)
    : deviceManager (std::move (devices)),
      trackContainer (std::move (tracks)),
      resourceContainer (std::move (resources)),
      scheduler (std::move (playListScheduler)),
      linkAudioDevice (std::move (device)),
      undoManager (std::move (undo)),
      busInterface (std::move (bus)),
      recordingActionHandler (std::move (recordingHandler)),
      fileStore (std::move (store)),
      serializer (std::move (projectSerializer)),
      prompter (std::move (userPrompter))
{
}

TorvexEngine::~TorvexEngine()
{
    // Has to precede the resets: the serializer was given the tracks, resources and scheduler,
    // which are all still held at this point.
    if (serializer != nullptr)
        serializer->clear();

    // Spelling out the resets keeps the release order independent of the order in which the header
    // declares the members. Each one drops only this object's reference; a service dies when its
    // last holder lets go.
    prompter.reset();
    serializer.reset();
    fileStore.reset();
    recordingActionHandler.reset();
    busInterface.reset();
    undoManager.reset();
    linkAudioDevice.reset();
    scheduler.reset();
    resourceContainer.reset();
    trackContainer.reset();
    deviceManager.reset();
}

void TorvexEngine::startAudio (const juce::XmlElement* savedState)
{
    // The 128 inputs and outputs are upper limits, so a device with fewer channels still opens.
    // With a saved state, the true lets JUCE fall back to a default device when the saved one
    // cannot be opened.
    const auto error = savedState != nullptr
                           ? deviceManager->initialise (128, 128, savedState, true, {}, nullptr)
                           : deviceManager->initialiseWithDefaultDevices (128, 128);

    // A failure is printed but does not stop the start: the callback is attached anyway and begins
    // to run if a device is opened through the manager later.
    std::cout << error << std::endl;
    deviceManager->addAudioCallback (linkAudioDevice.get());
}

void TorvexEngine::shutdown()
{
    // Undo actions can be made from a raw track container pointer, as in TransportLoop, so they
    // are dropped while the container still exists.
    undoManager->clearUndoHistory();
    // JUCE keeps the callback as a raw pointer; only after this call may linkAudioDevice be
    // released. Removing a callback that was never added does nothing.
    deviceManager->removeAudioCallback (linkAudioDevice.get());
    fileStore->removeAllAutosaveFiles();
}

std::shared_ptr<TorvexEngine> createEngine (std::shared_ptr<UserPrompter>& prompter)
{
    if (prompter == nullptr)
        prompter = std::make_shared<HeadlessUserPrompter>();

    // JUCE discards old actions beyond 30000 size units, but keeps at least the last 30
    // transactions even if they exceed that.
    auto undoManager = std::make_shared<juce::UndoManager> (30000, 30);
    auto selectionManager = std::make_shared<SelectionManager>();
    auto deviceManager = std::make_shared<juce::AudioDeviceManager>();
    auto linkEngine = std::make_shared<LinkEngine>();
    auto tempoProvider = std::make_shared<TempoProvider> (linkEngine);
    auto formatManager = std::make_shared<juce::AudioFormatManager>();
    auto thumbnailCache = std::make_shared<juce::AudioThumbnailCache> (512);
    auto playback = std::make_shared<Playback>();
    auto recording = std::make_shared<Recording> (prompter);
    auto renderer = std::make_shared<AudioBusRenderer<float>> (playback, recording);
    auto voiceSources = std::make_shared<VoiceSourceContainer> (playback);
    auto sbicSegmenter = std::make_shared<SBicSegmenter>();
    auto onsetSegmenter = std::make_shared<OnsetSegmenter>();
    auto beatSegmenter = std::make_shared<BeatSegmenter>();
    auto analysisCache = std::make_shared<AnalysisCache>();
    auto analysisProvider = std::make_shared<AnalysisProvider> (sbicSegmenter, onsetSegmenter, beatSegmenter, analysisCache);
    auto analysisWorker = std::make_shared<AnalysisWorker> (analysisProvider);

    // It receives the format manager while no format is registered yet. Both share the one object,
    // so the registration below still reaches it, but has to be done before the first file is
    // opened.
    auto resourceContainer = std::make_shared<AudioResourceContainer> (deviceManager, formatManager, thumbnailCache,
                                                                       tempoProvider, voiceSources, analysisWorker, prompter);
    // The container makes and starts its own "read ahead thread".
    formatManager->registerBasicFormats();

    auto commander = std::make_shared<LockFreeCommander>();
    auto busInterface = std::make_shared<AudioBusInterface> (commander, renderer);
    auto transportLoop = std::make_shared<TransportLoop> (undoManager, tempoProvider);
    auto trackContainer = std::make_shared<AudioTrackContainer> (busInterface, std::make_shared<ClipOverlayTarget>(),
                                                                 undoManager, tempoProvider, resourceContainer,
                                                                 voiceSources, selectionManager, transportLoop,
                                                                 analysisProvider);
    auto clipContainer = std::make_shared<AudioClipContainer>();
    auto scheduler = std::make_shared<PlayListScheduler> (trackContainer, resourceContainer, tempoProvider, linkEngine,
                                                          clipContainer, voiceSources, playback, busInterface,
                                                          transportLoop);
    auto recordingActionHandler = std::make_shared<RecordingActionHandler> (trackContainer, resourceContainer,
                                                                            transportLoop, scheduler);
    auto linkAudioDevice = std::make_shared<LinkAudioDevice> (linkEngine, scheduler);
    auto fileStore = std::make_shared<ProjectFileStore> (trackContainer, resourceContainer, scheduler, undoManager);

    // The serializer reaches the store only through a weak link, so the two
    // never keep each other alive.
    const std::weak_ptr<ProjectFileStore> weakStore = fileStore;
    auto serializer = std::make_shared<ProjectSerializer> (trackContainer, resourceContainer, scheduler, linkAudioDevice,
                                                           busInterface, undoManager,
                                                           [weakStore]
                                                           {
                                                               if (auto store = weakStore.lock())
                                                                   store->clearProjectFile();
                                                           });
    // The hook holds the cache weakly, so it does not extend the cache's life and does nothing
    // once the cache is gone.
    serializer->clearAnalysisCache = [weakCache = std::weak_ptr<AnalysisCache> (analysisCache)]
    {
        if (auto cache = weakCache.lock())
            cache->clear();
    };
    // Store and serializer refer to each other, so one link must be made late: the serializer's
    // constructor takes the callback to the store, and the store gets the serializer here.
    fileStore->setSerializer (serializer);

    // The local pointers end here, so a service not passed on, such as the selection manager,
    // survives only if one of its receivers kept a reference.
    return std::make_shared<TorvexEngine> (deviceManager, trackContainer, resourceContainer, scheduler, linkAudioDevice,
                                           undoManager, busInterface, recordingActionHandler, fileStore, serializer,
                                           prompter);
}

} // namespace torvex
