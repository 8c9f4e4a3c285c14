/*
 * Splits one clip of the document into four stems and adds them as new tracks, in three steps that
 * must run in order. prepare checks the request and gathers what the render needs into a job;
 * render bounces the clip to a WAV file, hands its samples to the backend and writes the stems
 * into a work folder; commit imports those files as one undoable change. SeparationJob and
 * PendingStems carry the data from step to step, and the work folder lives until commit or discard
 * deletes it. A cancellation through the progress callback gives false without an error text of
 * its own.
 */
#include "separation/StemSeparator.h"

#include "engine/AudioExporter.h"
#include "engine/AudioFormatWriterOptions.h"
#include "engine/ClipDspParameters.h"
#include "engine/ExportAudioConfig.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "model/UndoableContainerAction.h"
#include "separation/WorkFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <new>

namespace torvex
{

namespace
{
    // The name table in stemName, the backend's promised stem order and the stemFiles array all
    // depend on this count, so they have to change together.
    constexpr int numStems = 4;
    const char* const renderingText = "Rendering clip";
    const char* const writingText = "Writing stems";

    /** The clip a request names, any part of which may be missing. */
    struct SeparationTarget
    {
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<PlayListItem> clip;
        std::shared_ptr<AudioRegion> region;
    };

    // Fills the target as far as it can and stops at the first missing link, so callers test
    // track, clip and region in that order. A negative clipIndex that finds no clip falls back to
    // the lane's first one; a non-negative index that finds nothing leaves clip null.
    SeparationTarget resolveTarget (const AudioTrackContainer& container, int trackIndex, int clipIndex)
    {
        SeparationTarget target;
        target.track = container.getTrack (trackIndex);

        if (target.track == nullptr || target.track->getPlayList() == nullptr)
            return target;

        const auto& lane = *target.track->getPlayList();
        target.clip = lane.getItem (clipIndex);

        if (target.clip == nullptr && clipIndex < 0)
            target.clip = lane.getItem (0);

        if (target.clip != nullptr)
            target.region = target.clip->getRegion();

        return target;
    }

    // Maps a zero, negative, infinite or NaN speed ratio to 0, one value that callers can test
    // before they divide.
    double effectiveRatio (const ClipDspParameters& parameters)
    {
        const auto ratio = parameters.speedRatio;
        return ratio > 0.0 && std::isfinite (ratio) ? ratio : 0.0;
    }

    /** Seconds of source before the region that the fade-in starts. */
    double leadIn (const ClipDspParameters& parameters) { return std::max (0.0, -parameters.fadeInStart); }

    /** How long the rendered clip lasts: the region and the fade overhangs,
        all seconds of source, played at the clip's effective speed ratio, as
        the clip bounce lays out its file. 0 when the ratio is unusable. */
    double renderedSeconds (const ClipDspParameters& parameters)
    {
        const auto ratio = effectiveRatio (parameters);

        if (ratio <= 0.0)
            return 0.0;

        // Only negative fade positions reach outside the region and add length. A region from 10
        // to 20 with fadeInStart -1 and fadeOutEnd -0.5 has 10 + 1 + 0.5 = 11.5 seconds of source,
        // which at ratio 2 lasts 5.75 seconds.
        const auto source = parameters.regionEnd - parameters.regionStart + leadIn (parameters)
                          + std::max (0.0, -parameters.fadeOutEnd);
        return source / ratio;
    }

    /** Deletes the job's work folder on every way out of render but the
        one that keeps it, exceptions included. */
    class WorkFolderGuard
    {
    public:
        explicit WorkFolderGuard (juce::File f) : folder (std::move (f)) {}
        ~WorkFolderGuard()
        {
            if (! kept)
                deleteSeparationWorkFolder (folder);
        }

        WorkFolderGuard (const WorkFolderGuard&) = delete;
        WorkFolderGuard& operator= (const WorkFolderGuard&) = delete;

        // Called once the results have been handed to the pending stems; from then on commit or
        // discard has to delete the folder.
        void keep() { kept = true; }

    private:
        juce::File folder;
        bool kept = false;
    };

    using Progress = std::function<bool (double, const juce::String&)>;

    /** The backend's separation with whatever it throws turned into a
        failure, so that a worker thread never ends on an exception. */
    bool runBackend (SeparationBackend& backend, const juce::AudioBuffer<float>& input,
                     std::vector<juce::AudioBuffer<float>>& stems, const Progress& progress, juce::String& error)
    {
        // bad_alloc derives from std::exception, so its handler must come first or the memory
        // message would never be used.
        try
        {
            return backend.separate (input, stems, progress, error);
        }
        catch (const std::bad_alloc&)
        {
            error = "not enough memory to separate this clip";
        }
        catch (const std::exception& e)
        {
            error = "the separator failed: " + juce::String::fromUTF8 (e.what());
        }
        catch (...)
        {
            error = "the separator failed";
        }

        // A backend that threw may have filled some stems already; the caller gets none of them.
        stems.clear();
        return false;
    }

    /** The stem as the file holds it: itself for a stereo clip, the mean of
        its channels for a mono one. */
    juce::AudioBuffer<float> stemData (const juce::AudioBuffer<float>& stem, int channels)
    {
        if (channels != 1)
            return stem;

        juce::AudioBuffer<float> mono (1, stem.getNumSamples());
        mono.copyFrom (0, 0, stem, 0, 0, stem.getNumSamples());
        mono.addFrom (0, 0, stem, 1, 0, stem.getNumSamples());
        // Halving the sum gives the mean: samples 0.6 and 0.2 become 0.4, and full scale on both
        // channels stays at full scale.
        mono.applyGain (0.5f);
        return mono;
    }

    /** Writes the data as a 32-bit floating-point WAV file. */
    bool writeStem (const juce::File& file, const juce::AudioBuffer<float>& data, double sampleRate,
                    juce::String& error)
    {
        // FileOutputStream appends to a file that already exists, so an old one must go first or
        // the new WAV data would land behind it.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file, 16384);

        // The stream is held as its base type for createWriterFor; the cast is valid because the
        // line above created a FileOutputStream.
        if (! static_cast<juce::FileOutputStream&> (*stream).openedOk())
        {
            error = "could not write " + file.getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        AudioFormatWriterOptions options;
        options.sampleRate = sampleRate;
        options.numChannels = data.getNumChannels();
        options.bitsPerSample = 32;
        const auto writer = createWriterFor (wav, stream, options);

        if (writer == nullptr)
        {
            error = "could not create a WAV writer for " + file.getFullPathName();
            return false;
        }

        // The flush is checked as well, since data still buffered can fail to reach the disk after
        // the write itself has succeeded.
        if (! writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples()) || ! writer->flush())
        {
            error = "could not write " + file.getFullPathName();
            return false;
        }

        return true;
    }
}

// Gives an empty string for an index outside 0 to 3. The order matches the one in which the
// backend returns its stems.
juce::String stemName (int index)
{
    static const char* const names[] = { "Drums", "Bass", "Other", "Vocals" };
    return index >= 0 && index < numStems ? names[index] : "";
}

// Used for both the file name and the track name: base "Song" with index 2 gives "Song - Other".
juce::String stemName (const juce::String& base, int index)
{
    return base + " - " + stemName (index);
}

StemSeparator::StemSeparator (std::shared_ptr<TorvexEngine> e, std::shared_ptr<SeparationBackend> b)
    : engine (std::move (e)), backend (std::move (b))
{
}

// Takes the first selected object that is a clip sitting on a track and skips everything else. The
// request stays unchanged when there is none.
bool StemSeparator::findSelectedClip (SeparationRequest& request) const
{
    for (const auto& object : engine->trackContainer->selectionManager->selected)
    {
        const auto clip = std::dynamic_pointer_cast<PlayListItem> (object);

        if (clip == nullptr || clip->getContainer() == nullptr || clip->getContainer()->getTrack() == nullptr)
            continue;

        request.trackIndex = clip->getContainer()->getTrack()->getIndex();
        request.clipIndex = clip->getIndex();
        return true;
    }

    return false;
}

// Checks run from the general to the particular, and the first failure supplies the error text.
// prepare relies on a true result here: it uses the track, clip and region without null checks and
// divides by the speed ratio.
bool StemSeparator::validate (const SeparationRequest& request, juce::String& error) const
{
    if (! backend->prepare (error))
        return false;

    if (engine->scheduler->isPlaying())
        return fail (error, "stop playback before separating stems");

    const auto target = resolveTarget (*engine->trackContainer, request.trackIndex, request.clipIndex);

    if (target.track == nullptr)
        return fail (error, "no such track");

    if (target.clip == nullptr || target.region == nullptr)
        return fail (error, "the track has no clip to separate");

    // The separation input is built from one or two channels, so wider tracks are refused before
    // any rendering.
    if (target.track->getNumChannels() > 2)
        return fail (error, "only clips on mono or stereo tracks can be separated");

    const auto seconds = renderedSeconds (readClipDspParameters (*target.clip));

    // Written as a negated comparison so that NaN fails too. An unusable speed ratio also ends
    // here, because renderedSeconds gives 0 for it.
    if (! (seconds > 0.0))
        return fail (error, "the clip is empty");

    // A clip of exactly maxSeconds still passes. The message shows whole minutes, so a limit of
    // 600 reads as 10.
    if (seconds > request.maxSeconds)
        return fail (error, "the clip is longer than the " + juce::String (juce::roundToInt (request.maxSeconds / 60.0))
                                + " minutes stem separation can handle");

    return true;
}

// Validates again itself, so callers need not call validate first. The job is left untouched when
// validation fails.
bool StemSeparator::prepare (const SeparationRequest& request, SeparationJob& job, juce::String& error) const
{
    if (! validate (request, error))
        return false;

    const auto target = resolveTarget (*engine->trackContainer, request.trackIndex, request.clipIndex);
    const auto parameters = readClipDspParameters (*target.clip);
    const auto tempo = engine->scheduler->getTempoProvider()->getTempo();

    job = SeparationJob();
    job.clipName = juce::String::fromUTF8 (target.region->getName().c_str());
    // The resolved indices are stored, not the requested ones, so a request with a negative
    // clipIndex still names the actual clip in the job.
    job.trackIndex = target.track->getIndex();
    job.clipIndex = target.clip->getIndex();
    job.threads = std::max (1, request.threads);
    job.muteSource = request.muteSource;
    // Only the path is chosen now; render creates the folder.
    job.workFolder = makeSeparationWorkFolderPath();

    // The bounce plays the fade-in's lead-in at the clip's speed, so it
    // lasts leadIn / ratio on the timeline before the clip's position.
    const auto leadInSeconds = leadIn (parameters) / effectiveRatio (parameters);
    // The stems must start where the rendered audio starts, not where the clip does. With a
    // lead-in of 1 second at ratio 2 that is 0.5 seconds before the clip's position, converted to
    // clocks at the current tempo.
    job.startClocks = target.clip->getPosition (timeunit::clocks) - tempo * clocksPerSecondPerBpm * leadInSeconds;

    // A copy like any clip of the track, not added to the document, so that
    // edits after prepare cannot reach the render.
    auto* lane = target.clip->getContainer();
    auto copy = std::make_shared<PlayListItem> (lane, target.region, lane->getSelectionManager());
    copy->clipGain.copyGainsFrom (target.clip->clipGain);
    copy->copyStretchSettingsFrom (*target.clip);

    auto config = std::make_shared<ExportAudioConfig>();
    config->clip = std::move (copy);
    config->numChannels = target.track->getNumChannels();
    config->bitDepth = 32;
    // Bouncing at the backend's own rate means separateClip can pass the samples on without
    // resampling.
    config->sampleRate = backend->sampleRate();
    config->format = exportWav;
    config->multiMono = false;
    config->outputFile = job.workFolder.getChildFile ("source.wav");
    job.config = std::move (config);
    return true;
}

// Runs the three stages in turn and fills pending only when all have succeeded, so after a failure
// or cancellation pending is empty and the guard has deleted the work folder.
bool StemSeparator::render (const SeparationJob& job, const Progress& progress, PendingStems& pending,
                            juce::String& error) const
{
    pending = PendingStems();

    if (job.config == nullptr)
        return fail (error, "the separation was not prepared");

    if (! createSeparationWorkFolder (job.workFolder, error))
        return false;

    // Created only after the folder exists; every return below passes through its destructor.
    WorkFolderGuard guard (job.workFolder);
    int channels = 0;
    double rate = 0.0;
    std::vector<juce::AudioBuffer<float>> stems;
    PendingStems written;

    if (! renderClip (job, progress, error) || ! separateClip (job, progress, stems, channels, rate, error)
        || ! writeStems (job, stems, channels, rate, progress, written, error))
        return false;

    // The bounced clip is no longer needed once the stems are written, and separateClip's reader
    // on it is already closed.
    job.config->outputFile.deleteFile();
    pending.stemFiles = written.stemFiles;
    pending.workFolder = job.workFolder;
    pending.startClocks = job.startClocks;
    pending.clipName = job.clipName;
    pending.trackIndex = job.trackIndex;
    pending.clipIndex = job.clipIndex;
    pending.muteSource = job.muteSource;
    guard.keep();
    return true;
}

// Covers the first 5 percent of the progress range: a bounce that is half done reports 0.025.
bool StemSeparator::renderClip (const SeparationJob& job, const Progress& progress, juce::String& error) const
{
    AudioExporter exporter (*engine, job.config);
    const auto reported = [&progress] (double p) { return ! progress || progress (0.05 * p, renderingText); };

    if (exporter.bounce (reported))
        return true;

    // The error stays as it was on a cancellation, which is how callers tell it from a failure.
    if (! job.config->cancelled.load())
        error = job.config->errorMessage;

    return false;
}

// Reads the bounced file back and runs the backend on it. channels and rate are taken from the
// file so that writeStems can give the stems the same layout.
bool StemSeparator::separateClip (const SeparationJob& job, const Progress& progress,
                                  std::vector<juce::AudioBuffer<float>>& stems, int& channels, double& rate,
                                  juce::String& error) const
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.config->outputFile));

    if (reader == nullptr)
        return fail (error, "could not read the rendered clip");

    if (reader->lengthInSamples <= 0)
        return fail (error, "the rendered clip is empty");

    // AudioBuffer counts samples in int, so a longer file would overflow the cast below. At 44100
    // Hz the limit is about 13.5 hours.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return fail (error, "the rendered clip is too long");

    const auto length = (int) reader->lengthInSamples;
    channels = (int) reader->numChannels;
    rate = reader->sampleRate;

    juce::AudioBuffer<float> rendered (channels, length);

    if (! reader->read (&rendered, 0, length, 0, true, true))
        return fail (error, "could not read the rendered clip");

    juce::AudioBuffer<float> input (2, length);
    input.copyFrom (0, 0, rendered, 0, 0, length);
    // The backend expects stereo, so a mono clip is fed to both channels; stemData later folds its
    // stems back to one.
    input.copyFrom (1, 0, rendered, channels > 1 ? 1 : 0, 0, length);

    const auto reported = [&progress] (double p, const juce::String& text)
    {
        // Maps the backend's 0 to 1 onto 0.05 to 0.95, so 0.5 is reported as 0.5. An empty
        // progress counts as permission to go on.
        return ! progress || progress (0.05 + 0.9 * p, text);
    };

    if (! runBackend (*backend, input, stems, reported, error))
        return false;

    // writeStems indexes the stems without checking, so a wrong count has to stop here.
    if (stems.size() != (size_t) numStems)
        return fail (error, "the separator returned " + juce::String ((int) stems.size()) + " stems, expected "
                                + juce::String (numStems));

    return true;
}

bool StemSeparator::writeStems (const SeparationJob& job, const std::vector<juce::AudioBuffer<float>>& stems,
                                int channels, double rate, const Progress& progress, PendingStems& pending,
                                juce::String& error) const
{
    for (int k = 0; k < numStems; ++k)
    {
        // Characters that a file name cannot hold are removed, so a clip called "A/B" gives "AB -
        // Drums.wav" and not a subfolder.
        const auto file = job.workFolder.getChildFile (juce::File::createLegalFileName (stemName (job.clipName, k))
                                                       + ".wav");

        if (! writeStem (file, stemData (stems[(size_t) k], channels), rate, error))
            return false;

        pending.stemFiles[(size_t) k] = file;

        // The four stems report 0.9625, 0.975, 0.9875 and 1. Cancelling is still possible after
        // the last one, as nothing has reached the document yet.
        if (progress && ! progress (0.95 + 0.05 * (double) (k + 1) / numStems, writingText))
            return false;
    }

    return true;
}

bool StemSeparator::commit (const PendingStems& pending, std::vector<int>& newTrackIndices, juce::String& error) const
{
    newTrackIndices.clear();

    // Checked before the document is touched, so a missing file needs no rollback.
    for (const auto& file : pending.stemFiles)
        if (! file.existsAsFile())
            return fail (error, "stem file missing: " + file.getFullPathName());

    auto& container = *engine->trackContainer;
    auto action = std::make_unique<UndoableContainerAction> (&container, true);
    // Has to come before the import, because the recorded state is both the undo target and what
    // the exception handler restores.
    action->recordBefore();
    bool ok = false;

    try
    {
        ok = importStems (pending, newTrackIndices, error);
    }
    catch (const std::exception& e)
    {
        // A half-done import leaves nothing behind: the document goes back
        // to the text it had before.
        restoreDocument (container, action->before);
        error = "could not import the stems: " + juce::String::fromUTF8 (e.what());
        ok = false;
    }

    if (ok)
    {
        action->recordAfter();
        // release hands the action to the undo manager. An import that failed never gets here, so
        // it leaves no undo step.
        ok = container.undoManager->perform (action.release(), "Separate Stems");
        // Closes the transaction so that the user's next edit becomes an undo step of its own.
        container.undoManager->beginNewTransaction();

        if (! ok)
            error = "could not add the stem tracks to the document";
    }

    // Reached after a successful and a failed import alike, so pending is used up either way and
    // cannot be committed again.
    deleteSeparationWorkFolder (pending.workFolder);

    if (! ok)
        newTrackIndices.clear();

    return ok;
}

// Runs all steps on the calling thread and blocks until they are done; the first step that fails
// ends the chain.
bool StemSeparator::separate (const SeparationRequest& request, const Progress& progress,
                              std::vector<int>& newTrackIndices, juce::String& error) const
{
    SeparationJob job;
    PendingStems pending;
    newTrackIndices.clear();
    return prepare (request, job, error) && render (job, progress, pending, error)
        && commit (pending, newTrackIndices, error);
}

// For a caller that drops rendered stems instead of committing them, since render has left their
// folder on disk.
void StemSeparator::discard (const PendingStems& pending) const
{
    deleteSeparationWorkFolder (pending.workFolder);
}

// Adds one track per stem, or none: if one stem fails, the tracks added before it are removed
// again. Exceptions are left to commit, which restores the whole document.
bool StemSeparator::importStems (const PendingStems& pending, std::vector<int>& newTrackIndices,
                                 juce::String& error) const
{
    auto& container = *engine->trackContainer;
    std::vector<std::shared_ptr<AudioTrack>> added;

    for (int k = 0; k < numStems; ++k)
    {
        std::string reason;
        const juce::StringArray paths (pending.stemFiles[(size_t) k].getFullPathName());

        if (! container.addTrackWithFiles (paths, [&reason] (std::string text) { reason = std::move (text); }, false,
                                           pending.startClocks))
        {
            for (const auto& track : added)
                container.removeTrack (track);

            newTrackIndices.clear();
            error = "could not import the " + stemName (k) + " stem"
                  + (reason.empty() ? juce::String() : ": " + juce::String::fromUTF8 (reason.c_str()));
            return false;
        }

        // Relies on addTrackWithFiles putting the new track last; the name and index would
        // otherwise go to a different track.
        auto track = container.getTrack (container.getNumTracks() - 1);
        track->setName (stemName (pending.clipName, k).toStdString());
        added.push_back (track);
        newTrackIndices.push_back (track->getIndex());
    }

    // Muting waits until all four stems are in, so a refused import leaves the source audible. A
    // source track that cannot be found is skipped without failing the import.
    if (const auto source = container.getTrack (pending.trackIndex); pending.muteSource && source != nullptr)
        for (int channel = 0; channel < source->getNumChannels(); ++channel)
            source->setChannelMute (true, channel);

    return true;
}

// Gives false every time, so a caller can set the text and leave in one return statement.
bool StemSeparator::fail (juce::String& error, const juce::String& text)
{
    error = text;
    return false;
}

} // namespace torvex
