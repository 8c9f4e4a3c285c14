#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

namespace torvex
{

class AudioBusInterface;
class AudioResourceContainer;
class AudioTrackContainer;
class LinkAudioDevice;
class PlayListScheduler;

/** Thrown when the audio callback does not leave the document in time for
    it to be re-read; nothing of the document has changed then. */
class AudioDeviceNotPaused : public std::runtime_error
{
public:
    AudioDeviceNotPaused() : std::runtime_error ("the audio device did not pause") {}
};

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
        the track container's. JSON library errors pass as exceptions, and
        AudioDeviceNotPaused before anything is cleared. With keepUndoHistory
        the history survives the clearing: a load that may still have to put
        the open work back keeps it until the new project has been read. */
    bool readState (nlohmann::json& root, bool rebuild, bool keepUndoHistory = false);

    /** Applies state["torvex"] over the open document without clearing it;
        with keepView the views' state and the transport record stay. Throws
        AudioDeviceNotPaused before it changes anything (a recording in
        progress included). */
    bool restoreState (nlohmann::json& state, bool keepView);

    /** Empties the document, the resources, the undo history (unless kept)
        and uiState. */
    void clear (bool keepUndoHistory = false);

    /** The default untitled project: one track "Track 1" with the channels.
        With keepTemporaryFolder the temporary project folder and the media
        in it stay (a failed load falling back must not delete recordings of
        the untitled work it could not restore); otherwise a new one is made. */
    void newProject (int numChannels, bool keepTemporaryFolder = false);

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
