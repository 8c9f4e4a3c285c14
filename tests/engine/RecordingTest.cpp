/*
 * Takes are recorded end to end here and judged by the file left on disk, the counters of the
 * recorder and the messages shown to the user. In the fixture tests a slot is armed, a queued
 * command is drained so that the audio side holds the recorder, then a take is started, fed and
 * stopped before its WAV is read back. Recorder lifetime is checked from both sides, because a
 * disarmed recorder has to survive until the audio side has let go of it. The failure tests break
 * the media folder, overfill the buffers or cap the file size, and then run the message loop until
 * the report arrives.
 */
#include "engine/AudioBusInterface.h"
#include "engine/LockFreeCommander.h"
#include "engine/Recording.h"
#include "engine/TakeCounter.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <mutex>
#include <regex>
#include <sys/resource.h>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** Keeps what the recorder tells the user, and whether it was told on
        the message thread. */
    struct CollectingPrompter : UserPrompter
    {
        struct Message
        {
            juce::String title, text;
            bool onMessageThread;
        };

        // Records the calling thread at the moment of the call. The lock is needed because a test
        // may be polling received() while a report comes in from another thread.
        void showMessage (const juce::String& title, const juce::String& message) override
        {
            const std::lock_guard<std::mutex> guard (mutex);
            messages.push_back ({ title, message, juce::MessageManager::getInstance()->isThisTheMessageThread() });
        }

        // Both questions are answered at once, so no test waits for a dialog: a refusal here, and
        // an empty file from the chooser below.
        bool confirm (const juce::String&, const juce::String&) override { return false; }
        void chooseFileToSave (const juce::String&, const juce::String&, const juce::String&,
                               std::function<void (juce::File)> callback) override { callback ({}); }

        std::vector<Message> received()
        {
            // Returns a copy made under the lock, so a test can inspect the messages while others
            // are still being added.
            const std::lock_guard<std::mutex> guard (mutex);
            return messages;
        }

        /** Runs the message loop until a message arrived (bounded). */
        std::vector<Message> waitForMessages (size_t count = 1)
        {
            // Gives up after 250 rounds and returns whatever has arrived, possibly nothing, so
            // callers must assert the size before they index the result.
            for (int i = 0; i < 250 && received().size() < count; ++i)
                deliverMessages();

            return received();
        }

        std::mutex mutex;
        std::vector<Message> messages;
    };

    /** A deterministic test signal whose neighbouring samples differ a lot,
        so a shift by one sample shows. */
    std::vector<float> jaggedNoise (int numSamples, uint32_t seed = 1234)
    {
        std::vector<float> samples ((size_t) numSamples);
        uint32_t state = seed;

        for (auto& s : samples)
        {
            // Unsigned overflow is intended: the state wraps modulo 2^32, so one seed gives the
            // same signal on every run.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly and become a fraction from 0 to just under 1,
            // which is scaled to about -0.9 .. 0.9. A state of 0x80000000 gives 8388608 / 16777216
            // = 0.5, and so a sample of 0.
            s = ((float) (state >> 8) / (float) (1u << 24)) * 1.8f - 0.9f;
        }

        return samples;
    }

    void feed (AudioRecorder& recorder, const std::vector<float>& samples, int blockSize)
    {
        // The last block may be shorter: 30000 samples in blocks of 480 are 62 full blocks and one
        // of 240. The block size must be above zero, or the loop never advances.
        for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
            recorder.writeBlock (samples.data() + start, (int) std::min ((size_t) blockSize, samples.size() - start));
    }

    std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // The stream is released because the reader takes ownership of it; the flag has it deleted
        // if the format cannot open it. A null result means no reader, which callers assert
        // against.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    struct RecordingFixture : ::testing::Test
    {
        RecordingFixture()
        {
            recording->setSampleRate (48000.0);
            // Commands have to stay queued until drainCommands(), otherwise the tests could not
            // look at the state between a request and its arrival on the audio side.
            bus.setImmediateModeOverride (false);
        }

        AudioRecorder& arm (int slot)
        {
            // Arming creates the recorder at once, but it becomes the channel's input only when
            // the queued command runs. Without the drain the dereference below would meet a null
            // pointer. The reference is good only while the recorder lives, so a test that disarms
            // the slot watches it through a weak pointer instead.
            bus.setRecordEnabled (slot, true);
            bus.drainCommands();
            return *recording->getChannelInput (slot);
        }

        // Members are built in this order and destroyed in reverse: the project outlives all that
        // records into it, the prompter exists before the recording that reports to it, and the
        // bus comes last because it needs the commander and the renderer.
        ScopedTemporaryProject project;
        // Starting from 6 makes the first take of each test number 7.
        ScopedTakeCounter counter { 6 };
        std::shared_ptr<CollectingPrompter> prompter = std::make_shared<CollectingPrompter>();
        std::shared_ptr<Recording> recording = std::make_shared<Recording> (prompter);
        std::shared_ptr<AudioBusRenderer<float>> renderer = std::make_shared<AudioBusRenderer<float>> (recording);
        std::shared_ptr<LockFreeCommander> commander = std::make_shared<LockFreeCommander>();
        AudioBusInterface bus { commander, renderer };
    };

    // Only the shape of the stamp is checked, since its value is the local time of the run.
    const std::regex takeStamp (R"(\[\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\]\.wav)");
}

TEST_F (RecordingFixture, ATakeIsA24BitMonoWavOfExactlyTheFedSamples)
{
    auto& recorder = arm (2);
    bus.setRecording (true, 2, 96.0);

    ASSERT_TRUE (recorder.isWriting());
    EXPECT_TRUE (bus.isChannelRecording (2));
    const auto signal = jaggedNoise (30000);
    feed (recorder, signal, 480);

    // The stop is given -1.0, yet the start position checked below must still be the 96 from the
    // start call.
    bus.setRecording (false, 2, -1.0);
    EXPECT_FALSE (recorder.isWriting());
    EXPECT_EQ (takeCounter.load(), 7);

    // "take" + (counter + 1) + "-chan" + (slot + 1) + local time, in the media folder.
    const auto file = bus.getTakeFileName (2);
    const auto name = file.getFileName().toStdString();
    ASSERT_TRUE (name.starts_with ("take07-chan03-")) << name;
    // The prefix "take07-chan03-" has 14 characters, so the rest is the stamp. The assertion above
    // also guarantees that the name is long enough for substr().
    EXPECT_TRUE (std::regex_match (name.substr (14), takeStamp)) << name;
    EXPECT_EQ (file.getParentDirectory(), project.media());
    EXPECT_DOUBLE_EQ (bus.getRecordStartPosition (2), 96.0);
    // 30000 samples at 48000 per second are 0.625 s.
    EXPECT_DOUBLE_EQ (bus.getRecordedSeconds (2), 30000.0 / 48000.0);
    EXPECT_EQ (recorder.getSamplesLost(), 0);
    EXPECT_FALSE (recorder.hasTakeFailed());

    const auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) signal.size());

    juce::AudioBuffer<float> back (1, (int) signal.size());
    // The last two flags ask for the left channel only, as the file is mono.
    ASSERT_TRUE (reader->read (&back, 0, back.getNumSamples(), 0, true, false));

    // A signed 24-bit sample has 2^23 = 8388608 steps per unit, so rounding or truncating on the
    // way to the file moves a sample by one step at most.
    const auto step = 1.0 / 8388608.0; // one 24-bit step
    int worst = -1;
    double worstError = 0.0;

    for (int i = 0; i < back.getNumSamples(); ++i)
    {
        const auto error = std::abs ((double) back.getSample (0, i) - (double) signal[(size_t) i]);

        // Only the largest error and its first position are kept, so a broken file gives one
        // failure with a sample index and not 30000 of them.
        if (error > worstError)
            worstError = error, worst = i;
    }

    EXPECT_LE (worstError, step + 1.0e-9) << "at sample " << worst;

    // The live thumbnail got every sample before the file was closed.
    const auto thumbnail = recorder.getThumbnail();
    ASSERT_NE (thumbnail, nullptr);
    EXPECT_EQ (thumbnail->getNumChannels(), 1);
    EXPECT_GE (thumbnail->getNumSamplesFinished(), (juce::int64) signal.size());
    // The thumbnail stores coarse levels, hence the wide tolerance around the signal's peak of
    // about 0.9.
    EXPECT_NEAR (thumbnail->getApproximatePeak(), 0.9f, 0.02f);
    EXPECT_TRUE (prompter->received().empty());
}

TEST_F (RecordingFixture, StartingEveryArmedSlotUsesOneTakeNumber)
{
    arm (0);
    arm (5);
    // Slot -1 addresses all armed slots. The number is drawn once per start, not once per slot, so
    // both files carry 07. Slots count from 0 and file names from 1: slot 5 becomes chan06.
    bus.setRecording (true, -1, 0.0);

    EXPECT_TRUE (bus.isChannelRecording (0));
    EXPECT_TRUE (bus.isChannelRecording (5));
    EXPECT_FALSE (bus.isChannelRecording (1));
    EXPECT_TRUE (bus.getTakeFileName (0).getFileName().startsWith ("take07-chan01-"));
    EXPECT_TRUE (bus.getTakeFileName (5).getFileName().startsWith ("take07-chan06-"));
    EXPECT_TRUE (bus.getTakeFileName (0).existsAsFile());

    bus.setRecording (false, -1, -1.0);
    EXPECT_FALSE (bus.isRecording());

    // The next start carries the next number.
    bus.setRecording (true, 5, 0.0);
    EXPECT_TRUE (bus.getTakeFileName (5).getFileName().startsWith ("take08-chan06-"));
    bus.setRecording (false, -1, -1.0);
}

TEST_F (RecordingFixture, WithoutASampleRateNoTakeStarts)
{
    // Replaces the rate of 48000 set by the fixture before the slot is armed.
    recording->setSampleRate (0.0);
    auto& recorder = arm (1);
    bus.setRecording (true, 1, 0.0);

    EXPECT_EQ (bus.getTakeFileName (1), juce::File());
    EXPECT_FALSE (recorder.isWriting());
    // Not even an empty file may be left behind by the refused start.
    EXPECT_EQ (project.media().getNumberOfChildFiles (juce::File::findFiles), 0);
    bus.setRecording (false, 1, 0.0);
}

TEST_F (RecordingFixture, ArmingTwiceKeepsTheRecorderAndDisarmingCompletesTheTake)
{
    auto* first = recording->getOrRetireRecorder (3, true);
    EXPECT_EQ (recording->getOrRetireRecorder (3, true), first);
    // Installing the same recorder a second time must not drop it, since it is still used through
    // the raw pointer below.
    recording->setChannelInput (3, first);
    recording->setChannelInput (3, first);

    recording->startTakes (true, 3, 0.0);
    const auto signal = jaggedNoise (4000);
    feed (*first, signal, 256);
    const auto file = recording->getTakeFile (3);

    // The take is still running here. Disarming has to finish the file itself, as no stop call
    // follows.
    EXPECT_EQ (recording->getOrRetireRecorder (3, false), nullptr);

    // The file is complete as soon as the slot is disarmed.
    const auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4000);
    EXPECT_EQ (recording->getRecorder (3), nullptr);
    EXPECT_EQ (recording->getTakeFile (3), file) << "the slot names its last take";
}

TEST_F (RecordingFixture, ARetiredRecorderLivesUntilTheAudioSideDroppedIt)
{
    arm (4);
    // A weak pointer observes the recorder without keeping it alive, which a shared one would do
    // and so hide an early release.
    std::weak_ptr<AudioRecorder> watched = recording->getRecorder (4);

    bus.setRecordEnabled (4, false);
    EXPECT_EQ (recording->getRecorder (4), nullptr);
    ASSERT_EQ (recording->getChannelInput (4), watched.lock().get()) << "the audio side still holds it";

    // Neither a later request nor an explicit release frees it yet.
    bus.setRecordEnabled (9, true);
    recording->releaseRetiredRecorders();
    // Asserted rather than expected, because the next step writes through the raw pointer and must
    // not run on a freed recorder.
    ASSERT_FALSE (watched.expired());

    // The audio thread may still feed it meanwhile: nothing is written.
    const auto signal = jaggedNoise (256);
    recording->getChannelInput (4)->writeBlock (signal.data(), 256);

    // One drain runs both waiting commands: slot 4 loses its input and slot 9 gets one. Only now
    // may the release below destroy the old recorder.
    bus.drainCommands();
    EXPECT_EQ (recording->getChannelInput (4), nullptr);
    EXPECT_NE (recording->getChannelInput (9), nullptr);
    recording->releaseRetiredRecorders();
    EXPECT_TRUE (watched.expired());
}

TEST_F (RecordingFixture, ADisarmBehindAFullQueueArrivesAndOnlyThenFreesTheRecorder)
{
    arm (4);
    std::weak_ptr<AudioRecorder> watched = recording->getRecorder (4);

    // arm() has drained the queue, so exactly this many empty commands fill it and the disarm that
    // follows finds no room.
    for (uint32_t i = 0; i < LockFreeCommander::capacity; ++i)
        commander->push ([] {});

    bus.setRecordEnabled (4, false); // the queue is full: the command waits its turn
    recording->releaseRetiredRecorders();
    EXPECT_FALSE (watched.expired()) << "the audio side may still hold it";
    EXPECT_EQ (recording->getChannelInput (4), watched.lock().get());

    // A single drain must reach the disarm waiting behind the full queue as well as the commands
    // in it.
    bus.drainCommands();
    recording->releaseRetiredRecorders();
    EXPECT_EQ (recording->getChannelInput (4), nullptr);
    EXPECT_TRUE (watched.expired());
}

TEST_F (RecordingFixture, ATakeFileThatCannotBeCreatedFailsTheTakeAndTellsTheUser)
{
    // The untitled project's media folder cannot exist: "Media" is a file.
    TemporaryFolder broken;
    (broken / "Media").replaceWithText ("not a folder");
    // With no current project, takes go to the temporary project folder, which is the broken one.
    currentProjectFolder() = juce::File();
    temporaryProjectFolder() = broken.get();

    auto& recorder = arm (0);
    captureStdout ([&] { bus.setRecording (true, 0, 0.0); });

    EXPECT_EQ (bus.getTakeFileName (0), juce::File());
    EXPECT_FALSE (recorder.isWriting());
    EXPECT_TRUE (recording->hasTakeFailed (0));
    EXPECT_TRUE (recording->getTakeError (0).contains ("could not be created")) << recording->getTakeError (0);

    const auto messages = prompter->waitForMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Recording failed");
    EXPECT_TRUE (messages[0].text.contains ("channel 1")) << messages[0].text;
    EXPECT_TRUE (messages[0].onMessageThread);

    // The failure belongs to that take: the next one starts clean.
    temporaryProjectFolder() = juce::File();
    currentProjectFolder() = project.folder.get();
    // The slot was never disarmed, so the same recorder is used again and has to shed the error of
    // its last take.
    bus.setRecording (true, 0, 0.0);
    EXPECT_TRUE (recorder.isWriting());
    EXPECT_FALSE (recording->hasTakeFailed (0));
    bus.setRecording (false, 0, 0.0);
}

TEST_F (RecordingFixture, ABlockTheWriterCannotTakeBecomesSilenceInItsPlaceAndTellsTheUser)
{
    recording->setSampleRate (8000.0); // a thumbnail FIFO of 65536 samples
    auto& recorder = arm (1);
    bus.setRecording (true, 1, 0.0);

    // A block larger than the writer's buffer and the FIFO can never fit;
    // the blocks after it are kept once the writer has taken its silence.
    constexpr int beforeLength = 1000, lostLength = 70000, blockLength = 640;
    const auto before = jaggedNoise (beforeLength, 1);
    const auto tooLarge = jaggedNoise (lostLength, 2);
    feed (recorder, before, beforeLength);
    feed (recorder, tooLarge, lostLength);
    // A block is taken whole or not at all: 70000 samples exceed the FIFO of 65536, so all of them
    // count as lost and none as written.
    EXPECT_EQ (recorder.getSamplesLost(), lostLength);
    EXPECT_EQ (recorder.getSamplesWritten(), beforeLength);

    std::vector<std::vector<float>> after;

    for (int i = 0; i < 5000 && recorder.getSamplesWritten() == beforeLength; ++i)
    {
        // Refused blocks are kept too, so the index of a block gives its place in the file. Each
        // has its own seed, so a block at the wrong place would not match.
        after.push_back (jaggedNoise (blockLength, 3 + (uint32_t) i));
        feed (recorder, after.back(), blockLength);

        if (recorder.getSamplesWritten() == beforeLength)
            juce::Thread::sleep (1); // the writer's thread makes room meanwhile
    }

    ASSERT_GT (recorder.getSamplesWritten(), beforeLength) << "a block after the silence was accepted";
    // Every block fed counts, accepted or not. If the third is the first accepted, the total is
    // 1000 + 70000 + 3 * 640 = 72920 samples, or 9.115 s; 1640 of them are written and 71280 lost.
    const auto total = beforeLength + lostLength + (int) after.size() * blockLength;
    EXPECT_EQ (recorder.getSamplesWritten() + recorder.getSamplesLost(), total);
    EXPECT_DOUBLE_EQ (bus.getRecordedSeconds (1), total / 8000.0) << "the take's length on the timeline";

    bus.setRecording (false, 1, 0.0);
    EXPECT_TRUE (recording->hasTakeFailed (1));
    const auto lost = recorder.getSamplesLost();
    EXPECT_TRUE (recording->getTakeError (1).contains (juce::String (lost) + " samples")) << recording->getTakeError (1);

    const auto messages = prompter->waitForMessages();
    ASSERT_EQ (messages.size(), 1u) << "one report per take";
    EXPECT_EQ (messages[0].title, "Recording failed");
    EXPECT_TRUE (messages[0].text.contains ("channel 2"));
    EXPECT_TRUE (messages[0].text.contains ("replaced with silence")) << messages[0].text;
    EXPECT_TRUE (messages[0].text.contains (bus.getTakeFileName (1).getFileName()));
    EXPECT_TRUE (messages[0].onMessageThread);

    // The file has the recording's length: what was accepted sits at its own
    // place, the rest is silence.
    const auto reader = openWav (bus.getTakeFileName (1));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, total);
    juce::AudioBuffer<float> back (1, total);
    ASSERT_TRUE (reader->read (&back, 0, total, 0, true, false));

    const auto step = 1.0 / 8388608.0;

    for (int i = 0; i < beforeLength; ++i)
        ASSERT_NEAR (back.getSample (0, i), before[(size_t) i], step) << "sample " << i;

    EXPECT_EQ (back.getMagnitude (0, beforeLength, lostLength), 0.0f);

    int64_t silentBlocks = 0;

    for (size_t b = 0; b < after.size(); ++b)
    {
        const auto start = beforeLength + lostLength + (int) b * blockLength;

        // The noise is never silent for a whole block, so a magnitude of zero marks a refused
        // block. Any other block must match in full; a partly silent one fails below.
        if (back.getMagnitude (0, start, blockLength) == 0.0f)
        {
            ++silentBlocks;
            continue;
        }

        for (int i = 0; i < blockLength; ++i)
            ASSERT_NEAR (back.getSample (0, start + i), after[b][(size_t) i], step) << "block " << b << " sample " << i;
    }

    // Ties the recorder's counter to the silence actually found in the file.
    EXPECT_EQ (lostLength + silentBlocks * blockLength, lost);
    EXPECT_NE (back.getMagnitude (0, total - blockLength, blockLength), 0.0f) << "the last block was kept";
}

TEST_F (RecordingFixture, AFailingDiskWriteFailsTheTakeAndTellsTheUser)
{
    // Files of this process may not grow past 16 KiB while the take runs.
    struct ScopedFileSizeLimit
    {
        ScopedFileSizeLimit()
        {
            ::getrlimit (RLIMIT_FSIZE, &saved);
            // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error
            // that the recorder can report, so it has to be set before the limit is.
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            auto limited = saved;
            // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it
            // again without privileges.
            limited.rlim_cur = 16384;
            ::setrlimit (RLIMIT_FSIZE, &limited);
        }

        ~ScopedFileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &saved);
            // The handler comes back after the limit is lifted, so no write can meet the limit
            // with the default handler in place.
            std::signal (SIGXFSZ, previousHandler);
        }

        rlimit saved {};
        void (*previousHandler) (int) = nullptr;
    };

    auto& recorder = arm (6);

    {
        // The limit spans start to stop, so it also covers data written while the file is being
        // closed, and it is gone before the checks below.
        ScopedFileSizeLimit limit;
        bus.setRecording (true, 6, 0.0);
        feed (recorder, jaggedNoise (20000), 500); // 60000 bytes of audio
        bus.setRecording (false, 6, 0.0);
    }

    // Every sample was accepted into the buffer and only the disk refused it, so the take fails
    // although nothing counts as lost.
    EXPECT_EQ (recorder.getSamplesLost(), 0);
    EXPECT_TRUE (recording->hasTakeFailed (6));
    EXPECT_TRUE (recording->getTakeError (6).contains ("Writing the take of channel 7 failed")) << recording->getTakeError (6);

    const auto messages = prompter->waitForMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Recording failed");
    EXPECT_TRUE (messages[0].text.contains ("incomplete"));
    EXPECT_TRUE (messages[0].onMessageThread);
}

TEST (RecordingBank, TakeFailuresGoToTheHeadlessPrompterWithoutOne)
{
    ScopedProjectFolders saved;
    TemporaryFolder broken;
    (broken / "Media").replaceWithText ("not a folder");
    currentProjectFolder() = juce::File();
    temporaryProjectFolder() = broken.get();

    Recording recording;
    recording.setSampleRate (44100.0);
    auto* recorder = recording.getOrRetireRecorder (0, true);
    recording.setChannelInput (0, recorder);

    const juce::String expected = "Recording failed: The take file of channel 1 could not be created";
    std::string printed;

    {
        // The report arrives through the message loop, after startTakes() has returned, so the
        // capture must stay in place while the loop below delivers messages.
        StreamCapture errors (std::cerr);
        captureStdout ([&] { recording.startTakes (true, 0, 0.0); });

        for (int i = 0; i < 250 && ! juce::String (errors.text()).contains (expected); ++i)
            deliverMessages();

        // Copied out before the capture ends, so the text can be checked and printed outside the
        // scope.
        printed = errors.text();
    }

    EXPECT_TRUE (recording.hasTakeFailed (0));
    EXPECT_TRUE (juce::String (printed).contains (expected)) << printed;
}

TEST_F (RecordingFixture, TheRendererFeedsAnArmedChannelsInputToItsTake)
{
    constexpr int blockSize = 480;
    renderer->prepare (blockSize, 48000.0);
    bus.setNumChannels (4);
    AudioChannelData record;
    // Inputs count from 0, so this is the second of the two passed to the renderer, the one that
    // carries the signal.
    record.inputChannel = 1;
    record.record = true;
    // No separate arming call is made: the record flag in the channel's data must be enough to
    // give slot 3 a recorder.
    bus.setChannelData (3, record);
    bus.drainCommands();
    ASSERT_NE (recording->getChannelInput (3), nullptr);
    bus.setRecording (true, 3, 0.0);

    const auto signal = jaggedNoise (blockSize * 10);
    // A different signal on the unused input makes a take from the wrong input, or a mix of both,
    // fail the comparison.
    const auto other = jaggedNoise (blockSize * 10, 99);
    juce::AudioBuffer<float> outputs (2, blockSize);

    // The signal is exactly ten blocks long, so no block reads past its end.
    for (int start = 0; start < (int) signal.size(); start += blockSize)
    {
        const float* inputs[] = { other.data() + start, signal.data() + start };
        AudioBusRenderer<float>::Block block;
        block.inputs = inputs;
        block.numInputs = 2;
        block.numInputSamples = blockSize;
        block.outputs = outputs.getArrayOfWritePointers();
        block.numOutputs = 2;
        block.numOutputSamples = blockSize;
        renderer->processBlock (block);
    }

    bus.setRecording (false, 3, -1.0);
    EXPECT_NE (bus.getRecorder (3), nullptr) << "the live waveform of the armed slot";
    EXPECT_EQ (bus.getRecorder (2), nullptr);

    const auto reader = openWav (bus.getTakeFileName (3));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) signal.size());
    juce::AudioBuffer<float> back (1, (int) signal.size());
    ASSERT_TRUE (reader->read (&back, 0, back.getNumSamples(), 0, true, false));

    for (int i = 0; i < back.getNumSamples(); ++i)
        ASSERT_NEAR (back.getSample (0, i), signal[(size_t) i], 1.0 / 8388608.0) << "sample " << i;
}
