#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace torvex
{

class AudioTrack;
class ResourceGroup;

/** What the program hands the optional segmentation tool "tallowmere" and
    what it takes back: the interpreters tried, the dependency check, the
    tool's argument vector and environment, and the segment file it leaves.
    Pure functions of their inputs, called on the thread of the AutoEdit run. */

/** The texts the external run reports. */
namespace externaltool
{
    inline const char* const noInterpreterText
        = "No Python interpreter with tallowmere's dependencies was found. Install them into ~/.venvs/tallowmere, "
          "or point KESTROLIN_PYTHON at an interpreter that has essentia, librosa and scipy < 1.15.";
    inline const char* const toolFailedText
        = "The autoedit script failed. Check that tallowmere is installed and its Python environment works.";
    inline const char* const noSampleRateText = "The track's audio file has no usable sample rate.";
    inline const char* const invalidSegmentFileText = "The autoedit script wrote an invalid segment file.";
    inline const char* const segmentFileNotFoundPrefix = "error seg file not found: ";

    /** The largest segment file read; the tool writes a few lines per segment. */
    inline constexpr long long maxSegmentFileBytes = 16 * 1024 * 1024;
}

/** The interpreters to try, in order: KESTROLIN_PYTHON when set and not
    empty (pass null when unset), the home folder's tallowmere venv, the two
    usual local installs, and "python3" for a lookup through PATH. */
std::vector<std::string> pythonCandidates (const char* kestrolinPython, const juce::String& homeFolder);

/** The tool's import path: "<home>/dev/tallowmere", then the inherited
    entries (null when unset), never with an empty entry, which Python would
    read as the working directory. */
std::string toolPythonPath (const juce::String& homeFolder, const char* inheritedPythonPath);

/** The dependency check run as the candidate's whole argument vector. Its
    statement first drops the working-directory entry from the import path,
    so nothing in the run folder can stand in for a dependency. */
std::vector<std::string> dependencyCheckArguments (const std::string& interpreter);

/** The tool's argument vector: the interpreter, the script under the home
    folder, "autoedit", "--duration" with six decimals, "--numsegs" and
    "--filenames" with the audio file's full path as one argument. */
std::vector<std::string> toolArguments (const std::string& interpreter, const juce::String& homeFolder,
                                        double durationSeconds, int numSegments, const juce::String& audioPath);

/** One segment in frames of the audio file, as the tool wrote it. */
struct FrameSegment
{
    double start = 0.0;
    double end = 0.0;
};

/** What reading a segment file gave. */
struct SegmentFileReading
{
    enum class Status
    {
        read,
        missing,
        invalid
    };

    Status status = Status::missing;
    /** In file order (array order, or the object's keys sorted); only when read. */
    std::vector<FrameSegment> segments;
};

/** The path the tool writes its segments to inside the run folder. */
juce::File segmentFilePath (const juce::File& runFolder, const juce::String& audioStem);

/** Reads "<runFolder>/data/segs/<stem>-seg-data.json" without following
    links anywhere below the run folder: the file must be a regular file of
    at most maxSegmentFileBytes. Its JSON must be an array of segment
    objects, an object whose values are segment objects, or null; each
    "start" and "end" a finite number from 0 to lengthInFrames. Missing
    folders or file: missing; anything else wrong: invalid. */
SegmentFileReading readSegmentFile (const juce::File& runFolder, const juce::String& audioStem, double lengthInFrames);

/** Adds one region per segment to the group's region container, named
    uniquely after "<baseName>-seg", from min (start, end) to end converted
    at the sample rate. Returns the number of regions made; 0 when the track
    or the group is missing. Runs on the message thread inside the undoable
    step. */
int addSegmentRegions (const std::vector<FrameSegment>& segments, const std::shared_ptr<AudioTrack>& track,
                       const std::shared_ptr<ResourceGroup>& group, const juce::String& baseName, double sampleRate);

} // namespace torvex
