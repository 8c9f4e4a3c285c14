/*
 * Cuts a clip into regions at detected boundaries, and works out which clip, track and boundary
 * settings such a cut uses. A request is resolved to a ClipContext, the cached tempo and segment
 * settings become a picker configuration, and the boundaries found are fitted to the clip before
 * regions are made from them. The cut runs inside applyAsUndoableAction, which compares document
 * text before and after to roll back a failed change. Preview and count go through the same
 * picking and fitting steps without touching the document. Boundaries and region ranges are source
 * seconds, while clip positions are timeline clocks.
 */
#include "analysis/AutoEdit.h"

#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace torvex
{

namespace
{
    /** Source seconds to timeline clocks at the project tempo. */
    double clocksPerSecondAt (double tempo) { return clocksPerSecondPerBpm * tempo; }

    // Writes the whole container to memory, so that two states of the document can be compared
    // byte for byte. The 256 is just the starting size of the buffer, which grows as needed.
    juce::MemoryBlock documentText (AudioTrackContainer& container)
    {
        juce::MemoryOutputStream stream (256);
        container.writeToStream (stream);
        return stream.getMemoryBlock();
    }

    juce::String joinTypeNames (const std::vector<int>& types)
    {
        juce::StringArray names;

        for (auto type : types)
            names.add (analysisTypeToString (type));

        return names.joinIntoString (", ");
    }

    // Applies the same strict test as createSegmentRegions, so the number of boundaries left here
    // is the number of cuts that function would make. A boundary exactly on either edge is left
    // out, since it would cut off a piece of no length.
    std::vector<float> keepStrictlyInside (const std::vector<float>& boundaries, double start, double end)
    {
        std::vector<float> inside;

        for (auto b : boundaries)
            if ((double) b > start && (double) b < end)
                inside.push_back (b);

        return inside;
    }
}

AutoEdit::AutoEdit (std::shared_ptr<TorvexEngine> engineToUse, std::string path)
    : engine (std::move (engineToUse)), currentAudioPath (std::move (path))
{
}

//==============================================================================
ClipContext resolveClipContext (const std::shared_ptr<AudioTrack>& track, int clipIndex)
{
    // The context is filled in stages and returned as far as it got; callers test isComplete()
    // before using the resource.
    ClipContext context;
    context.track = track;

    if (track == nullptr)
        return context;

    if (const auto& playList = track->getPlayList(); playList != nullptr)
    {
        auto clip = playList->getItem (clipIndex);

        // An index that matches no clip falls back to the first clip of the lane, so the context
        // can describe another clip than the one asked for. Its itemIndex and clipIndex tell which
        // one was taken.
        if (clip == nullptr)
            clip = playList->getItem (0);

        if (clip != nullptr && clip->getRegion() != nullptr)
        {
            const auto& region = clip->getRegion();
            const auto range = region->getRegionData (timeunit::seconds);
            context.group = region->getResourceGroup();
            context.regionStart = range.first;
            context.regionEnd = range.second;
            // Two indices are kept: itemIndex is the place in the play list, which
            // replaceClipWithSegments looks the clip up by, and clipIndex is the number the clip
            // itself reports, which the preview is labelled with.
            context.itemIndex = playList->indexOfItem (clip.get());
            context.clipIndex = clip->getIndex();
            // The position is in timeline clocks while the region's range is in source seconds;
            // the beat snapping needs both and converts between them with the project tempo.
            context.position = clip->getPosition (timeunit::clocks);
            context.regionName = juce::String (region->getName());
        }
    }

    // Without a usable clip the track's first resource group still supplies audio. No region range
    // has been read in that case, and itemIndex keeps its initial value.
    if (context.group == nullptr)
        context.group = track->getFirstResourceGroup();

    if (context.group == nullptr)
        return context;

    const auto resources = context.group->getAudioResources();

    if (! resources.empty())
        context.resource = resources.front();

    return context;
}

//==============================================================================
double secondsPerBar (double bpm)
{
    // Four beats of 60 / bpm seconds each, so 120 bpm gives 2 seconds. A zero, negative or NaN
    // tempo gives 0, which the callers take as "no bar length known".
    return bpm > 0.0 ? 240.0 / bpm : 0.0;
}

// Turns a segment length in bars into a number of segments for the whole file. With 4 measures at
// 120 bpm a segment lasts 8 seconds, so 180 seconds give 22.5, rounded to 23. Returns 0 when the
// measures, the length or the tempo is not positive, which makes makePickerConfig use the
// configured number instead.
int segmentCountForLength (double measures, double seconds, double bpm)
{
    if (measures <= 0.0 || seconds <= 0.0)
        return 0;

    const auto segment = measures * secondsPerBar (bpm);

    if (! (segment > 0.0))
        return 0;

    // A vanishing segment length would give a count beyond int: the
    // count is capped, never wrapped (the picker clamps it further).
    const auto count = seconds / segment;

    // Written as a negated comparison so that an infinite or NaN quotient is caught too;
    // converting either to int would be undefined.
    if (! (count < (double) INT_MAX))
        return INT_MAX;

    // A file shorter than half a segment would round to 0, which means "not computable" to the
    // caller, so at least 1 is returned: 3 seconds with 8-second segments give 0.375, hence 1.
    return std::max (1, (int) std::lround (count));
}

// Half a segment serves as the smallest spacing between boundaries: 4 measures at 120 bpm give 4
// seconds. The result is 0 when there is no measure length or no tempo, and the picker's own
// spacing then stays in force.
double halfSegmentSeconds (double measures, double bpm)
{
    return measures > 0.0 ? measures * 0.5 * secondsPerBar (bpm) : 0.0;
}

BoundaryPickerConfig AutoEdit::makePickerConfig (const AutoEditConfig& config, AnalysisProvider& provider,
                                                 const juce::File& file, double fileSeconds)
{
    BoundaryPickerConfig picker;
    const auto measures = config.segmentMeasures;
    double tempo = 0.0;
    int count = 0;

    if (measures > 0.0)
    {
        tempo = (double) provider.getCachedBpm (beat_degara, file);
        count = segmentCountForLength (measures, fileSeconds, tempo);
    }

    // The configured number is used both when no segment length in measures is set and when one is
    // set but no count could be derived from the tempo.
    picker.boundaryCount = (measures > 0.0 && count > 0) ? count : config.numSegments;

    if (measures > 0.0)
    {
        const auto half = halfSegmentSeconds (measures, tempo);

        if (half > 0.0)
        {
            // The spacing is narrowed to float first, and the overflow test below runs on that
            // same narrowed value, so what is tested is what secondsToFrame receives. A value too
            // large for float or for an int frame count becomes INT_MAX, which the clamp to the
            // file's frames then brings down.
            const auto single = (float) half;
            const auto frames = (double) single * (double) picker.sampleRate / (double) picker.hop;
            picker.minPeakDistance = (std::isfinite (single) && frames < (double) INT_MAX)
                                         ? picker.secondsToFrame ((double) single)
                                         : INT_MAX;
        }
    }

    // The picker works on N frames of the whole file: more boundaries or a
    // wider spacing than that means nothing more, and a count or distance
    // beyond it would only risk wrapping in the picker's arithmetic.
    const auto numFrames = picker.frameCountFor (fileSeconds);

    // With no frames to clamp to, the count and spacing stay as set. Clamping to 0 would wipe out
    // the requested count, which countBoundaries reports even for a file without length.
    if (numFrames > 0)
    {
        picker.boundaryCount = std::min (picker.boundaryCount, numFrames);
        picker.minPeakDistance = std::min (picker.minPeakDistance, numFrames);
    }

    return picker;
}

//==============================================================================
std::vector<float> snapBoundariesToBeatGrid (const std::vector<float>& boundaries, double tempo, double position,
                                             double regionStart, double regionEnd)
{
    // Timeline clocks per source second. It converts in both directions below, so a tempo that is
    // not positive would mean dividing by zero; the boundaries are then returned as they came.
    const auto k = clocksPerSecondAt (tempo);

    if (! (k > 0.0))
        return boundaries;

    // The first and last beats of the project grid that lie at least one full beat inside the
    // clip. A clip from beat 2.5 to beat 10.5 gives ceil(3.5) = 4 and floor(9.5) = 9, so no piece
    // at its ends is shorter than a beat. In a clip under two beats long, first can exceed last
    // and every inner boundary is dropped.
    const auto firstBeat = std::ceil (position / clocksPerBeat + 1.0);
    const auto lastBeat = std::floor ((position + (regionEnd - regionStart) * k) / clocksPerBeat - 1.0);
    std::vector<float> snapped;

    for (auto b : boundaries)
    {
        const auto t = (double) b;

        // Boundaries outside the clip, or on its edges, pass through unmoved; the strict range
        // test made later leaves them out of the cut. With an empty region range this covers every
        // boundary, so a whole-file cut is not snapped.
        if (t <= regionStart || t >= regionEnd)
        {
            snapped.push_back (b);
            continue;
        }

        // Source time is moved to its place on the timeline and rounded to the nearest beat of the
        // project grid, not of the clip. In a clip starting at beat 2.5, a boundary 3.9 beats in
        // lies at 6.4 and goes to beat 6, which is 3.5 beats into the clip.
        const auto beat = std::round ((position + (t - regionStart) * k) / clocksPerBeat);

        if (beat < firstBeat || beat > lastBeat)
            continue;

        snapped.push_back ((float) (regionStart + (clocksPerBeat * beat - position) / k));
    }

    // Two boundaries nearest to the same beat come out as equal values, because both are computed
    // from that beat alone. Sorting puts equals side by side, which std::unique needs to merge
    // them; left in, they would make a region of zero length.
    std::sort (snapped.begin(), snapped.end());
    snapped.erase (std::unique (snapped.begin(), snapped.end()), snapped.end());
    return snapped;
}

// The gentler alternative to snapping: boundaries keep their exact time, and those inside the clip
// but less than one beat of the project tempo from either edge are dropped. One 0.6 beats after
// the start goes, one exactly 1 beat after it stays. Boundaries outside the clip are kept
// unchanged, as in snapBoundariesToBeatGrid.
std::vector<float> dropBoundariesNearClipEdges (const std::vector<float>& boundaries, double tempo, double regionStart,
                                                double regionEnd)
{
    const auto k = clocksPerSecondAt (tempo);
    std::vector<float> kept;

    for (auto b : boundaries)
    {
        const auto t = (double) b;

        if (t <= regionStart || t >= regionEnd
            || ((t - regionStart) * k / clocksPerBeat >= 1.0 && (regionEnd - t) * k / clocksPerBeat >= 1.0))
            kept.push_back (b);
    }

    return kept;
}

// Chooses how boundaries meet the clip: snapped to the project grid when the file's cached beats
// fit the project tempo at the clip's position, otherwise left in place and only thinned near the
// edges. Moving cuts to the grid makes sense just when the audio's own beats lie on it.
std::vector<float> AutoEdit::selectBoundariesInClip (const std::vector<float>& boundaries, const ClipContext& context,
                                                     AnalysisProvider& provider, const AudioTrackContainer& container,
                                                     const juce::File& file)
{
    // Without a clip in the lane there is no timeline position to line up with, and without a
    // tempo provider no grid, so the boundaries are used as found.
    if (context.itemIndex < 0 || container.tempoProvider == nullptr)
        return boundaries;

    const auto tempo = container.tempoProvider->getTempo();
    const auto fileTempo = provider.getCachedBpm (beat_degara, file);
    const auto beats = provider.getCachedResult (beat_degara, file);

    if (beatsFitTempo (beats, tempo, fileTempo, context.position, context.regionStart, context.regionEnd))
        return snapBoundariesToBeatGrid (boundaries, tempo, context.position, context.regionStart, context.regionEnd);

    return dropBoundariesNearClipEdges (boundaries, tempo, context.regionStart, context.regionEnd);
}

//==============================================================================
std::vector<std::shared_ptr<AudioRegion>> createSegmentRegions (const std::vector<float>& boundaries,
                                                                const std::shared_ptr<AudioTrack>& track,
                                                                const std::shared_ptr<ResourceGroup>& group,
                                                                const juce::String& baseName, double start, double end)
{
    // An empty result means that nothing was added to the group; the caller treats it as a failed
    // cut.
    std::vector<std::shared_ptr<AudioRegion>> made;

    if (track == nullptr || group == nullptr || end - start <= 0.0 || group->getRegions() == nullptr)
        return made;

    // The cut points are the range's two ends with the inner boundaries between them, so each
    // neighbouring pair is one region. A range of 0 to 10 with boundaries 3 and 7 gives 0, 3, 7,
    // 10 and three regions. The boundaries are expected in ascending order, since they are not
    // sorted here.
    std::vector<double> cuts { start };

    for (auto b : boundaries)
        if ((double) b > start && (double) b < end)
            cuts.push_back ((double) b);

    cuts.push_back (end);

    // Just the two ends are left, so the single region would repeat the whole range and nothing
    // would be split.
    if (cuts.size() <= 2)
        return made;

    auto& regions = *group->getRegions();

    for (size_t i = 1; i < cuts.size(); ++i)
    {
        // The unique name is asked for inside the loop, after the previous region was added, so
        // that each request sees the names already given out.
        const auto name = regions.getUniqueRegionName (baseName + "-seg");
        // The lower of the two cuts is taken as the start, so a boundary out of order gives an
        // empty range rather than one with a negative length.
        auto region = regions.addRegion (name, track, group, std::min (cuts[i - 1], cuts[i]), cuts[i], timeunit::seconds);

        if (region != nullptr)
            made.push_back (std::move (region));
    }

    return made;
}

bool replaceClipWithSegments (const std::shared_ptr<AudioTrack>& track, int clipIndex,
                              const std::vector<std::shared_ptr<AudioRegion>>& regions, double crossfadeSeconds,
                              double crossfadeExponent)
{
    if (track == nullptr || regions.empty() || track->getPlayList() == nullptr)
        return false;

    auto& playList = *track->getPlayList();
    auto clip = playList.getItem (clipIndex);

    if (clip == nullptr)
        clip = playList.getItem (0);

    if (clip == nullptr)
        return false;

    // The position and the region are read before the clip leaves the lane. The region is held by
    // its own copy, as it is needed again once the new clips are in place.
    auto runningPosition = clip->getPosition (timeunit::clocks);
    const auto oldRegion = clip->getRegion();

    if (! playList.removeItem (clip.get(), false))
        return false;

    std::vector<std::shared_ptr<PlayListItem>> placed;

    for (const auto& region : regions)
    {
        // Each piece starts where the previous one ended, measured by the new clip's own range in
        // clocks. A region that could not be placed does not advance the position, so the next
        // piece closes the gap.
        if (auto item = playList.addRegionAt (region, timeunit::clocks, runningPosition))
        {
            const auto range = item->getRegionRange (timeunit::clocks);
            runningPosition += range.second - range.first;
            placed.push_back (std::move (item));
        }
    }

    // The fades pair neighbours in the order of this list, which is the order in time because the
    // pieces were placed one after another.
    if (crossfadeSeconds > 0.0)
        applyJointCrossfade (placed, crossfadeSeconds, crossfadeExponent);

    playList.sortByPosition();

    // The old region goes only when no other clip in this lane still plays it. The test has to
    // follow the removal of the clip, which would otherwise count as a user of its own region.
    if (oldRegion != nullptr && ! playList.usesRegion (oldRegion.get()))
        if (const auto& group = oldRegion->getResourceGroup(); group != nullptr && group->getRegions() != nullptr)
            group->getRegions()->removeRegion (oldRegion);

    return true;
}

void applyJointCrossfade (const std::vector<std::shared_ptr<PlayListItem>>& clips, double crossfadeSeconds,
                          double crossfadeExponent)
{
    for (size_t i = 1; i < clips.size(); ++i)
    {
        auto& a = *clips[i - 1];
        auto& b = *clips[i];
        const auto rangeA = a.getRegionRange (timeunit::seconds);
        const auto rangeB = b.getRegionRange (timeunit::seconds);
        const auto la = rangeA.second - rangeA.first;
        const auto lb = rangeB.second - rangeB.first;
        // The half-width of the fade is held to 45% of either clip, so the fade-in and fade-out of
        // a clip between two joints take at most 90% of it and do not meet. With 0.5 seconds
        // wanted and clips of 1 and 4 seconds, c is 0.45.
        const auto c = std::min ({ crossfadeSeconds, 0.45 * la, 0.45 * lb });

        // Both ramps run over the same 2c around the joint: the earlier clip
        // fades out from c before its end to c past it while the later one
        // fades in from c before its start to c after it. Segments cut from
        // one take then add up to the take again (linear curves), or to at
        // most sqrt 2 at the joint's middle (equal power); a ramp that began
        // only where the other one ended would play both at full level there.
        a.clipGain.setFadeOutRelative (la > 0.0 ? c / la : 0.0);
        // Fades are stored as fractions of their own clip's length, so the same c gives different
        // numbers on each side: 0.45 for the 1-second clip and 0.1125 for the 4-second one. The
        // negative value puts the ramp's end beyond the clip's edge. A clip of zero length gets 0
        // instead of a division by zero.
        a.clipGain.setFadeOutEndRelative (la > 0.0 ? -c / la : 0.0);
        a.clipGain.setFadeOutCurve (crossfadeExponent);

        b.clipGain.setFadeInRelative (lb > 0.0 ? c / lb : 0.0);
        b.clipGain.setFadeInStartRelative (lb > 0.0 ? -c / lb : 0.0);
        b.clipGain.setFadeInCurve (crossfadeExponent);
    }
}

//==============================================================================
bool AutoEdit::applyAsUndoableAction (const std::function<bool()>& change, const juce::String& name)
{
    // Runs the change directly on the live document and records it as one undo step if it returns
    // true. The text before the change must be taken first, since both the undo step and the
    // rollback depend on it.
    auto& container = *engine->trackContainer;
    auto action = std::make_unique<UndoableContainerAction> (&container, true);
    action->recordBefore();

    // A change that gives up part-way must not leave its half behind
    // without an undo step: the document is read back from the text before.
    // An untouched document is left alone, so nobody's pointers go stale.
    const auto restoreIfTouched = [&]
    {
        // Restoring replaces the document's contents from text, so it is done only when the text
        // really differs.
        if (documentText (container) != action->before)
            restoreDocument (container, action->before);
    };

    bool succeeded = false;

    try
    {
        succeeded = change();
    }
    catch (...)
    {
        // The document is put back before the exception travels on, so a caller that handles it
        // finds the earlier state.
        restoreIfTouched();
        throw;
    }

    if (! succeeded)
    {
        restoreIfTouched();
        return false;
    }

    // The action needs the state after the change before it is handed over. perform takes
    // ownership of the released pointer, and the new transaction begun afterwards keeps the next
    // edit from joining this undo step.
    action->recordAfter();
    const auto performed = container.undoManager->perform (action.release(), name);
    container.undoManager->beginNewTransaction();
    return performed;
}

//==============================================================================
bool AutoEdit::invokeAutoEdit (AutoEditConfig& config, const ErrorCallback& onError)
{
    // The checks run from cheap to costly and each reports its own reason; the document is not
    // changed until all of them have passed.
    auto& container = *engine->trackContainer;
    const auto track = container.getTrack (config.trackIndex);

    if (track == nullptr)
    {
        reportError (onError, "Please select a valid track to edit.");
        return false;
    }

    const auto context = resolveClipContext (track, config.clipIndex);

    if (! context.isComplete())
    {
        reportError (onError, "The selected clip has no audio to edit.");
        return false;
    }

    const juce::File file (context.resource->getFilePath());

    if (! file.existsAsFile())
    {
        reportError (onError, "The track's audio file could not be found.");
        return false;
    }

    // Set before the mode is chosen, so the path is updated for both ways of cutting, even if a
    // later step gives up.
    currentAudioPath = file.getFullPathName().toStdString();

    if (config.mode == 1)
        return invokePython (file, config, onError);

    const auto provider = container.analysisProvider;

    if (provider == nullptr)
    {
        reportError (onError, "Analysis is unavailable.");
        return false;
    }

    // The cut works from cached results and does not wait for an analysis: with any type missing
    // it names the missing ones and returns, leaving the user to try again.
    if (const auto missing = provider->getMissingTypes (file); ! missing.empty())
    {
        reportError (onError, "Still analysing " + file.getFileName() + " (" + joinTypeNames (missing)
                             + "). Please try again shortly.");
        return false;
    }

    const auto length = context.resource->getLength (timeunit::seconds);

    if (! (length > 0.0))
    {
        reportError (onError, "The track's audio file appears to be empty.");
        return false;
    }

    const auto picker = makePickerConfig (config, *provider, file, length);
    const auto found = provider->findBoundaries (file, picker, (float) length).boundaries;

    if (found.size() < 2)
    {
        reportError (onError, "No segment boundaries were found in this audio.");
        return false;
    }

    const auto boundaries = selectBoundariesInClip (found, context, *provider, container, file);
    // An empty region range stands for the whole file, so the cut runs from 0 to the resource's
    // length. boundariesToCut makes the same choice and must stay in step with it.
    const auto wholeFile = context.regionStart == context.regionEnd;
    const auto start = wholeFile ? 0.0 : context.regionStart;
    const auto end = wholeFile ? length : context.regionEnd;
    const auto crossfade = config.crossfades ? config.crossfadeSeconds : 0.0;
    const auto exponent = config.crossfadeExponent;
    const auto baseName = context.regionName.isNotEmpty() ? context.regionName : juce::String (track->getName());
    const auto replace = config.replaceClip;

    const auto applied = applyAsUndoableAction ([&]
    {
        const auto regions = createSegmentRegions (boundaries, track, context.group, baseName, start, end);

        // Returning false makes applyAsUndoableAction record no undo step, and it leads to the
        // message about no boundaries inside the clip below.
        if (regions.empty())
            return false;

        if (replace)
            replaceClipWithSegments (track, context.itemIndex, regions, crossfade, exponent);

        return true;
    }, "Auto Edit");

    if (! applied)
    {
        reportError (onError, "No segment boundaries fall inside the selected clip.");
        return false;
    }

    return true;
}

//==============================================================================
namespace
{
    /** The boundaries a cut of the clip would use, strictly inside the range
        it would cut; the caller has checked the context, the length and the
        cached analyses. */
    std::vector<float> boundariesToCut (const AutoEditConfig& config, const ClipContext& context,
                                        AnalysisProvider& provider, const AudioTrackContainer& container,
                                        const juce::File& file, double length)
    {
        // Repeats the picking and fitting that invokeAutoEdit does, so the preview and the count
        // agree with the real cut. A change to those steps in one place has to be made in the
        // other too.
        const auto picker = AutoEdit::makePickerConfig (config, provider, file, length);
        const auto found = provider.findBoundaries (file, picker, (float) length).boundaries;
        const auto boundaries = AutoEdit::selectBoundariesInClip (found, context, provider, container, file);
        const auto wholeFile = context.regionStart == context.regionEnd;
        const auto start = wholeFile ? 0.0 : context.regionStart;
        const auto end = wholeFile ? std::max (length, 0.0) : context.regionEnd;
        return keepStrictlyInside (boundaries, start, end);
    }

    ClipContext contextFor (const AudioTrackContainer& container, const AutoEditConfig& config)
    {
        const auto track = container.getTrack (config.trackIndex);
        return track != nullptr ? resolveClipContext (track, config.clipIndex) : ClipContext {};
    }
}

bool AutoEdit::previewBoundaries (const AutoEditConfig& config)
{
    const auto& container = *engine->trackContainer;
    const auto provider = container.analysisProvider;

    if (provider == nullptr)
        return false;

    const auto context = contextFor (container, config);
    const auto file = context.isComplete() ? juce::File (context.resource->getFilePath()) : juce::File();
    const auto length = context.isComplete() ? context.resource->getLength (timeunit::seconds) : 0.0;

    // Whenever the boundaries cannot be worked out, an earlier preview is cleared, so that markers
    // of another clip or setting do not stay on display. Modes other than 0 have no preview.
    if (! context.isComplete() || config.mode != 0 || ! file.existsAsFile() || ! (length > 0.0)
        || ! provider->getMissingTypes (file).empty())
    {
        provider->clearBoundaryPreview();
        return false;
    }

    auto inside = boundariesToCut (config, context, *provider, container, file, length);
    provider->setBoundaryPreview (file.getFullPathName(), context.track->getIndex(), context.clipIndex,
                                  std::move (inside), config.segmentMeasures);
    return true;
}

int AutoEdit::countBoundaries (const AutoEditConfig& config) const
{
    const auto& container = *engine->trackContainer;
    const auto provider = container.analysisProvider;
    const auto context = contextFor (container, config);

    // With no provider or no audio, nothing can be computed and the configured number is the best
    // answer available.
    if (provider == nullptr || ! context.isComplete())
        return config.numSegments;

    const juce::File file (context.resource->getFilePath());
    const auto length = context.resource->getLength (timeunit::seconds);

    // Until the analyses are cached, the answer is the number the picker would be asked for, an
    // estimate that can differ from the count of pieces given once they are there.
    if (! (length > 0.0) || ! provider->getMissingTypes (file).empty())
        return makePickerConfig (config, *provider, file, length).boundaryCount;

    // What is returned is the number of pieces: 5 inner boundaries cut the clip into 6. No inner
    // boundary gives 0 rather than 1, as no cut would then be made.
    const auto n = (int) boundariesToCut (config, context, *provider, container, file, length).size();
    return n > 0 ? n + 1 : 0;
}

//==============================================================================
namespace
{
    std::shared_ptr<PlayListItem> firstSelectedClip (const TorvexEngine& engine)
    {
        const auto& selection = engine.trackContainer->selectionManager;

        if (selection == nullptr)
            return {};

        // The selection can hold objects of other kinds; the cast skips them, and the first clip
        // in selection order wins.
        for (const auto& object : selection->selected)
            if (auto clip = std::dynamic_pointer_cast<PlayListItem> (object))
                return clip;

        return {};
    }

    int trackIndexOfClip (const PlayListItem& clip)
    {
        const auto& region = clip.getRegion();
        // A clip reaches its track through its region, so one without a region, or whose region
        // has no track, gives -1.
        return region != nullptr && region->getTrack() != nullptr ? region->getTrack()->getIndex() : -1;
    }
}

bool AutoEdit::findSelectedClip (AutoEditConfig& config) const
{
    const auto clip = firstSelectedClip (*engine);

    if (clip == nullptr)
        return false;

    // The result is true as soon as a clip is selected, even if its track index came out as -1.
    // findClipToEdit then stops at that clip and does not turn to the selected track.
    config.trackIndex = trackIndexOfClip (*clip);
    config.clipIndex = clip->getIndex();
    return true;
}

void AutoEdit::findClipToEdit (AutoEditConfig& config) const
{
    // Both indices are reset first, so values from an earlier call do not survive when no clip is
    // found.
    config.trackIndex = -1;
    config.clipIndex = -1;

    if (findSelectedClip (config))
        return;

    const auto track = engine->trackContainer->getSelectedTrack();

    if (track == nullptr || track->getPlayList() == nullptr)
        return;

    for (const auto& clip : track->getPlayList()->getItems())
    {
        if (clip == nullptr || clip->getRegion() == nullptr)
            continue;

        const auto range = clip->getRegion()->getRegionData (timeunit::seconds);

        // Without a selected clip, the first one in the track's list whose region lasts at least 1
        // second is taken, passing over shorter fragments such as the pieces of an earlier cut.
        if (range.second - range.first >= 1.0)
        {
            config.trackIndex = track->getIndex();
            config.clipIndex = clip->getIndex();
            return;
        }
    }
}

void AutoEdit::findTrackToAssemble (AssembleConfig& config) const
{
    config.trackIndex = -1;

    if (const auto clip = firstSelectedClip (*engine))
    {
        config.trackIndex = trackIndexOfClip (*clip);

        // Unlike findClipToEdit, a selected clip without a track does not end the search: the
        // selected track is tried next.
        if (config.trackIndex >= 0)
            return;
    }

    if (const auto track = engine->trackContainer->getSelectedTrack())
        config.trackIndex = track->getIndex();
}

// Lists the missing analyses that automatic analysis will not queue by itself, so that waiting for
// them would not help. An empty list can also mean that there is no provider, worker or audio to
// judge by.
std::vector<int> AutoEdit::getSwitchedOffTypes (const AutoEditConfig& config) const
{
    const auto& container = *engine->trackContainer;
    const auto provider = container.analysisProvider;
    const auto worker = engine->resourceContainer != nullptr ? engine->resourceContainer->getAnalysisWorker() : nullptr;
    const auto context = contextFor (container, config);

    if (provider == nullptr || worker == nullptr || ! context.isComplete())
        return {};

    const auto missing = provider->getMissingTypes (juce::File (context.resource->getFilePath()));

    // With automatic analysis off, none of the missing types is queued automatically, so all of
    // them are returned whatever the enabled list says.
    if (! worker->autoAnalysisEnabled.load())
        return missing;

    const auto enabled = worker->getAnalysisTypes();
    std::vector<int> switchedOff;

    // With types 2 and 5 missing and only 2 enabled, the result is 5; type 2 is left out because
    // the worker's automatic analysis includes it.
    for (auto type : missing)
        if (std::find (enabled.begin(), enabled.end(), type) == enabled.end())
            switchedOff.push_back (type);

    return switchedOff;
}

bool AutoEdit::hasNoPendingAnalyses (const AutoEditConfig& config) const
{
    const auto& container = *engine->trackContainer;
    const auto provider = container.analysisProvider;
    const auto context = contextFor (container, config);

    // Without a provider or any audio there is nothing to wait for, so the answer is true; it does
    // not promise that a cut would succeed.
    if (provider == nullptr || ! context.isComplete())
        return true;

    return provider->getMissingTypes (juce::File (context.resource->getFilePath())).empty();
}

} // namespace torvex
