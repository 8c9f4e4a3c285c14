// What decoding a 3-minute stereo MP3, Ogg Vorbis or FLAC file costs the
// voices that play it: both channels read apart, each through its own
// SourceChannelReader and reader source over the one reader the resource
// container opens, in read-ahead chunks, in step or a whole read-ahead
// buffer apart (the voices' buffers fill in turns). The plain figure decodes
// the file once with JUCE's own reader, both channels together; the ratio of
// the two is what the voices add. "per-channel" reads the channels apart
// over JUCE's reader directly, as the voices would without the container's
// block cache (not for MP3, whose reader writes its first channel through a
// null destination).

#include "engine/ReadAheadBuffer.h"
#include "engine/SourceChannelReader.h"
#include "engine/VoiceSource.h"
#include "storage/AudioFileReaders.h"
#include "support/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <memory>

namespace
{

constexpr double fileSeconds = 180.0;
constexpr int chunk = torvex::ReadAheadBuffer::maxChunkSize;
const char* const extensions[] { "mp3", "ogg", "flac" };

/** The 3-minute stereo file of the format, written once per run. */
juce::File testFile (int format)
{
    static const torvex::test::TemporaryFolder folder;
    static std::map<int, juce::File> files;

    if (const auto found = files.find (format); found != files.end())
        return found->second;

    const auto file = folder / (juce::String ("music.") + extensions[format]);

    if (! torvex::test::writeTestAudio (file, 2, fileSeconds, 44100.0))
        return {};

    return files[format] = file;
}

std::unique_ptr<juce::AudioFormatReader> plainReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Reads every channel of the reader apart, one chunk of each in turn, each
    channel after the first lagging the one before by lag chunks (the voices'
    read-ahead buffers fill in turns, and one may run a buffer ahead). */
void readChannelsApart (juce::AudioFormatReader& reader, int lag)
{
    const auto channels = (int) reader.numChannels;
    std::vector<std::unique_ptr<torvex::SourceChannelReader>> channelReaders;
    std::vector<std::unique_ptr<juce::AudioFormatReaderSource>> sources;

    for (int c = 0; c < channels; ++c)
    {
        channelReaders.push_back (std::make_unique<torvex::SourceChannelReader> (reader, c));
        sources.push_back (std::make_unique<juce::AudioFormatReaderSource> (channelReaders.back().get(), false));
    }

    juce::AudioBuffer<float> buffer (1, chunk);
    const auto numChunks = (int) ((reader.lengthInSamples + chunk - 1) / chunk);

    for (int k = 0; k < numChunks + lag * (channels - 1); ++k)
    {
        for (int c = 0; c < channels; ++c)
        {
            if (k - c * lag < 0 || k - c * lag >= numChunks)
                continue;

            sources[(size_t) c]->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }
}

void BM_Decode (benchmark::State& state)
{
    const auto format = (int) state.range (0);
    const auto mode = (int) state.range (1);
    const auto file = testFile (format);

    if (file == juce::File())
    {
        state.SkipWithError ("could not write the test file");
        return;
    }

    // A whole read-ahead buffer between the channels' readers, or none.
    const auto lag = (mode == 2 || mode == 4) ? torvex::VoiceSource::readAheadSamples / chunk : 0;

    for (auto _ : state)
    {
        if (mode == 0)
        {
            const auto reader = plainReader (file);
            juce::AudioBuffer<float> buffer ((int) reader->numChannels, chunk);

            for (juce::int64 start = 0; start < reader->lengthInSamples; start += chunk)
            {
                reader->read (&buffer, 0, chunk, start, true, true);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
        }
        else if (mode <= 2)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            const auto opened = torvex::openAudioFile (formats, file);
            readChannelsApart (*opened.reader, lag);
        }
        else
        {
            readChannelsApart (*plainReader (file), lag);
        }
    }

    const char* const modes[] { "plain reader", "voices in step", "voices a buffer apart",
                                "per-channel in step", "per-channel a buffer apart" };
    state.SetLabel (std::string (extensions[format]) + ", " + modes[mode]);
    state.counters["realtime_factor"] = benchmark::Counter (fileSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK (BM_Decode)
    ->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 0, 2 })
    ->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 1, 2 })->Args ({ 1, 3 })->Args ({ 1, 4 })
    ->Args ({ 2, 0 })->Args ({ 2, 1 })->Args ({ 2, 2 })->Args ({ 2, 3 })->Args ({ 2, 4 })
    ->ArgNames ({ "format", "mode" })->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

} // namespace

BENCHMARK_MAIN();
