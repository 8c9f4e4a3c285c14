#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace torvex
{
class AudioRegion;
class AudioTrack;
class AudioTrackContainer;
class PlayListItem;
class TempoProvider;
class TimeRangeSelection;
}

namespace torvex::cli
{

struct CliContext;

/** A region found by name, with the track that owns it. */
struct RegionRef
{
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<AudioRegion> region;
};

/** A clip found by address, with its track. The clip pointer does not own:
    it stays valid while the track holds the clip. */
struct ClipRef
{
    std::shared_ptr<AudioTrack> track;
    PlayListItem* clip = nullptr;
};

// Options and positional arguments ---------------------------------------------

/** Removes the first option matching the names ("--output|-o") and its value
    from the list and returns the value. Accepts "--name value",
    "--name=value" and "--name= value"; a negative number ("-3", "-.5") after
    the name is a value, any other token starting with "-" is not. Returns
    the fallback when no token matches, and an empty text when the option is
    present without a value. */
juce::String takeOption (juce::ArgumentList& args, juce::StringRef names, const juce::String& fallback);

/** As takeOption, but tells an absent option (none) from an option given
    without a value (an empty text), so that an empty value is refused
    rather than read as absent. */
std::optional<juce::String> takeGivenOption (juce::ArgumentList& args, juce::StringRef names);

/** The first option after the verb that matches none of the names (each
    may also be written with "=" and a value); "--json" and "--quiet" always
    match. An empty text when every option is known. */
juce::String findUnknownOption (const juce::ArgumentList& args, const juce::StringArray& knownNames);

/** The tokens after the verb that do not start with "-", in order. */
juce::StringArray positionalArguments (const juce::ArgumentList& args);

/** The positional argument at the index as a project file: a project folder
    gives its "Project.json", a ".torvex" or ".json" file is taken as it is;
    anything else, or too few positional arguments, gives the empty File.
    Relative paths resolve against baseDirectory(). */
juce::File projectFileArgument (const juce::ArgumentList& args, int index);

// Directory that relative paths resolve against ---------------------------------

/** Stores the directory as the base while it is an existing directory;
    otherwise leaves the stored base unchanged. */
void setBaseDirectory (const juce::File& directory);
void clearBaseDirectory();
/** The stored base; else $PWD when it is an absolute path naming the
    process's working directory (same device and inode); else the working
    directory. */
juce::File baseDirectory();

// Numbers ------------------------------------------------------------------------

/** Reads the whole text (white space around it allowed) as a decimal
    number that must be at least the minimum, or, when exclusive, greater
    than it. Empty text, hexadecimal, "inf", "nan" and numbers beyond the
    range of a double are no number. On failure the error names the
    option: "<name> must be a number",
    " must not be negative", " must be positive", " must be at least <min>",
    " must be greater than <min>". A text that parses leaves its number in
    value even when the bound check fails. */
bool parseNumber (const juce::String& optionName, const juce::String& text, bool exclusive,
                  double& value, std::string& error, double minimum);

/** Reads the whole text (white space around it allowed) as a finite
    decimal number of any sign; otherwise the error is "<name> must be a
    number". */
bool parseFiniteNumber (const juce::String& optionName, const juce::String& text, double& value, std::string& error);

/** Reads the whole text (white space around it allowed) as a whole number
    in the range of an int; otherwise the error is "<name> must be a whole
    number". No other bound is checked. */
bool parseInteger (const juce::String& optionName, const juce::String& text, int& value, std::string& error);

// Time units ---------------------------------------------------------------------

/** Whether a time in clocks lies beyond the 24-hour timeline at the tempo. */
bool isBeyondTimeline (double clocks, const TempoProvider& tempo);
/** "<what> lies beyond the 24 hours of the timeline". */
std::string timelineLimitError (const std::string& what);
/** The end of the clip that ends last, in seconds; 0 without clips. */
double latestClipEndSeconds (const AudioTrackContainer& container);
/** The error of an edit that ends a clip beyond the timeline's 24 hours
    where before the latest end was latestBefore; empty when it does not. */
std::string checkClipEnds (const AudioTrackContainer& container, double latestBefore);

/** A timeline position in the unit as clocks. Bars and beats count from 1
    (bar 1 is clock 0, bar 2 is clock 96); seconds and clocks are absolute.
    Fails for a text that is not a number ("position must be a number"), an
    unknown unit, a position before the start of the timeline, one whose
    clocks are not finite ("position is out of range") and one beyond the
    24 hours of the timeline. */
bool positionToClocks (const juce::String& text, const juce::String& unit, const TempoProvider& tempo,
                       double& clocks, std::string& error);

/** A length in the unit as clocks (one bar is 96 clocks). Fails for a text
    that is not a number ("duration must be a number"), an unknown unit and
    a length that is not positive or not finite in clocks ("duration is out
    of range"), and one longer than the 24 hours of the timeline. */
bool durationToClocks (const juce::String& text, const juce::String& unit, const TempoProvider& tempo,
                       double& clocks, std::string& error);

/** A length in the unit as a fraction of the clip's length in clocks; zero
    and negative values pass (the caller checks the sign). Fails for a text
    that is not a number ("<name> must be a number"), an unknown unit, and a
    fraction that is not finite ("<name> is out of range"). */
bool toClipFraction (const juce::String& optionName, const juce::String& text, const juce::String& unit,
                     const TempoProvider& tempo, double clipLengthClocks, double& fraction, std::string& error);

// Finding regions and clips ------------------------------------------------------

/** Every region with exactly this name, track by track; a track id of 0 or
    more looks only at that track. */
std::vector<RegionRef> findRegionsByName (const AudioTrackContainer& container, const juce::String& name, int trackId);

/** Every clip that plays a region with exactly this name, track by track and
    in lane order; a track id of 0 or more looks only at that track. */
std::vector<ClipRef> findClipsByRegionName (const std::vector<std::shared_ptr<AudioTrack>>& tracks,
                                            const juce::String& name, int trackId);

/** The names of every region of the project, used by a clip or not. */
std::set<juce::String> collectRegionNames (const TimeRangeSelection& selection);

/** Reads the clip address ("--at P" or "--region NAME", optionally
    "--track N") from the list and finds its clips: with "--at" the first
    clip under the position on each track, with "--region" every placement
    of the region. Returns 0 with the clips filled, or the exit code of the
    failure it has already reported through the context. */
int resolveClipAddress (juce::ArgumentList& args, CliContext& context,
                        const std::vector<std::shared_ptr<AudioTrack>>& tracks, const TempoProvider& tempo,
                        const juce::String& verb, const juce::String& unit, std::vector<ClipRef>& clips);

/** The wait, shortened by the environment variable of the name when it
    holds a whole number of milliseconds below it (tests and scripts that
    would rather fail fast); anything else keeps the wait. */
int waitShortenedByEnvironment (const char* variableName, int waitMs);

} // namespace torvex::cli
