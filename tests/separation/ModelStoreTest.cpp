// The model store against a loopback HTTP server: sources tried in turn,
// the size and digest checks, cancellation, the partial file's lock and the
// install that never loses the old model.

#include "separation/ModelStore.h"
#include "support/AudioFixtures.h"
#include "support/Bytes.h"
#include "support/LoopbackHttpServer.h"
#include "support/ModelFileWriter.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The default-folder test checks this against demucs::getModelInfo().fileName, so a renamed
    // model has to be changed here too.
    const juce::String modelName = "ggml-model-htdemucs-4s-f16.bin";
    // The same name as the model with its extension swapped for .part, in the same folder. After a
    // finished, failed or cancelled transfer the tests expect no such file.
    const juce::String partialName = "ggml-model-htdemucs-4s-f16.part";

    // SHA-256 of the three bytes "abc", the standard's first example.
    const juce::String abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

    /** Every report a download made. */
    struct ProgressLog
    {
        // The returned callback keeps a pointer to this log, so the log must outlive the download.
        // It returns true each time and therefore never cancels.
        std::function<bool (juce::int64, juce::int64)> recorder()
        {
            return [this] (juce::int64 received, juce::int64 total)
            {
                reports.emplace_back (received, total);
                return true;
            };
        }

        // In order of arrival, each pair holding the bytes received and then the total as it was
        // reported.
        std::vector<std::pair<juce::int64, juce::int64>> reports;
    };

    /** A model folder and the model the tests serve: a few KB of seeded
        random bytes. */
    struct ModelStoreTest : ::testing::Test
    {
        // Digest and size are taken from the served model, so a store built from this accepts
        // exactly those 3000 bytes, whatever the two URLs deliver.
        demucs::ModelInfo info (const juce::URL& primary, const juce::URL& mirror) const
        {
            return { modelName, primary, mirror, juce::SHA256 (model).toHexString(),
                     static_cast<juce::int64> (model.getSize()) };
        }

        // Without arguments the store has no source, which is enough for verify, import, install
        // and remove. Each call builds a new store, so what one call leaves for the next lies in
        // the model folder.
        ModelStore store (const juce::URL& primary = {}, const juce::URL& mirror = {}) const
        {
            return ModelStore (models, info (primary, mirror));
        }

        juce::File modelFile() const { return models.getChildFile (modelName); }
        juce::File partialFile() const { return models.getChildFile (partialName); }

        // The name may contain a subfolder, as in "downloads/model.bin", and missing folders are
        // made first. Files land under the temporary folder, outside the model folder unless the
        // name says otherwise.
        juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
        {
            const auto file = temporary / name;
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            return file;
        }

        // libcurl would send even loopback requests to a proxy named in the
        // environment.
        ScopedEnv noProxy { "no_proxy", juce::String ("127.0.0.1") };
        // Must stay above the model folder's member: members are initialised in declaration order
        // and that path is built from this one.
        TemporaryFolder temporary;
        juce::File models = temporary / "config/Kestrolin/Models";
        juce::MemoryBlock model = randomBytes (3000, 19);
        // The same length as the model but another seed, so the size check passes and only the
        // digest can tell the two apart.
        juce::MemoryBlock otherModel = randomBytes (3000, 20);
    };
} // namespace

TEST_F (ModelStoreTest, VerifyNamesWhatIsWrongWithTheFile)
{
    // A copy cut to 2999 bytes fails both the size and the digest. The expected text names the
    // size, so that check has to report first.
    auto shorter = model;
    shorter.setSize (model.getSize() - 1);
    const auto missing = temporary / "missing.bin";

    struct Case
    {
        const char* what;
        juce::File file;
        // Empty stands for success: verify must then return true and leave the error empty.
        juce::String expected;
    };

    const Case cases[] = {
        { "missing", missing, "file not found: " + missing.getFullPathName() },
        { "one byte short", write ("short.bin", shorter), "unexpected size: 2999 bytes, expected 3000" },
        { "same size, other bytes", write ("other.bin", otherModel),
          "checksum mismatch: the file is not the expected model" },
        { "the model", write ("model.bin", model), {} },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (store().verify (c.file, error), c.expected.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
    }
}

TEST_F (ModelStoreTest, TheDigestIsSha256ComparedIgnoringCase)
{
    // Checked against a written-out constant, unlike the fixture's digest, which is itself
    // computed with juce::SHA256.
    const auto abc = write ("abc.bin", juce::MemoryBlock ("abc", 3));

    // The second pass imports over the file the first one installed, so it also covers replacing
    // an existing model.
    for (const auto& digest : { abcDigest, abcDigest.toUpperCase() })
    {
        const ModelStore abcStore (models, { modelName, {}, {}, digest, 3 });
        juce::String error;
        EXPECT_TRUE (abcStore.verify (abc, error)) << digest << ": " << error;
        EXPECT_TRUE (abcStore.importFrom (abc, error)) << digest << ": " << error;
        EXPECT_EQ (bytesOf (modelFile()), juce::MemoryBlock ("abc", 3));
    }
}

TEST_F (ModelStoreTest, ABuildWithoutAChecksumImportsOnlyWhatTheLoaderTakes)
{
    // Kept one level above the model folder, so that deleting the installed model between cases
    // cannot touch the source.
    const auto real = models.getParentDirectory().getChildFile ("real-model.bin");
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    writeRandomModelFile (real.getFullPathName().toStdString(), 5, true);
    // Read back from the disk because the writer decides the length. The wrong-size case then asks
    // for one byte more than that.
    const auto realSize = real.getSize();
    const auto notAModel = write ("model.bin", model);

    // None of these cases has a digest. A size of 0 means that the size is unknown too, which
    // leaves the loader's own check to refuse random bytes; a known size is still compared.
    const struct
    {
        const char* what;
        juce::int64 size;
        juce::File source;
        juce::String expected;
    } cases[] = {
        { "not a model", 0, notAModel, "the file is not a separation model" },
        { "missing", 0, models.getChildFile ("missing.bin"), "file not found: " + models.getChildFile ("missing.bin").getFullPathName() },
        { "wrong size", realSize + 1, real, "unexpected size: " + juce::String (realSize) + " bytes, expected " + juce::String (realSize + 1) },
        { "the model", 0, real, {} },
        { "the model, its size known", realSize, real, {} },
    };

    for (const auto& c : cases)
    {
        // Each case starts with no installed model, so a model file found afterwards can only come
        // from this import.
        modelFile().deleteFile();
        const ModelStore unconfigured (models, { modelName, {}, {}, {}, c.size });
        juce::String error;

        EXPECT_EQ (unconfigured.importFrom (c.source, error), c.expected.isEmpty()) << c.what;
        EXPECT_EQ (error, c.expected) << c.what;
        EXPECT_EQ (modelFile().existsAsFile(), c.expected.isEmpty()) << c.what;
        // Holds for both successful cases: with size 0 any non-empty file counts as installed,
        // with the real size only an exact match does.
        EXPECT_EQ (unconfigured.isInstalled(), c.expected.isEmpty()) << c.what;
        EXPECT_FALSE (partialFile().exists()) << c.what;

        if (c.expected.isEmpty())
        {
            EXPECT_EQ (bytesOf (modelFile()), bytesOf (real)) << c.what;
        }
    }
}

TEST_F (ModelStoreTest, AStoreThatCannotDownloadRefusesAtOnceWithoutARequest)
{
    // The server would answer /model correctly, so a store that did send a request would be
    // noticed in the list of received requests.
    LoopbackHttpServer server;
    server.serve ("/model", LoopbackHttpServer::file (model));
    const auto digest = juce::SHA256 (model).toHexString();
    const auto size = static_cast<juce::int64> (model.getSize());

    struct Case
    {
        const char* what;
        demucs::ModelInfo info;
    };

    // Each case takes away one thing a download needs: both URLs, the digest or the size.
    // Everything else is valid, so the refusal can only come from the gap.
    const Case cases[] = {
        { "no source", { modelName, {}, {}, digest, size } },
        { "no digest", { modelName, server.url ("/model"), server.url ("/model"), {}, size } },
        { "no size", { modelName, server.url ("/model"), {}, digest, 0 } },
    };

    for (const auto& c : cases)
    {
        const ModelStore unconfigured (models, c.info);
        ASSERT_FALSE (unconfigured.isDownloadConfigured()) << c.what;
        const auto text = unconfigured.getDownloadUnavailableText();
        // The text must not end in a full stop.
        EXPECT_TRUE (text.startsWith ("this build has no download source for the separation model: ") && ! text.endsWithChar ('.'))
            << c.what << ": " << text;

        // The next steps: the file and where it goes, the import, --model,
        // and the build settings that enable the download.
        for (const auto& part : { "\"" + modelName + "\" into " + models.getFullPathName(), juce::String ("Settings > Separation > Import File"),
                                  juce::String ("--model"), juce::String ("KESTROLIN_MODEL_HUB_BASE"), juce::String ("KESTROLIN_MODEL_HUB_REVISION"),
                                  juce::String ("KESTROLIN_MODEL_MIRROR_BASE"), juce::String ("KESTROLIN_MODEL_SHA256"),
                                  juce::String ("KESTROLIN_MODEL_SIZE") })
            EXPECT_TRUE (text.contains (part)) << c.what << ": " << part << " in " << text;

        // The callback would let a download go on, since the count is above 0 after the first
        // call. A count still at 0 shows that it was never asked.
        int reports = 0;
        // Old text shows that the refusal replaces the error and does not append to it.
        juce::String error = "left from before";
        EXPECT_FALSE (unconfigured.download ([&] (auto, auto) { return ++reports > 0; }, error)) << c.what;
        EXPECT_EQ (error, text) << c.what;
        EXPECT_EQ (reports, 0) << c.what;
        EXPECT_FALSE (partialFile().exists()) << c.what;
        EXPECT_FALSE (modelFile().exists()) << c.what;
    }

    EXPECT_TRUE (server.received().empty());
    // One source is enough: the mirror is left empty here and the store still counts as
    // configured, with no text about a missing source.
    EXPECT_TRUE (store (server.url ("/model")).isDownloadConfigured());
    EXPECT_EQ (store (server.url ("/model")).getDownloadUnavailableText(), "");
}

TEST_F (ModelStoreTest, IsInstalledLooksOnlyAtTheSize)
{
    EXPECT_FALSE (store().isInstalled());

    models.createDirectory();
    // The right length with the wrong digest: verify would refuse this file, isInstalled accepts
    // it.
    modelFile().replaceWithData (otherModel.getData(), otherModel.getSize());
    EXPECT_TRUE (store().isInstalled()) << "the digest is not computed";

    modelFile().replaceWithData (otherModel.getData(), 2999);
    EXPECT_FALSE (store().isInstalled());

    // A build that knows no size takes any file but an empty one.
    const ModelStore sizeless (models, { modelName, {}, {}, {}, 0 });
    EXPECT_TRUE (sizeless.isInstalled());
    // This leaves a file that exists with 0 bytes, which is a different case from no file at all.
    modelFile().replaceWithText ({});
    EXPECT_FALSE (sizeless.isInstalled());
}

TEST_F (ModelStoreTest, TheDefaultFolderIsInTheUsersConfigurationFolder)
{
    // Points the home folder into the temporary one, so that the fallback path does not depend on
    // the user who runs the tests.
    const ScopedEnv home ("HOME", temporary / "home");
    const auto fallback = temporary / "home/.config/Kestrolin/Models";

    // Only an absolute XDG_CONFIG_HOME is used. A relative or empty value counts as unset and
    // gives .config below the home folder.
    const std::pair<juce::String, juce::File> cases[] = {
        { (temporary / "config").getFullPathName(), models },
        { "relative/config", fallback },
        { "", fallback },
    };

    for (const auto& [variable, expected] : cases)
    {
        const ScopedEnv config ("XDG_CONFIG_HOME", variable);
        EXPECT_EQ (ModelStore::getModelsFolder(), expected) << variable;
        // A default-built store must look in the same folder, so it is created while the changed
        // variable is still in force.
        EXPECT_EQ (ModelStore().getModelFile(), expected.getChildFile (modelName)) << variable;
    }

    EXPECT_EQ (demucs::getModelInfo().fileName, modelName);
}

TEST_F (ModelStoreTest, TheMirrorServesWhenThePrimaryIsDown)
{
    LoopbackHttpServer mirror;
    mirror.serve ("/" + modelName, LoopbackHttpServer::file (model));
    // This source fails at the connection, before any HTTP status; the 404 case is covered by the
    // next test.
    RefusingLoopbackPort primary;
    ProgressLog progress;
    juce::String error;

    ASSERT_TRUE (store (primary.url ("/" + modelName), mirror.url ("/" + modelName)).download (progress.recorder(), error))
        << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
    EXPECT_FALSE (partialFile().exists());
    // Stops the test here if nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE (progress.reports.empty());
    EXPECT_EQ (progress.reports.back(), std::make_pair (juce::int64 (3000), juce::int64 (3000)));
}

TEST_F (ModelStoreTest, EverySourcesFailureIsReportedInOrder)
{
    LoopbackHttpServer server;
    // The error page holds the model's very bytes: installing it would mean
    // the status was ignored.
    auto notFound = LoopbackHttpServer::error (404);
    notFound.body = model;
    server.serve ("/missing", notFound);
    RefusingLoopbackPort down;
    // The two paths differ in /p/ and /m/, so the joined error text shows which source was tried
    // first.
    const auto primary = down.url ("/p/" + modelName);
    const auto mirror = down.url ("/m/" + modelName);

    struct Case
    {
        juce::URL primary, mirror;
        juce::String expected;
    };

    // Failures are joined with "; " in the order tried. In the last case the empty primary is
    // skipped without a text of its own, so no separator comes before the mirror's failure.
    const Case cases[] = {
        { primary, mirror,
          "could not connect to " + primary.toString (false) + "; could not connect to " + mirror.toString (false) },
        { server.url ("/missing"), mirror,
          "could not download " + server.url ("/missing").toString (false) + ": HTTP 404; could not connect to "
              + mirror.toString (false) },
        { {}, mirror, "could not connect to " + mirror.toString (false) },
    };

    for (const auto& c : cases)
    {
        juce::String error = "left from before";
        // The progress callback is left empty: a download has to work without one.
        EXPECT_FALSE (store (c.primary, c.mirror).download ({}, error));
        EXPECT_EQ (error, c.expected);
        EXPECT_FALSE (modelFile().exists());
        EXPECT_FALSE (partialFile().exists());
    }
}

TEST_F (ModelStoreTest, AWrongFileIsDeletedAndTheInstalledModelKept)
{
    models.createDirectory();
    // 1234 bytes from another seed match neither served file in length or content, so a changed
    // model file is recognised at once.
    const auto installed = randomBytes (1234, 7);
    modelFile().replaceWithData (installed.getData(), installed.getSize());

    LoopbackHttpServer server;
    server.serve ("/wrong", LoopbackHttpServer::file (otherModel));
    server.serve ("/right", LoopbackHttpServer::file (model));
    RefusingLoopbackPort down;
    juce::String error;

    // A digest mismatch counts as a failed source like any other: its text is kept and the mirror
    // is tried next. With both failed, the old model must still be there byte for byte.
    EXPECT_FALSE (store (server.url ("/wrong"), down.url ("/m")).download ({}, error));
    EXPECT_EQ (error, "checksum mismatch: the file is not the expected model; could not connect to "
                          + down.url ("/m").toString (false));
    EXPECT_EQ (bytesOf (modelFile()), installed);
    EXPECT_FALSE (partialFile().exists());

    EXPECT_TRUE (store (server.url ("/wrong"), server.url ("/right")).download ({}, error)) << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
    // The first download named /m as its mirror, so the single request belongs to the second one.
    EXPECT_EQ (server.requestsFor ("/right"), 1);
}

TEST_F (ModelStoreTest, ACancelDuringThePrimaryStopsEverything)
{
    LoopbackHttpServer server;
    // 96 * 1024 is 98304 bytes. After a first full read of 65536 another 32768 are outstanding, so
    // a cancel on the first data falls in the middle of the transfer.
    const auto large = randomBytes (96 * 1024, 5);
    server.serve ("/slow", LoopbackHttpServer::trickle (large, 65536));
    server.serve ("/mirror", LoopbackHttpServer::file (model));

    // Goes on while nothing has arrived (a report may come while the
    // connection is still being made), then cancels.
    std::vector<std::pair<juce::int64, juce::int64>> reports;
    // Goes on for a report of 0 bytes and stops at the first one above, for instance 65536 of
    // 98304. Both downloads below add to the same list, so the count of reports is checked before
    // the second one starts.
    const auto cancelAtOnce = [&] (juce::int64 received, juce::int64 total)
    {
        reports.emplace_back (received, total);
        return received == 0;
    };

    juce::String error;
    EXPECT_FALSE (store (server.url ("/slow"), server.url ("/mirror")).download (cancelAtOnce, error));
    // A cancel is no failure: download returns false, but with an empty error.
    EXPECT_TRUE (error.isEmpty()) << error;
    ASSERT_FALSE (reports.empty());
    EXPECT_GT (reports.back().first, 0);
    EXPECT_LT (reports.back().first, reports.back().second) << "the cancel must come mid-transfer";
    EXPECT_EQ (std::count_if (reports.begin(), reports.end(), [] (auto& r) { return r.first > 0; }), 1)
        << "nothing is asked after the cancel";
    EXPECT_EQ (server.requestsFor ("/mirror"), 0);
    EXPECT_FALSE (partialFile().exists());
    EXPECT_FALSE (modelFile().exists());

    // The single-source call reports a cancel through its flag and leaves the error text as it
    // was. The URL is passed directly, so the store needs no source of its own.
    bool cancelled = false;
    error = "untouched";
    EXPECT_FALSE (store().downloadFrom (server.url ("/slow"), cancelAtOnce, cancelled, error));
    EXPECT_TRUE (cancelled);
    EXPECT_EQ (error, "untouched");
}

TEST_F (ModelStoreTest, ACancelDuringTheMirrorKeepsOnlyThePrimarysText)
{
    LoopbackHttpServer server;
    server.serve ("/slow", LoopbackHttpServer::trickle (randomBytes (96 * 1024, 5), 65536));
    RefusingLoopbackPort down;
    juce::String error;

    // Cancels once bytes arrive, which only the mirror sends; a report
    // while the primary's connection is still being made goes on.
    const auto cancelOnData = [] (juce::int64 received, juce::int64) { return received == 0; };
    // The primary's failure is already recorded when the mirror is cancelled. The cancel adds
    // nothing, so the text has no "; " and no second part.
    EXPECT_FALSE (store (down.url ("/p"), server.url ("/slow")).download (cancelOnData, error));
    EXPECT_EQ (error, "could not connect to " + down.url ("/p").toString (false));
    EXPECT_FALSE (partialFile().exists());
}

TEST_F (ModelStoreTest, AStalledTransferIsStillAskedAndEndsPromptlyOnACancel)
{
    // The server sends the head and some of the body (or none of it, which
    // stalls the connection before the first byte), then nothing. A read
    // waits for a whole buffer of 65536 bytes, so what was sent is a
    // multiple of it: every byte sent is reported before the stall.
    LoopbackHttpServer server;
    server.serve ("/mirror", LoopbackHttpServer::file (model));
    constexpr auto stallBeforeCancel = std::chrono::milliseconds (500);

    for (const size_t sent : { size_t (0), size_t (131072) })
    {
        SCOPED_TRACE (sent);
        server.serve ("/stalled", LoopbackHttpServer::held (juce::MemoryBlock (sent, true), 83886080));

        using Clock = std::chrono::steady_clock;
        // Both stay empty until their moment comes. The steady clock keeps a change of the system
        // time from distorting the measured intervals.
        std::optional<Clock::time_point> stalledSince, cancelledAt;
        int askedWhileStalled = 0;

        // Cancels once everything sent has arrived and the transfer has
        // stood still for a while, asked all along.
        const auto progress = [&] (juce::int64 received, juce::int64)
        {
            // With nothing sent this is never true, so the stall is timed from the first report
            // on.
            if (received < static_cast<juce::int64> (sent))
                return true;

            const auto now = Clock::now();

            // The first report at the full amount starts the clock and is not counted; only the
            // later ones show that the callback is asked while nothing arrives.
            if (! stalledSince)
                stalledSince = now;
            else
                ++askedWhileStalled;

            // Asked every 100 ms, a stall of 500 ms gives about five counted reports. The check
            // below wants three, which leaves room for a busy machine.
            if (now - *stalledSince < stallBeforeCancel)
                return true;

            cancelledAt = now;
            return false;
        };

        juce::String error;
        EXPECT_FALSE (store (server.url ("/stalled"), server.url ("/mirror")).download (progress, error));
        const auto returnedAt = Clock::now();

        // Empty if the download ended by itself without a cancel; the time must not be read in
        // that case.
        ASSERT_TRUE (cancelledAt.has_value()) << error;
        EXPECT_GE (askedWhileStalled, 3) << "asked at least every 100 ms while no data came";
        // The held server sends nothing more, so a transfer that waited for data after the cancel
        // would exceed this limit.
        EXPECT_LT (returnedAt - *cancelledAt, std::chrono::seconds (3));
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_FALSE (partialFile().exists());
        EXPECT_FALSE (modelFile().exists());
        EXPECT_EQ (server.requestsFor ("/mirror"), 0);
    }
}

TEST_F (ModelStoreTest, AStalePartialFileIsReplacedNotAppendedTo)
{
    models.createDirectory();
    // Longer than the model on purpose: appending would give 8000 bytes, and overwriting without
    // truncation would leave 2000 old ones at the end.
    const auto stale = randomBytes (5000, 3);
    partialFile().replaceWithData (stale.getData(), stale.getSize());

    LoopbackHttpServer server;
    server.serve ("/model", LoopbackHttpServer::file (model));
    juce::String error;

    EXPECT_TRUE (store (server.url ("/model")).download ({}, error)) << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
    EXPECT_FALSE (partialFile().exists());
}

TEST_F (ModelStoreTest, AServerThatAnnouncesNoLengthReportsNoTotal)
{
    LoopbackHttpServer server;
    server.serve ("/model", LoopbackHttpServer::withoutLength (model));
    ProgressLog progress;
    juce::String error;

    EXPECT_TRUE (store (server.url ("/model")).download (progress.recorder(), error)) << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
    ASSERT_FALSE (progress.reports.empty());
    EXPECT_EQ (progress.reports.back().first, 3000);

    // The store knows the expected 3000 bytes but must not pass them off as the server's total.
    // Zero and negative values both count as unknown.
    for (const auto& [received, total] : progress.reports)
        EXPECT_LE (total, 0) << "after " << received << " bytes";
}

TEST_F (ModelStoreTest, AConnectionLostBeforeTheAnnouncedLengthIsAnInterruption)
{
    // The first bytes come at once, so that the connection is up before
    // the server hangs up.
    LoopbackHttpServer server;
    // Of the 3000 announced bytes 2000 go out. The loss is reported as an interruption, not as an
    // unexpected size of 2000 bytes.
    auto cut = LoopbackHttpServer::trickle (model, 1000);
    cut.cutAfter = 2000;
    server.serve ("/cut", cut);
    juce::String error;

    EXPECT_FALSE (store (server.url ("/cut")).download ({}, error));
    EXPECT_EQ (error, "the download was interrupted");
    EXPECT_FALSE (partialFile().exists());
}

TEST_F (ModelStoreTest, ASecondDownloadIsRefusedWhileOneRuns)
{
    LoopbackHttpServer server;
    server.serve ("/slow", LoopbackHttpServer::trickle (randomBytes (96 * 1024, 5), 65536));
    server.serve ("/model", LoopbackHttpServer::file (model));
    const auto source = write ("model.bin", model);

    // Guards the two flags below, which the download's thread and the test's thread both use.
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false;

    // The first download holds still in its first report of received
    // bytes, the partial file locked, until the test releases it; then it
    // cancels.
    std::thread first ([&]
    {
        // The thread has its own error string, so it shares none with the calls the test makes
        // meanwhile.
        juce::String error;
        store (server.url ("/slow")).download ([&] (juce::int64 received, juce::int64)
        {
            if (received == 0)
                return true;

            // The callback runs on the download's thread, so blocking here stops the transfer. The
            // wait gives up the mutex, which lets the test read one flag and set the other.
            std::unique_lock held (mutex);
            running = true;
            changed.notify_all();
            changed.wait (held, [&] { return released; });
            return false;
        }, error);
    });

    {
        // Nothing below may start before the first download has received data, since only then is
        // the partial file certain to be locked and not empty.
        std::unique_lock held (mutex);
        changed.wait (held, [&] { return running; });
    }

    // Taken while the first download stands still. If a refused call truncated or rewrote the
    // file, the later comparison would show it.
    const auto heldBytes = partialFile().getSize();
    juce::String error;
    EXPECT_FALSE (store (server.url ("/model")).download ({}, error));
    EXPECT_EQ (error, "another download of the model is running");
    // The lock is tried before the network: the refused download sends no request.
    EXPECT_EQ (server.requestsFor ("/model"), 0);

    // An import takes the same lock as a download, so it is refused with the same text.
    EXPECT_FALSE (store().importFrom (source, error));
    EXPECT_EQ (error, "another download of the model is running");

    // Returns true although the partial file stays: a file in use by a running download is no
    // failure to remove.
    EXPECT_TRUE (store().remove());
    EXPECT_TRUE (partialFile().existsAsFile()) << "remove leaves a running download's file alone";
    EXPECT_EQ (partialFile().getSize(), heldBytes);
    EXPECT_GT (heldBytes, 0);

    {
        // Set under the mutex so that the waiting callback cannot miss it between testing the flag
        // and going to sleep.
        const std::scoped_lock held (mutex);
        released = true;
    }

    changed.notify_all();
    // The cancelled download deletes its partial file before it returns, so the thread has to be
    // finished before the file is looked for.
    first.join();
    EXPECT_FALSE (partialFile().exists());

    // Succeeds only if the cancelled download has given up its lock.
    EXPECT_TRUE (store (server.url ("/model")).download ({}, error)) << error;
}

TEST_F (ModelStoreTest, ALockHeldByAnotherProcessRefusesTheDownload)
{
    models.createDirectory();
    // An flock lock belongs to the open file description, not to the process. This separate open
    // therefore conflicts with the store's own just as another process would.
    const auto fd = ::open (partialFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    // LOCK_NB makes the call fail at once if the lock is taken, where it would otherwise wait.
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);

    LoopbackHttpServer server;
    server.serve ("/model", LoopbackHttpServer::file (model));
    juce::String error;
    EXPECT_FALSE (store (server.url ("/model")).download ({}, error));
    EXPECT_EQ (error, "another download of the model is running");

    // Once the holder is gone its file is stale.
    ::close (fd);
    EXPECT_TRUE (store (server.url ("/model")).download ({}, error)) << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
}

TEST_F (ModelStoreTest, ImportCopiesAVerifiedFileAndRemoveDeletesBoth)
{
    const auto source = write ("downloads/model.bin", model);
    const auto wrong = write ("downloads/wrong.bin", otherModel);
    juce::String error;

    EXPECT_TRUE (store().importFrom (source, error)) << error;
    EXPECT_EQ (bytesOf (modelFile()), model);
    EXPECT_EQ (bytesOf (source), model) << "the source stays where it was";
    EXPECT_TRUE (store().isInstalled());

    // A refused import must leave both sides as they were: the wrong source stays in place and the
    // installed model keeps its bytes.
    EXPECT_FALSE (store().importFrom (wrong, error));
    EXPECT_EQ (error, "checksum mismatch: the file is not the expected model");
    EXPECT_TRUE (wrong.existsAsFile()) << "a refused source is left alone";
    EXPECT_EQ (bytesOf (modelFile()), model);

    // No one holds a lock on this file, so remove deletes it, unlike the partial file of a running
    // download.
    partialFile().replaceWithText ("left by a crash");
    EXPECT_TRUE (store().remove());
    EXPECT_FALSE (modelFile().exists());
    EXPECT_FALSE (partialFile().exists());
    EXPECT_TRUE (store().remove()) << "nothing to remove is no failure";
    EXPECT_TRUE (source.existsAsFile());
}

TEST_F (ModelStoreTest, AFailedRenameKeepsTheOldModel)
{
    const auto installed = randomBytes (1234, 7);

    struct Case
    {
        const char* what;
        // Puts the old model in place in such a way that the move onto its path has to fail.
        std::function<bool()> prepareModelPath;
        juce::File candidate;
    };

    const auto shm = juce::File ("/dev/shm");
    struct stat here {}, there {};
    // A rename works only within one file system, so the second case needs two different device
    // numbers. If either stat fails this is false and the case is left out.
    const auto otherDevice = ::stat (temporary.get().getFullPathName().toRawUTF8(), &here) == 0
                             && ::stat (shm.getFullPathName().toRawUTF8(), &there) == 0 && here.st_dev != there.st_dev;

    // A file cannot be renamed onto a folder, nor across file systems. The candidate holds the
    // right bytes in both cases, so only the move can fail.
    const Case cases[] = {
        { "the model path is a folder that is not empty",
          [&]
          {
              return modelFile().createDirectory().wasOk()
                     && modelFile().getChildFile ("keep").replaceWithData (installed.getData(), installed.getSize());
          },
          temporary / "candidate.bin" },
        { "the candidate is on another file system",
          [&] { return modelFile().replaceWithData (installed.getData(), installed.getSize()); },
          shm.getNonexistentChildFile ("kestrolin-model-test", ".bin") },
    };

    for (const auto& c : cases)
    {
        // Comes before any file is written, so a skipped case leaves nothing in /dev/shm.
        if (c.candidate.isAChildOf (shm) && ! otherDevice)
            continue;

        // The first case leaves a folder with a file in it at the model path, which a plain delete
        // would not remove.
        modelFile().deleteRecursively();
        models.createDirectory();
        ASSERT_TRUE (c.prepareModelPath()) << c.what;
        ASSERT_TRUE (c.candidate.replaceWithData (model.getData(), model.getSize())) << c.what;

        juce::String error;
        EXPECT_FALSE (store().install (c.candidate, error)) << c.what;
        EXPECT_EQ (error, "could not move the model into " + models.getFullPathName()) << c.what;
        // The candidate is deleted even though the install failed, so a failed move leaves no
        // second copy behind.
        EXPECT_FALSE (c.candidate.exists()) << c.what;

        // The old bytes lie inside the folder in the first case and are the model file itself in
        // the second.
        const auto keep = modelFile().isDirectory() ? modelFile().getChildFile ("keep") : modelFile();
        EXPECT_EQ (bytesOf (keep), installed) << c.what;
    }
}
