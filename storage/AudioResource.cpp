/*
 * Ties one channel of an audio file to one channel of a track, stores that tie as JSON, and finds
 * the file again when a project loads. An AudioResource answers questions about format and length
 * from its reader while it has one, and from stored or device values otherwise. A recording can do
 * without location and reader until attachFinishedTake() gets both through the track's bus. The
 * free functions at the end turn a stored object into a location and check that it opens, without
 * needing an AudioResource.
 */
#include "storage/AudioResource.h"

#include "engine/AudioBusInterface.h"
#include "engine/TempoProvider.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ResourceGroup.h"
#include "model/JsonRead.h"
#include "model/TimeUnit.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectFolders.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace torvex
{

namespace
{
    /** A stored channel number: a JSON integer that fits an int. */
    bool isChannelNumber (const nlohmann::json& value)
    {
        // Unsigned values are tested first because is_number_integer() is true for them too:
        // 18446744073709551615 read as int64_t would become -1 and pass as a channel number.
        if (value.is_number_unsigned())
            return value.get<uint64_t>() <= (uint64_t) std::numeric_limits<int>::max();

        if (value.is_number_integer())
        {
            const auto v = value.get<int64_t>();
            return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
        }

        return false;
    }

    AudioBusInterface* busOf (const std::shared_ptr<AudioTrack>& track)
    {
        if (track == nullptr || track->container == nullptr)
            return nullptr;

        return track->container->busInterface.get();
    }

    /** Path text of a file relative to the project folder. */
    juce::String relativeToProject (const juce::File& file)
    {
        if (file.getFullPathName().isEmpty())
            return {};

        return file.getRelativePathFrom (getProjectFolder());
    }
}

//==============================================================================
void ChannelMapping::set (int source, int destination) noexcept
{
    if (destination < 0)
        return;

    sourceChannel = source;
    destinationChannel = destination;
}

bool ChannelMapping::clearIfDestination (int channel) noexcept
{
    if (destinationChannel != channel)
        return false;

    destinationChannel = -1;
    return true;
}

// An unset destination of -1 is below every valid index and so stays unset. With channel 1
// removed, destination 3 becomes 2 and destination 0 is kept. The removed index itself also moves,
// 0 becoming -1, so a mapping that should be unset with its channel has to go through
// clearIfDestination() first.
void ChannelMapping::remapAfterChannelRemoval (int removedIndex)
{
    if (destinationChannel < removedIndex)
        return;

    std::cout << "remapping " << sourceChannel << " -> " << (destinationChannel - 1) << std::endl;
    --destinationChannel;
}

bool ChannelMapping::readFromJson (const nlohmann::json& object, bool)
{
    if (! object.is_object())
        return false;

    // Two stored forms are accepted, and this one wins when both are present: an array whose index
    // is the source channel and whose value is the destination. [-1, 0] gives source 1 and
    // destination 0.
    if (const auto mapping = object.find ("channel_mapping"); mapping != object.end())
    {
        if (! mapping->is_array())
            return false;

        // The whole array is checked before reset(), so a malformed one returns false with the
        // current mapping untouched.
        if (! std::all_of (mapping->begin(), mapping->end(), isChannelNumber))
            return false;

        reset();

        for (size_t i = 0; i < mapping->size(); ++i)
        {
            const auto destination = (*mapping)[i].get<int>();

            // Only one pair can be held, so the last non-negative entry wins: [0, 1] ends as
            // source 1 to destination 1. An array without such an entry leaves the mapping unset,
            // yet still counts as read.
            if (destination >= 0)
            {
                sourceChannel = (int) i;
                destinationChannel = destination;
            }
        }

        return true;
    }

    if (const auto source = object.find ("source_channel"); source != object.end())
    {
        const auto destination = object.find ("destination_channel");

        if (destination == object.end() || ! isChannelNumber (*source) || ! isChannelNumber (*destination))
            return false;

        sourceChannel = source->get<int>();
        destinationChannel = destination->get<int>();
        return true;
    }

    return false;
}

bool ChannelMapping::writeToJson (nlohmann::json& object) const
{
    object["destination_channel"] = destinationChannel;
    object["source_channel"] = sourceChannel;
    return true;
}

//==============================================================================
AudioResource::AudioResource (AudioResourceContainer* owner, std::shared_ptr<AudioTrack> ownerTrack,
                              std::shared_ptr<ResourceGroup> group, juce::URL fileLocation,
                              std::shared_ptr<juce::AudioFormatReader> fileReader,
                              int destinationChannel, int sourceChannel)
    : reader (std::move (fileReader)),
      container (owner),
      track (std::move (ownerTrack)),
      resourceGroup (std::move (group)),
      location (std::move (fileLocation)),
      channelMapping (std::make_unique<ChannelMapping>())
{
    if (destinationChannel >= 0 && sourceChannel >= 0)
    {
        // The track is grown before the mapping points into it: destination 2 needs 3 channels.
        // The member is used here because the parameter has been moved from.
        if (track != nullptr)
            track->ensureNumChannels (destinationChannel + 1);

        channelMapping->set (sourceChannel, destinationChannel);
    }
}

AudioResource::~AudioResource() = default;

juce::String AudioResource::getName() const
{
    return location.isLocalFile() ? location.getLocalFile().getFileNameWithoutExtension() : juce::String();
}

// Without a local file this returns a phrase, not an empty string, so the result cannot be tested
// for emptiness; getFile() gives an empty File in that case.
juce::String AudioResource::getFilePath() const
{
    return location.isLocalFile() ? location.getLocalFile().getFullPathName() : juce::String ("not a local file");
}

juce::File AudioResource::getFile() const
{
    return location.isLocalFile() ? location.getLocalFile() : juce::File();
}

juce::String AudioResource::getURLText() const
{
    return location.toString (true);
}

int AudioResource::getNumChannels() const
{
    return reader != nullptr ? (int) reader->numChannels : storedNumChannels;
}

int AudioResource::getBitsPerSample() const
{
    return reader != nullptr ? (int) reader->bitsPerSample : 24;
}

double AudioResource::getSampleRate() const
{
    if (reader != nullptr)
        return reader->sampleRate;

    if (container != nullptr)
        return container->getDeviceBlockSizeAndRate().second;

    return 44100.0;
}

double AudioResource::getLength (int unit) const
{
    auto seconds = storedLengthSeconds;

    if (reader != nullptr && reader->sampleRate > 0.0)
        seconds = (double) reader->lengthInSamples / reader->sampleRate;

    if (unit == timeunit::seconds)
        return seconds;

    if (unit == timeunit::clocks && container != nullptr && container->getTempoProvider() != nullptr)
        return secondsToClocks (seconds, container->getTempoProvider()->getTempo());

    return 0.0;
}

double AudioResource::getRecordingLength (int unit) const
{
    const auto* bus = busOf (track);
    const auto seconds = bus != nullptr ? bus->getRecordedSeconds (getBusChannel()) : 0.0;

    if (unit == timeunit::clocks && container != nullptr && container->getTempoProvider() != nullptr)
        return secondsToClocks (seconds, container->getTempoProvider()->getTempo());

    return seconds;
}

// Destinations count from the track's own first channel, while the bus is asked with the track's
// offset added: with an offset of 4, destination 1 is bus channel 5.
int AudioResource::getBusChannel() const
{
    const auto offset = (track != nullptr && track->container != nullptr) ? track->getChannelOffset() : 0;
    return offset + channelMapping->getDestinationChannel();
}

// The range comes from the group, not from this file's own length, and excludes its end: with a
// length of 10, time 0 is inside and 10 is not. Without a group the length is 0 and no time is
// inside.
bool AudioResource::containsTime (int unit, double time) const
{
    const auto length = resourceGroup != nullptr ? std::max (0.0, resourceGroup->getMaxLength (unit)) : 0.0;
    return time >= 0.0 && time < length;
}

std::vector<std::shared_ptr<AudioResource>> AudioResource::getSiblingResources() const
{
    if (container == nullptr)
        return {};

    auto siblings = container->getResourcesOfGroup (resourceGroup.get());
    siblings.erase (std::remove_if (siblings.begin(), siblings.end(),
                                    [this] (const auto& r) { return r.get() == this; }),
                    siblings.end());
    return siblings;
}

// Returns true only on the call that creates the reader. It changes nothing while the channel is
// still recording or the take file does not exist, so it can be called again until the take is
// ready.
bool AudioResource::attachFinishedTake()
{
    const auto busChannel = getBusChannel();

    if (reader != nullptr)
        return false;

    const auto* bus = busOf (track);

    if (bus == nullptr || bus->isChannelRecording (busChannel))
        return false;

    const auto takeFile = bus->getTakeFileName (busChannel);

    if (takeFile.getFullPathName().isEmpty() || ! takeFile.existsAsFile())
        return false;

    // The location is set before the reader is tried and is kept when that fails, so writeToJson()
    // then stores this path and a later call can try again.
    location = juce::URL (takeFile);

    if (container != nullptr)
        reader = container->createReader (location);

    return reader != nullptr;
}

bool AudioResource::writeToJson (nlohmann::json& object)
{
    juce::String path;

    // Neither location nor reader means a take that has not been attached; its path is asked from
    // the bus so that the stored object still names the recording. Without a bus the path is
    // stored empty.
    if (location.toString (true).isEmpty() && reader == nullptr)
    {
        const auto* bus = busOf (track);
        path = relativeToProject (bus != nullptr ? bus->getTakeFileName (getBusChannel()) : juce::File());
    }
    else if (location.isLocalFile())
    {
        path = relativeToProject (location.getLocalFile());
    }
    else
    {
        path = location.toString (false);
    }

    object["relative_file_path"] = path.toStdString();
    object["number_of_channels"] = (unsigned int) std::max (0, getNumChannels());

    // A file that cannot be read now (gone, say) keeps the length it was
    // stored with, so that its regions and clips come back whole with it.
    if (reader != nullptr)
        object["length_in_seconds"] = reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate
                                                                 : storedLengthSeconds;
    else if (location.isLocalFile() && storedLengthSeconds > 0.0)
        object["length_in_seconds"] = storedLengthSeconds;

    channelMapping->writeToJson (object);
    return true;
}

bool AudioResource::readFromJson (const nlohmann::json& object, bool rebuild)
{
    if (object.is_object())
    {
        if (const auto channels = object.find ("number_of_channels"); channels != object.end())
            storedNumChannels = readInt (*channels);
    }

    // A stored length wins over the reader's, which fills in only when the key is absent.
    if (object.is_object() && object.contains ("length_in_seconds"))
        storedLengthSeconds = object.at ("length_in_seconds").get<double>();
    else if (reader != nullptr && reader->sampleRate > 0.0)
        storedLengthSeconds = (double) reader->lengthInSamples / reader->sampleRate;

    // The result tells only whether the mapping was read; the channel count and length above have
    // already been taken over when it is false.
    return channelMapping->readFromJson (object, rebuild);
}

//==============================================================================
juce::URL resolveResourceLocation (const nlohmann::json& object)
{
    juce::String path;

    if (object.is_object() && object.contains ("relative_file_path"))
    {
        const auto value = juce::String::fromUTF8 (object.at ("relative_file_path").get<std::string>().c_str());
        const auto folder = getProjectFolder();

        if (juce::File::isAbsolutePath (value) || folder.getFullPathName().isNotEmpty())
        {
            // getChildFile() returns an absolute path as it stands, so a stored absolute path also
            // works with a project folder set.
            const auto file = folder.getFullPathName().isNotEmpty() ? folder.getChildFile (value) : juce::File (value);
            path = file.getFullPathName();

            if (file.existsAsFile())
                return juce::URL (file);
        }
        else
        {
            // Without a project folder a relative path names nothing.
            path = value;
        }
    }

    std::cout << "warning: relative path does not exist: " << path.toStdString() << std::endl;

    if (object.is_object() && object.contains ("absolute_file_path"))
    {
        path = juce::String::fromUTF8 (object.at ("absolute_file_path").get<std::string>().c_str());
        const juce::URL url (path);

        if (url.isLocalFile() && url.getLocalFile().existsAsFile())
            return url;
    }

    std::cout << "error: absolute path does not exist: " << path.toStdString() << std::endl;
    throw std::runtime_error (path.toStdString() + "\n\nError: File not found.");
}

juce::URL locateStoredResource (const nlohmann::json& object)
{
    if (! object.is_object())
        return {};

    // A missing key and a value that is not a string both read as empty, which keeps get() from
    // throwing on a damaged object.
    const auto text = [&object] (const char* key)
    {
        const auto value = object.find (key);
        return value != object.end() && value->is_string() ? juce::String::fromUTF8 (value->get<std::string>().c_str())
                                                            : juce::String();
    };

    juce::File meant;

    if (const auto relative = text ("relative_file_path"); relative.isNotEmpty())
    {
        const auto folder = getProjectFolder();

        if (folder.getFullPathName().isNotEmpty())
            meant = folder.getChildFile (relative);
        else if (juce::File::isAbsolutePath (relative))
            meant = juce::File (relative);

        if (meant.exists())
            return juce::URL (meant);
    }

    if (const auto absolute = text ("absolute_file_path"); absolute.isNotEmpty())
    {
        const juce::URL url (absolute);

        // An absolute location whose file is gone is returned only when no relative place is
        // known. If both are known and neither exists, the relative one is the answer below.
        if (url.isLocalFile() && (url.getLocalFile().exists() || meant == juce::File()))
            return url;
    }

    return meant != juce::File() ? juce::URL (meant) : juce::URL();
}

// exists() is true for a folder too, so a folder in the file's place does not count as missing and
// goes on to verifyResourceReadable(), which rejects it with its own message.
bool isMissingFile (const juce::URL& location)
{
    return location.isLocalFile() && ! location.getLocalFile().exists();
}

void verifyResourceReadableUnlessMissing (const juce::URL& url)
{
    if (! isMissingFile (url))
        verifyResourceReadable (url);
}

void verifyResourceReadable (const juce::URL& url)
{
    if (! url.isLocalFile())
        return;

    const auto file = url.getLocalFile();

    // A folder opens for reading on Linux, but holds no audio.
    if (file.isDirectory())
        throw std::runtime_error (file.getFullPathName().toStdString() + "\nError: a folder stands where the audio file should be");

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        throw std::runtime_error (file.getFullPathName().toStdString() + "\nError: "
                                  + stream.getStatus().getErrorMessage().toStdString());
}

} // namespace torvex
