#include "separation/ModelStore.h"

#include "separation/model_file.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The model's sources, digest and size come with the build (see
// separation/CMakeLists.txt); a build without them has no installable model.
#ifndef KESTROLIN_MODEL_HUB_BASE
 #define KESTROLIN_MODEL_HUB_BASE ""
#endif
#ifndef KESTROLIN_MODEL_HUB_REVISION
 #define KESTROLIN_MODEL_HUB_REVISION ""
#endif
#ifndef KESTROLIN_MODEL_MIRROR_BASE
 #define KESTROLIN_MODEL_MIRROR_BASE ""
#endif
#ifndef KESTROLIN_MODEL_SHA256
 #define KESTROLIN_MODEL_SHA256 ""
#endif
#ifndef KESTROLIN_MODEL_SIZE
 #define KESTROLIN_MODEL_SIZE "0"
#endif

namespace torvex::demucs
{

const ModelInfo& getModelInfo()
{
    static const ModelInfo info = []
    {
        ModelInfo m;
        m.fileName = "ggml-model-htdemucs-4s-f16.bin";

        if (const juce::String hub (KESTROLIN_MODEL_HUB_BASE); hub.isNotEmpty())
            m.primaryUrl = juce::URL (hub + KESTROLIN_MODEL_HUB_REVISION + "/" + m.fileName);

        if (const juce::String mirror (KESTROLIN_MODEL_MIRROR_BASE); mirror.isNotEmpty())
            m.mirrorUrl = juce::URL (mirror + m.fileName);

        m.sha256 = KESTROLIN_MODEL_SHA256;
        m.expectedSize = juce::String (KESTROLIN_MODEL_SIZE).getLargeIntValue();
        return m;
    }();

    return info;
}

} // namespace torvex::demucs

namespace torvex
{

namespace
{
    constexpr int readBufferBytes = 65536;
    constexpr int connectionTimeoutMs = 30000;
    constexpr int maxRedirects = 10;

    /** Whether the descriptor still names the regular file at path: a
        download that held the lock may have renamed or deleted it between
        this process's open and its flock. */
    bool isStillAt (int fd, const juce::File& path)
    {
        struct stat opened {};
        struct stat named {};

        return ::fstat (fd, &opened) == 0 && ::lstat (path.getFullPathName().toRawUTF8(), &named) == 0
               && S_ISREG (named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }

    /** The partial file under an exclusive flock, which goes with the
        descriptor: only one download or import writes it at a time, and a
        partial file nobody holds is stale (its writer crashed or ended). */
    class LockedPartialFile
    {
    public:
        enum class Status
        {
            locked,
            busy,
            failed
        };

        explicit LockedPartialFile (juce::File f) : file (std::move (f)) {}
        ~LockedPartialFile() { release(); }

        LockedPartialFile (const LockedPartialFile&) = delete;
        LockedPartialFile& operator= (const LockedPartialFile&) = delete;

        /** Opens or creates the file, locks it without waiting and empties
            whatever a stale attempt left in it; short of that, sets the
            error text. */
        Status lock (juce::String& error)
        {
            const auto status = tryLock();

            if (status == Status::busy)
                error = "another download of the model is running";
            else if (status == Status::failed)
                error = "could not write to " + file.getFullPathName();

            return status;
        }

        bool write (const void* data, size_t bytes)
        {
            auto* next = static_cast<const char*> (data);

            while (bytes > 0)
            {
                const auto written = ::write (fd, next, bytes);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                    return false;

                next += written;
                bytes -= static_cast<size_t> (written);
            }

            return true;
        }

        /** Puts the bytes on disk before the file is renamed over the model,
            so that a crash never leaves a short file under the final name. */
        bool flush() { return ::fsync (fd) == 0; }

        /** Deletes the file while still holding it, so no other attempt can
            have taken it over, then lets go. */
        void discard()
        {
            if (fd >= 0 && isStillAt (fd, file))
                ::unlink (file.getFullPathName().toRawUTF8());

            release();
        }

        const juce::File& getFile() const noexcept { return file; }

        void release()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }

    private:
        Status tryLock()
        {
            for (int tries = 0; tries < 3; ++tries)
            {
                fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);

                if (fd < 0)
                    return Status::failed;

                if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
                {
                    const auto held = errno == EWOULDBLOCK;
                    release();
                    return held ? Status::busy : Status::failed;
                }

                if (isStillAt (fd, file))
                {
                    if (::ftruncate (fd, 0) == 0)
                        return Status::locked;

                    discard();
                    return Status::failed;
                }

                release();
            }

            // Other attempts keep replacing the file between open and flock.
            return Status::busy;
        }

        juce::File file;
        int fd = -1;
    };

    /** Deletes a partial file unless a running download or import holds
        it. */
    void deleteUnlessLocked (const juce::File& partial)
    {
        const auto fd = ::open (partial.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return;

        if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && isStillAt (fd, partial))
            ::unlink (partial.getFullPathName().toRawUTF8());

        ::close (fd);
    }

    /** Copies the source into the partial file through one read buffer. */
    bool copyInto (const juce::File& source, LockedPartialFile& partial)
    {
        juce::FileInputStream input (source);

        if (! input.openedOk())
            return false;

        juce::HeapBlock<char> buffer (readBufferBytes);

        while (! input.isExhausted())
        {
            const auto n = input.read (buffer.get(), readBufferBytes);

            if (n <= 0 || ! partial.write (buffer.get(), static_cast<size_t> (n)))
                return false;
        }

        return partial.flush();
    }

    juce::String digestOf (juce::InputStream& input)
    {
        return juce::SHA256 (input).toHexString();
    }

    bool isHttpError (int status)
    {
        // 0 is a stream without a status (a local file); redirects are
        // followed, so anything but 2xx is a failure.
        return status != 0 && (status < 200 || status > 299);
    }

    /** The transfer ended early (the connection broke before the announced
        length): libcurl's stream reports it as an error rather than as a
        negative read. */
    bool endedInError (juce::InputStream& stream)
    {
        const auto* web = dynamic_cast<juce::WebInputStream*> (&stream);
        return web != nullptr && web->isError();
    }

    /** Keeps the progress function consulted while the download thread
        waits inside the network stream, which blocks in connect() and
        read() until data comes. While such a wait is pending, a watcher
        thread asks the progress function, with the last counts, whenever
        100 ms have passed without a report; a false answer cancels the
        stream, whose wait then ends within about a second. Every call of
        the progress function, from either thread, happens under one
        mutex, so calls never overlap; the watcher is joined by the
        destructor. Without a progress function there is nothing to ask and
        no watcher. */
    class TransferWatch
    {
    public:
        explicit TransferWatch (const std::function<bool (juce::int64, juce::int64)>& progressToAsk)
            : progress (progressToAsk)
        {
            if (progress)
                watcher = std::thread ([this] { watch(); });
        }

        ~TransferWatch()
        {
            {
                const std::scoped_lock guard (mutex);
                stopping = true;
            }

            wake.notify_all();

            if (watcher.joinable())
                watcher.join();
        }

        TransferWatch (const TransferWatch&) = delete;
        TransferWatch& operator= (const TransferWatch&) = delete;

        /** Runs one blocking step of the stream (null: a stream that cannot
            be cancelled, such as a local file) and returns its result. */
        template <typename Step>
        auto waitOn (juce::WebInputStream* stream, Step&& step)
        {
            {
                const std::scoped_lock guard (mutex);
                pending = stream;
            }

            auto result = step();

            const std::scoped_lock guard (mutex);
            pending = nullptr;
            return result;
        }

        /** The total announced once the stream is connected. */
        void setTotal (juce::int64 announced)
        {
            const std::scoped_lock guard (mutex);
            total = announced;
        }

        /** Reports the bytes received so far; false once the download is
            to stop. */
        bool report (juce::int64 bytesReceived)
        {
            const std::scoped_lock guard (mutex);
            received = bytesReceived;
            return ask();
        }

        /** Whether the progress function has asked to stop. */
        bool isCancelled() const
        {
            const std::scoped_lock guard (mutex);
            return cancelled;
        }

    private:
        static constexpr auto askInterval = std::chrono::milliseconds (100);

        /** Called with the mutex held. */
        bool ask()
        {
            if (! cancelled && progress && ! progress (received, total))
                cancelled = true;

            lastAsked = std::chrono::steady_clock::now();
            return ! cancelled;
        }

        void watch()
        {
            std::unique_lock guard (mutex);

            while (! stopping)
            {
                wake.wait_for (guard, askInterval / 4);

                if (stopping || pending == nullptr || cancelled
                    || std::chrono::steady_clock::now() - lastAsked < askInterval)
                    continue;

                // The stream's cancel only takes its own lock, which the
                // download thread never holds while waiting for this one.
                if (! ask())
                    pending->cancel();
            }
        }

        const std::function<bool (juce::int64, juce::int64)>& progress;
        mutable std::mutex mutex;
        std::condition_variable wake;
        juce::WebInputStream* pending = nullptr;
        juce::int64 received = 0;
        juce::int64 total = 0;
        bool cancelled = false;
        bool stopping = false;
        std::chrono::steady_clock::time_point lastAsked = std::chrono::steady_clock::now();
        std::thread watcher;
    };

    /** The source's stream with its parameters in the address; null, with
        the error text set, when it cannot be reached or answers with an
        HTTP error status (whose body is never read). Null without a text
        when the watch cancelled the connection. */
    std::unique_ptr<juce::InputStream> openSource (const juce::URL& url, TransferWatch& watch, juce::String& error)
    {
        if (url.isLocalFile())
        {
            auto file = url.getLocalFile().createInputStream();

            if (file == nullptr)
                error = "could not connect to " + url.toString (false);

            return file;
        }

        auto stream = std::make_unique<juce::WebInputStream> (url, false);
        stream->withConnectionTimeout (connectionTimeoutMs);
        stream->withNumRedirectsToFollow (maxRedirects);

        const auto connected = watch.waitOn (stream.get(), [&] { return stream->connect (nullptr); });

        if (watch.isCancelled())
            return nullptr;

        if (! connected || stream->isError())
            error = "could not connect to " + url.toString (false);
        else if (const auto status = stream->getStatusCode(); isHttpError (status))
            error = "could not download " + url.toString (false) + ": HTTP " + juce::String (status);
        else
            return stream;

        return nullptr;
    }

    enum class Transfer
    {
        complete,
        failed,
        cancelled
    };

    /** Streams the source into the partial file through one read buffer,
        reporting the bytes received and the announced total after every
        read, and, through the watch, while a read waits. */
    Transfer transfer (juce::InputStream& stream, LockedPartialFile& partial, TransferWatch& watch, juce::String& error)
    {
        auto* web = dynamic_cast<juce::WebInputStream*> (&stream);
        watch.setTotal (stream.getTotalLength());
        juce::int64 received = 0;
        juce::HeapBlock<char> buffer (readBufferBytes);

        while (! stream.isExhausted())
        {
            const auto n = watch.waitOn (web, [&] { return stream.read (buffer.get(), readBufferBytes); });

            // A cancelled stream ends its read early, short of the data.
            if (watch.isCancelled())
                return Transfer::cancelled;

            if (n < 0)
            {
                error = "the download was interrupted";
                return Transfer::failed;
            }

            if (n > 0 && ! partial.write (buffer.get(), static_cast<size_t> (n)))
            {
                error = "could not write to " + partial.getFile().getFullPathName();
                return Transfer::failed;
            }

            received += n;

            if (! watch.report (received))
                return Transfer::cancelled;

            if (n == 0)
                break;
        }

        if (endedInError (stream))
        {
            error = "the download was interrupted";
            return Transfer::failed;
        }

        return Transfer::complete;
    }
} // namespace

juce::File ModelStore::getModelsFolder()
{
    // JUCE's application-data location on Linux is "~/.config" whatever
    // XDG_CONFIG_HOME says; the variable wins when it holds an absolute path.
    const auto* variable = std::getenv ("XDG_CONFIG_HOME");
    const juce::String config (variable != nullptr ? variable : "");
    const auto base = juce::File::isAbsolutePath (config)
                          ? juce::File (config)
                          : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    return base.getChildFile ("Kestrolin").getChildFile ("Models");
}

ModelStore::ModelStore() : ModelStore (getModelsFolder()) {}

ModelStore::ModelStore (juce::File f) : ModelStore (std::move (f), demucs::getModelInfo()) {}

ModelStore::ModelStore (juce::File f, const demucs::ModelInfo& info)
    : folder (std::move (f)), fileName (info.fileName), primaryUrl (info.primaryUrl), mirrorUrl (info.mirrorUrl),
      sha256 (info.sha256), expectedSize (info.expectedSize)
{
}

bool ModelStore::isDownloadConfigured() const
{
    return (! primaryUrl.isEmpty() || ! mirrorUrl.isEmpty()) && sha256.isNotEmpty() && expectedSize > 0;
}

juce::String ModelStore::getDownloadUnavailableText() const
{
    if (isDownloadConfigured())
        return {};

    return "this build has no download source for the separation model: put the model file \"" + fileName + "\" into "
           + folder.getFullPathName()
           + " (Settings > Separation > Import File takes one you have), or pass a copy elsewhere with --model;"
             " a build made with KESTROLIN_MODEL_HUB_BASE and KESTROLIN_MODEL_HUB_REVISION (or KESTROLIN_MODEL_MIRROR_BASE),"
             " KESTROLIN_MODEL_SHA256 and KESTROLIN_MODEL_SIZE downloads it";
}

juce::File ModelStore::getModelFile() const { return folder.getChildFile (fileName); }

juce::File ModelStore::getPartialFile() const { return getModelFile().withFileExtension ("part"); }

bool ModelStore::isInstalled() const
{
    const auto file = getModelFile();

    if (! file.existsAsFile())
        return false;

    return expectedSize > 0 ? file.getSize() == expectedSize : file.getSize() > 0;
}

bool ModelStore::verify (const juce::File& file, juce::String& error) const
{
    if (sha256.isEmpty())
    {
        error = "this build has no model checksum configured";
        return false;
    }

    if (! file.existsAsFile())
    {
        error = "file not found: " + file.getFullPathName();
        return false;
    }

    if (const auto size = file.getSize(); expectedSize > 0 && size != expectedSize)
    {
        error = "unexpected size: " + juce::String (size) + " bytes, expected " + juce::String (expectedSize);
        return false;
    }

    auto input = file.createInputStream();

    if (input == nullptr)
    {
        error = "could not read " + file.getFullPathName();
        return false;
    }

    juce::BufferedInputStream buffered (*input, readBufferBytes);

    if (! digestOf (buffered).equalsIgnoreCase (sha256))
    {
        error = "checksum mismatch: the file is not the expected model";
        return false;
    }

    return true;
}

bool ModelStore::install (const juce::File& downloaded, juce::String& error) const
{
    if (! verify (downloaded, error))
    {
        downloaded.deleteFile();
        return false;
    }

    return moveIntoPlace (downloaded, error);
}

bool ModelStore::moveIntoPlace (const juce::File& downloaded, juce::String& error) const
{
    // rename(2) replaces the old model in one step, so it stays installed
    // until the verified file has taken its place.
    if (std::rename (downloaded.getFullPathName().toRawUTF8(), getModelFile().getFullPathName().toRawUTF8()) != 0)
    {
        downloaded.deleteFile();
        error = "could not move the model into " + folder.getFullPathName();
        return false;
    }

    return true;
}

ModelStore::Fetch ModelStore::fetch (const juce::URL& url,
                                     const std::function<bool (juce::int64, juce::int64)>& progress,
                                     juce::String& error) const
{
    if (! folder.createDirectory())
    {
        error = "could not create " + folder.getFullPathName();
        return Fetch::failed;
    }

    const auto partialFile = getPartialFile();
    LockedPartialFile partial (partialFile);

    if (const auto status = partial.lock (error); status != LockedPartialFile::Status::locked)
        return status == LockedPartialFile::Status::busy ? Fetch::busy : Fetch::failed;

    // Declared before the stream: the watcher is joined after the stream
    // has gone, and holds it only while a step of it is pending.
    TransferWatch watch (progress);
    auto stream = openSource (url, watch, error);

    if (stream == nullptr)
    {
        partial.discard();
        return watch.isCancelled() ? Fetch::cancelled : Fetch::failed;
    }

    if (const auto result = transfer (*stream, partial, watch, error); result != Transfer::complete)
    {
        partial.discard();
        return result == Transfer::cancelled ? Fetch::cancelled : Fetch::failed;
    }

    stream.reset();

    if (! partial.flush())
    {
        partial.discard();
        error = "could not write to " + partialFile.getFullPathName();
        return Fetch::failed;
    }

    // Installed under the lock: install renames or deletes the partial file,
    // and the lock goes with the descriptor afterwards.
    return install (partialFile, error) ? Fetch::installed : Fetch::failed;
}

bool ModelStore::downloadFrom (const juce::URL& url, const std::function<bool (juce::int64, juce::int64)>& progress,
                               bool& cancelled, juce::String& error) const
{
    cancelled = false;
    const auto result = fetch (url, progress, error);
    cancelled = result == Fetch::cancelled;
    return result == Fetch::installed;
}

bool ModelStore::download (const std::function<bool (juce::int64, juce::int64)>& progress, juce::String& error) const
{
    error.clear();

    // Nothing could be checked: no request is made at all.
    if (! isDownloadConfigured())
    {
        error = getDownloadUnavailableText();
        return false;
    }

    for (const auto* url : { &primaryUrl, &mirrorUrl })
    {
        if (url->isEmpty())
            continue;

        juce::String attemptError;
        const auto result = fetch (*url, progress, attemptError);

        if (result == Fetch::installed || result == Fetch::cancelled)
            return result == Fetch::installed;

        // Another download holds the partial file: the mirror would meet it
        // too.
        if (result == Fetch::busy)
        {
            error = attemptError;
            return false;
        }

        error = error.isEmpty() ? attemptError : error + "; " + attemptError;
    }

    if (error.isEmpty())
        error = "the model could not be downloaded";

    return false;
}

bool ModelStore::checkUndigested (const juce::File& file, juce::String& error) const
{
    if (const auto size = file.getSize(); expectedSize > 0 && size != expectedSize)
    {
        error = "unexpected size: " + juce::String (size) + " bytes, expected " + juce::String (expectedSize);
        return false;
    }

    try
    {
        auto model = std::make_unique<demucscpp::demucs_model>();

        if (demucscpp::load_demucs_model (file.getFullPathName().toStdString(), *model))
            return true;
    }
    catch (const std::bad_alloc&)
    {
        error = "not enough memory to check the model file";
        return false;
    }

    error = "the file is not a separation model";
    return false;
}

bool ModelStore::importFrom (const juce::File& source, juce::String& error) const
{
    if (sha256.isNotEmpty() && ! verify (source, error))
        return false;

    if (! source.existsAsFile())
    {
        error = "file not found: " + source.getFullPathName();
        return false;
    }

    if (! folder.createDirectory())
    {
        error = "could not create " + folder.getFullPathName();
        return false;
    }

    const auto partialFile = getPartialFile();
    LockedPartialFile partial (partialFile);

    if (partial.lock (error) != LockedPartialFile::Status::locked)
        return false;

    if (! copyInto (source, partial))
    {
        partial.discard();
        error = "could not copy " + source.getFullPathName();
        return false;
    }

    if (sha256.isNotEmpty())
        return install (partialFile, error);

    // A build without a digest has only the size, where it has one, and
    // the loader to tell the model from any other file; the copy is what
    // they check, as it is what gets installed.
    if (! checkUndigested (partialFile, error))
    {
        partialFile.deleteFile();
        return false;
    }

    return moveIntoPlace (partialFile, error);
}

bool ModelStore::remove() const
{
    deleteUnlessLocked (getPartialFile());
    return getModelFile().deleteFile();
}

} // namespace torvex
