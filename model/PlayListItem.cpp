/*
 * Places a region on a track's lane and keeps its position, stretch settings, gain and playback
 * voices. Positions are stored in clocks and converted to seconds with the current tempo, while
 * the played range lives in the region, so clips that hold the same region share it. An edit runs
 * as beginEdit(), then changes, then commitEdit() or cancelEdit(): the state before is captured
 * first, the state after at the commit, and both go to the undo manager as one step. Loading from
 * JSON finds the region again by its stored indices and then builds the voices anew.
 */
#include "model/PlayListItem.h"

#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "engine/AudioBusInterface.h"
#include "engine/TempoProvider.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/JsonRead.h"
#include "model/PlayListContainer.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // The limits hold for a ratio set by hand and for one derived from tempo. A source range of
    // 1000 clocks lasts 4000 on the timeline at 0.25 and 250 at 4.0.
    constexpr double minSpeedRatio = 0.25;
    constexpr double maxSpeedRatio = 4.0;
    constexpr double minClipTempo = 20.0;
    constexpr double maxClipTempo = 999.0;
}

//==============================================================================
bool PlayListItemState::operator== (const PlayListItemState& other) const
{
    // The doubles are compared exactly, because commitEdit() only asks whether two captures
    // differ; even a tiny shift counts as a change.
    return position == other.position
        && regionStart == other.regionStart
        && regionEnd == other.regionEnd
        && speedRatio == other.speedRatio
        && tempoLocked == other.tempoLocked
        && clipTempo == other.clipTempo
        && stretchMode == other.stretchMode
        && clipGain == other.clipGain;
}

//==============================================================================
PlayListItem::PlayListItem (PlayListContainer* lane, const std::shared_ptr<AudioRegion>& regionToPlay,
                            std::shared_ptr<SelectionManager> manager)
    : Selectable (std::move (manager)), container (lane), region (regionToPlay), clipGain (this)
{
    if (region != nullptr)
        createSources();
}

PlayListItem::~PlayListItem()
{
    // The voices go first because releaseSources() finds their container through the region, which
    // is let go last. A pending edit is dropped without being applied or undone.
    releaseSources();
    pendingAction.reset();
    region.reset();
}

// The result is 0.0 when neither the lane nor the region has a tempo provider, and callers that
// divide by it check for that first.
double PlayListItem::clocksPerSecond() const
{
    std::shared_ptr<TempoProvider> provider;

    if (container != nullptr)
        provider = container->tempoProvider;

    if (provider == nullptr && region != nullptr)
        provider = region->tempoProvider;

    return provider != nullptr ? provider->getTempo() * clocksPerSecondPerBpm : 0.0;
}

AudioTrackContainer* PlayListItem::getTrackContainer() const
{
    // The path runs through the region's track and not through the lane, so a clip without a
    // region has no track container and its edits reach no undo manager.
    if (region == nullptr || region->track == nullptr)
        return nullptr;

    return region->track->container;
}

std::shared_ptr<PlayListItem> PlayListItem::getSharedPtr()
{
    // Throws when no shared_ptr owns the clip, so getIndex() and beginEdit(), which start here,
    // cannot be used during construction.
    return std::static_pointer_cast<PlayListItem> (shared_from_this());
}

//==============================================================================
TimeRange PlayListItem::getRegionRange (TimeUnit unit) const
{
    if (region == nullptr)
        return { 0.0, 0.0 };

    return region->getRegionData (unit);
}

void PlayListItem::setRegionRange (TimeUnit unit, double start, double end)
{
    if (region != nullptr)
        region->setRegionData (unit, start, end);
}

double PlayListItem::getPosition (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return position;

    if (unit == timeunit::seconds)
    {
        // At 200 clocks per second a position of 1000 clocks reads as 5 seconds; without a tempo
        // it reads as 0.
        const auto k = clocksPerSecond();
        return k > 0.0 ? position / k : 0.0;
    }

    return 0.0;
}

// Seconds are converted with the tempo of this moment and only clocks are kept, so a later tempo
// change moves the clip in seconds but not in clocks. Other units leave the position as it is.
void PlayListItem::setPosition (TimeUnit unit, double x)
{
    if (unit == timeunit::clocks)
        position = x;
    else if (unit == timeunit::seconds)
        position = x * clocksPerSecond();
}

double PlayListItem::getSpeedRatio() const
{
    if (! tempoLocked)
        return speedRatio;

    // Dividing the factor out again gives the tempo in BPM. A project at 150 with a clip tempo of
    // 120 gives a ratio of 1.25, while 60 against 300 gives 0.2, which is raised to 0.25. If
    // either tempo is missing the ratio is 1.0 and the stored one is not used.
    const auto tempo = clocksPerSecond() / clocksPerSecondPerBpm;

    if (clipTempo <= 0.0 || tempo <= 0.0)
        return 1.0;

    return std::clamp (tempo / clipTempo, minSpeedRatio, maxSpeedRatio);
}

void PlayListItem::detach()
{
}

double PlayListItem::getLength (TimeUnit unit) const
{
    if (region == nullptr)
        return 0.0;

    const auto range = getRegionRange (unit);
    // A source range from 1000 to 5000 at ratio 2 takes 2000 on the timeline.
    return (range.second - range.first) / getSpeedRatio();
}

double PlayListItem::getFadeOutTail (TimeUnit unit) const
{
    // A negative fade-out end means that the fade reaches past the clip's end, measured in source
    // clocks. An end of -600 at ratio 1.5 gives a tail of 400 timeline clocks; zero or above gives
    // no tail.
    const auto fadeOutEnd = clipGain.getFadeOutEnd (timeunit::clocks);
    const auto tail = fadeOutEnd < 0.0 ? -fadeOutEnd / getSpeedRatio() : 0.0;

    if (unit == timeunit::clocks)
        return tail;

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return k > 0.0 ? tail / k : 0.0;
    }

    return 0.0;
}

bool PlayListItem::fitRegionToResources()
{
    if (region == nullptr)
        return false;

    const auto originalPosition = position;

    if (originalPosition < 0.0)
        position = 0.0;

    const auto maxLength = region->group != nullptr ? region->group->getMaxLength (timeunit::clocks) : 0.0;
    auto [start, end] = getRegionRange (timeunit::clocks);

    // The range is cut to the audio that exists: 200 to 1000 with 800 available becomes 200 to
    // 800. A start beyond the limit is pulled back too, so 900 to 1000 becomes an empty range at
    // 800 and not a reversed one.
    if (end > maxLength)
    {
        start = std::min (start, maxLength);
        setRegionRange (timeunit::clocks, start, maxLength);
        end = maxLength;
    }

    if (start < 0.0)
    {
        setRegionRange (timeunit::clocks, 0.0, std::max (0.0, end));
        position = originalPosition - start;
    }

    return false;
}

int PlayListItem::getIndex() const
{
    auto self = const_cast<PlayListItem*> (this)->getSharedPtr();
    return container != nullptr ? container->indexOfItem (self.get()) : -1;
}

//==============================================================================
bool PlayListItem::isRecording() const
{
    if (region == nullptr)
        return false;

    const auto resources = region->getAudioResources();
    // One resource without a reader is enough to count as recording, and null entries are passed
    // over. While this holds, the setters for ratio, tempo lock, clip tempo and stretch mode do
    // nothing.
    return std::any_of (resources.begin(), resources.end(),
                        [] (const auto& resource) { return resource != nullptr && resource->getReader() == nullptr; });
}

void PlayListItem::setSpeedRatio (double ratio)
{
    // Under a tempo lock the ratio comes from the tempos, so a new value is refused; code that
    // must set it unlocks the clip first.
    if (isRecording() || tempoLocked)
        return;

    speedRatio = std::clamp (ratio, minSpeedRatio, maxSpeedRatio);
}

void PlayListItem::setTempoLocked (bool locked)
{
    if (isRecording() || locked == tempoLocked)
        return;

    // Unlocking keeps the speed that was just heard: a locked clip running at 1.25 stores 1.25.
    // This has to happen before the flag changes, because getSpeedRatio() would otherwise return
    // the old stored ratio.
    if (! locked)
        speedRatio = getSpeedRatio();

    tempoLocked = locked;
}

void PlayListItem::setClipTempo (double tempo)
{
    if (isRecording())
        return;

    // Zero or less is stored as 0, which means that the clip has no tempo. Other values are
    // limited, so 5 becomes 20 and 1200 becomes 999.
    clipTempo = tempo <= 0.0 ? 0.0 : std::clamp (tempo, minClipTempo, maxClipTempo);
}

void PlayListItem::setStretchMode (int mode)
{
    if (isRecording())
        return;

    stretchMode = mode;
}

void PlayListItem::copyStretchSettingsFrom (const PlayListItem& other)
{
    // The lock comes off first, since setSpeedRatio() ignores calls on a locked clip, and the
    // other clip's lock is applied last. The ratio that unlocking stores is overwritten by the
    // next call.
    setTempoLocked (false);
    setSpeedRatio (other.speedRatio);
    setStretchMode (other.stretchMode);
    setClipTempo (other.clipTempo);
    setTempoLocked (other.tempoLocked);
}

juce::File PlayListItem::getSourceFile() const
{
    if (region == nullptr)
        return {};

    // The first resource with a reader speaks for the whole clip; an empty file tells callers that
    // there is nothing to analyse.
    for (const auto& resource : region->getAudioResources())
        if (resource != nullptr && resource->getReader() != nullptr)
            return resource->getFile();

    return {};
}

float PlayListItem::getDetectedTempo (AnalysisProvider& analysis) const
{
    const auto file = getSourceFile();

    if (file == juce::File())
        return 0.0f;

    // Only cached results are consulted, the beat analysis before the degara one, and 0 means that
    // neither has a tempo.
    if (const auto beatTempo = analysis.getCachedBpm (AnalysisType::beat, file); beatTempo > 0.0f)
        return beatTempo;

    const auto degaraTempo = analysis.getCachedBpm (AnalysisType::beat_degara, file);
    return degaraTempo > 0.0f ? degaraTempo : 0.0f;
}

std::pair<bool, double> PlayListItem::lockToDetectedTempo (AnalysisProvider& analysis)
{
    // A clip tempo that is already set wins over the detected one. The lock is applied even when
    // no tempo is known; the clip then plays at ratio 1.0 and the first part of the result is
    // false.
    if (clipTempo <= 0.0)
        if (const auto detected = getDetectedTempo (analysis); detected > 0.0f)
            setClipTempo (detected);

    setTempoLocked (true);
    return { clipTempo > 0.0, clipTempo };
}

int PlayListItem::requestTempoAnalysis (AnalysisWorker& worker) const
{
    const auto file = getSourceFile();

    if (file == juce::File())
        return 0;

    // Asks only for the analysis that getDetectedTempo() looks up second, so its result counts
    // when no beat tempo is cached.
    return worker.enqueue (file, { AnalysisType::beat_degara });
}

//==============================================================================
double PlayListItem::getRecordingLength (TimeUnit unit) const
{
    double result = 0.0;

    if (region != nullptr)
        for (const auto& resource : region->getAudioResources())
            if (resource != nullptr)
                result = std::max (result, resource->getRecordingLength (unit));

    return result;
}

double PlayListItem::getRecordStartPosition (TimeUnit unit) const
{
    if (region == nullptr)
        return 0.0;

    const auto resources = region->getAudioResources();

    if (resources.empty() || resources.front() == nullptr)
        return 0.0;

    auto* trackContainer = getTrackContainer();

    if (trackContainer == nullptr || trackContainer->busInterface == nullptr)
        return 0.0;

    // The first resource alone picks the bus channel, even when the region has several.
    const auto busChannel = resources.front()->getBusChannel();

    // An unmapped resource has no bus channel; the bus would index outside its slots.
    if (busChannel < 0 || busChannel >= AudioTrackContainer::maxBusChannels)
        return 0.0;

    const auto clocks = trackContainer->busInterface->getRecordStartPosition (busChannel);

    if (unit == timeunit::clocks)
        return clocks;

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return k > 0.0 ? clocks / k : 0.0;
    }

    return 0.0;
}

void PlayListItem::createSources()
{
    if (region == nullptr || container == nullptr || container->track == nullptr)
        return;

    auto* resources = container->track->resourceContainer;

    if (resources == nullptr)
        return;

    // Voices are appended, so a list that is already filled must be released first or they double.
    // A resource that yields no voice leaves no gap, so positions in sources need not match those
    // in the resource list.
    for (const auto& resource : region->getAudioResources())
        if (auto voice = resources->createReaderSource (resource))
            sources.push_back (std::move (voice));
}

void PlayListItem::releaseSources()
{
    // The voices are unregistered through the region's track, so this must run while the old
    // region is still bound. The list is emptied even if that track cannot be reached.
    if (region != nullptr && region->track != nullptr && region->track->voiceSources != nullptr)
        for (const auto& voice : sources)
            if (voice != nullptr)
                region->track->voiceSources->removeVoice (voice);

    sources.clear();
}

//==============================================================================
PlayListItemState PlayListItem::captureState() const
{
    PlayListItemState state;
    const auto range = getRegionRange (timeunit::clocks);

    state.position = getPosition (timeunit::clocks);
    state.regionStart = range.first;
    state.regionEnd = range.second;
    // For a locked clip this is the ratio derived from the tempos, so applying the state also
    // replaces the stored ratio with it.
    state.speedRatio = getSpeedRatio();
    state.tempoLocked = tempoLocked;
    state.clipTempo = clipTempo;
    state.stretchMode = stretchMode;
    state.clipGain = nlohmann::json::object();
    clipGain.writeToJson (state.clipGain);
    return state;
}

void PlayListItem::beginEdit()
{
    auto self = getSharedPtr();
    auto action = std::make_unique<UndoablePlayListItemAction> (getTrackContainer());
    const auto state = captureState();
    // Before and after start out equal, so an edit that changes nothing is recognised at the
    // commit. The action holds the clip weakly; a shared pointer would make the clip keep itself
    // alive through its own pending action.
    action->changes.push_back ({ self, state, state });
    // An edit still pending is replaced here without being undone, and its earlier start state is
    // lost.
    pendingAction = std::move (action);
}

void PlayListItem::commitEdit (const juce::String& name)
{
    if (pendingAction == nullptr)
        return;

    // Taking the action out ends the pending edit on whichever path the method leaves.
    auto action = std::move (pendingAction);

    for (auto& change : action->changes)
        if (auto item = change.item.lock())
            change.after = item->captureState();

    const auto unchanged = std::all_of (action->changes.begin(), action->changes.end(),
                                        [] (const auto& change) { return change.before == change.after; });

    if (unchanged)
        return;

    auto* trackContainer = getTrackContainer();

    // Without an undo manager the changes stay in the clip, but no undo step is made for them.
    if (trackContainer == nullptr || trackContainer->undoManager == nullptr)
        return;

    auto& undoManager = *trackContainer->undoManager;
    // The undo manager takes ownership and calls perform() at once, which applies the after state
    // again and so also sorts the lane and notifies listeners. The new transaction keeps the next
    // edit from joining this undo step.
    undoManager.perform (action.release(), name);
    undoManager.beginNewTransaction();
}

void PlayListItem::cancelEdit()
{
    if (pendingAction == nullptr)
        return;

    auto action = std::move (pendingAction);
    // Restores the captured start state in full, including the region's range, and sorts the lane
    // again.
    action->applyState (false);
}

//==============================================================================
UndoablePlayListItemAction::UndoablePlayListItemAction (AudioTrackContainer* trackContainer)
    : container (trackContainer)
{
}

bool UndoablePlayListItemAction::perform()
{
    return applyState (true);
}

bool UndoablePlayListItemAction::undo()
{
    return applyState (false);
}

int UndoablePlayListItemAction::getSizeInUnits()
{
    // Each clip counts as one unit toward the undo manager's history limit, with a minimum of one.
    return std::max (1, (int) changes.size());
}

bool UndoablePlayListItemAction::applyState (bool useAfter)
{
    std::vector<std::shared_ptr<PlayListItem>> items;
    items.reserve (changes.size());

    // All clips are locked before the first one is changed, so a clip that no longer exists makes
    // the step fail as a whole and not half applied.
    for (const auto& change : changes)
    {
        auto item = change.item.lock();

        if (item == nullptr)
            return false;

        items.push_back (std::move (item));
    }

    std::vector<PlayListContainer*> lanes;

    for (size_t i = 0; i < changes.size(); ++i)
    {
        auto& item = *items[i];
        const auto& state = useAfter ? changes[i].after : changes[i].before;

        // The setters follow a fixed order: a locked clip would ignore the ratio, and locking
        // before the ratio is set would lose it. They also do nothing on a clip that is recording,
        // while gain, range and position are still written.
        item.setTempoLocked (false);
        item.setSpeedRatio (state.speedRatio);
        item.setClipTempo (state.clipTempo);
        item.setTempoLocked (state.tempoLocked);
        item.setStretchMode (state.stretchMode);
        item.clipGain.readFromJson (nlohmann::json (state.clipGain));
        item.setRegionRange (timeunit::clocks, state.regionStart, state.regionEnd);
        item.setPosition (timeunit::clocks, state.position);

        // Each lane is noted once however many of its clips change, and sorting waits until all
        // positions are in place.
        if (item.container != nullptr && std::find (lanes.begin(), lanes.end(), item.container) == lanes.end())
            lanes.push_back (item.container);
    }

    for (auto* lane : lanes)
        lane->sortByPosition();

    if (container != nullptr)
    {
        container->sendActionMessage ("update arrangement");
        container->sendChangeMessage();
    }

    return true;
}

//==============================================================================
bool PlayListItem::writeToJson (nlohmann::json& object) const
{
    if (region == nullptr)
        return false;

    const auto& group = region->group;
    // The region is stored as its index within the group and the group as its index within the
    // track, so both lists must have the same order again when the clip is read.
    object["region_id"] = group != nullptr && group->regions != nullptr ? group->regions->indexOfRegion (region) : -1;
    object["resource_group_id"] = group != nullptr ? group->getIndex() : -1;
    object["region_name"] = region->getName();
    object["position_clocks"] = position;
    object["selected"] = isSelected();
    object["track_id"] = region->track != nullptr ? region->track->getIndex() : -1;

    // Values at their defaults are left out, and readFromJson() resets them before reading. The
    // ratio written is the stored one, not the one derived from a tempo lock.
    if (speedRatio != 1.0)
        object["speed_ratio"] = speedRatio;

    if (stretchMode != 0)
        object["stretch_mode"] = stretchMode;

    if (tempoLocked)
        object["tempo_locked"] = true;

    if (clipTempo > 0.0)
        object["clip_tempo"] = clipTempo;

    clipGain.writeToJson (object);
    return true;
}

bool PlayListItem::readFromJson (const nlohmann::json& object)
{
    // This must come before the region is replaced, because the old region leads to the container
    // that holds the voices.
    releaseSources();

    const auto isObject = object.is_object();
    int groupPosition = 0;

    // The key "sub_group_id" takes precedence over "resource_group_id", and with neither the first
    // group is used.
    if (isObject && object.contains ("sub_group_id"))
        groupPosition = readInt (object["sub_group_id"]);
    else if (isObject && object.contains ("resource_group_id"))
        groupPosition = readInt (object["resource_group_id"]);

    auto* owner = container != nullptr ? container->getTrack() : nullptr;

    if (owner == nullptr || groupPosition < 0 || groupPosition >= (int) owner->resourceGroups->items.size())
    {
        region.reset();
        return false;
    }

    const auto regionPosition = isObject && object.contains ("region_id") ? readInt (object["region_id"]) : -1;
    region = owner->resourceGroups->items[(size_t) groupPosition]->regions->getRegion (regionPosition);

    if (region == nullptr)
        return false;

    createSources();

    // The writer omits defaults, so a missing key has to mean the default and not the value from
    // before. Position and selection are not reset and keep their present values when their keys
    // are missing.
    speedRatio = 1.0;
    stretchMode = 0;
    tempoLocked = false;
    clipTempo = 0.0;

    if (isObject)
    {
        // The fields are assigned directly, because the setters would refuse values for a clip
        // that counts as recording.
        if (object.contains ("speed_ratio"))
            speedRatio = std::clamp (object["speed_ratio"].get<double>(), 0.25, 4.0);

        if (object.contains ("stretch_mode"))
            stretchMode = object["stretch_mode"] == 1 ? 1 : 0;

        if (object.contains ("tempo_locked"))
            tempoLocked = object["tempo_locked"].get<bool>();

        if (object.contains ("clip_tempo"))
            clipTempo = std::clamp (object["clip_tempo"].get<double>(), 20.0, 999.0);

        if (object.contains ("position_clocks"))
            position = object["position_clocks"].get<double>();

        if (object.contains ("selected"))
            setSelected (object["selected"].get<bool>());

        if (object.contains ("track_id"))
        {
            // The stored track index is only compared, never used to move the clip; a mismatch
            // prints a warning and loading goes on.
            const auto stored = readInt (object["track_id"]);
            const auto actual = region->track != nullptr ? region->track->getIndex() : -1;

            if (stored != actual)
                std::cout << "warning: track_id: " << stored << " != " << actual << std::endl;
        }
    }

    clipGain.readFromJson (object);
    return true;
}

} // namespace torvex
