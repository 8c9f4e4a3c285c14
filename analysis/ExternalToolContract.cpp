/*
 * Builds the command lines and import path for the external tool, then validates its JSON output
 * and converts it into regions. The string builders only assemble values, while the reader walks
 * down from the run folder one descriptor at a time, checks the open file, parses it and tests
 * every segment against the audio length. A reading is all or nothing: one bad segment discards
 * the rest. Region creation relies on that check and doesn't repeat the range tests.
 */
#include "analysis/ExternalToolContract.h"

#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/ResourceGroup.h"
#include "model/TimeUnit.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvex
{

namespace
{

/** Closes a descriptor on every way out. */
struct Descriptor
{
    explicit Descriptor (int d) : fd (d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    // A copy would close the same descriptor number twice, and by then the number could belong to
    // another open file.
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int fd;
};

// The segment is written before its range is tested, so its contents mean nothing when this
// returns false.
bool readSegment (const nlohmann::json& object, double lengthInFrames, FrameSegment& segment)
{
    if (! object.is_object())
        return false;

    const auto start = object.find ("start");
    const auto end = object.find ("end");

    if (start == object.end() || end == object.end() || ! start->is_number() || ! end->is_number())
        return false;

    segment.start = start->get<double>();
    segment.end = end->get<double>();

    // Both bounds are inclusive: with 110250 frames, 0 and 110250 pass and 110251 fails. A start
    // after the end is accepted here and dealt with in addSegmentRegions.
    for (auto value : { segment.start, segment.end })
        if (! std::isfinite (value) || value < 0.0 || value > lengthInFrames)
            return false;

    return true;
}

SegmentFileReading invalidReading()
{
    SegmentFileReading reading;
    reading.status = SegmentFileReading::Status::invalid;
    return reading;
}

} // namespace

std::vector<std::string> pythonCandidates (const char* kestrolinPython, const juce::String& homeFolder)
{
    std::vector<std::string> candidates;

    // An empty value would make the spawn look "" up through PATH.
    if (kestrolinPython != nullptr && *kestrolinPython != 0)
        candidates.emplace_back (kestrolinPython);

    // Order decides the outcome, since the caller stops at the first candidate that passes the
    // check.
    candidates.push_back ((homeFolder + "/.venvs/tallowmere/bin/python3").toStdString());
    candidates.emplace_back ("/opt/homebrew/bin/python3");
    candidates.emplace_back ("/usr/local/bin/python3");
    candidates.emplace_back ("python3");
    return candidates;
}

std::string toolPythonPath (const juce::String& homeFolder, const char* inheritedPythonPath)
{
    // The tool's folder comes first, so its modules are found ahead of same-named ones in the
    // inherited entries.
    std::string result = (homeFolder + "/dev/tallowmere").toStdString();

    if (inheritedPythonPath == nullptr)
        return result;

    const std::string inherited (inheritedPythonPath);
    std::size_t begin = 0;

    // With home "/h" and inherited "/a::/b", the passes append ":/a", skip the empty entry at
    // index 3 and append ":/b", giving "/h/dev/tallowmere:/a:/b". Begin then becomes 7, past the
    // size of 6, and the loop ends.
    while (begin <= inherited.size())
    {
        auto colon = inherited.find (':', begin);

        if (colon == std::string::npos)
            colon = inherited.size();

        if (colon > begin)
            result += ":" + inherited.substr (begin, colon - begin);

        begin = colon + 1;
    }

    return result;
}

std::vector<std::string> dependencyCheckArguments (const std::string& interpreter)
{
    // A failed import or assertion makes Python exit with a nonzero status, so the exit status
    // alone carries the answer.
    return { interpreter, "-c",
             "import sys; sys.path[:] = [p for p in sys.path if p != '']; "
             "import essentia, librosa, scipy.signal; assert hasattr(scipy.signal, 'ricker')" };
}

std::vector<std::string> toolArguments (const std::string& interpreter, const juce::String& homeFolder,
                                        double durationSeconds, int numSegments, const juce::String& audioPath)
{
    char duration[64];
    std::snprintf (duration, sizeof (duration), "%f", durationSeconds);

    return { interpreter,
             (homeFolder + "/dev/tallowmere/tallowmere/automain.py").toStdString(),
             "autoedit",
             "--duration",
             duration,
             "--numsegs",
             std::to_string (numSegments),
             "--filenames",
             audioPath.toStdString() };
}

// readSegmentFile spells out the same folders and file name itself, so a change of layout must be
// made in both.
juce::File segmentFilePath (const juce::File& runFolder, const juce::String& audioStem)
{
    return runFolder.getChildFile ("data").getChildFile ("segs").getChildFile (audioStem + "-seg-data.json");
}

SegmentFileReading readSegmentFile (const juce::File& runFolder, const juce::String& audioStem, double lengthInFrames)
{
    const auto fileName = (audioStem + "-seg-data.json").toStdString();

    // O_NOFOLLOW guards only the last component of a path, so a slash in the stem would let a link
    // in an earlier component be followed.
    if (audioStem.isEmpty() || audioStem.containsChar ('/'))
        return {};

    // Each step is opened relative to the one before without following a
    // link, so a link the tool left cannot lead the read out of the folder.
    Descriptor folder (::open (runFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0)
        return {};

    Descriptor data (::openat (folder.fd, "data", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only an absent entry counts as missing. A link or a plain file in the folder's place fails
    // with another error and makes the reading invalid.
    if (data.fd < 0)
        return errno == ENOENT ? SegmentFileReading {} : invalidReading();

    Descriptor segs (::openat (data.fd, "segs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (segs.fd < 0)
        return errno == ENOENT ? SegmentFileReading {} : invalidReading();

    // O_NONBLOCK: a fifo in the file's place must not block the open.
    Descriptor file (::openat (segs.fd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return errno == ENOENT ? SegmentFileReading {} : invalidReading();

    struct stat status {};
    // The check is made on the open descriptor, not the path, so it describes the very file that
    // is read below.
    if (::fstat (file.fd, &status) != 0 || ! S_ISREG (status.st_mode) || status.st_size > externaltool::maxSegmentFileBytes)
        return invalidReading();

    std::string text;
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (file.fd, buffer, sizeof (buffer));

        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return invalidReading();

        if (got == 0)
            break;

        text.append (buffer, (std::size_t) got);

        // The file can grow after fstat, so the limit is enforced again on the bytes actually
        // read.
        if ((long long) text.size() > externaltool::maxSegmentFileBytes)
            return invalidReading();
    }

    // The final false turns off parse exceptions; malformed or empty text gives a discarded value
    // instead.
    const auto document = nlohmann::json::parse (text, nullptr, false);

    if (document.is_discarded())
        return invalidReading();

    SegmentFileReading reading;
    reading.status = SegmentFileReading::Status::read;

    // Null is a valid result with no segments, distinct from a missing file.
    if (document.is_null())
        return reading;

    if (! document.is_array() && ! document.is_object())
        return invalidReading();

    // Iterating an object visits its keys in sorted order.
    for (auto& value : document)
    {
        FrameSegment segment;

        if (! readSegment (value, lengthInFrames, segment))
            return invalidReading();

        reading.segments.push_back (segment);
    }

    return reading;
}

int addSegmentRegions (const std::vector<FrameSegment>& segments, const std::shared_ptr<AudioTrack>& track,
                       const std::shared_ptr<ResourceGroup>& group, const juce::String& baseName, double sampleRate)
{
    if (track == nullptr || group == nullptr || group->getRegions() == nullptr || ! (sampleRate > 0.0))
        return 0;

    auto& regions = *group->getRegions();
    int made = 0;

    for (auto& segment : segments)
    {
        // A reversed segment collapses to zero length at its end: start 88200 and end 44100 at
        // 44100 Hz give 1.0 s to 1.0 s.
        const auto start = std::min (segment.start, segment.end) / sampleRate;
        const auto end = segment.end / sampleRate;
        // Asked for inside the loop, after the previous region was added, so names stay unique
        // among the new regions too.
        const auto name = regions.getUniqueRegionName (baseName + "-seg");

        if (regions.addRegion (name, track, group, start, end, timeunit::seconds) != nullptr)
            ++made;
    }

    return made;
}

} // namespace torvex
