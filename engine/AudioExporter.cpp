#include "engine/AudioExporter.h"

#include "engine/AudioBusInterface.h"
#include "engine/ClipBounce.h"
#include "engine/LinkAudioDevice.h"
#include "engine/LinkEngine.h"
#include "engine/Mp3AudioFormat.h"
#include "engine/OfflineRenderFlag.h"
#include "engine/PlayListScheduler.h"
#include "engine/SampleTime.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceSource.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFolders.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace torvex
{

namespace
{
    struct FormatFacts
    {
        const char* name;
        const char* article;
        const char* extension;
        int channelLimit; // 0: no limit
    };

    // WAV and AIFF hold 255 channels: JUCE's integer writers convert the
    // channels through a table of 256 pointers ended by a null one.
    constexpr FormatFacts formatFacts[] = {
        { "WAV", "a ", ".wav", 255 },
        { "FLAC", "a ", ".flac", 8 },
        { "AIFF", "an ", ".aiff", 255 },
        { "Ogg Vorbis", "an ", ".ogg", 8 },
        { "MP3", "an ", ".mp3", 2 },
    };

    /** The rates every format but MP3 is written at: whole numbers of hertz
        in this range. A fraction would be cut off in the file's header
        while the render ran at the exact rate. */
    constexpr int lowestSampleRate = 8000;
    constexpr int highestSampleRate = 384000;

    const FormatFacts& factsOf (int format) noexcept
    {
        return formatFacts[toExportFormat (format)];
    }

    /** "8, 16, 24 or 32"; a single value stands alone. */
    juce::String joinWithOr (const juce::Array<int>& values)
    {
        juce::String text;

        for (int i = 0; i < values.size(); ++i)
        {
            if (i > 0)
                text << (i == values.size() - 1 ? " or " : ", ");

            text << values[i];
        }

        return text;
    }

    void settingsError (ExportAudioConfig& config, const juce::String& message)
    {
        config.errorKind = exportErrorSettings;
        config.errorMessage = message;
    }

    /** True when a file of the format is written at exactly this rate. */
    bool writesSampleRate (ExportFormat format, double sampleRate)
    {
        if (sampleRate != std::floor (sampleRate))
            return false;

        if (format == exportMp3)
            return Mp3AudioFormat().getPossibleSampleRates().contains ((int) sampleRate);

        return sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate;
    }

    /** "whole rates from 8000 to 384000 Hz", or MP3's list of rates. */
    juce::String describeSampleRates (ExportFormat format)
    {
        if (format == exportMp3)
            return joinWithOr (Mp3AudioFormat().getPossibleSampleRates()) + " Hz";

        return "whole rates from " + juce::String (lowestSampleRate) + " to " + juce::String (highestSampleRate) + " Hz";
    }
}

std::unique_ptr<juce::AudioFormat> AudioExporter::createFormat (int format)
{
    switch (toExportFormat (format))
    {
        case exportFlac:      return std::make_unique<juce::FlacAudioFormat>();
        case exportAiff:      return std::make_unique<juce::AiffAudioFormat>();
        case exportOggVorbis: return std::make_unique<juce::OggVorbisAudioFormat>();
        case exportMp3:       return std::make_unique<Mp3AudioFormat>();
        case exportWav:       break;
    }

    return std::make_unique<juce::WavAudioFormat>();
}

juce::String AudioExporter::getFormatName (int format)
{
    return factsOf (format).name;
}

juce::String AudioExporter::getFormatExtension (int format)
{
    return factsOf (format).extension;
}

juce::String AudioExporter::describeFormat (int format)
{
    const auto& facts = factsOf (format);
    return juce::String (facts.article) + facts.name + " file";
}

std::vector<int> AudioExporter::getBitrateOptions (int format)
{
    std::vector<int> rates;

    for (const auto& option : getFormatQualityOptions (format))
        rates.push_back (option.getIntValue());

    return rates;
}

std::optional<int> AudioExporter::findQualityIndex (int format, int kbps)
{
    const auto rates = getBitrateOptions (format);

    for (size_t i = 0; i < rates.size(); ++i)
        if (rates[i] == kbps)
            return (int) i;

    return std::nullopt;
}

juce::String AudioExporter::getSupportedExtensions()
{
    juce::String text;
    constexpr int count = (int) std::size (formatFacts);

    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text << (i == count - 1 ? " or " : ", ");

        text << formatFacts[i].extension;
    }

    return text;
}

int AudioExporter::getChannelLimit (int format)
{
    return factsOf (format).channelLimit;
}

std::optional<int> AudioExporter::checkSettings (ExportAudioConfig& config)
{
    const auto format = toExportFormat (config.format);

    if (isLossyExportFormat (format))
    {
        const auto options = getFormatQualityOptions (format);

        if (config.qualityIndex < -1 || config.qualityIndex >= options.size())
        {
            settingsError (config, "unsupported quality " + juce::String (config.qualityIndex) + " ("
                                       + describeFormat (format) + " offers " + options.joinIntoString (", ") + ")");
            return std::nullopt;
        }
    }
    else
    {
        const auto depths = createFormat (format)->getPossibleBitDepths();

        if (! depths.contains (config.bitDepth))
        {
            settingsError (config, "unsupported bit depth " + juce::String (config.bitDepth) + " ("
                                       + describeFormat (format) + " takes " + joinWithOr (depths) + " bits)");
            return std::nullopt;
        }
    }

    // A multi-mono export bounces all channels into one WAV file first and
    // splits it afterwards, so only the WAV limit applies to the bounce.
    if (config.multiMono)
    {
        const auto bounceLimit = getChannelLimit (exportWav);

        if (config.numChannels > bounceLimit)
        {
            settingsError (config, "a multi-mono export cannot split " + juce::String (config.numChannels)
                                       + " channels (at most " + juce::String (bounceLimit) + ")");
            return std::nullopt;
        }

        return (int) exportWav;
    }

    const auto limit = getChannelLimit (format);

    if (limit > 0 && config.numChannels > limit)
    {
        // Advice only where following it works.
        const auto advice = config.numChannels <= getChannelLimit (exportWav) ? "; export multi-mono or as WAV instead" : "";
        settingsError (config, describeFormat (format) + " cannot hold " + juce::String (config.numChannels)
                                   + " channels (at most " + juce::String (limit) + ")" + advice);
        return std::nullopt;
    }

    return (int) format;
}

AudioFormatWriterOptions AudioExporter::makeWriterOptions (const ExportAudioConfig& config, int format, int numChannels)
{
    AudioFormatWriterOptions options;
    options.sampleRate = config.sampleRate;
    options.numChannels = numChannels;

    if (isLossyExportFormat (format))
    {
        options.bitsPerSample = 32;

        if (config.qualityIndex >= 0)
            options.qualityOptionIndex = config.qualityIndex;
        else
            options.qualityOptionIndex = findQualityIndex (format, 192).value_or (-1);
    }
    else if (isLossyExportFormat (config.format))
    {
        // The WAV bounce of a lossy multi-mono export keeps full float precision.
        options.bitsPerSample = 32;
    }
    else
    {
        options.bitsPerSample = config.bitDepth;
    }

    return options;
}

juce::String AudioExporter::describeWriterRefusal (int format, int numChannels, double sampleRate)
{
    std::ostringstream rate;
    rate << sampleRate;

    return "could not create " + describeFormat (format) + " with " + juce::String (numChannels) + " channels at "
           + juce::String (rate.str()) + " Hz";
}

juce::File AudioExporter::makeMultiMonoFileName (const juce::File& base, int number, int format)
{
    return base.getSiblingFile (base.getFileNameWithoutExtension() + "-" + juce::String (number).paddedLeft ('0', 2)
                                + factsOf (format).extension);
}


//==============================================================================
namespace
{
    constexpr int streamBufferSize = 32768;
    constexpr int splitChunkSamples = 32768;

    juce::String describeRate (double sampleRate)
    {
        std::ostringstream rate;
        rate << sampleRate;
        return rate.str();
    }

    /** Lowers the render counter and the offline flag on every exit. */
    struct RenderScope
    {
        PlayListScheduler* scheduler;

        ~RenderScope()
        {
            if (scheduler != nullptr)
                --scheduler->renderCounter;

            offlineRenderActive.exchange (false);
        }
    };

    /** Ends one bypass of the live callback on every exit. */
    struct BypassScope
    {
        LinkAudioDevice* device;

        ~BypassScope()
        {
            if (device != nullptr)
                device->setBypassed (false);
        }
    };

    /** A buffered file stream that remembers any failed write, seek or
        flush in a flag that outlives it, so a full disk is noticed even when
        it only shows while the format writer closes the stream. */
    class CheckedFileStream final : public juce::OutputStream
    {
    public:
        CheckedFileStream (std::unique_ptr<juce::FileOutputStream> s, std::shared_ptr<std::atomic<bool>> flag)
            : stream (std::move (s)), failed (std::move (flag))
        {
        }

        ~CheckedFileStream() override { flush(); }

        void flush() override
        {
            stream->flush();
            check (stream->getStatus().wasOk());
        }

        bool setPosition (juce::int64 position) override { return check (stream->setPosition (position)); }
        juce::int64 getPosition() override { return stream->getPosition(); }
        bool write (const void* data, size_t numBytes) override { return check (stream->write (data, numBytes)); }
        bool writeRepeatedByte (juce::uint8 byte, size_t numTimes) override
        {
            return check (stream->writeRepeatedByte (byte, numTimes));
        }

    private:
        bool check (bool ok)
        {
            if (! ok || stream->getStatus().failed())
            {
                failed->store (true);
                return false;
            }

            return true;
        }

        std::unique_ptr<juce::FileOutputStream> stream;
        std::shared_ptr<std::atomic<bool>> failed;
    };

    /** An empty file stream with the export's buffer, or null when the file
        cannot be opened. Failures are recorded in the flag. */
    std::unique_ptr<juce::OutputStream> openStream (const juce::File& file, std::shared_ptr<std::atomic<bool>> failed)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, streamBufferSize);

        if (stream->failedToOpen())
            return {};

        // A temporary file is new and empty; never append to a leftover.
        if (! stream->setPosition (0) || stream->truncate().failed())
            return {};

        return std::make_unique<CheckedFileStream> (std::move (stream), std::move (failed));
    }
}

AudioExporter::AudioExporter (TorvexEngine& e, std::shared_ptr<ExportAudioConfig> c)
    : engine (e), config (std::move (c))
{
    auto* scheduler = engine.scheduler.get();
    renderContext.bus = engine.busInterface.get();
    renderContext.scheduler = scheduler;

    if (engine.linkAudioDevice != nullptr)
        renderContext.linkEngine = engine.linkAudioDevice->linkEngine.get();

    if (scheduler != nullptr && scheduler->getTempoProvider() != nullptr)
        renderContext.clocksPerSecond = secondsToClocks (1.0, scheduler->getTempoProvider()->getTempo());

    if (auto tracks = engine.trackContainer)
    {
        renderContext.getChannelTotal = [tracks] { return tracks->getNumChannels(); };
        renderContext.recordingFinished = [tracks] { tracks->sendActionMessage ("recording finished"); };
    }

    if (scheduler != nullptr)
    {
        renderContext.transportLoop = scheduler->getTransportLoop().get();
        renderContext.renderClips = [scheduler] (int numSamples, double positionClocks, const LoopBlock& loop)
        {
            scheduler->renderClips (numSamples, positionClocks, loop);
        };
        renderContext.getArrangementSeconds = [scheduler]
        {
            // On the message thread the schedule may lag an edit whose change
            // message is not delivered yet (a command-line run has no message
            // loop): collect it now. An export thread relies on the loop.
            if (juce::MessageManager::existsAndIsCurrentThread())
                scheduler->rebuildSchedule();

            return scheduler->getArrangementLength (false, false);
        };
        renderContext.rebuildSchedule = [scheduler]
        {
            scheduler->rebuildSchedule();
            scheduler->updateClipSources();
        };
        // Voices, voice slots, the bus and the loop, for the export or the device.
        prepare = [scheduler] (int blockSize, double sampleRate) { scheduler->prepare (blockSize, sampleRate); };
        // A render holds only the voices of the clips near its position.
        prepareRender = [scheduler] (int blockSize, double sampleRate)
        {
            scheduler->prepareForOfflineRender (blockSize, sampleRate);
        };
        endRender = [scheduler] { scheduler->endOfflineRender(); };
        bounceClip = [scheduler] (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                                  const std::function<void()>& tick)
        {
            return scheduler->bounceChannels (writer, settings, tick);
        };
    }
    else if (auto bus = engine.busInterface)
    {
        prepare = [bus] (int blockSize, double sampleRate) { bus->prepare (blockSize, sampleRate); };
    }
}

namespace
{
    namespace fs = std::filesystem;

    /** The absolute path with every link of its existing part resolved;
        the path as given when that fails. */
    fs::path resolvedPath (const juce::File& file)
    {
        const fs::path given (file.getFullPathName().toStdString());
        std::error_code error;
        auto resolved = fs::weakly_canonical (given, error);
        return error ? given : resolved;
    }

    bool liesWithin (const fs::path& path, const fs::path& folder)
    {
        const auto relative = path.lexically_relative (folder);
        return ! relative.empty() && *relative.begin() != "..";
    }

    bool isSameFile (const fs::path& a, const fs::path& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        return fs::equivalent (a, b, error) && ! error;
    }
}

juce::String AudioExporter::findProtectedTarget (const juce::Array<juce::File>& targets) const
{
    // Resolved once for all the targets (every file of a multi-mono export).
    const auto package = getProjectFolder();
    const auto hasPackage = package != juce::File() && package.isDirectory();
    const auto folder = hasPackage ? resolvedPath (package) : fs::path();
    std::vector<std::pair<juce::File, fs::path>> played;

    if (auto* resources = engine.resourceContainer.get())
        for (const auto& file : resources->getLocalFiles())
            played.emplace_back (file, resolvedPath (file));

    for (const auto& target : targets)
    {
        const auto path = resolvedPath (target);

        // Clips dragged out of the window of untitled work become files at
        // the top of its temporary folder, beside its media folder and apart
        // from every file the project keeps.
        const auto dragOutFile = package == temporaryProjectFolder() && target.getParentDirectory() == package;

        if (hasPackage && ! dragOutFile && liesWithin (path, folder))
            return "will not write " + target.getFullPathName() + ": it lies inside the project's package "
                   + package.getFullPathName() + ", whose files the project keeps; choose a file outside it";

        for (const auto& [file, resolved] : played)
            if (isSameFile (path, resolved))
                return "will not write " + target.getFullPathName() + ": the project plays "
                       + file.getFullPathName() + " from it; choose another file";
    }

    return {};
}

std::vector<AudioExporter::AudibleBusChannel> AudioExporter::findAudibleBusChannels (double from, double to) const
{
    std::vector<AudibleBusChannel> found;
    const auto* container = engine.trackContainer.get();

    if (container == nullptr)
        return found;

    for (const auto& track : container->tracks)
    {
        if (track == nullptr || track->getPlayList() == nullptr)
            continue;

        for (const auto& clip : track->getPlayList()->getItems())
        {
            const auto start = clip->getPosition (timeunit::seconds);

            if (start >= to || start + clip->getLength (timeunit::seconds) <= from)
                continue;

            for (const auto& voice : clip->getSources())
            {
                if (voice == nullptr || voice->getResource() == nullptr)
                    continue;

                const auto bus = track->getChannelOffset() + voice->getResource()->getChannelMapping().getDestinationChannel();

                if (std::none_of (found.begin(), found.end(), [bus] (const auto& f) { return f.busChannel == bus; }))
                    found.push_back ({ bus, track->getIndex(), track->getName() });
            }
        }
    }

    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.busChannel < b.busChannel; });
    return found;
}

juce::String AudioExporter::findDroppedBusChannels (int numChannels, double from, double to) const
{
    const auto audible = findAudibleBusChannels (from, to);
    juce::StringArray names;

    for (const auto& channel : audible)
        if (channel.busChannel >= numChannels)
            names.add ("bus channel " + juce::String (channel.busChannel) + " (track " + juce::String (channel.trackIndex) + " \""
                       + juce::String (channel.trackName) + "\")");

    if (names.isEmpty())
        return {};

    return "an export of " + juce::String (numChannels) + " channels would leave out bus channels that carry audio: "
           + names.joinIntoString (", ") + "; export at least " + juce::String (audible.back().busChannel + 1)
           + " channels, or 2 for the stereo mix";
}

bool AudioExporter::fail (int kind, const juce::String& message)
{
    config->errorKind = kind;
    config->errorMessage = message;
    return false;
}

bool AudioExporter::checkRenderSettings (ExportAudioConfig& c)
{
    if (c.blockSize <= 0)
    {
        settingsError (c, "unsupported block size " + juce::String (c.blockSize) + " (must be at least 1 sample)");
        return false;
    }

    if (! (c.sampleRate > 0.0) || ! std::isfinite (c.sampleRate))
    {
        settingsError (c, "unsupported sample rate " + describeRate (c.sampleRate) + " Hz (must be above 0)");
        return false;
    }

    // Tested before anything is prepared: the audio path sizes its buffers
    // by the rate.
    const auto format = toExportFormat (c.format);

    if (! writesSampleRate (format, c.sampleRate))
    {
        settingsError (c, "unsupported sample rate " + describeRate (c.sampleRate) + " Hz (" + describeFormat (format)
                              + " takes " + describeSampleRates (format) + ")");
        return false;
    }

    return true;
}

bool AudioExporter::bounce (const std::function<bool (double)>& progress)
{
    config->errorKind = exportErrorNone;
    config->errorMessage = {};

    if (! checkRenderSettings (*config))
        return false;

    auto* scheduler = engine.scheduler.get();
    offlineRenderActive.exchange (true);
    offlineReadAheadTimeouts.store (0);
    offlineRefusedVoices.store (0);

    if (scheduler != nullptr)
        ++scheduler->renderCounter;

    RenderScope renderScope { scheduler };

    auto* device = engine.linkAudioDevice.get();
    bool result = false;

    {
        BypassScope bypassScope { device };

        if (device != nullptr && ! device->setBypassed (true))
            return fail (exportErrorWrite, "the live audio callback did not pause for the export; "
                                           + config->outputFile.getFullPathName() + " was not written");

        if (prepareRender)
            prepareRender (config->blockSize, config->sampleRate);
        else if (prepare)
            prepare (config->blockSize, config->sampleRate);

        const auto tick = [this, &progress]
        {
            if (progress && ! progress (config->progress))
                config->cancelled.store (true);
        };

        result = writeFile (tick);

        if (endRender)
            endRender();

        // The render is over: the voices the device gets back are prepared
        // for live playback (full read-ahead, prefilled).
        offlineRenderActive.exchange (false);

        if (auto manager = engine.deviceManager)
            if (auto* current = manager->getCurrentAudioDevice(); current != nullptr && prepare)
                prepare (current->getCurrentBufferSizeSamples(), current->getCurrentSampleRate());
    }

    return result;
}

bool AudioExporter::writeFile (const std::function<void()>& tick)
{
    auto& c = *config;

    // A clip bounce writes one channel per channel of the clip's track (a
    // mono clip may fill a stereo file); the file is made for that many and
    // the format's limit applies to them.
    if (c.clip != nullptr && bounceClip)
        c.numChannels = getClipBounceFileChannels (*c.clip, c.numChannels);

    const auto effective = checkSettings (c);

    if (! effective.has_value() || ! checkRenderSettings (c))
        return false;

    const auto target = c.outputFile;

    // Checked before anything is written, the temporary files beside the
    // targets included: an export over the project's own media would
    // replace the audio the project plays with the mixdown.
    juce::Array<juce::File> written;

    for (int i = 0; i < (c.multiMono ? c.numChannels : 1); ++i)
        written.add (c.multiMono ? makeMultiMonoFileName (target, i + 1, c.format) : target);

    if (const auto refusal = findProtectedTarget (written); refusal.isNotEmpty())
        return fail (exportErrorSettings, refusal);

    // An arrangement render needs something to render: a range that starts
    // at or after the end of the arrangement would give an empty file.
    if (c.clip == nullptr)
    {
        const auto end = renderContext.getArrangementSeconds ? renderContext.getArrangementSeconds() : 0.0;

        if (getOfflineRenderSamples (c, end) <= 0)
        {
            if (c.length > 0.0 && secondsToSamples (c.length, c.sampleRate) == 0)
                return fail (exportErrorSettings, "nothing to export: a length of " + describeRate (c.length)
                                                      + " s is less than half a sample at " + describeRate (c.sampleRate) + " Hz");

            return fail (exportErrorSettings, "nothing to export: the range starting at " + describeRate (std::max (c.start, 0.0))
                                                  + " s lies at or after the end of the arrangement (" + describeRate (end) + " s)");
        }

        // A clip stored far out (a project written by hand, say) would make
        // the render run for days; the timeline is 24 hours long.
        const auto renderEnd = std::max (c.start, 0.0) + (double) getOfflineRenderSamples (c, end) / c.sampleRate;

        if (renderEnd > maxTimelineSeconds)
            return fail (exportErrorSettings, "the export would run to " + describeRate (renderEnd)
                                                  + " s, beyond the 24 hours of the timeline; export a range inside "
                                                    "them, or move the clips that lie beyond");

        // More than two channels write bus channel c to file channel c; the
        // bus channels past the file's last would be lost without a word.
        if (c.numChannels > 2)
            if (const auto dropped = findDroppedBusChannels (c.numChannels, std::max (c.start, 0.0), renderEnd); dropped.isNotEmpty())
                return fail (exportErrorSettings, dropped);
    }
    else if (! bounceClip)
    {
        return fail (exportErrorSettings, "clip export is not available");
    }

    auto format = createFormat (*effective);
    juce::TemporaryFile temporary (target);
    auto streamFailed = std::make_shared<std::atomic<bool>> (false);
    auto stream = openStream (temporary.getFile(), streamFailed);

    if (stream == nullptr)
        return fail (exportErrorOpen, "could not open " + target.getFullPathName() + " for writing");

    auto writer = createWriterFor (*format, stream, makeWriterOptions (c, *effective, c.numChannels));

    if (writer == nullptr)
        return fail (exportErrorSettings, describeWriterRefusal (*effective, c.numChannels, c.sampleRate));

    bool rendered = c.clip != nullptr ? bounceClip (*writer, c, tick) : renderOfflineRange (*writer, c, renderContext, tick);

    // Closing the writer flushes the stream; a full disk may only show then.
    writer.reset();
    rendered = rendered && ! streamFailed->load();

    if (c.cancelled.load())
        return false;

    if (! rendered)
        return fail (exportErrorWrite, "could not write " + target.getFullPathName() + " (is the disk full?)");

    // A voice that could not get its audio in time left a hole in the render.
    if (offlineReadAheadTimeouts.load() > 0)
        return fail (exportErrorWrite, readAheadTimeoutMessage);

    if (offlineRefusedVoices.load() > 0)
        return fail (exportErrorWrite, refusedVoicesMessage);

    if (c.multiMono)
    {
        const auto ok = writeMultiMono (temporary.getFile(), tick);
        temporary.deleteTemporaryFile();
        return ok;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (exportErrorWrite, "could not replace " + target.getFullPathName());

    return true;
}

bool AudioExporter::writeMultiMono (const juce::File& bounceFile, const std::function<void()>& tick)
{
    auto& c = *config;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (auto input = bounceFile.createInputStream())
        reader.reset (wav.createReaderFor (input.release(), true));

    if (reader == nullptr)
        return fail (exportErrorWrite, "could not read back the bounce of " + c.outputFile.getFullPathName()
                                           + " to split it into mono files");

    const auto numChannels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto format = createFormat (c.format);

    struct MonoFile
    {
        juce::File name;
        std::unique_ptr<juce::TemporaryFile> temporary;
        std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>> (false);
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };

    std::vector<MonoFile> files ((size_t) numChannels);

    // Open every mono file first, so that the split streams through the
    // bounce once instead of holding it in memory.
    for (int i = 0; i < numChannels; ++i)
    {
        auto& file = files[(size_t) i];
        file.name = makeMultiMonoFileName (c.outputFile, i + 1, c.format);
        file.temporary = std::make_unique<juce::TemporaryFile> (file.name);

        auto stream = openStream (file.temporary->getFile(), file.failed);

        if (stream == nullptr)
            return fail (exportErrorOpen, "could not open " + file.name.getFullPathName() + " for writing");

        file.writer = createWriterFor (*format, stream, makeWriterOptions (c, c.format, 1));

        if (file.writer == nullptr)
            return fail (exportErrorSettings, "could not create a mono " + getFormatName (c.format) + " writer for "
                                                  + file.name.getFullPathName());
    }

    juce::AudioBuffer<float> chunk (std::max (1, numChannels), splitChunkSamples);
    std::vector<bool> writeOk ((size_t) numChannels, true);

    for (juce::int64 position = 0; position < length && numChannels > 0; position += splitChunkSamples)
    {
        if (tick)
            tick();

        if (c.cancelled.load())
            return false;

        const auto count = (int) std::min<juce::int64> (splitChunkSamples, length - position);

        if (! reader->read (&chunk, 0, count, position, true, true))
            return fail (exportErrorWrite, "could not read back the bounce of " + c.outputFile.getFullPathName()
                                               + " to split it into mono files");

        for (int i = 0; i < numChannels; ++i)
        {
            const float* channel[] = { chunk.getReadPointer (i) };

            if (! files[(size_t) i].writer->writeFromFloatArrays (channel, 1, count))
                writeOk[(size_t) i] = false;
        }
    }

    reader.reset();

    // Every mono file is complete before any target changes; until then a
    // failure or a cancellation only removes the temporaries.
    for (int i = 0; i < numChannels; ++i)
    {
        auto& file = files[(size_t) i];
        file.writer.reset();

        if (! writeOk[(size_t) i] || file.failed->load())
            return fail (exportErrorWrite, "could not write " + file.name.getFullPathName());
    }

    if (c.cancelled.load())
        return false;

    // The targets are replaced one by one. A file already there is first
    // moved aside to a free name beside it, so that a failure can put back
    // every file it replaced: a failed export leaves all files as it found
    // them. A file that cannot be moved back keeps the name aside.
    struct Placed
    {
        juce::File target;
        juce::File previous;
    };

    std::vector<Placed> placed;

    const auto putBack = [] (const Placed& entry)
    {
        entry.target.deleteFile();

        if (entry.previous != juce::File())
            entry.previous.moveFileTo (entry.target);
    };

    for (auto& file : files)
    {
        Placed entry { file.name, {} };
        bool ok = ! file.name.isDirectory();

        if (ok && file.name.exists())
        {
            entry.previous = juce::TemporaryFile (file.name).getFile();
            ok = file.name.moveFileTo (entry.previous);
        }

        if (ok && ! file.temporary->getFile().moveFileTo (file.name))
        {
            ok = false;

            if (entry.previous != juce::File())
                entry.previous.moveFileTo (file.name);
        }

        if (! ok)
        {
            for (auto it = placed.rbegin(); it != placed.rend(); ++it)
                putBack (*it);

            return fail (exportErrorWrite, "could not write " + file.name.getFullPathName());
        }

        placed.push_back (entry);
    }

    for (const auto& entry : placed)
        if (entry.previous != juce::File())
            entry.previous.deleteFile();

    return true;
}

} // namespace torvex
