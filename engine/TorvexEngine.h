#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace torvex
{

class AudioTrackContainer;
class AudioResourceContainer;
class PlayListScheduler;
class LinkAudioDevice;
class AudioBusInterface;
class RecordingActionHandler;
class ProjectFileStore;
class ProjectSerializer;
class UserPrompter;

/** The services the application, the command line and the agent link reach
    directly. Every other engine service lives as long as those that hold
    it. */
class TorvexEngine
{
public:
    TorvexEngine (std::shared_ptr<juce::AudioDeviceManager> deviceManager,
                  std::shared_ptr<AudioTrackContainer> trackContainer,
                  std::shared_ptr<AudioResourceContainer> resourceContainer,
                  std::shared_ptr<PlayListScheduler> scheduler,
                  std::shared_ptr<LinkAudioDevice> linkAudioDevice,
                  std::shared_ptr<juce::UndoManager> undoManager,
                  std::shared_ptr<AudioBusInterface> busInterface,
                  std::shared_ptr<RecordingActionHandler> recordingActionHandler,
                  std::shared_ptr<ProjectFileStore> fileStore,
                  std::shared_ptr<ProjectSerializer> serializer,
                  std::shared_ptr<UserPrompter> prompter);

    /** Clears the document, then releases the services in reverse order. */
    ~TorvexEngine();

    TorvexEngine (const TorvexEngine&) = delete;
    TorvexEngine& operator= (const TorvexEngine&) = delete;

    /** Opens the saved (or else the default) audio device and attaches the
        audio callback; prints the device's error text as one line. */
    void startAudio (const juce::XmlElement* savedState);

    /** Clears the undo history, detaches the audio callback and removes the
        autosave files. Needed before release once startAudio ran. */
    void shutdown();

    std::shared_ptr<juce::AudioDeviceManager> deviceManager;
    std::shared_ptr<AudioTrackContainer> trackContainer;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<PlayListScheduler> scheduler;
    std::shared_ptr<LinkAudioDevice> linkAudioDevice;
    std::shared_ptr<juce::UndoManager> undoManager;
    std::shared_ptr<AudioBusInterface> busInterface;
    std::shared_ptr<RecordingActionHandler> recordingActionHandler;
    std::shared_ptr<ProjectFileStore> fileStore;
    std::shared_ptr<ProjectSerializer> serializer;
    std::shared_ptr<UserPrompter> prompter;
};

/** Builds and wires every engine and document service in a fixed order.
    An empty prompter is replaced by the headless one, also in the caller's
    pointer. Opens no audio device. */
std::shared_ptr<TorvexEngine> createEngine (std::shared_ptr<UserPrompter>& prompter);

} // namespace torvex
