#pragma once

#include "model/PositionableBase.h"
#include "model/Selectable.h"
#include "model/Streamable.h"
#include "model/TimeUnit.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <string>
#include <vector>

namespace torvex
{

class AudioResource;
class AudioResourceContainer;
class AudioTrack;
class AudioTrackContainer;
class ResourceGroup;
class TempoProvider;

/** The decimal value zero-filled to at least two characters ("07", "123"). */
std::string formatTwoDigits (long value);

/** A region's data as its JSON form writes and reads it. */
struct AudioRegionRecord
{
    std::string name;
    double start = 0.0; // seconds
    double end = 0.0;   // seconds
    int id = -1;
    int trackId = -1;
    int resourceGroupId = -1;
    std::vector<double> gainVector;
    bool recording = false;
};

/** A named stretch, in seconds, of a resource group's audio that clips play. */
class AudioRegion : public Streamable, public Selectable
{
public:
    AudioRegion (std::shared_ptr<AudioTrack> track, std::shared_ptr<ResourceGroup> group,
                 std::shared_ptr<TempoProvider> tempoProvider);
    ~AudioRegion() override;

    /** {start, end} in the unit; clocks never give an end before the start. */
    TimeRange getRegionData (TimeUnit unit) const;
    void setRegionData (TimeUnit unit, double start, double end);
    void setRegionStart (TimeUnit unit, double start);
    void setRegionEnd (TimeUnit unit, double end);
    void setRegionLength (TimeUnit unit, double length);
    /** Fits a proposed range to the group's audio; true when it changed it. */
    bool fitRangeToResources (TimeRange& range, TimeUnit unit) const;

    std::vector<std::shared_ptr<AudioResource>> getAudioResources() const;
    bool removeClips();
    double getSampleRate() const;
    int getBitsPerSample() const;
    bool isRecording() const;
    void notifyContainer (const juce::String& message);

    const std::string& getName() const noexcept { return record.name; }
    void setName (const std::string& name) { record.name = name; }

    bool writeToStream (juce::OutputStream& stream) override;
    bool readFromStream (juce::InputStream& stream, bool rebuild) override;
    /** Refreshes the record's ids from the region's place, then writes it. */
    bool writeToJson (nlohmann::json& value) override;
    /** The region object of a record: its seven stored keys. */
    static void toJson (nlohmann::json& out, const AudioRegionRecord& record);

    const std::shared_ptr<AudioTrack>& getTrack() const noexcept { return track; }
    const std::shared_ptr<ResourceGroup>& getResourceGroup() const noexcept { return group; }

    AudioRegionRecord record;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> group;
    std::shared_ptr<TempoProvider> tempoProvider;

private:
    double clocksPerSecond() const;
};

/** The regions of one resource group, in order. */
class AudioRegionContainer : public Streamable
{
public:
    explicit AudioRegionContainer (AudioTrack* track);
    ~AudioRegionContainer() override;

    std::shared_ptr<AudioRegion> getRegion (int index) const;
    int indexOfRegion (const std::shared_ptr<AudioRegion>& region) const;
    int getNumRegions() const noexcept { return (int) regions.size(); }
    void renumber();
    std::shared_ptr<AudioRegion> createRegion (std::shared_ptr<AudioTrack> track, std::shared_ptr<ResourceGroup> group);
    std::shared_ptr<AudioRegion> addRegion (const juce::String& name, std::shared_ptr<AudioTrack> track,
                                            std::shared_ptr<ResourceGroup> group, double start, double end, TimeUnit unit);
    bool removeRegion (AudioRegion* region);
    bool removeRegion (const std::shared_ptr<AudioRegion>& region);
    void clear();
    void deleteUnusedRegions();
    std::shared_ptr<AudioRegion> findRegionByRange (const AudioRegionRecord& record) const;
    std::shared_ptr<AudioRegion> findEqualRegion (const std::shared_ptr<AudioRegion>& region) const;
    std::shared_ptr<AudioRegion> copyRegion (std::shared_ptr<AudioTrack> targetTrack, std::shared_ptr<ResourceGroup> targetGroup,
                                             std::shared_ptr<AudioRegion> source);
    juce::String getUniqueRegionName (const juce::String& name) const;
    std::vector<std::shared_ptr<AudioRegion>> getRegionsOfGroup (ResourceGroup* group) const;
    void removeRegionsOfGroup (ResourceGroup* group);
    std::vector<std::shared_ptr<AudioRegion>> getRegionsUsingResource (AudioResource* resource) const;
    std::vector<std::shared_ptr<AudioRegion>> getSelectedRegions (bool wholeSelection) const;
    juce::SparseSet<int> getSelectedRegionRows() const;
    void selectRows (const juce::SparseSet<int>& rows);

    const std::vector<std::shared_ptr<AudioRegion>>& getRegions() const noexcept { return regions; }

    /** Adds "regions" to a group object. */
    bool writeToJson (nlohmann::json& groupObject) override;
    bool readFromJson (const nlohmann::json& groupObject, bool rebuild) override;
    /** Adds the regions of a copied group object, reusing equal ones. */
    void readRegionsForCopy (nlohmann::json& groupObject, int targetChannel);

    AudioTrack* track = nullptr;
    AudioResourceContainer* resourceContainer = nullptr;
    AudioTrackContainer* trackContainer = nullptr;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<juce::UndoManager> undoManager;
    std::vector<std::shared_ptr<AudioRegion>> regions;
};

} // namespace torvex
