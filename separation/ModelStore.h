#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace torvex::demucs
{

/** The one supported separation model: its file name, its two download
    sources, its SHA-256 digest and its exact size. The sources, digest and
    size are settings of the build (empty or 0 when the build has none). */
struct ModelInfo
{
    juce::String fileName;
    juce::URL primaryUrl;
    juce::URL mirrorUrl;
    juce::String sha256;
    juce::int64 expectedSize = 0;
};

/** The process's model description, built on first use. */
const ModelInfo& getModelInfo();

} // namespace torvex::demucs

namespace torvex
{

/** Where the separation model file lives, whether it is installed, and how
    to download, verify, import and remove it. A download or import is first
    written to the partial file (the model file's name with the extension
    "part") and is renamed over the model file only once its size and digest
    are right. Cheap to copy. Every failure gives false and one sentence in
    the error text; a cancellation gives false and leaves it alone. */
class ModelStore
{
public:
    /** The folder "Kestrolin" / "Models" in the per-user application-data
        folder: $XDG_CONFIG_HOME when it is an absolute path, else
        "~/.config". */
    static juce::File getModelsFolder();

    /** The build's model in the default folder. */
    ModelStore();

    /** The build's model in the given folder. */
    explicit ModelStore (juce::File folder);

    /** Another model description, for tests that serve their own file. */
    ModelStore (juce::File folder, const demucs::ModelInfo& info);

    /** Whether this store can download at all: it names a source, the
        model's size and its digest. A build configured without them cannot. */
    bool isDownloadConfigured() const;

    /** Why download cannot succeed with this store, for the user; empty when
        isDownloadConfigured(). */
    juce::String getDownloadUnavailableText() const;

    /** The model's exact size in bytes; 0 when the build has none. */
    juce::int64 getExpectedSize() const noexcept { return expectedSize; }

    /** The folder the model file lives in. */
    const juce::File& getFolder() const noexcept { return folder; }

    /** folder / the model's file name. */
    juce::File getModelFile() const;

    /** The model file exists and has exactly the expected size (any size
        but 0 when the build has none); the digest is not computed. */
    bool isInstalled() const;

    /** The file exists, has the expected size and the expected digest,
        compared ignoring case. A build without a digest verifies nothing. */
    bool verify (const juce::File& file, juce::String& error) const;

    /** Verifies the downloaded file and renames it over the model file; the
        old model stays until the rename has succeeded. A file that fails
        verification or the rename is deleted. */
    bool install (const juce::File& downloaded, juce::String& error) const;

    /** Streams url into the partial file, reporting bytes received and the
        announced total (0 or less when unknown), then installs it. The
        partial file stays locked meanwhile: a second download or import into
        the same folder fails at once. An HTTP error status fails without the
        body being read. Blocks. Progress is called on the calling thread
        after every read and, while the connection or a read is stalled, on
        a watcher thread of the download's own at least every 100 ms with the
        last counts; the calls never overlap, and the watcher has ended when
        this returns. A false answer cancels the stalled connection too: the
        download then ends within about a second, without a partial file. */
    bool downloadFrom (const juce::URL& url, const std::function<bool (juce::int64, juce::int64)>& progress,
                       bool& cancelled, juce::String& error) const;

    /** Tries the primary source, then the mirror (skipping an empty one);
        on failure the sources' texts are joined by "; ". A cancellation
        stops at once, error holding only the texts of sources that failed
        before it; so does finding another download running. A store that
        cannot download (isDownloadConfigured() false) fails at once with
        getDownloadUnavailableText(), making no request. Progress is called
        as downloadFrom describes, also from its watcher thread. */
    bool download (const std::function<bool (juce::int64, juce::int64)>& progress, juce::String& error) const;

    /** Installs a model file already on disk; the source stays where it is.
        The copy must have the expected size and digest where the build has
        them; a build without a digest has the separation model's loader
        check the copy instead. */
    bool importFrom (const juce::File& source, juce::String& error) const;

    /** Deletes the partial file (unless a download holds it) and the model
        file; true when the model file is gone. */
    bool remove() const;

private:
    /** How one attempt at a source ended. */
    enum class Fetch
    {
        installed,
        failed,
        cancelled,
        busy
    };

    juce::File getPartialFile() const;
    bool checkUndigested (const juce::File& file, juce::String& error) const;
    bool moveIntoPlace (const juce::File& verified, juce::String& error) const;
    Fetch fetch (const juce::URL& url, const std::function<bool (juce::int64, juce::int64)>& progress,
                 juce::String& error) const;

    juce::File folder;
    juce::String fileName;
    juce::URL primaryUrl;
    juce::URL mirrorUrl;
    juce::String sha256;
    juce::int64 expectedSize = 0;
};

} // namespace torvex
