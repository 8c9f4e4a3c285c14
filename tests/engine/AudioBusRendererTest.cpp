/*
 * Drives the renderer block by block with mostly constant inputs and checks samples and meters
 * against worked values. A test sets channel data and gains, fills inputs, calls settle() to
 * finish the ramps, runs process() and reads the result with out(). Changes made after settle()
 * ramp over the following samples unless resetGains() is called. A channel's signal comes from a
 * monitored input or from voices started in the shared Playback, passes the channel gain, and goes
 * either to an explicit output or through pan and master gain to the first two outputs.
 */
#include "engine/AudioBusRenderer.h"
#include "support/TestVoices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace torvex;

namespace
{

// Longer than the 480 samples of a gain ramp, so a gain change finishes inside one block and
// leaves 32 samples at the target.
constexpr int rendererBlockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int gainRampSamples = 480;   // 0.01 s at 48 kHz
constexpr int panRampSamples = 2400;   // 0.05 s at 48 kHz

/** A voice that writes a constant into one bus channel of every block. */
struct ConstantVoice : test::TestVoice
{
    ConstantVoice (int channel, float value) : busChannel (channel), level (value)
    {
        // A voice keeps its slot only while its source plays, so the source is started before the
        // voice is handed to the playback.
        getTransportSource()->start();
    }

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The two counters record how often the renderer called this voice and for how many
        // samples, which the output alone would not show.
        ++blocks;
        lastNumSamples = info.numSamples;

        // A block with too few channels leaves the voice silent; without this check the write
        // pointer would be requested for a channel that does not exist.
        if (busChannel < info.buffer->getNumChannels())
        {
            auto* samples = info.buffer->getWritePointer (busChannel, info.startSample);

            if (adds)
                juce::FloatVectorOperations::add (samples, level, info.numSamples);
            else
                juce::FloatVectorOperations::fill (samples, level, info.numSamples);
        }

        // Stopping after the samples are written makes this the last block of the voice: it is
        // still mixed, and the slot is freed afterwards.
        if (finishAfterThisBlock)
            getTransportSource()->stop (0);
    }

    int busChannel;
    float level;
    int blocks = 0;
    int lastNumSamples = 0;
    bool finishAfterThisBlock = false;
    bool adds = false;  // adds into the block instead of overwriting it
};

struct RendererFixture : ::testing::Test
{
    RendererFixture()
    {
        // JUCE leaves the contents of a new AudioBuffer undefined, so both buffers are cleared
        // before a test reads or mixes them.
        inputs.clear();
        outputs.clear();
        renderer.prepare (rendererBlockSize, sampleRate);
    }

    /** A record that monitors a device input and goes to an output (-1: master). */
    static AudioChannelData strip (int input, int output = -1, float gain = 1.0f, float pan = 0.0f)
    {
        AudioChannelData data;
        data.inputChannel = input;
        data.outputChannel = output;
        data.gain = gain;
        data.pan = pan;
        // Monitoring is on so that an input is heard without arming the channel. With input -1 and
        // the default channel index, which is -1 too, there is no input to monitor, so such a
        // channel carries only its voices.
        data.monitor = true;
        return data;
    }

    /** Lets every gain and pan ramp reach its target, as a device start does. */
    void settle() { renderer.prepare (rendererBlockSize, sampleRate); }

    void fillInput (int channel, float value)
    {
        juce::FloatVectorOperations::fill (inputs.getWritePointer (channel), value, rendererBlockSize);
    }

    void process (int numOutputs, int numInputs = 8, int numSamples = rendererBlockSize)
    {
        // The counts describe the device and may be smaller than the buffers, which is how tests
        // present missing inputs, missing outputs or short blocks. They must not exceed 8 channels
        // and 512 samples, since only raw pointers are passed on.
        AudioBusRenderer<float>::Block block;
        block.inputs = inputs.getArrayOfReadPointers();
        block.numInputs = numInputs;
        block.numInputSamples = numSamples;
        block.outputs = outputs.getArrayOfWritePointers();
        block.numOutputs = numOutputs;
        block.numOutputSamples = numSamples;
        renderer.processBlock (block);
    }

    float out (int channel, int sample = 0) const { return outputs.getSample (channel, sample); }

    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::shared_ptr<Playback> playback = std::make_shared<Playback>();
    // Declared after the playback and the recording because members are initialised in declaration
    // order and this one takes both pointers.
    AudioBusRenderer<float> renderer { playback, recording };
    juce::AudioBuffer<float> inputs { 8, rendererBlockSize };
    juce::AudioBuffer<float> outputs { 8, rendererBlockSize };
};

} // namespace

TEST_F (RendererFixture, EveryGainStartsAtZeroUntilSettingsArrive)
{
    // The upper bound is included, so the master gain is checked along with the channels.
    for (int i = 0; i <= AudioBusRenderer<float>::masterGainIndex; ++i)
        EXPECT_EQ (renderer.getGainTarget (i), 0.0f) << i;

    // A channel with its settings but no master gain yet: the master bus is silent.
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0));
    fillInput (0, 0.5f);
    settle();
    process (2);
    EXPECT_EQ (out (0), 0.0f);
    EXPECT_EQ (out (1), 0.0f);
    // The channel meter is read before the master gain, so it shows the full 0.5 while both
    // outputs are silent.
    EXPECT_FLOAT_EQ (renderer.getOutputLevel (0), 0.5f);
}

//==============================================================================
struct SoloMuteCase
{
    std::string name;
    std::vector<bool> mute, solo;  // for channels 0..3; channel 3 lies beyond the count
    std::vector<bool> heard;       // channels 0..2
};

class SoloMute : public RendererFixture, public ::testing::WithParamInterface<SoloMuteCase> {};

TEST_P (SoloMute, DecidesWhichChannelsAreHeard)
{
    const auto& c = GetParam();
    renderer.setNumChannels (3);

    for (int j = 0; j < 4; ++j)
    {
        // Each channel has an output of its own, so one that should be silent cannot be hidden by
        // another. A heard channel gives 1.0 * 0.5 = 0.5.
        auto data = strip (j, j, 0.5f);
        data.mute = c.mute[(size_t) j];
        data.solo = c.solo[(size_t) j];
        renderer.setChannelData (j, data);
        fillInput (j, 1.0f);
    }

    settle();
    process (4);

    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (out (j, 100), c.heard[(size_t) j] ? 0.5f : 0.0f) << "channel " << j;
        EXPECT_EQ (renderer.getOutputLevel (j), c.heard[(size_t) j] ? 0.5f : 0.0f) << "channel " << j;
    }
}

// As soon as one channel below the count is soloed, only soloed channels are heard and mute no
// longer matters. In twoSolosOneMuted channels 0 and 2 are soloed, so 0 is heard despite its mute
// and 1 is not. In soloBeyondTheCountDoesNotCount the solo on channel 3 is ignored with a count of
// 3, so only the mute on channel 2 has an effect.
INSTANTIATE_TEST_SUITE_P (Table, SoloMute, ::testing::Values (
    SoloMuteCase { "none", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 1, 1 } },
    SoloMuteCase { "muteOne", { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 1, 0, 1 } },
    SoloMuteCase { "soloOne", { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 1, 0 } },
    SoloMuteCase { "mutedAndSoloedIsHeard", { 0, 1, 0, 0 }, { 0, 1, 0, 0 }, { 0, 1, 0 } },
    SoloMuteCase { "twoSolosOneMuted", { 1, 0, 0, 0 }, { 1, 0, 1, 0 }, { 1, 0, 1 } },
    SoloMuteCase { "soloBeyondTheCountDoesNotCount", { 0, 0, 1, 0 }, { 0, 0, 0, 1 }, { 1, 1, 0 } },
    SoloMuteCase { "allMuted", { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, { 0, 0, 0 } }),
    [] (const auto& info) { return info.param.name; });

TEST_F (RendererFixture, ASoloCountsOnceTheChannelCountCoversIt)
{
    renderer.setNumChannels (2);
    renderer.setChannelData (0, strip (0, 0));
    auto soloed = strip (2, 2);
    soloed.solo = true;
    // The record is stored although slot 2 lies beyond the count of 2, but its solo must not
    // silence channel 0 yet.
    renderer.setChannelData (2, soloed);
    EXPECT_EQ (renderer.getGainTarget (0), 1.0f);

    // Raising the count has to work out the gain targets again: no channel data follows, yet
    // channel 0 must fall silent.
    renderer.setNumChannels (3);
    EXPECT_EQ (renderer.getGainTarget (0), 0.0f);
    EXPECT_EQ (renderer.getGainTarget (2), 1.0f);
}

TEST_F (RendererFixture, MutingFadesOutOverTenMillisecondsAndUnmutingFadesBackIn)
{
    renderer.setNumChannels (1);
    auto data = strip (0, 0);
    renderer.setChannelData (0, data);
    fillInput (0, 1.0f);
    settle();

    data.mute = true;
    renderer.setChannelData (0, data);
    process (2);

    // The first sample has already taken one step of 1/480. Index 239 is therefore step 240,
    // exactly half way, and index 479 is the step that lands on 0.
    EXPECT_FLOAT_EQ (out (0, 0), 1.0f - 1.0f / gainRampSamples);
    EXPECT_NEAR (out (0, 239), 0.5f, 1.0e-5f);
    EXPECT_EQ (out (0, gainRampSamples - 1), 0.0f);
    EXPECT_EQ (out (0, rendererBlockSize - 1), 0.0f);

    // The fade-out ended within the previous block, so this ramp starts from 0 and needs its own
    // 480 samples.
    data.mute = false;
    renderer.setChannelData (0, data);
    process (2);

    EXPECT_FLOAT_EQ (out (0, 0), 1.0f / gainRampSamples);
    EXPECT_NEAR (out (0, 239), 0.5f, 1.0e-5f);
    EXPECT_EQ (out (0, gainRampSamples - 1), 1.0f);
    EXPECT_EQ (out (0, rendererBlockSize - 1), 1.0f);
}

//==============================================================================
struct PanCase
{
    float pan, left, right;
};

class PanLaw : public RendererFixture, public ::testing::WithParamInterface<PanCase> {};

TEST_P (PanLaw, GivesBalancedVolumes)
{
    const auto c = GetParam();
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0, -1, 1.0f, c.pan));
    // The master gain starts at zero, so without this line both outputs would stay silent.
    renderer.setMasterGain (1.0f);
    fillInput (0, 1.0f);
    settle();
    process (2);

    EXPECT_FLOAT_EQ (out (0, 10), c.left);
    EXPECT_FLOAT_EQ (out (1, 10), c.right);
    EXPECT_FLOAT_EQ (renderer.getMasterLevel (0), c.left);
    EXPECT_FLOAT_EQ (renderer.getMasterLevel (1), c.right);
}

// The side panned towards keeps full volume and the other loses the distance from the centre: at
// 0.5 the left is 1 - 0.5 = 0.5 and the right stays 1. The centre gives 1 on both sides.
INSTANTIATE_TEST_SUITE_P (Table, PanLaw, ::testing::Values (
    PanCase { -1.0f, 1.0f, 0.0f },
    PanCase { -0.5f, 1.0f, 0.5f },
    PanCase { 0.0f, 1.0f, 1.0f },
    PanCase { 0.5f, 0.5f, 1.0f },
    PanCase { 1.0f, 0.0f, 1.0f },
    PanCase { -2.0f, 1.0f, 0.0f },   // beyond the ends: the nearest end
    PanCase { 3.5f, 0.0f, 1.0f }));

TEST_F (RendererFixture, APanChangeRampsOverFiftyMilliseconds)
{
    renderer.setNumChannels (1);
    auto data = strip (0);
    renderer.setChannelData (0, data);
    renderer.setMasterGain (1.0f);
    fillInput (0, 1.0f);
    settle();

    // Moving from the centre to the right end changes only the left volume, from 1 to 0, so the
    // right side must stay at 1 during the whole ramp.
    data.pan = 1.0f;
    renderer.setChannelData (0, data);

    std::vector<float> left;

    // Six blocks give 3072 samples, enough for the 2400 of the ramp. Collecting them in one list
    // shows that the ramp carries on across block borders.
    for (int b = 0; b < 6; ++b)
    {
        process (2);

        for (int i = 0; i < rendererBlockSize; ++i)
        {
            left.push_back (out (0, i));
            ASSERT_EQ (out (1, i), 1.0f);
        }
    }

    // Index i has taken i + 1 steps of 1/2400: 1199 is half way, 2398 is one step above zero and
    // 2399 lands on it.
    EXPECT_FLOAT_EQ (left[0], 1.0f - 1.0f / panRampSamples);
    EXPECT_NEAR (left[1199], 0.5f, 1.0e-4f);
    EXPECT_NEAR (left[panRampSamples - 2], 1.0f / panRampSamples, 1.0e-4f);
    EXPECT_EQ (left[panRampSamples - 1], 0.0f);
    EXPECT_EQ (left.back(), 0.0f);
}

//==============================================================================
TEST_F (RendererFixture, MasterGainRampsOverTenMilliseconds)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0));
    renderer.setMasterGain (1.0f);
    fillInput (0, 1.0f);
    settle();

    renderer.setMasterGain (0.5f);
    process (2);

    for (const int i : { 0, 99, 239, 478 })
    {
        // The drop of 0.5 is spread over 480 steps, so index 239 gives 1 - 0.5 * 240 / 480 = 0.75.
        // Index 478 is the last one before the target.
        const auto expected = 1.0f - 0.5f * float (i + 1) / gainRampSamples;
        EXPECT_NEAR (out (0, i), expected, 1.0e-5f) << i;
        EXPECT_EQ (out (0, i), out (1, i)) << "both sides take the same gain";
    }

    EXPECT_EQ (out (0, gainRampSamples - 1), 0.5f) << "the last step lands on the target";
    EXPECT_EQ (out (1, rendererBlockSize - 1), 0.5f);
    // The meter holds the peak of the block, which on a falling ramp is the first sample. The next
    // block is constant, so its peak is 0.5.
    EXPECT_FLOAT_EQ (renderer.getMasterLevel (0), 1.0f - 0.5f / gainRampSamples);

    process (2);
    EXPECT_EQ (out (0, 0), 0.5f);
    EXPECT_EQ (renderer.getMasterLevel (1), 0.5f);
}

TEST_F (RendererFixture, ResetGainsStartsTheNextBlockAtTheNewGains)
{
    renderer.setNumChannels (1);
    auto data = strip (0);
    renderer.setChannelData (0, data);
    renderer.setMasterGain (1.0f);
    fillInput (0, 1.0f);
    settle();

    data.gain = 0.5f;
    renderer.setChannelData (0, data);
    renderer.setMasterGain (0.5f);
    renderer.resetGains();
    process (2);

    // The channel gain and the master gain multiply to 0.5 * 0.5 = 0.25 from the first sample on.
    // Without the reset both would still be ramping down from 1.
    EXPECT_EQ (out (0, 0), 0.25f);
    EXPECT_EQ (out (1, rendererBlockSize - 1), 0.25f);
}

TEST_F (RendererFixture, ResetGainsStartsTheNextBlockAtTheNewPans)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0));
    renderer.setMasterGain (1.0f);
    fillInput (0, 1.0f);
    settle();

    // Set while nothing played, as a mixer setting waiting in the queue
    // until an export starts.
    renderer.setChannelData (0, strip (0, -1, 1.0f, -1.0f));
    renderer.resetGains();
    process (2);

    EXPECT_EQ (out (0, 0), 1.0f);
    // A pan ramp would leave this first sample only one step below 1, so an exact 0 proves the
    // jump.
    EXPECT_EQ (out (1, 0), 0.0f);
    EXPECT_EQ (out (1, rendererBlockSize - 1), 0.0f);
}

TEST_F (RendererFixture, AnEqualTargetDoesNotRestartTheRamp)
{
    renderer.setMasterGain (1.0f);
    settle();
    renderer.setMasterGain (0.0f);
    renderer.setMasterGain (std::nextafter (0.0f, 1.0f));  // within tolerance of the target
    // The comparison is exact, so even the tiny value of the second call would fail here if it had
    // replaced the target.
    EXPECT_EQ (renderer.getGainTarget (AudioBusRenderer<float>::masterGainIndex), 0.0f);
}

//==============================================================================
TEST_F (RendererFixture, AnExplicitOutputBypassesPanAndMasterGainAndAMissingOneIsNotHeard)
{
    renderer.setNumChannels (1);
    // Full left pan and a master gain of 0.5 are set so that either would change the result if it
    // were applied; output 3 must carry the plain 0.75.
    renderer.setChannelData (0, strip (0, 3, 1.0f, -1.0f));
    renderer.setMasterGain (0.5f);
    fillInput (0, 0.75f);
    settle();

    process (4);
    EXPECT_EQ (out (3, 7), 0.75f);
    EXPECT_EQ (out (0, 7), 0.0f);
    EXPECT_EQ (out (1, 7), 0.0f);

    // The clear removes the 0.75 the last block left on output 3. With two outputs that one no
    // longer exists, and the channel must not fall back to the master pair.
    outputs.clear();
    process (2);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (out (c, 7), 0.0f) << c;
}

TEST_F (RendererFixture, AMonoDeviceTakesEveryChannelUnpannedAndKeepsTheMasterLevels)
{
    renderer.setNumChannels (2);
    renderer.setChannelData (0, strip (0, -1, 1.0f, -1.0f));
    renderer.setChannelData (1, strip (1, -1, 1.0f, 1.0f));
    renderer.setMasterGain (0.25f);
    fillInput (0, 0.25f);
    fillInput (1, 0.5f);
    settle();

    process (2);
    const auto masterLeft = renderer.getMasterLevel (0);
    const auto masterRight = renderer.getMasterLevel (1);
    // Only channel 0 is panned left, so the left level is its 0.25 times the master gain of 0.25.
    EXPECT_FLOAT_EQ (masterLeft, 0.0625f);

    fillInput (0, 0.125f);
    process (1);
    // A single output sums the channels without pan or master gain: 0.125 + 0.5 = 0.625.
    EXPECT_EQ (out (0, 0), 0.625f);
    // The input was halved before this block, so a newly measured left level would differ from the
    // stored one.
    EXPECT_EQ (renderer.getMasterLevel (0), masterLeft);
    EXPECT_EQ (renderer.getMasterLevel (1), masterRight);
}

TEST_F (RendererFixture, DirectOutputSendsEachChannelToItsOwnOutputAndLeavesTheMasterLevels)
{
    renderer.setNumChannels (6);

    for (int j = 0; j < 6; ++j)
    {
        renderer.setChannelData (j, strip (j, -1, 1.0f, -1.0f));
        fillInput (j, 0.1f * float (j + 1));
    }

    renderer.setMasterGain (0.5f);
    settle();
    process (2);
    const auto masterLeft = renderer.getMasterLevel (0);
    // A level of zero would make the later comparison pass even if the meter had been reset.
    ASSERT_GT (masterLeft, 0.0f);

    renderer.setDirectChannelOutput (true);
    fillInput (5, 0.3f);
    process (8);

    // Channel 5 arrives at its full 0.3 although it is panned left and the master gain is 0.5.
    // Output 6 has no channel and stays silent.
    EXPECT_EQ (out (5, 3), 0.3f);
    EXPECT_EQ (out (1, 3), 0.2f);
    EXPECT_EQ (out (6, 3), 0.0f);
    EXPECT_EQ (renderer.getMasterLevel (0), masterLeft);

    renderer.setDirectChannelOutput (false);
    EXPECT_FALSE (renderer.isDirectChannelOutput());
}

TEST_F (RendererFixture, ADeviceWithoutOutputsStillMeasuresTheChannels)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0));
    renderer.setMasterGain (1.0f);
    fillInput (0, 0.4f);
    settle();
    process (0);
    // The channel meter does not depend on an output, while the master level keeps its initial 0
    // because no master pair was mixed.
    EXPECT_FLOAT_EQ (renderer.getOutputLevel (0), 0.4f);
    EXPECT_EQ (renderer.getMasterLevel (0), 0.0f);
}

//==============================================================================
TEST_F (RendererFixture, MetersReadTheLargestMagnitudeEvenOfAnAllNegativeBlock)
{
    renderer.setNumChannels (1);
    auto data = strip (0, -1, 0.5f);
    data.record = true;
    renderer.setChannelData (0, data);
    renderer.setMasterGain (1.0f);
    fillInput (0, -0.25f);
    // The peak is negative as well, so a meter that took the largest signed value would report
    // -0.25 instead of the magnitude 0.75.
    inputs.setSample (0, 300, -0.75f);
    settle();
    process (2);

    EXPECT_FLOAT_EQ (renderer.getInputLevel (0), 0.75f);
    EXPECT_FLOAT_EQ (renderer.getOutputLevel (0), 0.375f) << "after the gain stage";
    EXPECT_FLOAT_EQ (renderer.getMasterLevel (0), 0.375f);
    EXPECT_FLOAT_EQ (renderer.getMasterLevel (1), 0.375f);
}

TEST_F (RendererFixture, TheInputMeterMovesOnlyWhileTheChannelIsArmed)
{
    renderer.setNumChannels (1);
    auto data = strip (0);
    data.monitor = false;
    renderer.setChannelData (0, data);
    fillInput (0, 0.5f);
    settle();
    process (2);
    EXPECT_EQ (renderer.getInputLevel (0), 0.0f);

    data.record = true;
    renderer.setChannelData (0, data);
    process (2);
    EXPECT_EQ (renderer.getInputLevel (0), 0.5f);
    EXPECT_EQ (renderer.getOutputLevel (0), 0.0f) << "not monitored, so not heard";

    data.record = false;
    renderer.setChannelData (0, data);
    // The lower input tells a meter that holds its value from one that still measures, which would
    // drop to 0.1.
    fillInput (0, 0.1f);
    process (2);
    EXPECT_EQ (renderer.getInputLevel (0), 0.5f) << "keeps its last value";
}

TEST_F (RendererFixture, AChannelWithoutAnInputChannelMonitorsTheInputOfItsIndexInTheTrack)
{
    renderer.setNumChannels (1);
    auto data = strip (-1, 0);
    // The input of -1 makes the channel index decide: index 2 selects the third input, filled with
    // 0.1 * 3 = 0.3.
    data.channelIndex = 2;
    renderer.setChannelData (0, data);

    for (int c = 0; c < 4; ++c)
        fillInput (c, 0.1f * float (c + 1));

    settle();
    process (2);
    EXPECT_FLOAT_EQ (out (0, 0), 0.3f);
}

TEST_F (RendererFixture, AnInputTheDeviceLacksSilencesMonitoringAndTheInputMeter)
{
    renderer.setNumChannels (2);
    auto data = strip (5, 0);
    data.record = true;
    renderer.setChannelData (0, data);
    auto unnumbered = strip (-1, 1);  // channel index -1 too
    renderer.setChannelData (1, unnumbered);
    fillInput (5, 0.5f);
    settle();
    // Input 5 holds a signal in the buffer, but the block announces only two inputs, so the
    // channel must treat it as absent.
    process (2, 2);

    EXPECT_EQ (out (0, 0), 0.0f);
    EXPECT_EQ (renderer.getInputLevel (0), 0.0f);
    EXPECT_EQ (renderer.getOutputLevel (1), 0.0f);
}

//==============================================================================
TEST_F (RendererFixture, VoicesPlayOnTheirBusChannelThroughItsGain)
{
    renderer.setNumChannels (3);
    renderer.setChannelData (2, strip (-1, 2, 0.5f));
    ConstantVoice voice (2, 0.8f);
    ASSERT_TRUE (playback->startVoice (&voice));
    // A second start reports success without taking another slot; with two slots the voice would
    // be rendered twice in each block.
    EXPECT_TRUE (playback->startVoice (&voice)) << "already playing in its slot";
    EXPECT_EQ (playback->getNumActiveVoices(), 1);
    settle();

    process (4);
    EXPECT_FLOAT_EQ (out (2, 0), 0.4f);
    EXPECT_FLOAT_EQ (renderer.getOutputLevel (2), 0.4f);
    EXPECT_EQ (voice.blocks, 1);
    EXPECT_EQ (voice.lastNumSamples, rendererBlockSize);
}

TEST_F (RendererFixture, EachVoiceStartsOnAClearedBlockAndVoicesOnOneChannelAddUp)
{
    renderer.setNumChannels (3);

    for (int j = 0; j < 3; ++j)
        renderer.setChannelData (j, strip (-1, j));

    // The levels are powers of two, so their sums are exact and can be compared without tolerance.
    // On channel 1 the two adding voices give 0.25 + 0.125 = 0.375.
    ConstantVoice first (0, 0.5f), second (1, 0.25f), third (1, 0.125f), fourth (2, -0.0625f);
    second.adds = true;
    third.adds = true;

    for (auto* voice : { &first, &second, &third, &fourth })
        ASSERT_TRUE (playback->startVoice (voice));

    settle();
    process (4);

    // Without clearing between voices, the 0.5 of the first would remain in the block for the
    // other three and be mixed four times, giving 2.0.
    EXPECT_EQ (out (0, 5), 0.5f) << "a later voice must not see an earlier one's block";
    EXPECT_EQ (out (1, 5), 0.375f);
    EXPECT_EQ (out (2, 511), -0.0625f);
}

TEST_F (RendererFixture, AVoiceWhoseSourceStoppedRendersItsLastBlockAndFreesItsSlot)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (-1, 0));
    ConstantVoice voice (0, 0.5f);
    playback->startVoice (&voice);
    settle();

    voice.finishAfterThisBlock = true;
    process (2);
    EXPECT_EQ (out (0, 0), 0.5f);
    EXPECT_FALSE (playback->isVoiceActive (&voice));
    EXPECT_EQ (playback->getNumActiveVoices(), 0);

    // The test does not clear the outputs here, so reading 0 shows that the renderer itself
    // replaces the 0.5 of the previous block.
    process (2);
    EXPECT_EQ (voice.blocks, 1);
    EXPECT_EQ (out (0, 0), 0.0f);
}

TEST_F (RendererFixture, VoicesInSlotsFreedAroundThemStillPlayAndFreedSlotsAreTakenAgain)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (-1, 0));
    // Each level is a different power of two, so one output sample tells which voices played: 7 is
    // 1 + 2 + 4, 10 is 2 + 8 and 24 is 8 + 16.
    ConstantVoice low (0, 1.0f), middle (0, 2.0f), high (0, 4.0f), again (0, 8.0f), last (0, 16.0f);

    for (auto* voice : { &low, &middle, &high, &again, &last })
        voice->adds = true;

    for (auto* voice : { &low, &middle, &high })
        ASSERT_TRUE (playback->startVoice (voice));

    settle();
    process (1);
    EXPECT_EQ (out (0), 7.0f);

    // The lowest and the highest slot end: the one between plays on.
    low.finishAfterThisBlock = true;
    high.finishAfterThisBlock = true;
    process (1);
    // The block before this one still contains the last samples of the ending voices; only this
    // one shows who is left.
    process (1);
    EXPECT_EQ (out (0), 2.0f);
    // This is not the number of voices: one is playing, but it sits in the second slot, so the
    // range to walk still spans two.
    EXPECT_EQ (playback->getSlotsInUse(), 2);

    // A voice in the freed lowest slot plays beside it; once the middle one
    // ends too, a further voice takes its slot and plays.
    ASSERT_TRUE (playback->startVoice (&again));
    process (1);
    EXPECT_EQ (out (0), 10.0f);

    middle.finishAfterThisBlock = true;
    process (1);
    process (1);
    EXPECT_EQ (out (0), 8.0f);
    // The remaining voice sits in the lowest slot, so the range shrinks to one.
    EXPECT_EQ (playback->getSlotsInUse(), 1);
    EXPECT_FALSE (playback->isVoiceActive (&middle));

    // The new voice takes the slot just outside the shrunken range, which has to grow again or the
    // voice would hold a slot without being heard.
    ASSERT_TRUE (playback->startVoice (&last));
    EXPECT_TRUE (playback->isVoiceActive (&last));
    process (1);
    EXPECT_EQ (out (0), 24.0f);
    EXPECT_EQ (playback->getNumActiveVoices(), 2);
}

TEST_F (RendererFixture, AllSixtyFourSlotsTakenRefusesTheNextVoice)
{
    // The playback is given addresses, so the voices are held by pointer; in a plain vector of
    // voices they would move as it grows.
    std::vector<std::unique_ptr<ConstantVoice>> voices;

    for (int i = 0; i < Playback::numVoiceSlots; ++i)
    {
        voices.push_back (std::make_unique<ConstantVoice> (0, 0.0f));
        ASSERT_TRUE (playback->startVoice (voices.back().get()));
    }

    ConstantVoice extra (0, 0.0f);
    EXPECT_FALSE (playback->startVoice (&extra));
    EXPECT_EQ (playback->getNumActiveVoices(), Playback::numVoiceSlots);

    EXPECT_TRUE (playback->stopVoice (voices[3].get(), true));
    // No block is rendered between the two calls, so this also shows that the first stop gave up
    // the slot at once.
    EXPECT_FALSE (playback->stopVoice (voices[3].get(), true)) << "no longer playing";
    EXPECT_FALSE (playback->stopVoice (&extra, false)) << "holds no slot";
}

TEST_F (RendererFixture, AShortBlockMixesOnlyItsOwnSamples)
{
    renderer.setNumChannels (1);
    renderer.setChannelData (0, strip (0, 0));
    ConstantVoice voice (0, 0.25f);
    playback->startVoice (&voice);
    fillInput (0, 0.5f);
    settle();
    // Cleared so that sample 100, the first one past the short block, proves that nothing was
    // written beyond its end.
    outputs.clear();

    process (2, 8, 100);
    EXPECT_EQ (voice.lastNumSamples, 100);
    // The last sample of the block still carries both sources, 0.5 from the input and 0.25 from
    // the voice.
    EXPECT_EQ (out (0, 99), 0.75f);
    EXPECT_EQ (out (0, 100), 0.0f);
}
