/*
 * Supplies the texts and link addresses that the About page shows. Library versions come from
 * header macros or from calls into the library; where the source text holds more than a number,
 * versionNumberIn extracts it, and named joins it to the library's name. The build date passes
 * through formatCompilerDate for both the version line and the notice's year. No state is kept, so
 * each call builds its result anew.
 */
#include "app/AboutCredits.h"

#include "cli/agent/AgentMessages.h"

#include "BuildDate.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <rubberband/RubberBandStretcher.h>
#include <Eigen/Core>
#include <FLAC/format.h>
#include <curl/curl.h>
#include <fftw3.h>
#include <lame/lame.h>
#include <samplerate.h>
#include <vorbis/codec.h>

// The installed Ableton Link headers state no version; the build reads it
// from the distribution's package when it is configured.
#ifndef KESTROLIN_ABLETON_LINK_VERSION
 #define KESTROLIN_ABLETON_LINK_VERSION ""
#endif

namespace torvex::aboutcredits
{

namespace
{
    /** "<name> <version>", or the name alone when no version is known. */
    juce::String named (const juce::String& name, const juce::String& version)
    {
        // Leaving the space out with the version keeps a row from showing a double space before
        // its bracket when versionNumberIn finds nothing.
        return version.isEmpty() ? name : name + " " + version;
    }

    juce::String jsonVersion()
    {
        // These macros are fixed at compile time, so the row states the headers the program was
        // built with.
        return juce::String (NLOHMANN_JSON_VERSION_MAJOR) + "." + juce::String (NLOHMANN_JSON_VERSION_MINOR) + "."
               + juce::String (NLOHMANN_JSON_VERSION_PATCH);
    }

    juce::String eigenVersion()
    {
        return juce::String (EIGEN_WORLD_VERSION) + "." + juce::String (EIGEN_MAJOR_VERSION) + "."
               + juce::String (EIGEN_MINOR_VERSION);
    }

    juce::String curlVersion()
    {
        // Asks the library in use at run time. If it gives no version text, the result is empty
        // and the row shows the name alone.
        const auto* info = curl_version_info (CURLVERSION_NOW);
        return info != nullptr && info->version != nullptr ? versionNumberIn (info->version) : juce::String();
    }

    /** The year of the build date, for the notice line. */
    juce::String buildYear()
    {
        // Takes what follows the last space, "2026" from "18 Dec 2026". A date that could not be
        // formatted is empty and leaves the year empty too.
        return formatCompilerDate (KESTROLIN_BUILD_DATE).fromLastOccurrenceOf (" ", false, false);
    }
}

juce::String productAddress()
{
    return {};
}

std::vector<Row> creditRows()
{
    // The page adds the rows in this order.
    return {
        { named ("FLAC", versionNumberIn (FLAC__VERSION_STRING)) + " (Xiph.Org Foundation, BSD)", "https://xiph.org/flac/" },
        { named ("Ogg Vorbis", versionNumberIn (vorbis_version_string())) + " (Xiph.Org Foundation, BSD)", "https://xiph.org/vorbis/" },
        { named ("libcurl", curlVersion()) + " (the curl project, curl licence)", "https://curl.se/libcurl/" },
    };
}

std::vector<Row> libraryRows()
{
    // JUCE's own text already holds its name and version, so it does not go through named. In the
    // last row the literal is split after \xa9 because the following "f" is a hex digit and would
    // be read as part of the escape.
    return {
        { juce::SystemStats::getJUCEVersion(), "https://juce.com" },
        { named ("nlohmann json", jsonVersion()) + " (MIT)", "https://github.com/nlohmann/json" },
        { named ("Ableton Link", KESTROLIN_ABLETON_LINK_VERSION) + " (Ableton, GPL)", "https://ableton.github.io/link/" },
        { named ("Rubber Band Library", versionNumberIn (RUBBERBAND_VERSION)) + " (Particular Programs, GPL)",
          "https://breakfastquay.com/rubberband/" },
        { named ("LAME", versionNumberIn (get_lame_version())) + " MP3 encoder (The LAME Project, LGPL)", "https://lame.sourceforge.io" },
        { named ("Eigen", eigenVersion()) + " (MPL 2.0)", "https://eigen.tuxfamily.org" },
        { named ("FFTW", versionNumberIn (fftwf_version)) + " (GPL)", "https://www.fftw.org" },
        { named ("libsamplerate", versionNumberIn (src_get_version())) + " (BSD)", "https://libsndfile.github.io/libsamplerate/" },
        { juce::String::fromUTF8 ("HTDemucs source separation model (D\xc3\xa9" "fossez et al., Meta AI Research, MIT)"),
          "https://github.com/facebookresearch/demucs" },
    };
}

juce::String noticeText()
{
    return juce::String::fromUTF8 ("\xc2\xa9 ") + buildYear() + " the Kestrolin developers\n"
           + "Free software under the GNU GPL, version 3 or later (GPL-3.0-or-later)";
}

juce::String versionText()
{
    return juce::String ("Version: ") + cli::agent::kApplicationVersion + " Build date: " + formatCompilerDate (KESTROLIN_BUILD_DATE);
}

juce::String formatCompilerDate (const juce::String& compilerDate)
{
    // A day below ten is padded, so "Dec  8 2026" yields an empty token between the two spaces;
    // removing it leaves the three parts tested below.
    auto parts = juce::StringArray::fromTokens (compilerDate, " ", {});
    parts.removeEmptyStrings();

    if (parts.size() != 3 || parts[0].length() != 3 || ! parts[1].containsOnly ("0123456789")
        || parts[2].length() != 4 || ! parts[2].containsOnly ("0123456789"))
        return {};

    // Reading the day as a number drops a leading zero: "08" becomes 8.
    return juce::String (parts[1].getIntValue()) + " " + parts[0] + " " + parts[2];
}

juce::String versionNumberIn (const juce::String& text)
{
    auto rest = text;

    // Tries one run of digits after another until one holds a dot. In "build 12 of 3.4.5." the run
    // "12" has none and is skipped; the next run is "3.4.5.", which loses its trailing dot and is
    // returned as "3.4.5".
    while (rest.isNotEmpty())
    {
        const auto start = rest.indexOfAnyOf ("0123456789");

        if (start < 0)
            return {};

        rest = rest.substring (start);
        const auto number = rest.initialSectionContainingOnly ("0123456789.").trimCharactersAtEnd (".");

        if (number.containsChar ('.'))
            return number;

        // Drops at least one character on each pass, so the loop ends. A trimmed dot may stay at
        // the front, where the next search for a digit passes over it.
        rest = rest.substring (juce::jmax (1, number.length()));
    }

    return {};
}

} // namespace torvex::aboutcredits
