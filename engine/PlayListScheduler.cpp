/*
 * Turns the clips of the tracks into a published schedule and plays it block by block through a
 * table of voices. Edits gather entries in a staging list and publish them; the audio side takes
 * the newest list at the start of a block and then primes, starts, restarts or stops the voice of
 * each entry. Starts are sample-accurate within a block, and restarts after an edit or a loop wrap
 * use the same start routine. For an offline render the voices are prepared only near the play
 * position and released after their clips have ended. The transport state is shared by playing,
 * recording and the position queries.
 */
#include "engine/PlayListScheduler.h"
#include "engine/OfflineRenderFlag.h"

#include "engine/AudioBusInterface.h"
#include "engine/AudioClipContainer.h"
#include "engine/ClipDspParameters.h"
#include "engine/ClipTransportSource.h"
#include "engine/DspClip.h"
#include "engine/LinkEngine.h"
#include "engine/Playback.h"
#include "engine/SampleTime.h"
#include "engine/StretchAudioSource.h"
#include "engine/TempoProvider.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

// Only these four fields are stored. The recording fields belong to the running session and are
// left out.
void SchedulerState::toJson (nlohmann::json& out, const SchedulerState& state)
{
    out["editMode"] = state.editMode;
    out["followTransport"] = state.followTransport;
    out["transportPositionClocks"] = state.transportPositionClocks;
    out["startPositionClocks"] = state.startPositionClocks;
}

// A null value resets the four stored fields, and a missing key resets just its own field. The
// recording fields of the target keep their values in each case.
void SchedulerState::fromJson (const nlohmann::json& in, SchedulerState& state)
{
    const SchedulerState defaults;

    if (in.is_null())
    {
        state.editMode = defaults.editMode;
        state.followTransport = defaults.followTransport;
        state.transportPositionClocks = defaults.transportPositionClocks;
        state.startPositionClocks = defaults.startPositionClocks;
        return;
    }

    // value() throws the library's type error for anything but an object,
    // and for a present key of the wrong type.
    state.editMode = in.value ("editMode", defaults.editMode);
    state.followTransport = in.value ("followTransport", defaults.followTransport);
    state.transportPositionClocks = in.value ("transportPositionClocks", defaults.transportPositionClocks);
    state.startPositionClocks = in.value ("startPositionClocks", defaults.startPositionClocks);
}

//==============================================================================
namespace
{
    /** Ratios strictly inside this range follow a tempo change while playing. */
    bool isLiveRatio (double ratio) noexcept
    {
        // Both limits are excluded, so a ratio that sits exactly on a limit is not changed while
        // the clip plays.
        return ratio > DspClip::minSpeedRatio && ratio < DspClip::maxSpeedRatio;
    }

    /** A stretch-mode chain whose time-stretcher is running: a restart has to
        give it time to prime. */
    bool isStretcherRunning (const ClipTransportSource& transport) noexcept
    {
        const auto* stretch = transport.getStretchSource();
        return stretch != nullptr && transport.isPrepared() && stretch->stretchEnabled.load();
    }

    /** Everything syncVoiceParameters compares except the gain. */
    bool sameTiming (const ClipScheduleEntry& a, const ClipScheduleEntry& b) noexcept
    {
        // Exact comparison is intended: one side is the entry a voice was last started with, and a
        // difference of any size has to reach the voice.
        return a.positionClocks == b.positionClocks
            && a.regionStartSeconds == b.regionStartSeconds
            && a.regionEndSeconds == b.regionEndSeconds
            && a.fadeInClocks == b.fadeInClocks
            && a.fadeOutClocks == b.fadeOutClocks
            && a.fadeInStartClocks == b.fadeInStartClocks
            && a.fadeOutEndClocks == b.fadeOutEndClocks
            && a.fadeInCurve == b.fadeInCurve
            && a.fadeOutCurve == b.fadeOutCurve
            && a.speedRatio == b.speedRatio
            && a.stretchMode == b.stretchMode
            && a.tempoLocked == b.tempoLocked
            && a.clipTempo == b.clipTempo;
    }

    /** Whether the extent [start, end) of a clip and the span [from, to) meet. */
    bool overlaps (const TimeRange& extent, double from, double to) noexcept
    {
        // Ranges that only touch do not meet: a clip over [2, 4) is outside a block over [4, 5)
        // and outside one over [1, 2). That way a clip ending on a block boundary is not started
        // again in the next block.
        return from < extent.second && to > extent.first;
    }
}

//==============================================================================
PlayListScheduler::PlayListScheduler (std::shared_ptr<AudioTrackContainer> tracks,
                                      std::shared_ptr<AudioResourceContainer> resources,
                                      std::shared_ptr<TempoProvider> tempo,
                                      std::shared_ptr<LinkEngine> link,
                                      std::shared_ptr<AudioClipContainer> clips,
                                      std::shared_ptr<VoiceSourceContainer> voices,
                                      std::shared_ptr<Playback> playbackSlots,
                                      std::shared_ptr<AudioBusInterface> bus,
                                      std::shared_ptr<TransportLoop> loop)
    : trackContainer (std::move (tracks)),
      resourceContainer (std::move (resources)),
      tempoProvider (std::move (tempo)),
      linkEngine (std::move (link)),
      clipContainer (std::move (clips)),
      voiceSources (std::move (voices)),
      playback (std::move (playbackSlots)),
      busInterface (std::move (bus)),
      transportLoop (std::move (loop))
{
    // The container sends action messages as well as change messages, so the call names the base
    // class it registers with.
    if (trackContainer != nullptr)
        trackContainer->juce::ChangeBroadcaster::addChangeListener (this);

    if (tempoProvider != nullptr)
        tempoProvider->addActionListener (this);
}

PlayListScheduler::~PlayListScheduler()
{
    // The listeners are removed while the pointers are still held. Both broadcasters are shared
    // and may outlive the scheduler, and would otherwise call into a destroyed object.
    if (trackContainer != nullptr)
        trackContainer->juce::ChangeBroadcaster::removeChangeListener (this);

    if (tempoProvider != nullptr)
        tempoProvider->removeActionListener (this);

    transportLoop.reset();
    busInterface.reset();
    playback.reset();
    voiceSources.reset();
    clipContainer.reset();
    linkEngine.reset();
    tempoProvider.reset();
    resourceContainer.reset();
    trackContainer.reset();
}

void PlayListScheduler::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildSchedule();
}

void PlayListScheduler::actionListenerCallback (const juce::String& message)
{
    // A tempo change leaves the entries as they are, since renderClips reads the tempo anew for
    // each clip in each block. Only the stored end of the arrangement is measured again.
    if (message == TempoProvider::tempoChangedMessage)
        arrangementEndClocks.store (measureArrangementEnd());
}

void PlayListScheduler::prepare (int newBlockSize, double newSampleRate)
{
    blockSize = newBlockSize;
    sampleRate = newSampleRate;

    if (voiceSources != nullptr)
        voiceSources->prepare (newBlockSize, newSampleRate);

    prepareOutputs (newBlockSize, newSampleRate);
}

void PlayListScheduler::prepareOutputs (int newBlockSize, double newSampleRate)
{
    if (playback != nullptr)
        playback->prepare (newBlockSize, newSampleRate);

    if (busInterface != nullptr)
        busInterface->prepare (newBlockSize, newSampleRate);

    if (transportLoop != nullptr)
        transportLoop->prepare (newSampleRate);
}

// The counterpart of prepare() for an export: the outputs are prepared in the same way, but the
// voices are released and left to prepareVoicesNear, so their number in use follows the clips near
// the play position. endOfflineRender() has to follow before live playback is prepared again.
void PlayListScheduler::prepareForOfflineRender (int newBlockSize, double newSampleRate)
{
    // Stored first because prepareVoice reads both values when it prepares a voice later in the
    // render.
    blockSize = newBlockSize;
    sampleRate = newSampleRate;

    // Every voice starts released: each is prepared as its clip comes near.
    if (voiceSources != nullptr)
        for (int i = 0; i < voiceSources->getNumIndexes(); ++i)
            if (const auto voice = voiceSources->getVoice (i); voice != nullptr && voice->isPrepared())
                voice->releaseResources();

    prepareOutputs (newBlockSize, newSampleRate);

    preparesOnDemand = true;
    // With the next look due at 0, the first block at or after 0 looks for near clips at once.
    checkAgainAt = 0.0;
    lastCheckAt = 0.0;
    nearEntries.clear();
}

void PlayListScheduler::endOfflineRender()
{
    // Makes a second call, or a call without a render before it, do nothing to the voices.
    if (! preparesOnDemand)
        return;

    preparesOnDemand = false;
    nearEntries.clear();
    nearEntries.shrink_to_fit();

    // Live playback prepares every voice with its stretchers again.
    if (voiceSources != nullptr)
    {
        for (int i = 0; i < voiceSources->getNumIndexes(); ++i)
        {
            const auto voice = voiceSources->getVoice (i);

            if (voice == nullptr)
                continue;

            // Voices are left released here; prepare() brings them back at the live block size and
            // rate.
            if (voice->isPrepared())
                voice->releaseResources();

            if (auto* stretch = voice->getTransportSource()->getStretchSource())
                stretch->setStretchersWanted (true);
        }
    }
}

void PlayListScheduler::prepareVoice (VoiceSource& voice, const ClipScheduleEntry& entry)
{
    // Set before the voice is prepared, so that a clip that does not use stretch mode asks for no
    // stretchers.
    if (auto* stretch = voice.getTransportSource()->getStretchSource())
        stretch->setStretchersWanted (entry.stretchMode == (int32_t) StretchMode::stretch);

    voice.prepareToPlay (blockSize, sampleRate);
    voice.updateChannelMapping (true);
}

// Keeps the voices of clips that will soon sound prepared, releases those that are finished, and
// leaves in nearEntries the indexes renderClips walks. The indexes point into the schedule being
// read, which is why a new schedule forces a look at once.
void PlayListScheduler::prepareVoicesNear (const Block& block, bool newSchedule)
{
    // Looked at twice per window, and at once after a jump back (a loop
    // wrap) or a new schedule; each look covers the window and the time
    // until the next one.
    constexpr double interval = voicePreparationSeconds / 2.0;

    // A start before the last look means the render has jumped back, where the clips now needed
    // may have been released already.
    if (! newSchedule && block.start < checkAgainAt && block.start >= lastCheckAt && ! block.loop->wrapped)
        return;

    lastCheckAt = block.start;
    checkAgainAt = block.start + interval;

    // A voice is primed up to two blocks ahead of its start, however long
    // the blocks are.
    const double ahead = voicePreparationSeconds + interval + 2.0 * block.numSamples / sampleRate;
    // The clips at the start of a loop range stay ready for a wrap back to
    // it, whether or not the loop is on: that costs a window's voices at most.
    const auto loopRange = transportLoop != nullptr ? transportLoop->getActiveLoopRange (timeunit::seconds) : TimeRange {};
    const bool looping = loopRange.second > loopRange.first;
    const double loopStart = loopRange.first;

    const auto& entries = clipContainer->read();

    // The audible extents are kept between looks, since working them out needs a DspClip per
    // entry. They depend on the tempo as well as on the entries, so a change of either measures
    // them again.
    if (newSchedule || entryExtents.size() != entries.size() || extentsTempo != tempoProvider->getTempo())
    {
        extentsTempo = tempoProvider->getTempo();
        entryExtents.clear();

        for (const auto& entry : entries)
            entryExtents.push_back (DspClip (entry, tempoProvider.get()).getAudibleExtent (timeunit::seconds));
    }

    nearEntries.clear();

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        const auto& extent = entryExtents[i];
        const bool soon = overlaps (extent, block.start, block.start + ahead)
                       || (looping && overlaps (extent, loopStart, loopStart + ahead));

        auto* voice = voiceSources->getVoiceForAudio (entry.voiceIndex);

        // A voice that is neither needed soon nor prepared has nothing to gain or give back. One
        // that is prepared goes on, to be listed or released below.
        if (voice == nullptr || voice->getTransportSource() == nullptr || (! soon && ! voice->isPrepared()))
            continue;

        if (soon)
        {
            // A clip put into stretch mode while the render runs gets its
            // stretchers now.
            const auto* stretch = voice->getTransportSource()->getStretchSource();
            const bool lacksStretcher = entry.stretchMode == (int32_t) StretchMode::stretch && stretch != nullptr
                                     && ! stretch->hasStretcher();

            // Runs also for a prepared voice whose clip has changed to stretch mode, because it
            // was prepared without a stretcher.
            if (! voice->isPrepared() || lacksStretcher)
                prepareVoice (*voice, entry);
        }
        else if (voice->isPrepared() && extent.second <= block.start && ! voice->getTransportSource()->isPlaying()
                 && (playback == nullptr || ! playback->isVoiceActive (voice)))
        {
            // A clip that has played to its end and whose voice holds no
            // slot needs nothing until the render comes back to it.
            voice->releaseResources();
        }

        // Includes prepared voices whose clips are not near, so that renderClips can still stop
        // them. The indexes stay in schedule order.
        if (voice->isPrepared())
            nearEntries.push_back (i);
    }
}

double PlayListScheduler::clocksPerSecond() const noexcept
{
    // At 120 bpm this is 48: two beats per second of 24 clocks each. Without a tempo provider it
    // is 0, which callers test before they divide.
    return tempoProvider != nullptr ? tempoProvider->getTempo() * clocksPerSecondPerBpm : 0.0;
}

//==============================================================================
void PlayListScheduler::rebuildSchedule()
{
    // Runs on the editing side. The staging list is filled from scratch and reaches the audio side
    // only with publish(), so a block does not see a half-filled list.
    if (clipContainer == nullptr)
        return;

    auto& staging = clipContainer->getStaging();
    staging.clear();

    if (trackContainer != nullptr)
    {
        for (const auto& track : trackContainer->tracks)
        {
            if (track == nullptr)
                continue;

            const auto entries = track->collectClipSchedule();
            staging.insert (staging.end(), entries.begin(), entries.end());
        }
    }

    // The voice table the entries point into goes out before the entries.
    if (voiceSources != nullptr)
        voiceSources->publish();

    clipContainer->publish();

    if (voiceSources != nullptr)
        voiceSources->updateChannelMappings();

    // Stored here so that getArrangementLength can answer without walking the tracks.
    arrangementEndClocks.store (measureArrangementEnd());
}

double PlayListScheduler::measureArrangementEnd() const
{
    // Starts at 0, so an arrangement without tracks has length 0 and not a negative or undefined
    // end.
    double end = 0.0;

    if (trackContainer != nullptr)
        for (const auto& track : trackContainer->tracks)
            if (track != nullptr)
                end = std::max (end, track->getLength (timeunit::clocks));

    return end;
}

const std::vector<ClipScheduleEntry>& PlayListScheduler::getSchedule() const noexcept
{
    // A static list, so that the returned reference stays valid when there is no container.
    // Otherwise the reference is to the staging list, whose contents the next rebuildSchedule()
    // replaces.
    static const std::vector<ClipScheduleEntry> none;
    return clipContainer != nullptr ? clipContainer->getStaging() : none;
}

// Primes the voices of clips that sound in the first block from the start position, so that their
// audio is ready when the transport starts. Later clips are left to primeUpcomingVoice. It reads
// the tracks directly and not the published schedule.
void PlayListScheduler::updateClipSources()
{
    if (! (sampleRate > 0.0) || blockSize <= 0 || trackContainer == nullptr || voiceSources == nullptr
        || tempoProvider == nullptr)
        return;

    const auto k = clocksPerSecond();

    if (! (k > 0.0))
        return;

    // A start at 96 clocks and 48 clocks per second is 2 s; with blocks of 512 at 48000 Hz the
    // span looked at ends near 2.0107 s.
    const double t = state.startPositionClocks / k;
    const double tEnd = std::max (t + blockSize / sampleRate, t);

    for (const auto& track : trackContainer->tracks)
    {
        if (track == nullptr)
            continue;

        for (const auto& entry : track->collectClipSchedule())
        {
            const DspClip clip (entry, tempoProvider.get());
            const auto region = clip.getRegionRange (timeunit::seconds);

            if (region.first == region.second || ! overlaps (clip.getAudibleExtent (timeunit::seconds), t, tEnd))
                continue;

            const auto voice = voiceSources->getVoice (entry.voiceIndex);

            if (voice == nullptr || voice->getTransportSource() == nullptr)
                continue;

            auto& transport = *voice->getTransportSource();

            // In an offline render the voice may still be released, and it has to be prepared
            // before it can be primed.
            if (preparesOnDemand && ! voice->isPrepared())
                prepareVoice (*voice, entry);

            // A re-pitched clip over a memory-mapped file starts without waiting.
            if (entry.stretchMode == (int32_t) StretchMode::repitch && ! transport.readsAhead())
                continue;

            // The ratio of a tempo-locked clip follows the tempo of this moment.
            const auto parameters = readClipDspParameters (clip, *tempoProvider);
            // Primed one block ahead and at the source position startVoiceAt will work out for the
            // same time, so that the start finds the material it asks for.
            transport.prime (1, sourcePositionAt (clip, parameters, t), clip.getSpeedRatio());
        }
    }
}

//==============================================================================
double PlayListScheduler::sourcePositionAt (const DspClip& clip, const ClipDspParameters& p, double t) noexcept
{
    // A fade-in that starts before the clip reaches back into the material
    // before the region start, never before the start of the file.
    const double sourceStart = std::max (p.regionStart + std::min (p.fadeInStart, 0.0), 0.0);
    // Time since the clip became audible, which is earlier than its position by the lead-in. With
    // a region start of 1.0 s and a fade-in start of -0.25 s the material begins at 0.75 s; 2 s
    // later, at ratio 1.5, the source stands at 3.75 s.
    const double elapsed = t - (clip.getPosition (timeunit::seconds) - clip.getLeadIn (timeunit::seconds));

    if (elapsed <= 0.0)
        return sourceStart;

    return sourceStart + elapsed * p.speedRatio;
}

// Sets a voice up to play the clip from timeline time t, which falls on sample offset of the
// block. It neither takes a slot nor starts the transport; the caller does both after a true
// result. When it returns false the voice has not been touched, since the tests come before the
// first change.
bool PlayListScheduler::startVoiceAt (VoiceSource& voice, const DspClip& clip, const Block& block, int offset,
                                      double t) noexcept
{
    auto& transport = *voice.getTransportSource();
    const auto& entry = clip.getEntry();

    const auto p = readClipDspParameters (clip, *tempoProvider);
    const double ratio = clip.getSpeedRatio();

    // The ratio divides the source length below, so zero, negative and non-number ratios are
    // refused first.
    if (! (ratio > 0.0))
        return false;

    const double audibleStart = clip.getPosition (timeunit::seconds) - clip.getLeadIn (timeunit::seconds);
    const double untilStart = audibleStart - t;
    int64_t extra = 0;
    int64_t start = offset;

    if (untilStart >= 0.0)
    {
        // A clip that becomes audible 0.005 s after t starts 240 samples later at 48000 Hz.
        extra = secondsToSamples (untilStart, sampleRate);
        start += extra;
    }

    // Before the clip's audible start this is the start of its material.
    const double startPosition = sourcePositionAt (clip, p, t);

    // The start falls behind this block, so a later block will make it.
    if (start >= block.numSamples)
        return false;

    const double sourceStart = std::max (p.regionStart + std::min (p.fadeInStart, 0.0), 0.0);
    // A negative fade-out end lets the fade run past the region: with -0.5 the material ends half
    // a second after the region end.
    const double sourceEnd = p.regionEnd + std::max (-p.fadeOutEnd, 0.0);

    // The samples from the start point to the clip's audible end. The voice
    // counts them down and stops at the last one, inside whatever block that
    // falls in, so a clip with a single sample left still starts.
    const auto remaining = secondsToSamples ((sourceEnd - sourceStart) / ratio + audibleStart - t, sampleRate) - extra;

    // The clip has already ended at t. As an example of the count, 4 s of material at ratio 2 last
    // 2 s; begun 1 s after the audible start at 48000 Hz, 48000 samples remain.
    if (remaining <= 0)
        return false;

    transport.setSpeedRatio (ratio);
    transport.setStretchMode (entry.stretchMode);

    // A start inside the block is left pending with its offset, so that the source is not moved
    // before that sample. Whether the transport was already playing is recorded too: at a loop
    // wrap the clip may still be sounding up to the offset.
    if (start != 0)
    {
        voice.pendingStartOffset.exchange ((int32_t) start);
        voice.pendingStartPosition.exchange (startPosition);
        voice.pendingContinue.exchange (transport.isPlaying());
    }
    else
    {
        // A start at the block start replaces any start still pending.
        voice.pendingStartOffset.exchange (0);
        voice.pendingContinue.exchange (false);
        transport.setSourcePosition (startPosition);
    }

    // Together with stopPending this is the end of the clip. renderClips rescales the count when
    // the speed changes.
    voice.remainingSamples = (double) remaining;
    voice.stopPending.exchange (true);
    voice.applyFades (p, 1, startPosition);
    transport.setGain (entry.gain);
    voice.getDynamics()->resetRamps();

    // Kept as the reference for syncVoiceParameters. A scheduledStart of -1 means that no restart
    // is planned, so one planned earlier is dropped by any start.
    voice.appliedEntry = entry;
    voice.scheduledStart = -1.0;
    return true;
}

// Decides whether the voice has a start coming within about a quarter of a second and primes it at
// the position that start will use. The start may be the clip's own beginning, a restart planned
// by syncVoiceParameters, or the return to the loop start.
void PlayListScheduler::primeUpcomingVoice (VoiceSource& voice, const DspClip& clip, const Block& block) noexcept
{
    const auto& loop = *block.loop;

    if (loop.wrapped)
        return;

    auto& transport = *voice.getTransportSource();

    // Such a clip reads its file directly when it starts and needs no buffered material.
    if (clip.getEntry().stretchMode == (int32_t) StretchMode::repitch && ! transport.readsAhead())
        return;

    const auto extent = clip.getAudibleExtent (timeunit::seconds);
    const bool playing = transport.isPlaying();

    // d counts the samples from the block start to the coming start, s is the timeline time in
    // seconds to prime for, and loopCase says that the loop end comes first.
    int64_t d = -1;
    double s = 0.0;
    bool loopCase = false;

    if (! playing && extent.first >= block.end)
    {
        d = secondsToSamples (extent.first - block.start, sampleRate);
        s = extent.first;
        // When the loop ends at or before the clip's beginning, that beginning will not be reached
        // in this pass and only the loop start matters.
        loopCase = loop.samplesToLoopEnd >= 0 && loop.samplesToLoopEnd <= d;
    }
    else if (playing && voice.scheduledStart >= block.end)
    {
        d = secondsToSamples (voice.scheduledStart - block.start, sampleRate);
        s = voice.scheduledStart;
        loopCase = loop.samplesToLoopEnd >= 0 && loop.samplesToLoopEnd <= d;
    }
    else
    {
        // The clip is sounding or overlaps this block with no restart planned, so only a loop wrap
        // can restart it. A negative count means that no loop end is ahead.
        if (loop.samplesToLoopEnd < 0)
            return;

        loopCase = true;
    }

    if (loopCase)
    {
        if (transportLoop == nullptr)
            return;

        // Primed for the loop restart only when the clip sounds at the loop start.
        const double loopStart = transportLoop->getActiveLoopRange (timeunit::seconds).first;

        // A clip that is silent in the first block of the loop range is not restarted by the wrap,
        // so there is nothing to prime for it.
        if (! overlaps (extent, loopStart, std::max (loopStart + block.numSamples / sampleRate, loopStart)))
            return;

        s = loopStart;
        d = loop.samplesToLoopEnd;
    }

    // At least one block even when the start is closer. With d at 5000 and blocks of 512 this
    // gives 9.
    const int64_t blocksAhead = std::max<int64_t> (d / block.numSamples, 1);
    // A quarter of a second in whole blocks: 23 at 48000 Hz and 512 samples. Blocks longer than
    // that would give 0, so one is the least.
    const int64_t window = std::max ((int64_t) (sampleRate * 0.25 / block.numSamples), (int64_t) 1);

    if (d < 0 || blocksAhead > window)
        return;

    const auto p = readClipDspParameters (clip, *tempoProvider);
    // The call is repeated in each block while the start stays within the window, with blocksAhead
    // shrinking towards 1.
    transport.prime ((int) blocksAhead, sourcePositionAt (clip, p, s), clip.getSpeedRatio());
}

// Brings a sounding voice in line with an edited entry. A change of gain alone is applied on the
// spot; a change of timing needs a restart, either planned a little ahead for a running stretcher
// or made in this block by stopping the transport and letting renderClips start it again.
void PlayListScheduler::syncVoiceParameters (VoiceSource& voice, const DspClip& clip, const Block& block) noexcept
{
    auto& transport = *voice.getTransportSource();
    const auto& entry = clip.getEntry();

    if (sameTiming (entry, voice.appliedEntry))
    {
        if (entry.gain != voice.appliedEntry.gain)
        {
            transport.setGain (entry.gain);
            // Safe to take whole, because the timing fields were just found equal. Without it the
            // next schedule would see the same gain change again.
            voice.appliedEntry = entry;
        }

        return;
    }

    if (entry.stretchMode == (int32_t) StretchMode::stretch && isStretcherRunning (transport))
    {
        // Restart at a block boundary about 50 ms ahead, so that the
        // stretcher can be primed for it first.
        const double blockSeconds = block.numSamples / sampleRate;
        // At 48000 Hz a block of 512 lasts about 10.7 ms, so 50 ms round to 5 blocks. Two is the
        // least, which leaves a block in between in which primeUpcomingVoice can prime the
        // restart.
        const auto n = std::max<long long> (std::llround (0.05 / blockSeconds), 2);
        // appliedEntry is left alone until the restart happens, so a further edit before then is
        // still compared with what the voice is really playing and moves the restart on.
        voice.scheduledStart = (double) n * blockSeconds + block.start;
        return;
    }

    // Restarted in this very block with the new parameters.
    transport.stop (1);
}

// One audio block for the whole schedule. Each entry passes the same steps in order: prime, leave
// if silent, apply edits, make a planned restart, handle a loop wrap, follow the tempo, and last
// start the voice if it is not playing. A step that stops the transport relies on that last step
// to start it again in the same block.
void PlayListScheduler::renderClips (int numSamples, double positionClocks, LoopBlock loop) noexcept
{
    if (numSamples <= 0 || ! (sampleRate > 0.0) || clipContainer == nullptr || voiceSources == nullptr
        || tempoProvider == nullptr)
        return;

    const auto k = clocksPerSecond();

    Block block;
    block.numSamples = numSamples;
    block.loop = &loop;

    // The loop's position is used in the unit it names, seconds or clocks; positionClocks serves
    // only when the unit is neither.
    if (loop.unit == timeunit::seconds)
        block.start = loop.position;
    else if (loop.unit == timeunit::clocks)
        block.start = k > 0.0 ? loop.position / k : 0.0;
    else
        block.start = k > 0.0 ? positionClocks / k : 0.0;

    block.end = std::max (block.start + numSamples / sampleRate, block.start);

    voiceSources->takeLatest();
    // True only for the block that picks up a newly published list, which is when sounding voices
    // are compared with their entries.
    const bool newSchedule = clipContainer->take();

    if (preparesOnDemand)
        prepareVoicesNear (block, newSchedule);

    const auto& entries = clipContainer->read();
    // An offline render walks the near entries alone; live playback walks the whole schedule.
    const size_t count = preparesOnDemand ? nearEntries.size() : entries.size();

    for (size_t n = 0; n < count; ++n)
    {
        const auto& entry = entries[preparesOnDemand ? nearEntries[n] : n];
        auto* voice = voiceSources->getVoiceForAudio (entry.voiceIndex);

        // A voice a late voice worker is still inside is left alone until
        // the worker lets go of it.
        if (voice == nullptr || voice->getTransportSource() == nullptr || voice->renderBusy.load (std::memory_order_acquire))
            continue;

        // Released voices belong to clips far from the block: nothing sounds
        // or is primed there.
        if (preparesOnDemand && ! voice->isPrepared())
            continue;

        // Built anew for each block, so its times in seconds follow the tempo of the moment.
        const DspClip clip (entry, tempoProvider.get());
        const auto region = clip.getRegionRange (timeunit::seconds);

        if (region.first == region.second)
            continue;

        auto& transport = *voice->getTransportSource();

        // Comes before the overlap test, because a clip that is about to start does not yet
        // overlap the block.
        primeUpcomingVoice (*voice, clip, block);

        if (! overlaps (clip.getAudibleExtent (timeunit::seconds), block.start, block.end))
        {
            if (playback != nullptr)
                playback->stopVoice (voice, false);

            continue;
        }

        if (newSchedule && transport.isPlaying())
            syncVoiceParameters (*voice, clip, block);

        // A planned restart whose time has come (a wrap restarts below instead).
        if (voice->scheduledStart >= 0.0 && transport.isPlaying() && ! loop.wrapped)
        {
            const double at = voice->scheduledStart;
            // Where the restart falls in this block. An offset of numSamples or more leaves it
            // planned for a later block, while a negative one means that its time was missed.
            const auto offset = secondsToSamples (at - block.start, sampleRate);

            if (offset < numSamples)
            {
                voice->scheduledStart = -1.0;

                // After a missed or refused restart the transport is stopped, and the start at the
                // end of the loop body takes over from the block start.
                if (offset < 0)
                    transport.stop (1);
                else if (! startVoiceAt (*voice, clip, block, (int) offset, at))
                    transport.stop (1);
            }
        }

        // The loop wrapped inside this block: from the wrap sample on the
        // clip plays from the loop start.
        if (loop.wrapped)
        {
            // Here block.start is the time at the loop start and wrapOffset the sample at which it
            // is reached. On false the clip has nothing to play from there in this block, so the
            // voice is left to run out its earlier count.
            if (! startVoiceAt (*voice, clip, block, loop.wrapOffset, block.start))
                continue;

            // A voice that is still sounding already has its slot and goes on through the pending
            // start, so only a silent one is started.
            if (! transport.isPlaying() && takeVoiceSlot (*voice))
                transport.start();
        }

        // Tempo-locked clips follow the tempo live within the ratio range.
        if (transport.isPlaying() && entry.tempoLocked)
        {
            const double newRatio = clip.getSpeedRatio();
            const double oldRatio = transport.getSpeedRatio();

            // Both ratios have to lie inside the live range. A clip at or beyond a limit keeps the
            // ratio it was started with.
            if (newRatio != oldRatio && isLiveRatio (newRatio) && isLiveRatio (oldRatio))
            {
                transport.setSpeedRatio (newRatio);

                if (voice->stopPending.load())
                {
                    const double quotient = oldRatio / newRatio;

                    // The same material now takes a different number of samples: going from ratio
                    // 1.0 to 1.25 turns 48000 remaining samples into 38400. Without this the clip
                    // would stop too late or too early.
                    if (quotient > 0.0)
                        voice->remainingSamples *= quotient;
                }
            }
        }

        if (transport.isPlaying())
            continue;

        // The slot is asked for only after startVoiceAt has accepted the clip, so a clip with
        // nothing left to play does not occupy one. A clip that begins inside the block gets its
        // offset from there.
        if (startVoiceAt (*voice, clip, block, 0, block.start) && takeVoiceSlot (*voice))
            transport.start();
    }
}

bool PlayListScheduler::takeVoiceSlot (VoiceSource& voice) noexcept
{
    // Without a slot the voice would not be rendered: it is not started, and
    // tries again each block until a slot frees. An offline render counts
    // it, since the clip would be missing from the file.
    if (playback == nullptr || playback->startVoice (&voice))
        return true;

    // Counts refused tries and not clips: one clip refused in three blocks adds 3. The counter is
    // meant to be tested for being above 0.
    if (offlineRenderActive.load())
        offlineRefusedVoices.fetch_add (1);

    return false;
}

//==============================================================================
void PlayListScheduler::play()
{
    if (linkEngine == nullptr)
        return;

    // The schedule is published and the first clips primed before the start is requested, so that
    // the first playing block finds both ready.
    rebuildSchedule();
    updateClipSources();
    linkEngine->requestBeat (state.startPositionClocks / clocksPerBeat);
    linkEngine->requestStart();

    if (transportLoop != nullptr)
    {
        transportLoop->resetCounters();
        transportLoop->setPosition (timeunit::clocks, state.startPositionClocks);
    }

    if (busInterface != nullptr)
        busInterface->resetGains();
}

// Does nothing when recording is not enabled, so that a plain stop sends no message about a
// finished recording.
void PlayListScheduler::finishRecordingIfEnabled()
{
    if (! state.recordEnabled)
        return;

    state.recordEnabled = false;
    state.recording = false;

    // The -1 stands for every channel, as in stopRecording.
    if (busInterface != nullptr)
        busInterface->setRecording (false, -1, -1.0);

    if (trackContainer != nullptr)
        trackContainer->sendActionMessage (recordingFinishedMessage);
}

void PlayListScheduler::stop()
{
    if (linkEngine != nullptr)
        linkEngine->requestStop();

    // Recording is closed before the voices are stopped, and its listeners are told at that point.
    finishRecordingIfEnabled();

    if (busInterface != nullptr)
        busInterface->stopAllVoices();
}

bool PlayListScheduler::isPlaying() const
{
    return linkEngine != nullptr && linkEngine->isPlaying();
}

// Clocks are the stored form and seconds are worked out at the current tempo, so the same position
// gives other seconds after a tempo change. Any other unit gives 0.
double PlayListScheduler::getTransportPosition (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return state.transportPositionClocks;

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return k > 0.0 ? state.transportPositionClocks / k : 0.0;
    }

    return 0.0;
}

double PlayListScheduler::getStartPosition (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return state.startPositionClocks;

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return k > 0.0 ? state.startPositionClocks / k : 0.0;
    }

    return 0.0;
}

void PlayListScheduler::setStartPosition (TimeUnit unit, double value)
{
    // Negative values, and values that are no number at all, start at 0.
    if (! (value >= 0.0))
        value = 0.0;

    double clocks = 0.0;

    if (unit == timeunit::clocks)
        clocks = value;
    else if (unit == timeunit::seconds)
        clocks = value * clocksPerSecond();

    state.startPositionClocks = clocks;

    // While playing, only the position for the next start changes; the running transport is not
    // moved.
    if (isPlaying())
        return;

    state.transportPositionClocks = clocks;

    if (transportLoop != nullptr)
        transportLoop->setPosition (unit, value);
}

double PlayListScheduler::getArrangementLength (bool inClocks, bool padded) const
{
    const auto k = clocksPerSecond();
    double clocks = arrangementEndClocks.load();

    // Leaves a quarter of extra room past the clips or the play position, whichever is further,
    // and at least one minute. At 48 clocks per second an end of 960 gives 2880, since 1200 is
    // less than the minute; an end of 4800 gives 6000.
    if (padded)
        clocks = std::max (std::max (state.transportPositionClocks, clocks) * 1.25, k * 60.0);

    if (inClocks)
        return clocks;

    return k > 0.0 ? clocks / k : 0.0;
}

//==============================================================================
void PlayListScheduler::startRecording (int busChannel)
{
    if (trackContainer == nullptr)
        return;

    // The argument -1 asks about any channel of the track. Without an armed track nothing is
    // changed, the hook included.
    const bool armed = std::any_of (trackContainer->tracks.begin(), trackContainer->tracks.end(),
                                    [] (const auto& track) { return track != nullptr && track->isChannelRecordEnabled (-1); });

    if (! armed)
        return;

    // Fixed before the hook runs and before the bus begins, so both work with the same start of
    // the take.
    state.recordStartPositionClocks = isPlaying() ? state.transportPositionClocks : state.startPositionClocks;

    if (takeStartHook)
        takeStartHook();

    state.recording = true;

    if (busInterface != nullptr)
        busInterface->setRecording (true, busChannel, state.recordStartPositionClocks);
}

// A negative channel ends the whole recording and disarms it. A single channel ends only its own
// take: recordEnabled stays, and recording goes off once the bus reports that no channel is left.
// The finished message is sent in each case.
void PlayListScheduler::stopRecording (int busChannel)
{
    if (busChannel < 0)
    {
        state.recordEnabled = false;
        state.recording = false;

        if (busInterface != nullptr)
            busInterface->setRecording (false, -1, -1.0);
    }
    else if (busInterface != nullptr)
    {
        busInterface->setRecording (false, busChannel, -1.0);

        if (! busInterface->isRecording())
            state.recording = false;
    }
    else
    {
        state.recording = false;
    }

    if (trackContainer != nullptr)
        trackContainer->sendActionMessage (recordingFinishedMessage);
}

//==============================================================================
int PlayListScheduler::getItemIndexAtTransport (const std::shared_ptr<AudioTrack>& track) const
{
    if (track == nullptr || track->playList == nullptr)
        return -1;

    // Asks for the item under the play position, not the start position; -1 also covers a gap
    // between items.
    auto* item = track->playList->getItemAt (timeunit::clocks, state.transportPositionClocks);
    return item != nullptr ? track->playList->indexOfItem (item) : -1;
}

void PlayListScheduler::moveToItem (const std::shared_ptr<AudioTrack>& track, int index)
{
    if (track == nullptr || track->playList == nullptr)
        return;

    const auto item = track->playList->getItem (index);

    if (item == nullptr)
        return;

    state.startPositionClocks = item->getPosition (timeunit::clocks);

    // While playing, the transport goes on from where it is and the item's position counts from
    // the next start.
    if (! isPlaying())
        state.transportPositionClocks = state.startPositionClocks;
}

double PlayListScheduler::getItemProgress (const std::shared_ptr<AudioTrack>& track, int index) const
{
    if (track == nullptr || track->playList == nullptr)
        return 0.0;

    const auto item = track->playList->getItem (index);

    if (item == nullptr || item->isRecording())
        return 0.0;

    // The play position is turned into a position in the item's material, so that it can be
    // measured against the region. With a region from 24 to 120 clocks, a source position of 48
    // gives 0.25; positions outside the region are held at 0 or 1.
    const auto source = item->timelineToSourcePosition (timeunit::clocks, state.transportPositionClocks);
    const auto [regionStart, regionEnd] = item->getRegionRange (timeunit::clocks);

    // An empty region has no way through it.
    if (! (regionEnd > regionStart))
        return 0.0;

    return std::clamp ((source - regionStart) / (regionEnd - regionStart), 0.0, 1.0);
}

// Gathers the items track by track in list order, leaving out selected ones when asked. The shared
// pointers keep the items alive even if a list changes afterwards.
std::vector<std::shared_ptr<PlayListItem>> PlayListScheduler::collectItems (bool unselectedOnly) const
{
    std::vector<std::shared_ptr<PlayListItem>> items;

    if (trackContainer == nullptr)
        return items;

    for (const auto& track : trackContainer->tracks)
    {
        if (track == nullptr || track->playList == nullptr)
            continue;

        for (const auto& item : track->playList->getItems())
            if (item != nullptr && ! (unselectedOnly && item->isSelected()))
                items.push_back (item);
    }

    return items;
}

} // namespace torvex
