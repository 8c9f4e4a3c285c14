/*
 * Turns command-line words into options, numbers, timeline clocks, project files and clips for the
 * verbs. Taking an option removes it and its value from the list, so options must be taken before
 * the positional arguments are read, or their values would be counted among them. The parsers
 * answer false with an error text and leave the reporting to the caller, while resolveClipAddress
 * reports through the context itself. Relative project paths start from a base directory that is
 * shared by the whole process.
 */
#include "cli/CliOptions.h"

#include "cli/CliContext.h"
#include "engine/TempoProvider.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"
#include "storage/ProjectFileStore.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace torvex::cli
{

namespace
{
    // An empty File stands for "none set". The static inside the function is made on first use, so
    // it does not depend on the order in which globals are initialised.
    juce::File& storedBaseDirectory()
    {
        static juce::File directory;
        return directory;
    }

    // Tells a negative value from an option: "-1" and "-.5" are values, while "-", "-x" and "--5"
    // are not.
    bool isNegativeNumberToken (const juce::String& token)
    {
        return token.length() > 1 && token[0] == '-' && (juce::CharacterFunctions::isDigit (token[1]) || token[1] == '.');
    }

    /** A plain decimal number: a sign, digits with at most one point and at
        least one digit, then an exponent. strtod also takes hexadecimal,
        "inf" and "nan", which no option means. */
    bool isDecimalNumber (const std::string& text)
    {
        // The position i is shared with the lambda, so each call moves it on and answers how many
        // digits it passed. "-1.5e3" passes the sign, two digits around the point and one in the
        // exponent, and ends at 6, the length of the text.
        size_t i = 0;
        const auto digitsFrom = [&text, &i]
        {
            const auto first = i;

            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;

            return i - first;
        };

        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;

        auto digits = digitsFrom();

        if (i < text.size() && text[i] == '.')
        {
            ++i;
            // Digits on both sides of the point are added up, so "5." and ".5" pass and a lone "."
            // is refused.
            digits += digitsFrom();
        }

        if (digits == 0)
            return false;

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;

            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;

            if (digitsFrom() == 0)
                return false;
        }

        // Anything left over refuses the text: "10s" stops at 2 of 3 characters.
        return i == text.size();
    }

    /** The whole trimmed text as a finite decimal number. */
    bool readWholeDouble (const juce::String& text, double& value)
    {
        const auto trimmed = text.trim().toStdString();

        if (! isDecimalNumber (trimmed))
            return false;

        const char* begin = trimmed.c_str();
        char* end = nullptr;
        errno = 0;
        const auto parsed = std::strtod (begin, &end);

        // A text of the right form can still be too large for a double, as 1e999 is; strtod then
        // sets ERANGE. The value is written only after this test.
        if (end == begin || *end != '\0' || errno == ERANGE || ! std::isfinite (parsed))
            return false;

        value = parsed;
        return true;
    }

    /** True when both paths name one existing directory (same device and
        inode), whatever links lead to it. */
    bool isSameDirectory (const juce::String& path, const char* other)
    {
        // stat follows symbolic links, so the targets are compared. If either call fails the
        // answer is false, and the fields are not compared.
        struct stat a {}, b {};

        return ::stat (path.toRawUTF8(), &a) == 0 && ::stat (other, &b) == 0 && S_ISDIR (a.st_mode)
               && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** A number as default stream formatting writes it: 1 as "1", 0.5 as "0.5". */
    std::string formatBound (double number)
    {
        std::ostringstream stream;
        stream << number;
        return stream.str();
    }

    /** Clocks per unit for lengths, or nothing for an unknown unit. */
    bool clocksPerUnit (const juce::String& unit, const TempoProvider& tempo, double& factor)
    {
        // These are plain factors for lengths, without the offset that positions in bars and beats
        // need. Only seconds depend on the tempo.
        if (unit == "bars")         factor = 4.0 * clocksPerBeat;
        else if (unit == "beats")   factor = clocksPerBeat;
        else if (unit == "seconds") factor = tempo.getTempo() * clocksPerSecondPerBpm;
        else if (unit == "clocks")  factor = 1.0;
        else                        return false;

        return true;
    }

    const char* const unitError = "--unit must be bars, beats, seconds or clocks";

    /** A number for a time value. */
    bool readTimeValue (const juce::String& text, double& value)
    {
        return readWholeDouble (text, value);
    }

    // A negative id matches every track that exists, which is how "-1" comes to mean all tracks.
    bool trackMatches (const std::shared_ptr<AudioTrack>& track, int trackId)
    {
        return track != nullptr && (trackId < 0 || track->getIndex() == trackId);
    }
}

//==============================================================================
juce::String takeOption (juce::ArgumentList& args, juce::StringRef names, const juce::String& fallback)
{
    // There are three outcomes: an absent option gives the fallback, one with a value gives that
    // value, and one without a value gives empty text. In the last two cases the option leaves the
    // list.
    const auto index = args.indexOfOption (names);

    if (index < 0)
        return fallback;

    // This is a copy, because the text is still needed after the entry has been removed.
    const auto token = args.arguments[index];

    if (token.isLongOption())
    {
        const auto equals = token.text.indexOfChar ('=');

        // "--unit=bars" is a single word and yields "bars". With nothing after the equals sign,
        // the next word is considered instead.
        if (equals > 0 && token.text.substring (equals + 1).isNotEmpty())
        {
            args.arguments.remove (index);
            return token.text.substring (equals + 1);
        }
    }

    if (index + 1 < args.size())
    {
        const auto next = args.arguments[index + 1].text;

        // A following word that looks like an option is not swallowed: "--at -2" takes both words,
        // "--at --region" only the first.
        if (isNegativeNumberToken (next) || ! next.startsWithChar ('-'))
        {
            args.arguments.removeRange (index, 2);
            return next;
        }
    }

    args.arguments.remove (index);
    return {};
}

std::optional<juce::String> takeGivenOption (juce::ArgumentList& args, juce::StringRef names)
{
    // Asked first, because takeOption with an empty fallback would answer the same for an absent
    // option as for one without a value.
    if (args.indexOfOption (names) < 0)
        return std::nullopt;

    return takeOption (args, names, {});
}

juce::String findUnknownOption (const juce::ArgumentList& args, const juce::StringArray& knownNames)
{
    auto names = knownNames;
    names.addArray ({ "--json", "--quiet" });

    const auto isKnown = [&names] (const juce::String& token)
    {
        // The part before "=" is compared for names with two dashes only, so "--track=3" matches
        // "--track".
        const auto name = token.upToFirstOccurrenceOf ("=", false, false);

        for (const auto& known : names)
            if (token == known || (known.startsWith ("--") && name == known))
                return true;

        return false;
    };

    // Counting starts at 1 to skip the verb itself. A negative number that no option has taken
    // starts with a dash and is therefore reported as unknown too.
    for (int i = 1; i < args.size(); ++i)
        if (const auto& token = args.arguments.getReference (i).text; token.startsWithChar ('-') && ! isKnown (token))
            return token;

    return {};
}

juce::StringArray positionalArguments (const juce::ArgumentList& args)
{
    juce::StringArray result;

    for (int i = 1; i < args.size(); ++i)
        if (! args.arguments[i].text.startsWithChar ('-'))
            result.add (args.arguments[i].text);

    return result;
}

juce::File projectFileArgument (const juce::ArgumentList& args, int index)
{
    // Index 0 is the first word after the verb that has no leading dash. A missing word and a path
    // that is no project both give an empty File, so callers test for that alone.
    const auto positional = positionalArguments (args);

    if (index < 0 || index >= positional.size())
        return {};

    // getChildFile returns an absolute path as it is, so the base directory matters for relative
    // ones only.
    const auto candidate = baseDirectory().getChildFile (positional[index]);

    // A project folder may be named instead of its file; callers get the path of the file in
    // either case.
    if (isProjectFolder (candidate))
        return candidate.getChildFile (ProjectFileStore::projectFileName);

    if (isProjectFile (candidate))
        return candidate;

    return {};
}

//==============================================================================
void setBaseDirectory (const juce::File& directory)
{
    // A path that is no existing directory leaves the earlier base in place.
    if (directory.isDirectory())
        storedBaseDirectory() = directory;
}

void clearBaseDirectory()
{
    storedBaseDirectory() = juce::File();
}

juce::File baseDirectory()
{
    if (storedBaseDirectory() != juce::File())
        return storedBaseDirectory();

    // The shell's PWD keeps the path as the user reached it, through
    // symbolic links, so "../x" goes where the user expects. It is trusted
    // only while it names the working directory itself: a PWD inherited from
    // elsewhere or set by the caller would put files into another folder.
    const auto pwd = juce::SystemStats::getEnvironmentVariable ("PWD", {});

    if (pwd.startsWithChar ('/') && isSameDirectory (pwd, "."))
        return juce::File (pwd);

    return juce::File::getCurrentWorkingDirectory();
}

//==============================================================================
bool parseNumber (const juce::String& optionName, const juce::String& text, bool exclusive,
                  double& value, std::string& error, double minimum)
{
    const auto name = optionName.toStdString();
    double parsed = 0.0;

    if (! readWholeDouble (text, parsed))
    {
        error = name + " must be a number";
        return false;
    }

    // Stored before the bound is tested, so the caller's variable has changed even when the answer
    // is false because of the bound.
    value = parsed;
    // With a minimum of 0, the value 0 fails when the bound is exclusive and passes when it is
    // not.
    const bool passes = exclusive ? parsed > minimum : parsed >= minimum;

    if (passes)
        return true;

    if (exclusive)
        error = name + (minimum == 0.0 ? " must be positive" : " must be greater than " + formatBound (minimum));
    else
        error = name + (minimum == 0.0 ? " must not be negative" : " must be at least " + formatBound (minimum));

    return false;
}

bool parseFiniteNumber (const juce::String& optionName, const juce::String& text, double& value, std::string& error)
{
    if (! readWholeDouble (text, value))
    {
        error = optionName.toStdString() + " must be a number";
        return false;
    }

    return true;
}

bool parseInteger (const juce::String& optionName, const juce::String& text, int& value, std::string& error)
{
    const auto trimmed = text.trim().toStdString();
    const char* begin = trimmed.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is 10, while "0x10" and "1.5" stop early and are refused.
    const auto parsed = trimmed.empty() ? 0L : std::strtol (begin, &end, 10);

    // A long may be wider than an int, so the range is tested before the cast: 3000000000 is
    // refused instead of wrapping.
    if (trimmed.empty() || end == begin || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
    {
        error = optionName.toStdString() + " must be a whole number";
        return false;
    }

    value = (int) parsed;
    return true;
}

//==============================================================================
bool isBeyondTimeline (double clocks, const TempoProvider& tempo)
{
    // The limit is one of time, so the tempo decides whether a given clock count passes. A value
    // exactly at the limit is still accepted.
    return clocksToSeconds (clocks, tempo.getTempo()) > maxTimelineSeconds;
}

std::string timelineLimitError (const std::string& what)
{
    return what + " lies beyond the 24 hours of the timeline";
}

double latestClipEndSeconds (const AudioTrackContainer& container)
{
    // A container without clips answers 0.
    double latest = 0.0;

    for (const auto& track : container.tracks)
        if (track != nullptr && track->getPlayList() != nullptr)
            for (const auto& clip : track->getPlayList()->getItems())
                if (clip != nullptr)
                    latest = std::max (latest, clip->getPosition (timeunit::seconds) + clip->getLength (timeunit::seconds));

    return latest;
}

std::string checkClipEnds (const AudioTrackContainer& container, double latestBefore)
{
    // A project that already reaches further stays editable: only an edit
    // that moves the latest end past the limit is refused.
    const auto latest = latestClipEndSeconds (container);

    // latestBefore has to be measured before the edit. If the project already ended at 90000 s, an
    // edit that leaves it at 90000 passes and one that makes it 90001 is refused. The function
    // only measures, so the promise that nothing was changed is for the caller to keep.
    if (latest > maxTimelineSeconds && latest > latestBefore)
        return "a clip would end " + juce::String (latest).toStdString() + " s into the timeline, beyond its 24 hours; nothing was changed";

    return {};
}

bool positionToClocks (const juce::String& text, const juce::String& unit, const TempoProvider& tempo,
                       double& clocks, std::string& error)
{
    double x = 0.0;

    if (! readTimeValue (text, x))
    {
        error = "position must be a number";
        return false;
    }

    // Bars and beats are counted from 1, seconds and clocks from 0: bar 3 is (3 - 1) * 4 = 8 beats
    // in, and beat 1 is clock 0.
    if (unit == "bars")
        x = (x - 1.0) * 4.0 * clocksPerBeat;
    else if (unit == "beats")
        x = (x - 1.0) * clocksPerBeat;
    else if (unit == "seconds")
        x = x * tempo.getTempo() * clocksPerSecondPerBpm;
    else if (unit != "clocks")
    {
        error = unitError;
        return false;
    }

    // Stored values must stay finite: the project file cannot hold more.
    if (! std::isfinite (x))
    {
        error = "position is out of range";
        return false;
    }

    // Written before the two range tests below, so it may be used only when the answer is true.
    clocks = x;

    // Bar 0 ends up here, as it would lie four beats before the start.
    if (x < 0.0)
    {
        error = "position is before the start of the timeline";
        return false;
    }

    if (isBeyondTimeline (x, tempo))
    {
        error = timelineLimitError ("position");
        return false;
    }

    return true;
}

bool durationToClocks (const juce::String& text, const juce::String& unit, const TempoProvider& tempo,
                       double& clocks, std::string& error)
{
    double x = 0.0;

    if (! readTimeValue (text, x))
    {
        error = "duration must be a number";
        return false;
    }

    double factor = 1.0;

    if (! clocksPerUnit (unit, tempo, factor))
    {
        error = unitError;
        return false;
    }

    // A finite number can still overflow once it is multiplied by the factor.
    if (! std::isfinite (x * factor))
    {
        error = "duration is out of range";
        return false;
    }

    clocks = x * factor;

    // Zero is refused here, although it is a valid position.
    if (clocks <= 0.0)
    {
        error = "duration must be positive";
        return false;
    }

    if (isBeyondTimeline (clocks, tempo))
    {
        error = timelineLimitError ("duration");
        return false;
    }

    return true;
}

bool toClipFraction (const juce::String& optionName, const juce::String& text, const juce::String& unit,
                     const TempoProvider& tempo, double clipLengthClocks, double& fraction, std::string& error)
{
    double x = 0.0;

    if (! readTimeValue (text, x))
    {
        error = optionName.toStdString() + " must be a number";
        return false;
    }

    double factor = 1.0;

    if (! clocksPerUnit (unit, tempo, factor))
    {
        error = unitError;
        return false;
    }

    // One bar in a clip of eight beats gives 0.5. The fraction is not clamped, so values below 0
    // or above 1 reach the caller.
    const auto result = x * factor / clipLengthClocks;

    // This also catches a clip length of zero, which divides to infinity or to no number.
    if (! std::isfinite (result))
    {
        error = optionName.toStdString() + " is out of range";
        return false;
    }

    fraction = result;
    return true;
}

//==============================================================================
std::vector<RegionRef> findRegionsByName (const AudioTrackContainer& container, const juce::String& name, int trackId)
{
    std::vector<RegionRef> found;
    const auto wanted = name.toStdString();

    for (const auto& track : container.tracks)
    {
        if (! trackMatches (track, trackId))
            continue;

        // Names need not be unique, so every match is returned, in track order and together with
        // its track.
        for (const auto& region : track->getAudioRegions())
            if (region != nullptr && region->getName() == wanted)
                found.push_back ({ track, region });
    }

    return found;
}

std::vector<ClipRef> findClipsByRegionName (const std::vector<std::shared_ptr<AudioTrack>>& tracks,
                                            const juce::String& name, int trackId)
{
    std::vector<ClipRef> found;
    const auto wanted = name.toStdString();

    for (const auto& track : tracks)
    {
        if (! trackMatches (track, trackId) || track->getPlayList() == nullptr)
            continue;

        for (const auto& clip : track->getPlayList()->getItems())
            if (clip != nullptr && clip->getRegion() != nullptr && clip->getRegion()->getName() == wanted)
                found.push_back ({ track, clip.get() });
    }

    return found;
}

std::set<juce::String> collectRegionNames (const TimeRangeSelection& selection)
{
    // The set merges regions that share a name and returns the names sorted.
    std::set<juce::String> names;

    for (const auto& region : selection.getAllRegions())
        if (region != nullptr)
            names.insert (juce::String (region->getName()));

    return names;
}

int resolveClipAddress (juce::ArgumentList& args, CliContext& context,
                        const std::vector<std::shared_ptr<AudioTrack>>& tracks, const TempoProvider& tempo,
                        const juce::String& verb, const juce::String& unit, std::vector<ClipRef>& clips)
{
    // All three options are taken before any test, so none of them is left for a later check for
    // unknown options.
    const auto at = takeOption (args, "--at", {});
    const auto regionName = takeOption (args, "--region", {});
    const auto trackText = takeOption (args, "--track", "-1");

    // The two sides are equal when both texts are empty or both are filled, which refuses neither
    // and both with one test. An option without a value counts as absent.
    if (at.isEmpty() == regionName.isEmpty())
        return context.fail (exitcode::usage, "usage", (verb + " requires exactly one of --at or --region").toStdString());

    std::string error;
    int trackId = -1;

    // A track id that is not a whole number is refused, never read as track 0.
    if (! parseInteger ("--track", trackText, trackId, error))
        return context.fail (exitcode::usage, "usage", error);

    clips.clear();

    if (at.isNotEmpty())
    {
        double position = 0.0;

        if (! positionToClocks (at, unit, tempo, position, error))
            return context.fail (exitcode::usage, "usage", error);

        for (const auto& track : tracks)
        {
            if (! trackMatches (track, trackId) || track->getPlayList() == nullptr)
                continue;

            // A track adds at most one clip, and one with nothing at that position is passed over.
            if (auto* clip = track->getPlayList()->getItemAt (timeunit::clocks, position))
                clips.push_back ({ track, clip });
        }
    }
    else
    {
        clips = findClipsByRegionName (tracks, regionName, trackId);
    }

    // The command was well formed but matched nothing, so this is a failure and not a usage error.
    if (clips.empty())
        return context.fail (exitcode::failed, "no_clip_found", "no clip matches the given address");

    // No envelope has been sent at this point, so the verb goes on and reports its own result.
    // After any other code the failure is already out and the verb has only to return it.
    return exitcode::success;
}

int waitShortenedByEnvironment (const char* variableName, int waitMs)
{
    const auto text = juce::SystemStats::getEnvironmentVariable (variableName, {}).trim();
    const auto value = text.getLargeIntValue();

    // The variable can only shorten the wait: with waitMs at 1000, "200" gives 200, while "5000",
    // "0", "-5" and "5s" all leave 1000.
    if (text.isNotEmpty() && text.containsOnly ("0123456789") && value > 0 && value < waitMs)
        return (int) value;

    return waitMs;
}

} // namespace torvex::cli
