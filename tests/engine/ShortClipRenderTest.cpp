// Clips of every length around one render block (1024 samples), placed at
// and around block boundaries, render every one of their samples: through
// the arrangement export, with the clip at that many samples into the
// timeline, and through the clip bounce, with its region that many samples
// into the file.

#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "support/CaptureOutput.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double shortClipRate = 44100.0;
    constexpr int shortClipBlockSize = 1024;
    constexpr int sourceSamples = 8192;

    /** Where the arrangement export places the clip's region in the file. */
    constexpr int exportRegionStart = 333;

    constexpr int lengths[] = { 1, 500, 1023, 1024, 1025 };
    constexpr int offsets[] = { 0, 1, 500, 1023, 1024, 1025, 2047, 2048 + 1000, 3 * 1024 - 1 };

    enum class ShortClipPath
    {
        exportMix,
        clipBounce
    };

    class ShortClipRender : public ::testing::TestWithParam<std::tuple<int, ShortClipPath>>
    {
    protected:
        void SetUp() override
        {
            clip = project.addClip ("source.wav", 1, sourceSamples / shortClipRate, shortClipRate);
            ASSERT_NE (clip, nullptr);
            source = readAudio (project.sandbox / "source.wav");
            ASSERT_EQ (source.getNumSamples(), sourceSamples);
        }

        /** Places the clip's region [regionStart, regionStart + length) at
            the position, all in samples, and renders it into a 32-bit float
            mono WAV. */
        juce::AudioBuffer<float> render (ShortClipPath path, int position, int regionStart, int length)
        {
            clip->setPosition (timeunit::seconds, position / shortClipRate);
            clip->setRegionRange (timeunit::seconds, regionStart / shortClipRate, (regionStart + length) / shortClipRate);
            project.engine->trackContainer->sendSynchronousChangeMessage();

            return project.renderToWav (shortClipRate, 1, path == ShortClipPath::clipBounce ? clip : nullptr, shortClipBlockSize);
        }

        ExportProject project;
        std::shared_ptr<PlayListItem> clip;
        juce::AudioBuffer<float> source;
    };
}

TEST_P (ShortClipRender, RendersEverySampleAtEveryOffset)
{
    const auto [length, path] = GetParam();

    for (const auto offset : offsets)
    {
        SCOPED_TRACE ("offset " + std::to_string (offset));

        // The export places the clip at the offset; the bounce begins at the
        // clip's own start, wherever its region lies in the file.
        const auto position = path == ShortClipPath::exportMix ? offset : 0;
        const auto regionStart = path == ShortClipPath::exportMix ? exportRegionStart : offset;
        const auto rendered = render (path, position, regionStart, length);

        if (rendered.getNumChannels() != 1 || rendered.getNumSamples() != position + length)
        {
            ADD_FAILURE() << rendered.getNumChannels() << " channels of " << rendered.getNumSamples() << " samples";
            continue;
        }

        int mismatches = 0, first = -1;

        for (int i = 0; i < rendered.getNumSamples(); ++i)
        {
            const auto k = i - position;
            const auto wanted = k >= 0 ? source.getSample (0, regionStart + k) : 0.0f;

            if (rendered.getSample (0, i) != wanted && mismatches++ == 0)
                first = i;
        }

        EXPECT_EQ (mismatches, 0) << "first at output sample " << first;
    }
}

INSTANTIATE_TEST_SUITE_P (Lengths, ShortClipRender,
                          ::testing::Combine (::testing::ValuesIn (lengths), ::testing::Values (ShortClipPath::exportMix, ShortClipPath::clipBounce)),
                          [] (const auto& info)
                          {
                              return std::to_string (std::get<0> (info.param)) + "Samples"
                                   + (std::get<1> (info.param) == ShortClipPath::exportMix ? "_Export" : "_ClipBounce");
                          });
