#pragma once

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "app/UserPrompter.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioClipContainer.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/LockFreeCommander.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>
#include <string>
#include <vector>

namespace torvex::test
{

/** The document's services wired the way the engine wires them, with the
    bus interface in immediate mode so channel records reach the renderer
    at once, on the test's thread. */
struct TestDocument
{
    explicit TestDocument (std::shared_ptr<juce::AudioDeviceManager> devices = {});
    /** Empties the document as the engine does when it goes: tracks, clips
        and voices hold each other, and only clearing releases them. */
    ~TestDocument();
    TestDocument (const TestDocument&) = delete;
    TestDocument& operator= (const TestDocument&) = delete;

    AudioChannelData busRecord (int slot) const { return renderer->getChannelData (slot); }

    /** One block the way the audio callback runs it while Link plays: bus
        channel count, loop fold at the linear position (seconds), clip
        render, command drain and mixer into the outputs (one block of their
        length). The channel count and tempo are the caller's, read before,
        so the block itself touches nothing of the message thread's. */
    LoopBlock renderScheduledBlock (int numChannels, double tempo, double seconds, juce::AudioBuffer<float>& outputs);

    std::shared_ptr<juce::UndoManager> undoManager;
    std::shared_ptr<SelectionManager> selectionManager;
    std::shared_ptr<LinkEngine> linkEngine;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<Playback> playback;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<AnalysisWorker> analysisWorker;
    std::shared_ptr<UserPrompter> userPrompter;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<TransportLoop> transportLoop;
    std::shared_ptr<Recording> recording;
    std::shared_ptr<AudioBusRenderer<float>> renderer;
    std::shared_ptr<LockFreeCommander> commander;
    std::shared_ptr<AudioBusInterface> busInterface;
    std::shared_ptr<AnalysisCache> analysisCache;
    std::shared_ptr<AnalysisProvider> analysisProvider;
    std::shared_ptr<AudioTrackContainer> container;
    std::shared_ptr<AudioClipContainer> clipContainer;
    std::shared_ptr<PlayListScheduler> scheduler;
    std::shared_ptr<LinkAudioDevice> linkDevice;
    std::shared_ptr<ProjectFileStore> fileStore;
    std::shared_ptr<ProjectSerializer> serializer;
};

/** Collects the action messages a broadcaster sends, once delivered. */
struct ActionRecorder : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.push_back (message.toStdString()); }
    std::vector<std::string> messages;
};

/** An undo step that does nothing, to fill the history. */
struct NoOpAction : juce::UndoableAction
{
    bool perform() override { return true; }
    bool undo() override { return true; }
};

/** Counts change messages, once delivered. */
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Delivers the messages posted so far on this (the message) thread. */
void deliverMessages();

/** Runs the message loop until everything posted so far has arrived:
    messages arrive in order, so a marker posted last comes after them.
    Gives up after ten seconds. */
void deliverEverythingPosted();

} // namespace torvex::test

#include "support/CaptureOutput.h"
