/*
 * Records each channel slot into its own mono 24-bit WAV file and builds a thumbnail alongside.
 * For each take, Recording calls startTake, prepareTake and reset in that order; only reset lets
 * writeBlock reach the writer. writeBlock hands samples to a threaded writer and a FIFO, and the
 * recorder's thread writes the file, feeds the thumbnail and reports errors. `lock` guards the
 * handover of the writer to writeBlock, while `sliceLock` guards the thumbnail and the take's
 * error state. Recorders taken out of a slot are kept until a generation counter shows that the
 * channel input was replaced.
 */
#include "engine/Recording.h"

#include "engine/TakeCounter.h"
#include "storage/ProjectFolders.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace torvex
{

namespace
{
    const char* const failureTitle = "Recording failed";

    juce::String describeErrno (int error)
    {
        return juce::String (std::generic_category().message (error));
    }

    // Slots count from 0 but messages count from 1: slot 0 reads "channel 1".
    juce::String channelName (int slot)
    {
        return "channel " + juce::String (slot + 1);
    }

    /** The take file: a new file opened exclusively (an existing file is
        never appended to or overwritten), buffered, with every failing
        write, seek, flush or close recorded in the take's write status.
        JUCE's file stream drops some of these results, and a take must never
        lose samples without saying so. */
    class TakeFileStream final : public juce::OutputStream
    {
    public:
        // Takes over the descriptor, which the destructor closes. The status is shared because the
        // recorder still reads it after the stream is gone.
        TakeFileStream (int fileDescriptor, std::shared_ptr<AudioRecorder::WriteStatus> takeStatus)
            : fd (fileDescriptor), status (std::move (takeStatus))
        {
            buffer.resize ((size_t) AudioRecorder::fileBufferBytes);
        }

        // The last buffered bytes must go out before the sync, and the sync before the close.
        // EINVAL from fsync means the target cannot be synced, which is no lost data. An
        // interrupted close is not repeated, since on Linux the descriptor is already released and
        // its number may be in use again.
        ~TakeFileStream() override
        {
            flushBuffer();

            if (! status->failed.load() && ::fsync (fd) != 0 && errno != EINVAL)
                status->fail (describeErrno (errno));

            if (::close (fd) != 0 && errno != EINTR)
                status->fail (describeErrno (errno));
        }

        /** Opens a new file for writing; -1 with errno set when it cannot be
            made (or already exists). */
        static int open (const juce::File& file)
        {
            int result;

            do
                result = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            while (result < 0 && errno == EINTR);

            return result;
        }

        void flush() override { flushBuffer(); }

        // Buffered bytes belong at the old position, so they are written before the seek. The WAV
        // writer seeks back to complete its header, so a failure here also counts against the
        // take.
        bool setPosition (juce::int64 newPosition) override
        {
            if (! flushBuffer())
                return false;

            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            {
                status->fail (describeErrno (errno));
                return false;
            }

            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        // Refuses everything after the first failure. With 10 bytes of room left, 10 more are
        // still copied, while 11 flush the buffer first. A block as large as the whole buffer goes
        // straight to the file; the buffer is empty by then, so the bytes keep their order.
        bool write (const void* data, size_t numBytes) override
        {
            if (status->failed.load())
                return false;

            if (buffered + numBytes > buffer.size() && ! flushBuffer())
                return false;

            if (numBytes >= buffer.size())
            {
                if (! writeAll (static_cast<const char*> (data), numBytes))
                    return false;
            }
            else
            {
                std::memcpy (buffer.data() + buffered, data, numBytes);
                buffered += numBytes;
            }

            position += (juce::int64) numBytes;
            return true;
        }

    private:
        // The count is cleared before writing, so bytes that failed are not tried again by a later
        // flush or the destructor.
        bool flushBuffer()
        {
            const auto count = buffered;
            buffered = 0;
            return count == 0 || writeAll (buffer.data(), count);
        }

        // The system may accept only part of the data, so the loop advances by what was written
        // and goes on with the rest.
        bool writeAll (const char* data, size_t numBytes)
        {
            while (numBytes > 0)
            {
                const auto written = ::write (fd, data, numBytes);

                if (written < 0)
                {
                    if (errno == EINTR)
                        continue;

                    status->fail (describeErrno (errno));
                    return false;
                }

                // Zero bytes accepted would make the loop spin forever, so it is reported as a
                // full disk.
                if (written == 0)
                {
                    status->fail (describeErrno (ENOSPC));
                    return false;
                }

                data += written;
                numBytes -= (size_t) written;
            }

            return true;
        }

        int fd;
        std::shared_ptr<AudioRecorder::WriteStatus> status;
        std::vector<char> buffer;
        size_t buffered = 0;
        juce::int64 position = 0;
    };
}

//==============================================================================
void AudioRecorder::WriteStatus::fail (const juce::String& text)
{
    {
        // Only the first reason is kept, as later errors tend to follow from it. The flag is
        // raised afterwards, so whoever sees it finds the reason already set.
        const std::lock_guard<std::mutex> guard (mutex);

        if (reason.isEmpty())
            reason = text;
    }

    failed.store (true);
}

juce::String AudioRecorder::WriteStatus::getReason() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return reason;
}

//==============================================================================
AudioRecorder::AudioRecorder (std::shared_ptr<UserPrompter> prompter)
    : userPrompter (std::move (prompter))
{
    // One thread serves both the threaded writer and this recorder's time slice, and it runs for
    // the recorder's whole life.
    thread.startThread();
}

// endTake needs the thread running, because padding with silence waits for it to make room. The
// client is removed before the thumbnail goes, and the thread stops last.
AudioRecorder::~AudioRecorder()
{
    endTake();
    thread.removeTimeSliceClient (this);

    {
        const std::lock_guard<std::mutex> guard (sliceLock);
        thumbnail.reset();
    }

    thread.stopThread (4000);
}

// Returns an empty file on failure, leaving no writer, so a following reset keeps writeBlock idle.
// Samples are not accepted yet even on success: reset does that.
juce::File AudioRecorder::startTake (int takeNumber, int slot, double rate)
{
    endTake();

    {
        const std::lock_guard<std::mutex> guard (sliceLock);
        sampleRate = rate;
        takeSlot = slot;
        takeFile = juce::File();
        writeStatus.reset();
        samplesLost.store (0);
        monitoring = false;
        lossReported = false;
        writeErrorReported = false;
        takeError.clear();
        takeFailed.store (false);
    }

    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (! (rate > 0.0))
        return {};

    // Untitled work records into the temporary project folder, made on the
    // first take.
    if (! getCurrentMediaFolder().isDirectory())
        ensureTempProjectFolder (false);

    const auto file = makeTakeFile (takeNumber, slot);

    // Takes sliceLock because markFailed changes the take's error text. The mutex is not
    // recursive, so this must not be called while sliceLock is held.
    const auto fail = [this] (const juce::String& message)
    {
        const std::lock_guard<std::mutex> guard (sliceLock);
        markFailed (message);
        return juce::File();
    };

    if (file.getFullPathName().isEmpty())
        return fail ("There is no media folder for the take of " + channelName (slot) + ".");

    const auto fd = TakeFileStream::open (file);

    if (fd < 0)
        return fail ("The take file of " + channelName (slot) + " could not be created: "
                     + file.getFullPathName() + "\n" + describeErrno (errno));

    auto status = std::make_shared<WriteStatus>();
    auto stream = std::make_unique<TakeFileStream> (fd, status);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));

    if (wavWriter == nullptr)
    {
        // The stream still belongs to this method when no writer was made; it closes the file
        // before the file is deleted.
        stream.reset();
        file.deleteFile();
        return fail ("The take file of " + channelName (slot) + " could not be written as WAV: "
                     + file.getFullPathName());
    }

    stream.release(); // owned by the WAV writer from here
    writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (wavWriter.release(), thread, getWriterBufferSize (rate));

    // Taken only now, so the recorder's thread is not held up while the file is opened. Setting
    // `monitoring` lets checkTake report on this take.
    const std::lock_guard<std::mutex> guard (sliceLock);
    takeFile = file;
    writeStatus = std::move (status);
    monitoring = true;
    return file;
}

// Must follow startTake, whose rate it uses and whose endTake has detached the writer: writeBlock
// then returns before touching the FIFO that may be resized here.
void AudioRecorder::prepareTake (juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache)
{
    auto fresh = std::make_shared<AudioThumbnail> (thumbnailSamplesPerPoint, formatManager, cache);
    fresh->reset (1, sampleRate, 0);

    // An AbstractFifo keeps one slot free: one more makes room for the
    // whole wanted size.
    const auto wanted = std::max (65536, (int) (4.0 * sampleRate)) + 1;

    const std::lock_guard<std::mutex> guard (sliceLock);
    thumbnail = std::move (fresh);

    if (fifo.getTotalSize() != wanted)
    {
        fifoBuffer.setSize (1, wanted);
        fifo.setTotalSize (wanted);
    }
}

// Clears the positions, counters and FIFO before publishing the writer at the end, so the first
// block that writeBlock accepts counts from zero.
void AudioRecorder::reset()
{
    bool hasThumbnail;

    {
        const std::lock_guard<std::mutex> guard (sliceLock);
        thumbnailPosition = 0;
        samplesWritten.store (0);
        samplesLost.store (0);
        thumbnailDropped.store (0);
        fifo.reset();
        hasThumbnail = thumbnail != nullptr;
    }

    if (hasThumbnail)
        thread.addTimeSliceClient (this);

    const std::lock_guard<std::mutex> guard (lock);
    pendingSilence = 0;
    activeWriter.store (writer.get());
}

void AudioRecorder::finishTake()
{
    endTake();
}

// Does nothing harmful when no take runs, so startTake and the destructor call it unconditionally.
// The steps depend on their order: detach the writer, pad the file, drain the FIFO, close the
// file, then report.
void AudioRecorder::endTake()
{
    int64_t silenceToWrite;

    {
        // writeBlock holds the same lock for a whole block, so once this section is left no block
        // is still using the writer and the rest can run without the lock.
        const std::lock_guard<std::mutex> guard (lock);
        activeWriter.store (nullptr);
        silenceToWrite = pendingSilence;
        pendingSilence = 0;
    }

    // Samples lost at the end of the take still become silence, so that the
    // file has the recording's length; the writer's thread makes room.
    while (writer != nullptr && silenceToWrite > 0)
    {
        const auto* data = silence.data();
        const auto count = (int) std::min<int64_t> (silenceToWrite, silenceBlockSamples);

        // A refused write adds nothing to the file, so the same count is tried again after a short
        // sleep.
        if (writer->write (&data, count))
            silenceToWrite -= count;
        else
            juce::Thread::sleep (1);
    }

    thread.addTimeSliceClient (this);

    {
        const std::lock_guard<std::mutex> guard (sliceLock);
        drainFifo();
    }

    // Writes what is still buffered, completes the header and closes the
    // file; the recorder thread may be running its slice meanwhile, so the
    // slice lock is not held here.
    writer.reset();

    const std::lock_guard<std::mutex> guard (sliceLock);

    // Checked after the writer is gone, so that errors from the last flush, sync and close are
    // included. `monitoring` is set only by a successful startTake, so ending twice reports
    // nothing new.
    if (monitoring)
        checkTake (true);

    monitoring = false;
}

int AudioRecorder::getWriterBufferSize (double rate) noexcept
{
    return std::max (writerBufferSamples, (int) (writerBufferSeconds * rate));
}

// The caller holds `lock`. Progress survives a refusal: with two and a half silence blocks pending
// and the second one refused, one and a half remain for the next call.
bool AudioRecorder::writePendingSilence (juce::AudioFormatWriter::ThreadedWriter& target) noexcept
{
    while (pendingSilence > 0)
    {
        const auto* data = silence.data();
        const auto count = (int) std::min<int64_t> (pendingSilence, silenceBlockSamples);

        if (! target.write (&data, count))
            return false;

        pendingSilence -= count;
    }

    return true;
}

void AudioRecorder::writeBlock (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    // Held to the end of the block, so endTake cannot destroy the writer while it is in use.
    const std::lock_guard<std::mutex> guard (lock);
    auto* target = activeWriter.load();

    if (target == nullptr)
        return;

    // Once a block was lost, the next ones wait behind its silence: the file
    // never gets a sample earlier than its place on the timeline.
    const auto accepted = writePendingSilence (*target) && target->write (&samples, numSamples);

    if (accepted)
    {
        samplesWritten.fetch_add (numSamples);
    }
    else
    {
        // If a block of 512 is refused, 512 zeros are due before the next one. If those fit but
        // the next 512 samples do not, 512 are pending again and samplesLost stands at 1024.
        samplesLost.fetch_add (numSamples);
        pendingSilence += numSamples;
    }

    if (thumbnail == nullptr)
        return;

    // The thumbnail shows what the file holds: a lost block is skipped.
    if (! accepted || fifo.getFreeSpace() < numSamples)
    {
        thumbnailDropped.fetch_add (numSamples);
        return;
    }

    // The free space may wrap around the end of the FIFO's buffer, hence two regions; the second
    // continues where the first left off in `samples`.
    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    if (size1 > 0)
        fifoBuffer.copyFrom (0, start1, samples, size1);

    if (size2 > 0)
        fifoBuffer.copyFrom (0, start2, samples + size1, size2);

    fifo.finishedWrite (size1 + size2);
}

// Runs on the recorder's thread and asks to be called again in 20 ms, so a write error is noticed
// while the take still runs.
int AudioRecorder::useTimeSlice()
{
    const std::lock_guard<std::mutex> guard (sliceLock);
    drainFifo();

    if (monitoring)
        checkTake (false);

    return 20;
}

// The caller holds sliceLock. The FIFO allows a single reader, and both endTake and the time slice
// read it, so the lock is what keeps them apart.
void AudioRecorder::drainFifo()
{
    if (thumbnail == nullptr)
        return;

    const auto ready = fifo.getNumReady();

    if (ready > 0)
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (ready, start1, size1, start2, size2);

        if (size1 > 0)
        {
            thumbnail->addBlock (thumbnailPosition, fifoBuffer, start1, size1);
            thumbnailPosition += size1;
        }

        if (size2 > 0)
        {
            thumbnail->addBlock (thumbnailPosition, fifoBuffer, start2, size2);
            thumbnailPosition += size2;
        }

        fifo.finishedRead (size1 + size2);
    }

    // Samples the FIFO had no room for still take their place in the file's
    // timeline.
    thumbnailPosition += thumbnailDropped.exchange (0);
}

// The caller holds sliceLock. A write error is reported as soon as it is seen, lost samples only
// at the end, and each at most once per take.
void AudioRecorder::checkTake (bool ended)
{
    if (! writeErrorReported && writeStatus != nullptr && writeStatus->failed.load())
    {
        writeErrorReported = true;
        markFailed ("Writing the take of " + channelName (takeSlot) + " failed: " + writeStatus->getReason()
                    + "\n" + takeFile.getFullPathName() + "\nThe take is incomplete.");
    }

    // Told once the take has ended, with all that it lost.
    const auto lost = samplesLost.load();

    if (ended && ! lossReported && lost > 0)
    {
        lossReported = true;
        // For example, 4800 samples lost at 48000 Hz are told as 0.1 s.
        markFailed ("The disk could not keep up with the take of " + channelName (takeSlot) + ": "
                    + juce::String (lost) + " samples (" + juce::String ((double) lost / sampleRate, 3)
                    + " s) were replaced with silence; the take keeps the recording's length.\n"
                    + takeFile.getFullPathName());
    }
}

// The caller holds sliceLock. A take can fail in more than one way, so messages are appended on
// new lines, and each is also shown on its own.
void AudioRecorder::markFailed (const juce::String& message)
{
    takeFailed.store (true);

    if (takeError.isNotEmpty())
        takeError << "\n";

    takeError << message;

    // The prompter is only ever used on the message thread.
    auto prompter = userPrompter;
    // The callback captures the prompter and the text but not the recorder, which may be destroyed
    // before the message thread gets to it.
    const auto posted = juce::MessageManager::callAsync ([prompter, message]
    {
        if (prompter != nullptr)
            prompter->showMessage (failureTitle, message);
        else
            std::cerr << "error: " << message << std::endl;
    });

    // Without a message queue to post to, the error would vanish, so it goes to the standard error
    // stream.
    if (! posted)
        std::cerr << "error: " << message << std::endl;
}

juce::String AudioRecorder::getTakeError() const
{
    const std::lock_guard<std::mutex> guard (sliceLock);
    return takeError;
}

// Lost samples become silence in the file, so both counters together give its length: 47488
// written and 512 lost at 48000 Hz make one second.
double AudioRecorder::getRecordedSeconds() const noexcept
{
    return sampleRate > 0.0 ? (double) (samplesWritten.load() + samplesLost.load()) / sampleRate : 0.0;
}

// Returns shared ownership, so a caller can go on using a thumbnail that prepareTake has since
// replaced.
std::shared_ptr<AudioThumbnail> AudioRecorder::getThumbnail() const
{
    const std::lock_guard<std::mutex> guard (sliceLock);
    return thumbnail;
}

//==============================================================================
Recording::Recording (std::shared_ptr<UserPrompter> prompter)
    : userPrompter (prompter != nullptr ? std::move (prompter) : std::make_shared<HeadlessUserPrompter>())
{
    formatManager.registerBasicFormats();
}

Recording::~Recording()
{
    // The recorders' thumbnails use the format manager and the cache, so the
    // recorders go first.
    for (auto& recorder : recorders)
        recorder.reset();

    retired.clear();
}

// With `create`, returns the slot's recorder, making one if needed; otherwise ends its take,
// retires it and returns null. Each call on a valid slot raises requestedGeneration and must be
// answered by one setChannelInput call, in the same order, or retired recorders are released too
// early or too late.
AudioRecorder* Recording::getOrRetireRecorder (int slot, bool create)
{
    if (! isValidSlot (slot))
        return nullptr;

    releaseRetiredRecorders();
    ++requestedGeneration;

    auto& recorder = recorders[(size_t) slot];

    if (create)
    {
        if (recorder == nullptr)
            recorder = std::make_shared<AudioRecorder> (userPrompter);

        return recorder.get();
    }

    if (recorder != nullptr)
    {
        recorder->finishTake();
        // The input may still point at this recorder, so it is kept, tagged with the request that
        // replaces it.
        retired.emplace_back (std::move (recorder), requestedGeneration);
        recorder.reset();
    }

    return nullptr;
}

void Recording::setChannelInput (int slot, AudioRecorder* recorder) noexcept
{
    if (isValidSlot (slot))
        inputs[(size_t) slot] = recorder;

    // Raised after the pointer is replaced, so whoever reads the new count knows the old pointer
    // is out of `inputs`.
    appliedGeneration.fetch_add (1);
}

// A recorder retired by request 5 stays while the applied count is 4 and goes once it reaches 5.
// Destroying one stops its thread and may wait, so it happens here and not in setChannelInput.
void Recording::releaseRetiredRecorders()
{
    const auto applied = appliedGeneration.load();
    retired.remove_if ([applied] (const auto& entry) { return entry.second <= applied; });
}

std::shared_ptr<AudioRecorder> Recording::getRecorder (int slot) const
{
    return isValidSlot (slot) ? recorders[(size_t) slot] : nullptr;
}

// A negative slot means every slot; those without a recorder are passed over.
void Recording::startTakes (bool start, int slot, double startPositionClocks)
{
    releaseRetiredRecorders();

    if (slot < 0)
    {
        for (int i = 0; i < numSlots; ++i)
            startOrStop (start, i, startPositionClocks);
        return;
    }

    startOrStop (start, slot, startPositionClocks);
}

void Recording::startOrStop (bool start, int slot, double startPositionClocks)
{
    if (! isValidSlot (slot) || recorders[(size_t) slot] == nullptr)
        return;

    auto& recorder = *recorders[(size_t) slot];

    if (start)
    {
        // The counter is only read here, so slots started together share a take number unless it
        // is changed elsewhere in between.
        const auto takeNumber = takeCounter.load();
        startPositions[(size_t) slot] = startPositionClocks;
        // Becomes an empty file when the take could not start, replacing the path of the slot's
        // previous take.
        takeFiles[(size_t) slot] = recorder.startTake (takeNumber, slot, sampleRate.load());
        recorder.prepareTake (formatManager, thumbnailCache);
        recorder.reset();
    }
    else
    {
        recorder.finishTake();
    }
}

// Kept by slot and not by recorder, so the file of the last take can still be asked for after its
// recorder was retired.
juce::File Recording::getTakeFile (int slot) const
{
    return isValidSlot (slot) ? takeFiles[(size_t) slot] : juce::File();
}

double Recording::getStartPosition (int slot) const
{
    return isValidSlot (slot) ? startPositions[(size_t) slot] : 0.0;
}

AudioRecorder* Recording::getChannelInput (int slot) const noexcept
{
    return isValidSlot (slot) ? inputs[(size_t) slot] : nullptr;
}

// Asks the slot's current recorder, so a failure is no longer reported here once that recorder is
// retired or a new take has started.
bool Recording::hasTakeFailed (int slot) const
{
    const auto recorder = getRecorder (slot);
    return recorder != nullptr && recorder->hasTakeFailed();
}

juce::String Recording::getTakeError (int slot) const
{
    const auto recorder = getRecorder (slot);
    return recorder != nullptr ? recorder->getTakeError() : juce::String();
}

} // namespace torvex
