// Every kind of file a project imports comes out of each of the three ways
// audio leaves the engine as it went in, sample for sample: the arrangement
// export, the clip bounce, and the live audio callback driven block by block
// as a sound card drives it. Each source is compared with what a plain JUCE
// reader decodes from the same file: lossless formats exactly, lossy ones
// within what decoding the same stream twice may differ by, and never
// shifted by even one sample.

#include "engine/AudioBusInterface.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/LinkAudioDevice.h"
#include "engine/OfflineRenderFlag.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/PlayListItem.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/ExportFixtures.h"
#include "support/FakeAudioDevice.h"
#include "support/SimulatedDeviceClock.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double sourceSeconds = 0.5;

    struct SourceFormat
    {
        const char* name;
        const char* extension;
        int bitsPerSample; // 32 in a WAV is floating point; ignored by the lossy formats
        bool lossy;
        int maxChannels;   // what the format holds: MP3 has no more than two
    };

    constexpr SourceFormat wav16 { "Wav16", ".wav", 16, false, 8 };
    constexpr SourceFormat wav24 { "Wav24", ".wav", 24, false, 8 };
    constexpr SourceFormat wav32f { "Wav32f", ".wav", 32, false, 8 };
    constexpr SourceFormat flac { "Flac", ".flac", 24, false, 8 };
    constexpr SourceFormat aiff { "Aiff", ".aiff", 16, false, 8 };
    constexpr SourceFormat ogg { "Ogg", ".ogg", 16, true, 8 };
    constexpr SourceFormat mp3 { "Mp3", ".mp3", 16, true, 2 };

    struct Source
    {
        SourceFormat format;
        int channels;
        double rate;
    };

    enum class Path
    {
        exportMix,
        clipBounce,
        liveCallback
    };

    /** Mono, stereo and four channels at 44.1 and 48 kHz, as far as the
        format holds that many channels. */
    std::vector<Source> sourcesOf (std::initializer_list<SourceFormat> formats)
    {
        std::vector<Source> sources;

        for (const auto& format : formats)
            for (int channels : { 1, 2, 4 })
                for (double rate : { 44100.0, 48000.0 })
                    if (channels <= format.maxChannels)
                        sources.push_back ({ format, channels, rate });

        return sources;
    }

    using Case = std::tuple<Source, Path>;

    std::string caseName (const ::testing::TestParamInfo<Case>& info)
    {
        const auto& [source, path] = info.param;
        const char* const layouts[] = { "", "Mono", "Stereo", "", "FourChannels" };
        const char* const paths[] = { "Export", "ClipBounce", "LiveCallback" };
        return std::string (source.format.name) + "_" + layouts[source.channels] + "_"
             + std::to_string ((int) source.rate) + "Hz_" + paths[(int) path];
    }

    /** The summed squared difference of a channel from the expected one when
        the rendered audio is taken lag samples later. */
    double squaredError (const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& expected, int channel, int lag)
    {
        double sum = 0.0;

        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto k = i + lag;
            const auto value = k >= 0 && k < rendered.getNumSamples() ? rendered.getSample (channel, k) : 0.0f;
            sum += juce::square ((double) value - (double) expected.getSample (channel, i));
        }

        return sum;
    }

    double energy (const juce::AudioBuffer<float>& buffer, int channel)
    {
        double sum = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += juce::square ((double) buffer.getSample (channel, i));

        return sum;
    }

    class SourceFormatRender : public ::testing::TestWithParam<Case>
    {
    protected:
        void SetUp() override
        {
            const auto& [source, path] = GetParam();
            const auto name = juce::String ("source") + source.format.extension;
            clip = project.addClip (name, source.channels, sourceSeconds, source.rate, source.format.bitsPerSample);
            ASSERT_NE (clip, nullptr);
            expected = readAudio (project.sandbox / name);
            ASSERT_EQ (expected.getNumChannels(), source.channels);
        }

        /** The arrangement or the clip into a 32-bit float WAV at the source's
            rate and channel count, read back. */
        juce::AudioBuffer<float> exportToFile (bool bounceTheClip)
        {
            const auto& source = std::get<0> (GetParam());
            return project.renderToWav (source.rate, source.channels, bounceTheClip ? clip : nullptr);
        }

        /** Plays the arrangement from 0 through the live callback, 512
            samples a block, each bus channel on its own device output,
            until a block past the source's end. */
        juce::AudioBuffer<float> playLive()
        {
            const auto& source = std::get<0> (GetParam());
            constexpr int blockSize = 512;
            auto& engine = *project.engine;
            auto& device = *engine.linkAudioDevice;

            ScopedSimulatedClock clock (source.rate);
            // The callback is the live one; only its waits for the read-ahead
            // thread last as long as a loaded test machine needs.
            ScopedOfflineRender readAheadWaits;
            FakeAudioDevice fake (source.rate, blockSize, 0);

            engine.busInterface->setDirectChannelOutput (true);
            captureStdout ([&] { device.audioDeviceAboutToStart (&fake); });
            engine.scheduler->setStartPosition (timeunit::clocks, 0.0);
            engine.scheduler->play();

            const auto length = (expected.getNumSamples() / blockSize + 2) * blockSize;
            juce::AudioBuffer<float> out (source.channels, length), block (source.channels, blockSize);

            for (int first = 0; first < length; first += blockSize)
            {
                clock.setSample (first);
                device.audioDeviceIOCallbackWithContext (nullptr, 0, block.getArrayOfWritePointers(), source.channels,
                                                         blockSize, {});

                for (int c = 0; c < source.channels; ++c)
                    out.copyFrom (c, first, block, c, 0, blockSize);
            }

            engine.scheduler->stop();
            engine.busInterface->setDirectChannelOutput (false);
            EXPECT_EQ (offlineReadAheadTimeouts.load(), 0) << "the read-ahead buffers kept up";
            return out;
        }

        ExportProject project;
        std::shared_ptr<PlayListItem> clip;
        juce::AudioBuffer<float> expected;
    };
}

TEST_P (SourceFormatRender, ReproducesTheDecodedSourceSampleAligned)
{
    const auto& [source, path] = GetParam();
    const auto n = expected.getNumSamples();

    const auto rendered = path == Path::liveCallback ? playLive() : exportToFile (path == Path::clipBounce);
    ASSERT_EQ (rendered.getNumChannels(), source.channels);

    // A render ends with the source; live, the blocks run on in silence.
    if (path == Path::liveCallback)
        ASSERT_GE (rendered.getNumSamples(), n);
    else
        ASSERT_EQ (rendered.getNumSamples(), n);

    for (int c = 0; c < source.channels; ++c)
    {
        for (int i = n; i < rendered.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i << " after the end";

        if (! source.format.lossy)
        {
            int mismatches = 0, first = -1;

            for (int i = 0; i < n; ++i)
                if (rendered.getSample (c, i) != expected.getSample (c, i) && mismatches++ == 0)
                    first = i;

            EXPECT_EQ (mismatches, 0) << "channel " << c << ", first at sample " << first;
            continue;
        }

        // Lossy: no lag near 0 fits better than none, and the difference at
        // none is far below the signal (a lag of one sample is not).
        const auto error = squaredError (rendered, expected, c, 0);
        const auto signal = energy (expected, c);

        for (int lag = -8; lag <= 8; ++lag)
        {
            if (lag == 0)
                continue;

            EXPECT_LT (error, squaredError (rendered, expected, c, lag)) << "channel " << c << " fits lag " << lag << " better";
        }

        EXPECT_LT (error, 1.0e-4 * signal) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Lossless, SourceFormatRender,
                          ::testing::Combine (::testing::ValuesIn (sourcesOf ({ wav16, wav24, wav32f, flac, aiff })),
                                              ::testing::Values (Path::exportMix, Path::clipBounce, Path::liveCallback)),
                          caseName);

INSTANTIATE_TEST_SUITE_P (Ogg, SourceFormatRender,
                          ::testing::Combine (::testing::ValuesIn (sourcesOf ({ ogg })),
                                              ::testing::Values (Path::exportMix, Path::clipBounce, Path::liveCallback)),
                          caseName);

// MP3 files hold one or two channels.
INSTANTIATE_TEST_SUITE_P (Mp3, SourceFormatRender,
                          ::testing::Combine (::testing::ValuesIn (sourcesOf ({ mp3 })),
                                              ::testing::Values (Path::exportMix, Path::clipBounce, Path::liveCallback)),
                          caseName);
