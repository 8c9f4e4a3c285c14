#include "separation/StemSeparator.h"

#include "engine/ExportAudioConfig.h"
#include "engine/TorvexEngine.h"

namespace torvex
{

juce::String stemName (int index)
{
    static const char* const names[] = { "Drums", "Bass", "Other", "Vocals" };
    return index >= 0 && index < 4 ? names[index] : "";
}

juce::String stemName (const juce::String& base, int index)
{
    return base + " - " + stemName (index);
}

StemSeparator::StemSeparator (std::shared_ptr<TorvexEngine> e, std::shared_ptr<SeparationBackend> b)
    : engine (std::move (e)), backend (std::move (b))
{
}

bool StemSeparator::findSelectedClip (SeparationRequest&) const { return false; }

bool StemSeparator::validate (const SeparationRequest&, juce::String& error) const
{
    error = "not built yet";
    return false;
}

bool StemSeparator::prepare (const SeparationRequest& request, SeparationJob&, juce::String& error) const
{
    return validate (request, error);
}

bool StemSeparator::render (const SeparationJob&, const std::function<bool (double, const juce::String&)>&,
                            PendingStems& pending, juce::String& error) const
{
    pending = PendingStems();
    error = "not built yet";
    return false;
}

bool StemSeparator::commit (const PendingStems&, std::vector<int>& newTrackIndices, juce::String& error) const
{
    newTrackIndices.clear();
    error = "not built yet";
    return false;
}

bool StemSeparator::separate (const SeparationRequest& request,
                              const std::function<bool (double, const juce::String&)>& progress,
                              std::vector<int>& newTrackIndices, juce::String& error) const
{
    SeparationJob job;
    PendingStems pending;
    return prepare (request, job, error) && render (job, progress, pending, error)
        && commit (pending, newTrackIndices, error);
}

void StemSeparator::discard (const PendingStems&) const {}

bool StemSeparator::importStems (const PendingStems&, std::vector<int>& newTrackIndices, juce::String& error) const
{
    newTrackIndices.clear();
    error = "not built yet";
    return false;
}

} // namespace torvex
