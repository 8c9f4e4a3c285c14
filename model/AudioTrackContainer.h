#pragma once

#include "model/AudioChannelData.h"
#include "model/Streamable.h"
#include "model/TimeRangeSelection.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace torvex
{

class AnalysisProvider;
class AudioBusInterface;
class AudioResourceContainer;
class AudioTrack;
class ClipOverlayTarget;
class SelectionManager;
class TempoProvider;
class TransportLoop;
class VoiceSourceContainer;
struct LoopData;

/** Adds the three loop keys to a value. */
void writeLoopData (nlohmann::json& out, const LoopData& data);

/** The root of the document in memory: the tracks, their layout on the 128
    bus slots, the master gain, and the broadcaster through which the model
    tells the views to refresh. */
class AudioTrackContainer : public juce::ActionBroadcaster,
                            public juce::ChangeBroadcaster,
                            public Streamable
{
public:
    static constexpr int maxBusChannels = 128;

    AudioTrackContainer (std::shared_ptr<AudioBusInterface> bus,
                         std::shared_ptr<ClipOverlayTarget> overlayTarget,
                         std::shared_ptr<juce::UndoManager> undo,
                         std::shared_ptr<TempoProvider> tempo,
                         std::shared_ptr<AudioResourceContainer> resources,
                         std::shared_ptr<VoiceSourceContainer> voices,
                         std::shared_ptr<SelectionManager> selection,
                         std::shared_ptr<TransportLoop> loop,
                         std::shared_ptr<AnalysisProvider> analysis);
    ~AudioTrackContainer() override;

    // Tracks -----------------------------------------------------------------
    std::shared_ptr<AudioTrack> getTrack (int index) const;
    int indexOfTrack (const std::shared_ptr<AudioTrack>& track) const;
    std::shared_ptr<AudioTrack> getSelectedTrack() const;
    juce::SparseSet<int> getSelectedTrackRows() const;
    void selectTracks (const juce::SparseSet<int>& rows);
    std::shared_ptr<AudioTrack> makeTrack (std::shared_ptr<AudioResourceContainer> resources);
    std::shared_ptr<AudioTrack> addTrack (const juce::String& name);
    bool removeTrack (AudioTrack* track);
    bool removeTrack (const std::shared_ptr<AudioTrack>& track);
    void clear();
    juce::Colour getNextTrackColour() const;
    /** A new track with the files; the track goes again when none was added. */
    bool addTrackWithFiles (const juce::StringArray& paths, std::function<void (std::string)> onError,
                            bool withUndo, double position);
    /** Copies (or moves) the selected channels into one new track. */
    bool copySelectedChannels (bool keepSources);
    int getNumTracks() const noexcept { return (int) tracks.size(); }

    // Channels and mixer -----------------------------------------------------
    int getChannelOffset (const std::shared_ptr<AudioTrack>& track) const;
    int getNumChannels() const;
    void updateNumChannels();
    /** The channel count as the message thread last published it (each
        change of a track's channels, a removal or clearing publishes it).
        The audio thread reads this instead of walking the tracks, which the
        message thread may be changing at that moment. */
    int getPublishedNumChannels() const noexcept { return numChannels.load (std::memory_order_relaxed); }
    /** Re-sends the channels of the tracks from the index on and resets the
        bus slots between the new total and the previous count. */
    void syncBusChannels (int fromTrackIndex, int previousCount);
    bool isAnyChannelSoloed() const;
    void setMasterGain (float gain);
    float getMasterGain() const noexcept { return masterGain; }

    // Edits recorded as whole-document undo steps ---------------------------
    void deleteUnusedRegions();
    void deleteSelectedObjects();

    bool writeToStream (juce::OutputStream& stream) override;
    bool readFromStream (juce::InputStream& stream, bool rebuild) override;
    bool writeToJson (nlohmann::json& json) override;
    bool readFromJson (const nlohmann::json& json, bool rebuild) override;

    std::shared_ptr<AudioBusInterface> busInterface;
    std::shared_ptr<ClipOverlayTarget> clipOverlayTarget;
    std::vector<std::shared_ptr<AudioTrack>> tracks;
    std::shared_ptr<juce::UndoManager> undoManager;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<SelectionManager> selectionManager;
    std::shared_ptr<TransportLoop> transportLoop;
    std::shared_ptr<AnalysisProvider> analysisProvider;
    float masterGain = 1.0f;
    std::atomic<int> numChannels { 0 };
    bool tracksRebuilt = false;
    TimeRangeSelection timeRange;
};

} // namespace torvex
