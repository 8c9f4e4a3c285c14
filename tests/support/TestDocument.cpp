/*
 * Builds a whole document of services for tests, plays single audio blocks through it, and runs
 * the message loop so that posted messages arrive. The constructor goes from the bottom up: a
 * service is made after the ones its constructor takes, and they are shared by shared_ptr, so
 * moving a line up can hand on a null pointer. A block passes from the transport loop to the
 * scheduler and then the renderer, which writes into the caller's buffer.
 */
#include "support/TestDocument.h"

namespace torvex::test
{

TestDocument::TestDocument (std::shared_ptr<juce::AudioDeviceManager> devices)
{
    // JUCE keeps at most 30000 units of history but never fewer than 30 transactions. An action
    // counts as 10 units by default, so 3000 NoOpAction steps reach the limit.
    undoManager = std::make_shared<juce::UndoManager> (30000, 30);
    selectionManager = std::make_shared<SelectionManager>();
    linkEngine = std::make_shared<LinkEngine>();
    tempoProvider = std::make_shared<TempoProvider> (linkEngine);
    playback = std::make_shared<Playback>();
    voiceSources = std::make_shared<VoiceSourceContainer> (playback);
    analysisCache = std::make_shared<AnalysisCache>();
    analysisProvider = std::make_shared<AnalysisProvider> (std::make_shared<SBicSegmenter>(), std::make_shared<OnsetSegmenter>(),
                                                           std::make_shared<BeatSegmenter>(), analysisCache);
    analysisWorker = std::make_shared<AnalysisWorker> (analysisProvider);
    // The document's tests read the queue as the document filled it; no job
    // ever runs, and automatic analysis is for a test to switch on.
    analysisWorker->setJobsHeld (true);
    analysisWorker->autoAnalysisEnabled = false;
    userPrompter = std::make_shared<HeadlessUserPrompter>();
    auto formats = std::make_shared<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    // Null unless the test passed a device manager.
    resourceContainer = std::make_shared<AudioResourceContainer> (std::move (devices), formats,
                                                                  std::make_shared<juce::AudioThumbnailCache> (512),
                                                                  tempoProvider, voiceSources, analysisWorker, userPrompter);
    transportLoop = std::make_shared<TransportLoop> (undoManager, tempoProvider);
    transportLoop->publish();
    recording = std::make_shared<Recording> (userPrompter);
    renderer = std::make_shared<AudioBusRenderer<float>> (playback, recording);
    commander = std::make_shared<LockFreeCommander>();
    busInterface = std::make_shared<AudioBusInterface> (commander, renderer);
    busInterface->setImmediateModeOverride (true);
    container = std::make_shared<AudioTrackContainer> (busInterface, std::make_shared<ClipOverlayTarget>(), undoManager,
                                                       tempoProvider, resourceContainer, voiceSources,
                                                       selectionManager, transportLoop, analysisProvider);
    clipContainer = std::make_shared<AudioClipContainer>();
    scheduler = std::make_shared<PlayListScheduler> (container, resourceContainer, tempoProvider, linkEngine,
                                                     clipContainer, voiceSources, playback, busInterface, transportLoop);
    linkDevice = std::make_shared<LinkAudioDevice> (linkEngine, scheduler);
    fileStore = std::make_shared<ProjectFileStore> (container, resourceContainer, scheduler, undoManager);
    // The store is given the serializer below, so a strong capture in the serializer's callback
    // could tie the two in a cycle. Once the store is gone the callback does nothing.
    std::weak_ptr<ProjectFileStore> store = fileStore;
    serializer = std::make_shared<ProjectSerializer> (container, resourceContainer, scheduler, linkDevice, busInterface,
                                                      undoManager, [store] { if (auto s = store.lock()) s->clearProjectFile(); });
    serializer->clearAnalysisCache = [cache = analysisCache] { cache->clear(); };
    fileStore->setSerializer (serializer);
}

LoopBlock TestDocument::renderScheduledBlock (int numChannels, double tempo, double seconds,
                                             juce::AudioBuffer<float>& outputs)
{
    const auto numSamples = outputs.getNumSamples();
    busInterface->setNumChannels (numChannels);
    const auto loop = transportLoop->process (numSamples, timeunit::seconds, seconds);
    // Uses the folded position, not the linear one passed in: at 2 seconds and tempo 120 this
    // gives 2 * 120 * 0.4 = 96 clocks.
    const auto position = loop.position * tempo * 0.4;
    scheduler->getState().transportPositionClocks = position;
    scheduler->renderClips (numSamples, position, loop);
    // Before the mix, so that commands still queued count for this block.
    busInterface->drainCommands();

    AudioBusRenderer<float>::Block block;
    // Pointers into the caller's buffer, so the mix lands there without a copy.
    block.outputs = outputs.getArrayOfWritePointers();
    block.numOutputs = outputs.getNumChannels();
    block.numOutputSamples = numSamples;
    renderer->processBlock (block);
    return loop;
}

TestDocument::~TestDocument()
{
    // Runs while the members still exist; they are destroyed only after this body.
    if (serializer != nullptr)
        serializer->clear();
}

// Bound by time, not by content: it returns after about 20 ms, whatever is still queued.
void deliverMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

void deliverEverythingPosted()
{
    // Shared with the callback, which may still run after this function has given up and returned.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    // Short slices let it return soon after the marker arrives. A time-out returns the same way,
    // with no sign to the caller.
    while (! *delivered && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

} // namespace torvex::test
