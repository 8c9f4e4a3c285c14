/*
 * Turns the export arguments into one settings object, runs the bounce and reports what was
 * written. Options are read and checked before the project opens, so a usage mistake among them
 * costs no loading. The output extension picks the format, which decides whether a bit rate or a
 * bit depth may be given. A region supplies its own defaults, and explicit options are laid over
 * them. The settings are shared with the exporter, which leaves its error and cancel state there
 * for the failure branches to read.
 */
#include "cli/CliOptions.h"
#include "cli/InterruptScope.h"
#include "cli/ProjectSession.h"
#include "cli/VerbHandlers.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ExportFormat.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"

#include <limits>
#include <memory>
#include <optional>

namespace torvex::cli
{

namespace
{
    /** The "format" key of the result. */
    const char* formatKey (int format)
    {
        // A format without its own case is reported as wav.
        switch (format)
        {
            case exportFlac:      return "flac";
            case exportAiff:      return "aiff";
            case exportOggVorbis: return "ogg";
            case exportMp3:       return "mp3";
            default:              return "wav";
        }
    }

    /** "96, 128, 160" */
    juce::String bitrateList (int format)
    {
        juce::StringArray list;

        // Built from the same options the exporter searches for an index, so a message lists
        // exactly the rates that can be chosen.
        for (auto kbps : AudioExporter::getBitrateOptions (format))
            list.add (juce::String (kbps));

        return list.joinIntoString (", ");
    }

    /** The bit rate a quality index stands for; -1 is the 192 kbps option, an
        index outside the list gives 0. */
    int bitrateOf (int format, int qualityIndex)
    {
        const auto options = AudioExporter::getBitrateOptions (format);

        // When the format has no 192 kbps option the index stays -1, fails the range test below
        // and gives 0. With the options 96, 128, 160, index 2 gives 160 and index 3 gives 0.
        if (qualityIndex < 0)
            qualityIndex = AudioExporter::findQualityIndex (format, 192).value_or (-1);

        return juce::isPositiveAndBelow (qualityIndex, (int) options.size()) ? options[(size_t) qualityIndex] : 0;
    }

    /** The largest bit depth the lossless format writes that is not above
        bits, or its first depth when all of them are. */
    int fitBitDepth (int format, int bits)
    {
        const auto audioFormat = AudioExporter::createFormat (format);
        const auto depths = audioFormat->getPossibleBitDepths();

        // A format that lists no depths leaves the value untouched, which also keeps depths[0]
        // below from reading an empty list.
        if (depths.isEmpty() || depths.contains (bits))
            return bits;

        // With depths 16 and 24, a 32-bit source starts at 16 and moves up to 24; a 20-bit one
        // stays at 16, since 24 is above it; an 8-bit one also gets 16. This relies on the first
        // depth being the smallest.
        auto fitted = depths[0];

        for (auto depth : depths)
            if (fitted < depth && depth <= bits)
                fitted = depth;

        return fitted;
    }

    /** A whole number option; when given, its text must be one. */
    bool readInteger (const juce::String& name, const std::optional<juce::String>& text, std::optional<int>& value,
                      std::string& error)
    {
        // An absent option is no error: value stays empty, and the caller can tell it from a given
        // 0.
        if (! text.has_value())
            return true;

        // Parsed into a local first, so a malformed text leaves value as it was.
        int number = 0;

        if (! parseInteger (name, *text, number, error))
            return false;

        value = number;
        return true;
    }
}

int runExport (const juce::ArgumentList& args, CliContext& context)
{
    // Taking an option removes it together with its value, so the work is done on a copy. All
    // options must be gone before the unknown-option check and before the project is read as a
    // positional argument.
    auto arguments = args;

    const auto output = takeOption (arguments, "--output|-o", {});
    // A numeric option given with an empty value is refused, never taken as absent.
    const auto sampleRateText = takeGivenOption (arguments, "--sample-rate");
    const auto bitDepthText = takeGivenOption (arguments, "--bit-depth");
    const auto bitrateText = takeGivenOption (arguments, "--bitrate");
    const auto startText = takeGivenOption (arguments, "--start");
    const auto lengthText = takeGivenOption (arguments, "--length");
    const auto channelsText = takeGivenOption (arguments, "--channels");
    const auto multiMono = arguments.removeOptionIfFound ("--multi-mono");
    const auto region = takeOption (arguments, "--region", {});
    const auto trackText = takeGivenOption (arguments, "--track");

    // Tests whether the options were given, not what they hold, so even an empty --start conflicts
    // with --region.
    if (region.isNotEmpty() && (startText.has_value() || lengthText.has_value()))
        return context.fail (exitcode::usage, "usage", "--start/--length do not apply to a --region export (the region is its own range)");

    std::string error;
    // Starting values only: start and length are copied into the settings further down only when
    // their option was given, so otherwise the settings keep their own defaults.
    double start = 0.0, length = -1.0;

    if (startText.has_value() && ! parseNumber ("--start", *startText, false, start, error, 0.0))
        return context.fail (exitcode::usage, "usage", error);

    if (lengthText.has_value() && ! parseNumber ("--length", *lengthText, true, length, error, 0.0))
        return context.fail (exitcode::usage, "usage", error);

    // The remaining numbers must be numbers through and through; whether
    // their values make a format is decided once the settings are complete.
    std::optional<double> sampleRate;
    std::optional<int> bitDepth, channels, trackId;

    if (sampleRateText.has_value())
    {
        double rate = 0.0;

        // The lowest double as limit lets a rate such as -44100 pass as a number; the check of the
        // completed settings refuses it later.
        if (! parseNumber ("--sample-rate", *sampleRateText, false, rate, error, std::numeric_limits<double>::lowest()))
            return context.fail (exitcode::usage, "usage", error);

        sampleRate = rate;
    }

    // The chain stops at the first bad option, so error describes that one.
    if (! readInteger ("--bit-depth", bitDepthText, bitDepth, error)
        || ! readInteger ("--channels", channelsText, channels, error)
        || ! readInteger ("--track", trackText, trackId, error))
        return context.fail (exitcode::usage, "usage", error);

    if (const auto unknown = findUnknownOption (arguments, {}); unknown.isNotEmpty())
        return context.fail (exitcode::usage, "usage", ("unknown option \"" + unknown + "\"").toStdString());

    const auto project = projectFileArgument (arguments, 0);

    if (project == juce::File())
        return context.fail (exitcode::usage, "usage", "export requires an existing <project.torvex>");

    if (output.isEmpty())
        return context.fail (exitcode::usage, "usage", "export requires -o <out.wav|out.flac|out.aiff|out.ogg|out.mp3>");

    const auto outputFile = baseDirectory().getChildFile (output);
    const auto chosen = formatFromExtension (outputFile);

    if (! chosen.has_value())
        return context.fail (exitcode::usage, "usage", ("the output file must end with " + AudioExporter::getSupportedExtensions()).toStdString());

    const int format = *chosen;
    const auto name = AudioExporter::getFormatName (format);
    const bool lossy = isLossyExportFormat (format);
    // Stays -1 when no bit rate is given, and bitrateOf later reports that as the 192 kbps option.
    int qualityIndex = -1;

    if (! lossy && bitrateText.has_value())
        return context.fail (exitcode::usage, "usage", ("--bitrate applies to a lossy format (.ogg, .mp3); " + name + " takes --bit-depth").toStdString());

    if (lossy)
    {
        if (bitDepthText.has_value())
            return context.fail (exitcode::usage, "usage",
                                 ("--bit-depth does not apply to " + name + "; set its --bitrate (" + bitrateList (format) + " kbps) instead").toStdString());

        if (bitrateText.has_value())
        {
            // Stays empty for malformed text and for a rate the format does not offer, so both end
            // in the same message with the valid rates. "000192" trims to three digits and is
            // looked up as 192; "192k" and "-192" fail the digit test. Nine digits reach at most
            // 999999999, which fits an int.
            std::optional<int> index;

            // Digits only, and few enough of them for an int; leading zeros pass.
            if (bitrateText->containsOnly ("0123456789") && bitrateText->trimCharactersAtStart ("0").length() <= 9)
                index = AudioExporter::findQualityIndex (format, bitrateText->getIntValue());

            if (! index.has_value())
                return context.fail (exitcode::usage, "usage", (name + " takes --bitrate " + bitrateList (format) + " (kbps)").toStdString());

            qualityIndex = *index;
        }
    }

    // Lives longer than the session declared below, so output from the session's teardown is
    // redirected too.
    const StdoutToStderrGuard redirect (context);

    // On the command line a signal cancels the export through its progress
    // callback, and the session's clean-up still runs; the scope outlives
    // the session. Inside the application the signals stay the window's.
    std::optional<InterruptScope> interrupts;

    if (! isHostedRun())
        interrupts.emplace();

    // Shared by the two places where a signal can end the run: right after opening and after a
    // stopped bounce. The exit code depends on the signal.
    const auto cancelled = [&context] (int signal)
    {
        return context.fail (interruptExitCode (signal), "cancelled",
                             (juce::String ("export cancelled by ") + interruptName (signal) + "; no file was written").toStdString());
    };

    int exitCode = exitcode::failed;
    const auto session = openProjectSession (project, CommandAccess::Export, context, exitCode, {});

    // Only the code is passed on, because the opener has already reported the failure.
    if (session == nullptr)
        return exitCode;

    // A signal while the project opened (thousands of clips take a while)
    // ends the run before anything is prepared or written.
    if (const auto signal = receivedInterrupt(); signal != 0)
        return cancelled (signal);

    auto& engine = *session->engine();

    // Media that cannot be read would export as silence without a word.
    if (const auto unreadable = warnAboutDamagedMedia (engine, context); ! unreadable.isEmpty())
    {
        juce::StringArray paths;

        // Every unreadable file goes into the one message, so they can all be repaired before the
        // next try.
        for (const auto& file : unreadable)
            paths.add (file.getFullPathName());

        return context.fail (exitcode::failed, "export_failed", ("cannot read audio files: " + paths.joinIntoString (", ")).toStdString());
    }

    // Held by a shared pointer because the exporter works on the same object: the error, the
    // cancel flag and the values for the result are read back from it after the bounce.
    auto settings = std::make_shared<ExportAudioConfig>();
    settings->format = format;
    settings->qualityIndex = qualityIndex;
    settings->outputFile = outputFile;

    const bool regionExport = region.isNotEmpty();

    if (regionExport)
    {
        // Without --track the search gets -1 as its track; a name found more than once is then
        // refused rather than guessed at.
        const auto matches = findRegionsByName (*engine.trackContainer, region, trackId.value_or (-1));

        if (matches.empty())
            return context.fail (exitcode::failed, "region_not_found", ("no region named \"" + region + "\"").toStdString());

        if (matches.size() > 1)
            return context.fail (exitcode::failed, "ambiguous_region",
                                 ("multiple regions named \"" + region + "\"; pass --track to disambiguate").toStdString());

        // A clip over the whole region, never put into the lane: position 0,
        // speed 1, unity gains and no fades, so the region renders dry.
        const auto& match = matches.front();
        const auto& lane = match.track->getPlayList();
        // A track without a lane gives a null lane and a null selection manager, instead of a call
        // through the null pointer.
        settings->clip = std::make_shared<PlayListItem> (lane.get(), match.region,
                                                         lane != nullptr ? lane->getSelectionManager() : nullptr);
        // The region's own format serves as the default here; an explicit --sample-rate or
        // --bit-depth replaces it below, so this block has to come first.
        settings->numChannels = match.track->getNumChannels();
        settings->sampleRate = match.region->getSampleRate();
        const auto bits = match.region->getBitsPerSample();
        // A lossless format gets a depth it can write, so a 32-bit region can go to a format that
        // ends at 24. A lossy one keeps the source depth, which still has to pass the check for at
        // least 1 below.
        settings->bitDepth = lossy ? bits : fitBitDepth (format, bits);
    }

    if (sampleRate.has_value())
        settings->sampleRate = *sampleRate;

    // Taken as given, without fitBitDepth: only a depth derived from a region is adapted to the
    // format.
    if (bitDepth.has_value())
        settings->bitDepth = *bitDepth;

    if (startText.has_value())
        settings->start = start;

    if (lengthText.has_value())
        settings->length = length;

    settings->multiMono = multiMono;

    // A region's bounce writes the channels of its track, whatever is asked.
    if (channels.has_value() && ! regionExport)
        settings->numChannels = *channels;
    else if (multiMono && ! regionExport)
        settings->numChannels = engine.trackContainer->getNumChannels();

    // Written as a negated comparison so that a NaN rate is refused as well, which a test for <= 0
    // would let through.
    if (! (settings->sampleRate > 0.0) || settings->bitDepth < 1 || settings->numChannels < 1)
        return context.fail (exitcode::usage, "usage", "invalid export format options");

    AudioExporter exporter (engine, settings);
    double lastReported = 0.0;

    if (! exporter.bounce (exportProgressLine (context, lastReported)))
    {
        // A signal alone is not enough: a bounce that failed for another reason just as the signal
        // came has not set the cancel flag and is reported as its own error. A bounce that
        // finished counts as a success even if a signal arrived.
        if (const auto signal = receivedInterrupt(); signal != 0 && settings->cancelled.load())
            return cancelled (signal);

        const auto message = settings->errorMessage.toStdString();

        // Settings the exporter itself refuses are a usage error, like those refused before the
        // bounce.
        if (settings->errorKind == exportErrorSettings)
            return context.fail (exitcode::usage, "usage", message);

        // Only a hosted run gets this answer, since there the application's own file access
        // decides; the same failure on the command line falls through to export_failed.
        if (settings->errorKind == exportErrorOpen && session->isHosted())
            return context.fail (exitcode::failed, "sandbox_denied",
                                 ("Kestrolin is running the export and could not write to \"" + outputFile.getFullPathName()
                                  + "\". Choose a location inside your Music folder, or quit Kestrolin to export with the command line instead.")
                                     .toStdString());

        return context.fail (exitcode::failed, "export_failed", message);
    }

    // A multi-mono export names its files by channel, so the plain output path is not one of them;
    // the result points to the file with number 1.
    const auto written = multiMono ? AudioExporter::makeMultiMonoFileName (outputFile, 1, format) : outputFile;
    const auto path = written.getFullPathName();

    context.log ("exported " + path);

    // Values come from the settings rather than the options, so defaults and a region's own format
    // are reported too.
    nlohmann::json result { { "outputFile", path.toStdString() },
                            { "format", formatKey (format) },
                            { "sampleRate", settings->sampleRate },
                            { "numChannels", settings->numChannels },
                            { "multiMono", settings->multiMono } };

    // The result carries either bitrateKbps or bitDepth, matching the one option the format
    // accepts.
    if (lossy)
        result["bitrateKbps"] = bitrateOf (format, settings->qualityIndex);
    else
        result["bitDepth"] = settings->bitDepth;

    if (regionExport)
        result["region"] = region.toStdString();

    return context.succeed (std::move (result));
}

} // namespace torvex::cli
