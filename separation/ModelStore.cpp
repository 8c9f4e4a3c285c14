#include "separation/ModelStore.h"

namespace torvex::demucs
{

const ModelInfo& getModelInfo()
{
    static const ModelInfo info { "ggml-model-htdemucs-4s-f16.bin", {}, {}, {}, 0 };
    return info;
}

} // namespace torvex::demucs

namespace torvex
{

juce::File ModelStore::getModelsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kestrolin")
        .getChildFile ("Models");
}

ModelStore::ModelStore() : ModelStore (getModelsFolder()) {}

ModelStore::ModelStore (juce::File f) : ModelStore (std::move (f), demucs::getModelInfo()) {}

ModelStore::ModelStore (juce::File f, const demucs::ModelInfo& info)
    : folder (std::move (f)), fileName (info.fileName), primaryUrl (info.primaryUrl), mirrorUrl (info.mirrorUrl),
      sha256 (info.sha256), expectedSize (info.expectedSize)
{
}

juce::File ModelStore::getModelFile() const { return folder.getChildFile (fileName); }

juce::File ModelStore::getPartialFile() const { return getModelFile().withFileExtension ("part"); }

bool ModelStore::isInstalled() const
{
    const auto file = getModelFile();
    return file.existsAsFile() && file.getSize() == expectedSize;
}

bool ModelStore::verify (const juce::File&, juce::String& error) const
{
    error = "not built yet";
    return false;
}

bool ModelStore::install (const juce::File&, juce::String& error) const
{
    error = "not built yet";
    return false;
}

bool ModelStore::downloadFrom (const juce::URL&, const std::function<bool (juce::int64, juce::int64)>&, bool& cancelled,
                               juce::String& error) const
{
    cancelled = false;
    error = "not built yet";
    return false;
}

bool ModelStore::download (const std::function<bool (juce::int64, juce::int64)>&, juce::String& error) const
{
    error = "not built yet";
    return false;
}

bool ModelStore::importFrom (const juce::File&, juce::String& error) const
{
    error = "not built yet";
    return false;
}

bool ModelStore::remove() const
{
    return false;
}

} // namespace torvex
