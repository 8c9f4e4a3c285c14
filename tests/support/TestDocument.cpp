#include "support/TestDocument.h"

namespace torvex::test
{

TestDocument::TestDocument (std::shared_ptr<juce::AudioDeviceManager> devices)
{
    undoManager = std::make_shared<juce::UndoManager> (30000, 30);
    selectionManager = std::make_shared<SelectionManager>();
    linkEngine = std::make_shared<LinkEngine>();
    tempoProvider = std::make_shared<TempoProvider> (linkEngine);
    voiceSources = std::make_shared<VoiceSourceContainer>();
    analysisWorker = std::make_shared<AnalysisWorker>();
    userPrompter = std::make_shared<HeadlessUserPrompter>();
    auto formats = std::make_shared<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    resourceContainer = std::make_shared<AudioResourceContainer> (std::move (devices), formats,
                                                                  std::make_shared<juce::AudioThumbnailCache> (512),
                                                                  tempoProvider, voiceSources, analysisWorker, userPrompter);
    transportLoop = std::make_shared<TransportLoop> (tempoProvider);
    recording = std::make_shared<Recording>();
    renderer = std::make_shared<AudioBusRenderer<float>> (recording);
    commander = std::make_shared<LockFreeCommander>();
    busInterface = std::make_shared<AudioBusInterface> (commander, renderer);
    busInterface->setImmediateModeOverride (true);
    analysisProvider = std::make_shared<AnalysisProvider>();
    container = std::make_shared<AudioTrackContainer> (busInterface, std::make_shared<ClipOverlayTarget>(), undoManager,
                                                       tempoProvider, resourceContainer, voiceSources,
                                                       selectionManager, transportLoop, analysisProvider);
}

void deliverMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

} // namespace torvex::test
