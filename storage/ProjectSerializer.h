#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace torvex
{

class AudioBusInterface;
class AudioResourceContainer;
class AudioTrackContainer;
class LinkAudioDevice;
class PlayListScheduler;

/** The whole open project as one JSON value {"torvex": {...}} and back: the
    document plus the tempo, the format version, the views' state and the
    transport record. Also clears the document and builds a new project.
    The audio callback is bypassed while the document is re-read. */
class ProjectSerializer
{
public:
    /** The last argument makes the project file store forget its open file;
        it may be empty. */
    ProjectSerializer (std::shared_ptr<AudioTrackContainer> trackContainer,
                       std::shared_ptr<AudioResourceContainer> resourceContainer,
                       std::shared_ptr<PlayListScheduler> scheduler,
                       std::shared_ptr<LinkAudioDevice> linkDevice,
                       std::shared_ptr<AudioBusInterface> bus,
                       std::shared_ptr<juce::UndoManager> undoManager,
                       std::function<void()> forgetProjectFile);

    /** Sets root["torvex"] to the project state; always true. */
    bool writeState (nlohmann::json& root);

    /** Clears the document and reads root["torvex"] into it; the result is
        the track container's. JSON library errors pass as exceptions. */
    bool readState (nlohmann::json& root, bool rebuild);

    /** Applies state["torvex"] over the open document without clearing it;
        with keepView the views' state and the transport record stay. */
    bool restoreState (nlohmann::json& state, bool keepView);

    /** Empties the document, the resources, the undo history and uiState. */
    void clear();

    /** The default untitled project: one track "Track 1" with the channels. */
    void newProject (int numChannels);

    /** Empties the analysis cache; called by newProject when set. */
    std::function<void()> clearAnalysisCache;

    /** The views' state, opaque to storage; null when made. */
    nlohmann::json uiState;

private:
    std::shared_ptr<AudioTrackContainer> trackContainer;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<PlayListScheduler> scheduler;
    std::shared_ptr<LinkAudioDevice> linkDevice;
    std::shared_ptr<AudioBusInterface> bus;
    std::shared_ptr<juce::UndoManager> undoManager;
    std::function<void()> forgetProjectFile;
};

} // namespace torvex
