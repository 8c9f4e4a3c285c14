#pragma once

#include "model/ClipGain.h"
#include "model/PositionableBase.h"
#include "model/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace torvex
{

class AnalysisProvider;
class AnalysisWorker;
class AudioRegion;
class AudioTrackContainer;
class PlayListContainer;
class UndoablePlayListItemAction;
class VoiceSource;

/** The state of one clip as the clip edit undo keeps it. */
struct PlayListItemState
{
    double position = 0.0;    // clocks
    double regionStart = 0.0; // clocks
    double regionEnd = 0.0;   // clocks
    double speedRatio = 1.0;  // the effective ratio
    bool tempoLocked = false;
    double clipTempo = 0.0;
    int32_t stretchMode = 0;
    nlohmann::json clipGain = nlohmann::json::object();

    bool operator== (const PlayListItemState& other) const;
    bool operator!= (const PlayListItemState& other) const { return ! operator== (other); }
};

/** One clip: a region placed on a track's lane at a position in clocks,
    with its speed, stretch mode, tempo lock and clip gain. */
class PlayListItem : public PositionableBase, public Selectable
{
public:
    PlayListItem (PlayListContainer* lane, const std::shared_ptr<AudioRegion>& region,
                  std::shared_ptr<SelectionManager> selectionManager);
    ~PlayListItem() override;

    TimeRange getRegionRange (TimeUnit unit) const override;
    void setRegionRange (TimeUnit unit, double start, double end) override;
    double getPosition (TimeUnit unit) const override;
    void setPosition (TimeUnit unit, double position) override;
    double getSpeedRatio() const override;
    void detach() override;

    double getLength (TimeUnit unit) const;
    double getFadeOutTail (TimeUnit unit) const;
    bool fitRegionToResources();
    int getIndex() const;

    bool isRecording() const;
    void setSpeedRatio (double ratio);
    void setTempoLocked (bool locked);
    void setClipTempo (double tempo);
    void setStretchMode (int mode);
    void copyStretchSettingsFrom (const PlayListItem& other);
    juce::File getSourceFile() const;
    float getDetectedTempo (AnalysisProvider& analysis) const;
    std::pair<bool, double> lockToDetectedTempo (AnalysisProvider& analysis);
    int requestTempoAnalysis (AnalysisWorker& worker) const;

    double getRecordingLength (TimeUnit unit) const;
    double getRecordStartPosition (TimeUnit unit) const;
    void createSources();
    void releaseSources();

    void beginEdit();
    void commitEdit (const juce::String& name);
    void cancelEdit();
    PlayListItemState captureState() const;

    /** Writes the clip keys and clip gain keys; false without a region. */
    bool writeToJson (nlohmann::json& object) const;
    /** Binds the region the object names and reads the rest; false when the
        region cannot be found. */
    bool readFromJson (const nlohmann::json& object);

    const std::shared_ptr<AudioRegion>& getRegion() const noexcept { return region; }
    PlayListContainer* getContainer() const noexcept { return container; }
    const std::vector<std::shared_ptr<VoiceSource>>& getSources() const noexcept { return sources; }
    double getStoredSpeedRatio() const noexcept { return speedRatio; }
    int getStretchMode() const noexcept { return stretchMode; }
    bool isTempoLocked() const noexcept { return tempoLocked; }
    double getClipTempo() const noexcept { return clipTempo; }
    bool hasPendingEdit() const noexcept { return pendingAction != nullptr; }

    std::shared_ptr<PlayListItem> getSharedPtr();

    // Take flags, set and cleared by the recording action handler only;
    // not stored in the document.
    /** The clip follows a running take: it grows with the recording. */
    bool growing = false;
    /** The clip at the loop start that holds the pass being recorded. */
    bool currentLoopPass = false;
    /** The clip of the previous pass, giving way from its left edge. */
    bool previousLoopPass = false;

    PlayListContainer* container = nullptr;
    std::shared_ptr<AudioRegion> region;
    std::vector<std::shared_ptr<VoiceSource>> sources;
    std::unique_ptr<UndoablePlayListItemAction> pendingAction;
    double position = 0.0;
    double speedRatio = 1.0;
    int32_t stretchMode = 0;
    bool tempoLocked = false;
    double clipTempo = 0.0;
    ClipGain clipGain;

private:
    double clocksPerSecond() const;
    AudioTrackContainer* getTrackContainer() const;
};

/** One clip of a clip edit: its state before and after. */
struct PlayListItemChange
{
    std::weak_ptr<PlayListItem> item;
    PlayListItemState before;
    PlayListItemState after;
};

/** An undo step that keeps the states of some clips before and after an edit. */
class UndoablePlayListItemAction : public juce::UndoableAction
{
public:
    explicit UndoablePlayListItemAction (AudioTrackContainer* container);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    /** Puts every clip into its after (true) or before (false) state. */
    bool applyState (bool useAfter);

    AudioTrackContainer* container = nullptr;
    std::vector<PlayListItemChange> changes;
};

} // namespace torvex
