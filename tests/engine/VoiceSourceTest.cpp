/*
 * Checks that voices start, jump and stop at exact samples, and that they are handed to the audio
 * side and taken back without being freed too early. The first part renders one voice block by
 * block and compares the output with the file's own samples. The container tests act out both
 * sides on one thread: edits reach the audio side only through publish() followed by takeLatest(),
 * so the order of these calls is what is tested. The remaining tests cover the slots of Playback,
 * which hold plain voice pointers, and voices built from a document's tracks, where the bus
 * channel and the way of reading the file are decided.
 */
#include "engine/AudioBusRenderer.h"
#include "engine/ChannelRemapper.h"
#include "engine/ClipTransportSource.h"
#include "engine/Playback.h"
#include "engine/Recording.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioTrack.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/TestDocument.h"
#include "support/TestVoices.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace torvex
{
namespace
{

using namespace test;

// The test files are written at this rate and the rendered voices are prepared with it, so one
// output sample stands for one file sample and floats can be compared for exact equality.
constexpr double voiceRate = 44100.0;
constexpr int voiceBlockSize = 512;

/** A mono file of the position signal, read memory-mapped. */
struct PositionFile
{
    // 60000 samples are far more than the table below reads: the furthest case ends at 20000 +
    // 1000. A voice therefore doesn't finish by running out of file, only through its stop
    // countdown.
    PositionFile()
    {
        EXPECT_TRUE (writeSignalWav (file, 1, 60000, voiceRate, positionSignal));
        reader = openMappedReader (file);
        samples = readChannel (*reader, 0);
    }

    // The order of these members matters: file is built from folder, and reader, declared later,
    // lets go of the mapped file before folder is destroyed.
    TemporaryFolder folder;
    juce::File file = folder / "position.wav";
    std::shared_ptr<juce::AudioFormatReader> reader;
    std::vector<float> samples;
};

/** A voice over the file without a resource: read directly, its one
    channel routed to channel 0 of the block. */
std::unique_ptr<VoiceSource> makeDirectVoice (juce::AudioFormatReader& reader)
{
    // The false leaves the reader with the caller, so it has to outlive the voice. The tests
    // declare their PositionFile before the voice for that reason.
    auto voice = std::make_unique<VoiceSource> (nullptr, std::make_shared<juce::AudioFormatReaderSource> (&reader, false));
    voice->getRemapper()->setMapping (1, 0, 0);
    voice->prepareToPlay (voiceBlockSize, voiceRate);
    return voice;
}

//==============================================================================
// Pending starts and stops at exact samples. The voice either plays on from
// source sample 1000 or was just started without playing before; a pending
// start jumps to source sample 20000. The expected output is a list of
// segments: a length and the source sample it starts at, -1 for silence.
struct Segment
{
    int length;
    int source;
};

struct PendingCase
{
    const char* name;
    // Picks both the position the transport is set to and the value of pendingContinue, which
    // decides whether old material sounds until the start.
    bool playingBefore;
    // Output samples from the beginning of the first block to the jump. It may exceed one block. 0
    // means no start is pending: the stop-only cases use it and stay on the old material although
    // a start position is set.
    int offset;
    double remaining; // samples until the pending stop; negative: none
    int numBlocks;
    // The lengths have to add up to numBlocks * 512, because the comparison indexes the output by
    // them before it checks the total.
    std::vector<Segment> expected;
    bool finishedAfter;
};

constexpr int oldPosition = 1000;
constexpr int startPosition = 20000;

struct PendingStarts : ::testing::TestWithParam<PendingCase>
{
};

TEST_P (PendingStarts, HappenAtTheirExactSamples)
{
    const auto& c = GetParam();
    PositionFile material;
    auto voice = makeDirectVoice (*material.reader);
    auto& transport = *voice->getTransportSource();

    transport.start();
    // The transport runs in both cases, so only pendingContinue tells them apart. If a voice that
    // was not playing leaked sound before its start, samples from 7777 onwards would show up where
    // silence is expected.
    transport.setSourcePosition ((c.playingBefore ? oldPosition : 7777) / voiceRate);

    voice->pendingStartOffset.exchange (c.offset);
    voice->pendingStartPosition.exchange (startPosition / voiceRate);
    voice->pendingContinue.exchange (c.playingBefore);

    if (c.remaining >= 0.0)
    {
        // The count is set before the flag, so that a render which sees stopPending finds the
        // count in place.
        voice->remainingSamples = c.remaining;
        voice->stopPending.exchange (true);
    }

    std::vector<float> out;
    juce::AudioBuffer<float> block (1, voiceBlockSize);

    for (int b = 0; b < c.numBlocks; ++b)
    {
        // Clearing keeps the previous block's samples out of the comparison: a silent stretch
        // passes whether the voice writes zeros or leaves the block alone.
        block.clear();
        voice->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, voiceBlockSize));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + voiceBlockSize);
    }

    // Runs on over all segments while k restarts in each. In StartBeyondTheBlock, output sample
    // 599 is compared with file sample 1000 + 599 = 1599 and output sample 600 with file sample
    // 20000; 600 + 424 fills the two blocks of 1024 samples.
    int i = 0;

    for (const auto& segment : c.expected)
    {
        for (int k = 0; k < segment.length; ++k, ++i)
        {
            const float wanted = segment.source < 0 ? 0.0f : material.samples[(size_t) (segment.source + k)];
            ASSERT_EQ (out[(size_t) i], wanted) << "output sample " << i;
        }
    }

    EXPECT_EQ (i, (int) out.size());
    EXPECT_EQ (transport.isFinished(), c.finishedAfter);
    // A start is used up once, also when it was carried over a block: 600 becomes 88 and then 0. A
    // value left here would mean another jump in a later block.
    EXPECT_EQ (voice->pendingStartOffset.load(), 0);
}

// The last case traced: the start falls on output sample 100 and the countdown of 1000 ends at
// 1100, which is sample 76 of the third block, leaving 436 silent samples of 1536. Counted from
// the block's beginning instead, only 900 samples of the new material would sound.
INSTANTIATE_TEST_SUITE_P (
    Table, PendingStarts,
    ::testing::Values (
        PendingCase { "StartInsideTheBlockOfAVoiceThatWasNotPlaying", false, 100, -1.0, 1,
                      { { 100, -1 }, { 412, startPosition } }, false },
        PendingCase { "StartInsideTheBlockOfAPlayingVoice", true, 100, -1.0, 1,
                      { { 100, oldPosition }, { 412, startPosition } }, false },
        // The first block plays on, the offset becomes 88 for the next one.
        PendingCase { "StartBeyondTheBlock", true, 600, -1.0, 2,
                      { { 600, oldPosition }, { 424, startPosition } }, false },
        PendingCase { "StartBeyondTheBlockOfAVoiceThatWasNotPlaying", false, 600, -1.0, 2,
                      { { 600, -1 }, { 424, startPosition } }, false },
        // Exactly at the block end the next block starts at the new position.
        PendingCase { "StartAtTheBlockEnd", true, 512, -1.0, 2,
                      { { 512, oldPosition }, { 512, startPosition } }, false },
        PendingCase { "StopCountdownEndingInsideTheBlock", true, 0, 300.0, 1,
                      { { 300, oldPosition }, { 212, -1 } }, true },
        PendingCase { "StopCountdownEndingWithTheBlock", true, 0, 512.0, 1,
                      { { 512, oldPosition } }, true },
        // The countdown runs from the start point.
        PendingCase { "StopCountdownCountsFromThePendingStart", true, 100, 1000.0, 3,
                      { { 100, oldPosition }, { 1000, startPosition }, { 436, -1 } }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (VoiceContainer, IndexesStayStableAndRemovedEntriesStayEmpty)
{
    // The resources are empty because they serve only as two distinct keys for getVoicesOf(). They
    // are declared before the container and so outlive its voices.
    AudioResource first (nullptr, nullptr, nullptr, juce::URL(), nullptr, -1, -1);
    AudioResource second (nullptr, nullptr, nullptr, juce::URL(), nullptr, -1, -1);
    VoiceSourceContainer container;

    auto a = container.createVoice (&first, nullptr);
    auto b = container.createVoice (&second, nullptr);
    auto c = container.createVoice (&first, nullptr);

    EXPECT_EQ (container.indexOf (c), 2);
    EXPECT_EQ (container.getVoicesOf (&first), (std::vector<std::shared_ptr<VoiceSource>> { a, c }));

    // Removing b leaves a hole at index 1 instead of moving c down, so an index kept elsewhere
    // still means the same voice. From here the number of voices (2) and the highest index (2) no
    // longer go together.
    EXPECT_TRUE (container.removeVoice (b));
    EXPECT_FALSE (container.removeVoice (b));
    EXPECT_EQ (container.indexOf (b), -1);
    EXPECT_EQ (container.indexOf (c), 2);
    EXPECT_EQ (container.getVoice (1), nullptr);
    EXPECT_EQ (container.getVoice (2), c);
    EXPECT_EQ (container.getVoice (-1), nullptr);
    EXPECT_EQ (container.getVoice (3), nullptr);
    EXPECT_EQ (container.indexOf (nullptr), -1);
    EXPECT_EQ (container.getNumVoices(), 2);

    auto d = container.createVoice (&second, nullptr);
    EXPECT_EQ (container.indexOf (d), 3) << "a removed index is not reused";
}

TEST (VoiceContainer, TheAudioSideSeesTheNewestPublishedTable)
{
    VoiceSourceContainer container;
    auto a = container.createVoice (nullptr, nullptr);

    // Taking before anything was published is allowed and leaves the audio side with no voices. A
    // voice becomes visible in two steps, publish() and then takeLatest(); either alone is not
    // enough.
    container.takeLatest();
    EXPECT_EQ (container.getVoiceForAudio (0), nullptr) << "nothing published yet";

    container.publish();
    EXPECT_EQ (container.getVoiceForAudio (0), nullptr) << "not taken yet";
    container.takeLatest();
    EXPECT_EQ (container.getVoiceForAudio (0), a.get());

    // Two publications without a take between them: the table holding only a and b is passed over,
    // and one take brings both new voices.
    auto b = container.createVoice (nullptr, nullptr);
    container.publish();
    auto c = container.createVoice (nullptr, nullptr);
    container.publish();
    container.takeLatest();
    EXPECT_EQ (container.getVoiceForAudio (1), b.get());
    EXPECT_EQ (container.getVoiceForAudio (2), c.get());
    EXPECT_EQ (container.getVoiceForAudio (3), nullptr);
    EXPECT_EQ (container.getVoiceForAudio (-1), nullptr);
}

// The audio side holds voices through the table it took last and through
// the playback slots. A removed voice stops at once, is not rendered once
// its slot is released, and is freed (on this thread) only at a publication
// after the audio side took a table without it and no slot holds it.
TEST (VoiceContainer, ARemovedVoiceIsFreedOnlyOnceTheAudioSideCannotHoldIt)
{
    PositionFile material;
    auto playback = std::make_shared<Playback>();
    auto recording = std::make_shared<Recording>();
    // Renderer and container share one Playback. That is how the container can tell whether a slot
    // still holds a removed voice, and how rendering a block releases that slot.
    AudioBusRenderer<float> renderer (playback, recording);
    renderer.prepare (voiceBlockSize, voiceRate);
    renderer.setNumChannels (1);

    juce::AudioBuffer<float> outputs (2, voiceBlockSize);
    const auto renderBlock = [&]
    {
        AudioBusRenderer<float>::Block block;
        block.outputs = outputs.getArrayOfWritePointers();
        block.numOutputs = 2;
        block.numOutputSamples = voiceBlockSize;
        renderer.processBlock (block);
    };

    VoiceSourceContainer container (playback);
    auto voice = container.createVoice (nullptr, std::make_shared<juce::AudioFormatReaderSource> (material.reader.get(), false));
    voice->getRemapper()->setMapping (1, 0, 0);
    voice->prepareToPlay (voiceBlockSize, voiceRate);
    // The weak pointer observes the voice's end without delaying it. The two plain pointers below
    // don't keep it alive either: raw serves only for comparison, and transport may be used only
    // until the voice is freed.
    std::weak_ptr<VoiceSource> watch = voice;
    const auto* raw = voice.get();
    auto* transport = voice->getTransportSource().get();

    container.publish();
    container.takeLatest();
    auto* audioSide = container.getVoiceForAudio (0);
    ASSERT_EQ (audioSide, voice.get());
    audioSide->getTransportSource()->start();
    ASSERT_TRUE (playback->startVoice (audioSide));
    renderBlock();
    renderBlock();

    ASSERT_TRUE (container.removeVoice (voice));
    // Drops the test's own reference. With it in place the voice could not expire, whatever the
    // container did.
    voice.reset();
    EXPECT_FALSE (transport->isPlaying()) << "stopped at once";

    container.publish();
    EXPECT_FALSE (watch.expired()) << "retired, not freed";

    // The audio side's table no longer names the voice, but the slot filled by startVoice() still
    // points to it, so the next publication has to keep it.
    container.takeLatest();
    EXPECT_EQ (container.getVoiceForAudio (0), nullptr);
    container.publish();
    EXPECT_FALSE (watch.expired()) << "a playback slot still holds it";

    renderBlock(); // its last block; the slot is released
    EXPECT_FALSE (playback->isVoiceActive (raw));
    // The read position serves as proof of rendering: if it stands still over a whole block,
    // nobody pulled samples from the voice.
    const auto position = transport->getNextReadPosition();
    renderBlock();
    EXPECT_EQ (transport->getNextReadPosition(), position) << "no longer rendered";

    // The slot is free by now, but no table has been taken since before it was released, so the
    // voice is kept for one more round of take and publish.
    container.publish();
    EXPECT_FALSE (watch.expired()) << "the audio side has not taken the last table";

    container.takeLatest();
    container.publish();
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (container.getNumRetired(), 0);
}

TEST (VoiceContainer, ClearingPublishesAnEmptyTable)
{
    VoiceSourceContainer container (std::make_shared<Playback>());

    for (int i = 0; i < 3; ++i)
        container.createVoice (nullptr, nullptr);

    container.publish();
    container.takeLatest();
    EXPECT_NE (container.getVoiceForAudio (2), nullptr);

    // No publish() follows here: clear() publishes the empty table itself, and the next take is
    // enough for the audio side to lose the voices.
    container.clear();
    EXPECT_EQ (container.getNumVoices(), 0);
    EXPECT_EQ (container.getNumIndexes(), 0);
    container.takeLatest();
    EXPECT_EQ (container.getVoiceForAudio (0), nullptr);

    // Numbering starts again at 0 after clear(), unlike after removeVoice(), which leaves its
    // index unused. Indexes from before a clear() must not be used after it.
    auto next = container.createVoice (nullptr, nullptr);
    EXPECT_EQ (container.indexOf (next), 0);
}

TEST (VoiceContainer, ClearingStopsThePlayingVoicesWithAFade)
{
    auto playback = std::make_shared<Playback>();
    VoiceSourceContainer container (playback);
    // These voices were not created by the container. clear() can reach them only through the
    // slots of the shared Playback, so the test shows that it stops what is playing there, not
    // just its own entries.
    TestVoice a, b;

    for (auto* voice : { &a, &b })
    {
        voice->getTransportSource()->start();
        ASSERT_TRUE (playback->startVoice (voice));
    }

    container.clear();
    EXPECT_FALSE (a.getTransportSource()->isPlaying());
    EXPECT_FALSE (b.getTransportSource()->isPlaying());
    EXPECT_TRUE (a.getTransportSource()->isFinished());
}

//==============================================================================
TEST (VoiceSlots, EverySlotTakesAVoiceAndAVoiceNeverTakesTwoSlots)
{
    Playback playback;
    playback.prepare (voiceBlockSize, voiceRate);
    std::vector<std::unique_ptr<TestVoice>> voices;

    // One voice more than there are slots, all of them with a running transport, so that the
    // refusal of the last one can only come from the lack of a slot.
    for (int i = 0; i < Playback::numVoiceSlots + 1; ++i)
    {
        voices.push_back (std::make_unique<TestVoice>());
        voices.back()->getTransportSource()->start();
    }

    for (int i = 0; i < Playback::numVoiceSlots; ++i)
        ASSERT_TRUE (playback.startVoice (voices[(size_t) i].get())) << i;

    EXPECT_FALSE (playback.startVoice (voices.back().get())) << "every slot is taken";
    EXPECT_FALSE (playback.isVoiceActive (voices.back().get()));
    EXPECT_EQ (playback.getNumActiveVoices(), Playback::numVoiceSlots);
    EXPECT_EQ (playback.getScratch().getNumChannels(), 128);
    EXPECT_EQ (playback.getScratch().getNumSamples(), voiceBlockSize);

    // Already in a slot, playing or not: it keeps that slot only.
    auto* first = voices.front().get();
    // Succeeds although every slot is taken, because a voice that already has one needs no other.
    EXPECT_TRUE (playback.startVoice (first));
    // Halts the transport directly, past Playback, so the slot stays occupied. stopVoice() then
    // returns false because there is nothing left to stop, while startVoice() still finds the
    // voice in its slot.
    first->getTransportSource()->stop (0);
    EXPECT_FALSE (playback.stopVoice (first, true)) << "not playing";
    EXPECT_TRUE (playback.startVoice (first));

    int slotsOfFirst = 0;
    for (int s = 0; s < Playback::numVoiceSlots; ++s)
        slotsOfFirst += playback.getSlot (s).voice.load() == first ? 1 : 0;

    EXPECT_EQ (slotsOfFirst, 1);
    EXPECT_EQ (playback.getNumActiveVoices(), Playback::numVoiceSlots);

    // stopVoice() returns true only for a voice that is playing and sits in a slot; the calls
    // below each lack one of these or pass null.
    EXPECT_TRUE (playback.stopVoice (voices[1].get(), true));
    EXPECT_FALSE (voices[1]->getTransportSource()->isPlaying());
    EXPECT_FALSE (playback.stopVoice (voices.back().get(), false)) << "playing but in no slot";
    EXPECT_FALSE (playback.stopVoice (nullptr, false));

    playback.stopAllVoices();

    for (int i = 0; i < Playback::numVoiceSlots; ++i)
        EXPECT_FALSE (voices[(size_t) i]->getTransportSource()->isPlaying()) << i;

    EXPECT_TRUE (voices.back()->getTransportSource()->isPlaying()) << "only voices in slots are stopped";
}

//==============================================================================
struct DocumentVoices : ::testing::Test
{
    TemporaryFolder folder;
    TestDocument doc;
};

TEST_F (DocumentVoices, AVoiceMapsItsSourceChannelOntoTheBusSlotsOfItsTrack)
{
    const auto file = folder / "stereo.wav";
    ASSERT_TRUE (writeSignalWav (file, 2, 4000, voiceRate, positionSignal));

    // The first track takes bus channels 0 and 1, so the second track's only channel is bus
    // channel 2. The total of 3 checked below confirms that layout before the mapping is tested.
    auto first = doc.container->addTrack ("");
    first->ensureNumChannels (2);
    auto second = doc.container->addTrack ("");
    const juce::URL url (file);
    auto resource = doc.resourceContainer->addResource (url, doc.resourceContainer->createReader (url), second,
                                                        second->addResourceGroup(), 0, 1);
    ASSERT_EQ (doc.container->getNumChannels(), 3);

    auto voice = doc.resourceContainer->createReaderSource (resource);
    ASSERT_NE (voice, nullptr);

    // The chain carries only the file's second channel, as its one channel.
    EXPECT_EQ (voice->getNumChainChannels(), 1);
    voice->updateChannelMapping (true);
    // 0 although the resource uses the file's channel 1: that channel was already picked out
    // further up the chain, and asking for 1 here would point past its single channel.
    EXPECT_EQ (voice->getRemapper()->getSourceChannel(), 0);
    EXPECT_EQ (voice->getRemapper()->getDestinationChannel(), 2) << "after the first track's two bus slots";
    EXPECT_EQ (voice->getRemapper()->getNumChannelsToProduce(), 3);

    // Without the bus offset the destination is counted from the voice's own track: 2 minus the
    // first track's two channels gives 0.
    voice->updateChannelMapping (false);
    EXPECT_EQ (voice->getRemapper()->getDestinationChannel(), 0) << "track-relative, as a clip bounce renders";

    // Preparing the container prepares every voice and maps it for live playback.
    doc.voiceSources->prepare (256, 48000.0);
    EXPECT_EQ (voice->getTransportSource()->getBlockSize(), 256);
    EXPECT_DOUBLE_EQ (voice->getTransportSource()->getOutputSampleRate(), 48000.0);
    EXPECT_EQ (voice->getRemapper()->getDestinationChannel(), 2);

    // Rendered into a bus block, only the mapped channel carries sound: the
    // file's second channel.
    voice->prepareToPlay (voiceBlockSize, voiceRate);
    voice->getTransportSource()->start();
    juce::AudioBuffer<float> bus (3, voiceBlockSize);
    bus.clear();
    voice->getNextAudioBlock (juce::AudioSourceChannelInfo (&bus, 0, voiceBlockSize));
    EXPECT_EQ (bus.getMagnitude (0, 0, voiceBlockSize), 0.0f);
    EXPECT_EQ (bus.getMagnitude (1, 0, voiceBlockSize), 0.0f);
    EXPECT_EQ (bus.getSample (2, 100), positionSignal (1, 100));
}

TEST_F (DocumentVoices, AMemoryMappedFileIsReadDirectlyAndAnyOtherThroughTheReadAheadThread)
{
    const auto file = folder / "mono.wav";
    ASSERT_TRUE (writeSignalWav (file, 1, 4000, voiceRate, positionSignal));
    auto track = doc.container->addTrack ("");
    const juce::URL url (file);

    // Both resources name the same file and differ only in the kind of reader, so the reader alone
    // decides between the two ways of reading.
    auto mapped = doc.resourceContainer->addResource (url, openMappedReader (file), track, track->addResourceGroup(), 0, 0);
    auto streamed = doc.resourceContainer->addResource (url, openStreamedReader (file), track, track->addResourceGroup(), 0, 0);

    auto direct = doc.resourceContainer->createReaderSource (mapped);
    EXPECT_FALSE (direct->getTransportSource()->readsAhead());
    EXPECT_EQ (direct->getReadAheadThread(), nullptr);
    EXPECT_EQ (direct->getTransportSource()->getReadAheadSize(), 0);
    // Asks for 1048576 samples, far more than the file's 4000, and still gets true: without a
    // read-ahead buffer the call has nothing that could be late.
    EXPECT_TRUE (direct->getTransportSource()->waitForReadAhead (1 << 20)) << "nothing to wait for";

    auto buffered = doc.resourceContainer->createReaderSource (streamed);
    EXPECT_TRUE (buffered->getTransportSource()->readsAhead());
    // The thread belongs to the resource container and is handed to the voice, not made for it.
    EXPECT_EQ (buffered->getReadAheadThread(), doc.resourceContainer->readAheadThread);
    EXPECT_EQ (buffered->getTransportSource()->getReadAheadSize(), VoiceSource::readAheadSamples);
    EXPECT_NE (buffered->getTransportSource()->getStandbyReadAheadBuffer(), nullptr);
    EXPECT_EQ (buffered->getReader(), streamed->reader);
}

} // namespace
} // namespace torvex
