// "Separate Stems..." from the main window on a virtual display: the settings
// it reads, the model check with its download offer, the progress window and
// its cancel, the boxes that say why nothing was added, the render counter
// that marks the engine busy for the run, and the band display's rows. The
// separation itself runs on a fake backend; windows are answered with keys.

#include "app/CommandIds.h"
#include "app/Preferences.h"
#include "app/StemBandComponent.h"
#include "app/StemSeparationDialog.h"
#include "cli/FakeSeparationBackend.h"
#include "engine/PlayListScheduler.h"
#include "gui/MainWindowFixture.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioRegion.h"
#include "separation/ModelStore.h"
#include "separation/StemSeparator.h"
#include "separation/WorkFolder.h"
#include "support/Bytes.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <functional>
#include <stdexcept>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Runs the command against a dialog whose store and backend factories the fixture replaces, so
    // a test steers a run by changing the model record or the backend's flags beforehand. The call
    // blocks while a modal window is up, so a window that appears during it needs a KeysWhenShown
    // made before the call. A box that comes after the return is read with closeBox, or shown to
    // be absent with boxShownByNow. The remaining tests call the offer text, the thread count and
    // the band display directly, without a main window.
    constexpr const char* separationBoxTitle = "Separate Stems";
    constexpr const char* progressTitle = "Separating stems...";

    /** The fake backend (Vocals = input, the rest silent) that can also
        fail without a word, or hold the separation until it is cancelled;
        it notes the render counter it saw while separating. */
    struct TestBackend : FakeSeparationBackend
    {
        // A throw takes a different route from an ordinary false with an error text. The dialog is
        // expected to put "Stem separation failed: " before the exception's text, while the base
        // class's text is shown as it is.
        bool prepare (juce::String& error) override
        {
            if (throwsInPrepare)
                throw std::runtime_error ("the model file is corrupt");

            return FakeSeparationBackend::prepare (error);
        }

        // The counter is noted before any mode is chosen, so it is recorded for runs that hold or
        // fail too. Holding is tested before the silent failure, and only with both flags off does
        // the base class do the work.
        bool separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                       const std::function<bool (double, const juce::String&)>& progress, juce::String& error) override
        {
            if (scheduler != nullptr)
                counterWhileSeparating = scheduler->renderCounter.load();

            if (holdUntilCancelled)
            {
                stems.clear();
                // Raised before the loop starts, so a test can hold back its Escape until the
                // separation is really running. A key sent earlier could end the run before the
                // counter was noted.
                holding = true;
                // If the cancel never arrives, the run ends after 60 seconds with a text of its
                // own, so the test fails instead of hanging.
                const auto deadline = juce::Time::getMillisecondCounter() + 60000;

                // A progress callback that returns false is the cancel signal. The loop then
                // leaves the error text alone, which is what lets a cancelled run be told from a
                // failed one.
                while (progress && progress (0.5, "Holding"))
                {
                    if (juce::Time::getMillisecondCounter() > deadline)
                    {
                        error = "never cancelled";
                        return false;
                    }

                    juce::Thread::sleep (10);
                }

                return false;
            }

            // Returns false without touching the error text, so the words in the box have to come
            // from the caller.
            if (failSilently)
            {
                stems.clear();
                return false;
            }

            return FakeSeparationBackend::separate (input, stems, progress, error);
        }

        // Null until the fixture's SetUp assigns it; without it separate() leaves the noted
        // counter at -1.
        std::shared_ptr<PlayListScheduler> scheduler;
        bool throwsInPrepare = false;
        bool holdUntilCancelled = false;
        bool failSilently = false;
        // Atomic because it is set where the separation runs and polled from a timer on the
        // message thread. Nothing lowers it again, so it can signal only the first held run of a
        // backend.
        std::atomic<bool> holding { false };
        // Starts at -1, which is neither the idle value 0 nor the busy value 1, so a separation
        // that never ran cannot pass for either. It keeps the value of the latest run.
        std::atomic<int> counterWhileSeparating { -1 };
    };

    /** Presses keys in the alert with that title from a timer once it shows
        (and the condition holds), so that they reach an alert whose modal
        loop the test's own call is stuck in. */
    class KeysWhenShown : private juce::Timer
    {
    public:
        // Without a readyCheck the alert's presence alone is enough to press the keys.
        KeysWhenShown (juce::String alertTitle, juce::String keysToPress, std::function<bool()> readyCheck = {})
            : title (std::move (alertTitle)), keys (std::move (keysToPress)), ready (std::move (readyCheck))
        {
            // Polling starts here, so the object must exist before the call that blocks. Ticks
            // arrive only while a message loop runs, which the modal window provides.
            startTimer (20);
        }

        ~KeysWhenShown() override { stopTimer(); }

        // True only once the alert has gone, not merely when the keys were sent.
        bool pressed = false;
        juce::String message;
        // Start of the latest attempt in milliseconds. It means something only when pressed is
        // true, so tests assert that first.
        juce::uint32 pressedAt = 0;

    private:
        // The condition is asked only while the alert exists, so it may rely on the window being
        // there.
        void timerCallback() override
        {
            auto* alert = findAlert (title);

            if (alert == nullptr || (ready && ! ready()))
                return;

            // pressKeys runs the message loop; this timer must not come back
            // meanwhile. The alert goes once the keys have come back from
            // the X server, which may take a while on a loaded machine. A
            // window the server has not mapped yet cannot take the keys:
            // then they go again on a later tick.
            stopTimer();
            // Text and time are taken before the keys go out, because the alert may be gone as
            // soon as they arrive. A repeated attempt overwrites both.
            message = messageOf (*alert);
            pressedAt = juce::Time::getMillisecondCounter();
            // The wait looks the alert up by title each time instead of using the pointer, which
            // may dangle once the window has closed.
            pressed = pressKeys (*alert, keys) && runMessageLoopUntil ([this] { return findAlert (title) == nullptr; });

            if (! pressed)
                startTimer (100);
        }

        juce::String title;
        juce::String keys;
        std::function<bool()> ready;
    };

    /** Presses the keys in the alert with the title until it has gone: a
        window the X server has not mapped yet cannot take them. */
    bool pressUntilGone (const juce::String& title, const juce::String& keys)
    {
        // If the keys could not be pressed, the step falls through to the last check, reports the
        // alert as still there, and is tried again. An alert that is already gone counts as
        // success, so callers must first make sure that it has shown.
        return runMessageLoopUntil ([&]
        {
            // Once the window had the focus and the keys were pressed, the
            // alert goes.
            if (auto* alert = findAlert (title))
                if (pressKeys (*alert, keys))
                    return runMessageLoopUntil ([&] { return findAlert (title) == nullptr; });

            return findAlert (title) == nullptr;
        });
    }

    // With downloadable false the record has neither an address nor a checksum, which is how a
    // test gets a store that cannot offer a download.
    demucs::ModelInfo modelInfo (juce::int64 size, bool downloadable)
    {
        demucs::ModelInfo info;
        info.fileName = "ggml-model-htdemucs-4s-f16.bin";

        if (downloadable)
        {
            // Never fetched: every test declines the download.
            info.primaryUrl = juce::URL ("http://127.0.0.1:9/model.bin");
            info.sha256 = juce::String::repeatedString ("0", 64);
        }

        // This size is the one the offer quotes in megabytes, and also the length of the file that
        // installModel writes.
        info.expectedSize = size;
        return info;
    }

    class StemSeparation : public MainWindowFixture
    {
    protected:
        void SetUp() override
        {
            MainWindowFixture::SetUp();

            // A fatal assertion in the base SetUp only returns from that function. Going on from
            // there could dereference an application that was never created.
            if (HasFatalFailure())
                return;

            backend->scheduler = application->engine->scheduler;
            auto& dialog = window().getSeparationDialog();
            // Reads the folder and the model record when it is called, so a test can replace the
            // model after SetUp and the next run sees the new one.
            dialog.makeStore = [this] { return ModelStore (modelsFolder, model); };
            // Hands out the same backend object for each run and keeps the arguments for checking.
            // Its counters therefore add up over the rounds of a test, which is why the looped
            // tests compare against a count taken beforehand.
            dialog.makeBackend = [this] (const juce::File& file, int threads) -> std::shared_ptr<SeparationBackend>
            {
                backendModelFile = file;
                backendThreads = threads;
                return backend;
            };
        }

        // Writes a file of the expected name and size, so that no download offer stands between
        // the command and the separation. Call it after any change to the model record, as it
        // takes both from there.
        void installModel()
        {
            ASSERT_TRUE (modelsFolder.createDirectory());
            juce::MemoryBlock bytes ((size_t) model.expectedSize, true);
            ASSERT_TRUE (modelsFolder.getChildFile (model.fileName).replaceWithData (bytes.getData(), bytes.getSize()));
        }

        /** One clip on its own track, selected alone, the undo history
            cleared. */
        std::shared_ptr<PlayListItem> addSelectedClip()
        {
            const auto clip = addClip (1.0, 0.0);

            if (clip != nullptr)
            {
                // Clips left selected from earlier rounds would count as well, and with two
                // selected clips the command does not run.
                document().selectionManager->deselectAll();
                clip->setSelected (true);
            }

            // Adding the clip may itself be undoable. With the history emptied, a later canUndo()
            // can only speak of the run. A null clip is passed on for the test to assert.
            engine().undoManager->clearUndoHistory();
            return clip;
        }

        /** The text of the warning box with the title, which it then closes
            with Return; "<no box>" when none showed. */
        juce::String closeBox (const juce::String& title = separationBoxTitle)
        {
            // The placeholder makes a missing box fail the caller's text comparison, with no null
            // alert dereferenced on the next line.
            if (! runMessageLoopUntil ([&] { return findAlert (title) != nullptr; }))
                return "<no box>";

            const auto text = messageOf (*findAlert (title));
            // A non-fatal check, since the fatal assertions of GoogleTest can be used only in
            // functions that return void.
            EXPECT_TRUE (pressUntilGone (title, "Return"));
            return text;
        }

        /** The box that was to come, once what the step posted and what
            that posted in turn have been delivered: its title and text, or
            nothing. */
        juce::String boxShownByNow()
        {
            // Unlike closeBox, this leaves a box it finds open, so it suits checks that expect
            // none.
            deliverPostedMessages();
            deliverPostedMessages();
            const auto title = titleOfShowingAlert();
            return title.isEmpty() ? juce::String() : title + ": " + messageOf (*findAlert (title));
        }

        int renderCounter() { return engine().scheduler->renderCounter.load(); }

        int leftoverWorkFolders()
        {
            // A root that does not exist counts as empty. Otherwise its direct children are
            // counted, files and folders alike, so anything a run leaves behind shows up.
            const auto root = getSeparationWorkRoot();
            return root.isDirectory() ? root.getNumberOfChildFiles (juce::File::findFilesAndDirectories) : 0;
        }

        /** The document as before any run: one track, its channel audible,
            nothing to undo. */
        void expectNothingAdded()
        {
            // Holds only for a document that began with a single track and an empty undo history,
            // as after one addSelectedClip().
            EXPECT_EQ (document().getNumTracks(), 1);
            EXPECT_FALSE (document().getTrack (0)->getChannelMute (0));
            EXPECT_FALSE (engine().undoManager->canUndo());
            EXPECT_EQ (renderCounter(), 0);
            EXPECT_EQ (leftoverWorkFolders(), 0);
        }

        // Set while the fixture is constructed, thus before SetUp runs, and pointed into the
        // sandbox so that cache files stay out of the user's own folder.
        ScopedEnv cacheHome { "XDG_CACHE_HOME", sandbox / "cache" };
        juce::File modelsFolder = sandbox / "models";
        demucs::ModelInfo model = modelInfo (4096, true);
        std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
        juce::File backendModelFile;
        int backendThreads = 0;
        UnansweredAlertWatchdog watchdog;
    };
}

//==============================================================================
TEST_F (StemSeparation, AddsTheFourStemTracksAsOneUndoStepAndMutesTheSourceAsTheSettingSays)
{
    installModel();
    ASSERT_NE (addSelectedClip(), nullptr);
    // One thread is within the core limit of any machine, so the count handed to the backend can
    // be checked as a fixed number.
    preferences().setValue (settingskeys::SeparationThreads, "1");

    struct Case
    {
        const char* stored; // null: the key is absent
        bool muted;
    };

    // Only the exact text "true" or an absent key mutes the source. "True" and "1" leave it
    // audible, so the comparison is case-sensitive and no number stands for yes.
    const Case cases[] = { { nullptr, true }, { "true", true }, { "True", false }, { "1", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "absent");

        if (c.stored != nullptr)
            preferences().setValue (settingskeys::SeparationMuteSource, c.stored);
        else
            preferences().removeValue (settingskeys::SeparationMuteSource);

        // Fetched anew in each round, because the undo at the end of the previous one leaves other
        // objects in the document.
        const auto clip = document().getTrack (0)->getPlayList()->getItems().front();
        document().selectionManager->deselectAll();
        clip->setSelected (true);
        const auto base = juce::String (clip->getRegion()->getName());
        const auto separations = backend->separateCount;

        ASSERT_TRUE (invoke (commandids::separateStems));

        EXPECT_EQ (backend->separateCount, separations + 1);
        EXPECT_EQ (backend->counterWhileSeparating.load(), 1);
        EXPECT_EQ (renderCounter(), 0);
        EXPECT_EQ (backendThreads, 1);
        EXPECT_EQ (backendModelFile, modelsFolder.getChildFile (model.fileName));
        EXPECT_EQ (boxShownByNow(), "");

        // The source keeps index 0 and the four stems follow at 1 to 4, in the order of the names
        // below.
        ASSERT_EQ (document().getNumTracks(), 5);
        const char* stems[] = { "Drums", "Bass", "Other", "Vocals" };

        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (juce::String (document().getTrack (k + 1)->getName()), base + " - " + stems[k]);

        // The commit's undo step rebuilds the document from its text: the
        // source track is another object afterwards.
        EXPECT_EQ (document().getTrack (0)->getChannelMute (0), c.muted);
        EXPECT_EQ (engine().undoManager->getUndoDescription(), "Separate Stems");

        // The key press travels through the window system, so the result is awaited. This undo
        // also brings the document back to one unmuted track, which the next round starts from.
        ASSERT_TRUE (pressKeys (window(), "ctrl+z"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return document().getNumTracks() == 1; }));
        EXPECT_FALSE (document().getTrack (0)->getChannelMute (0));
        EXPECT_FALSE (engine().undoManager->canUndo()) << "one step only";
    }
}

TEST_F (StemSeparation, EscapeInTheProgressWindowEndsTheRunAndAddsNothing)
{
    installModel();
    ASSERT_NE (addSelectedClip(), nullptr);
    backend->holdUntilCancelled = true;

    // The title alone would not do: the progress window can show before the separation has begun,
    // hence the extra condition.
    KeysWhenShown escape (progressTitle, "Escape", [this] { return backend->holding.load(); });
    ASSERT_TRUE (invoke (commandids::separateStems));
    const auto returnedAt = juce::Time::getMillisecondCounter();

    ASSERT_TRUE (escape.pressed);
    EXPECT_EQ (backend->counterWhileSeparating.load(), 1);
    // Well inside the window's 10 s wait, after which JUCE would kill the
    // thread.
    EXPECT_LT (returnedAt - escape.pressedAt, 5000u);
    EXPECT_EQ (boxShownByNow(), "");
    expectNothingAdded();
}

TEST_F (StemSeparation, AFailedRenderSaysWhyAndAddsNothing)
{
    installModel();
    ASSERT_NE (addSelectedClip(), nullptr);

    struct Case
    {
        const char* what;
        juce::String failureText;
        bool silent;
        juce::String shown;
    };

    // A text from the backend reaches the box unchanged, while an empty one is replaced by a
    // general sentence.
    const Case cases[] = {
        { "with a text", "the network fell over", false, "the network fell over" },
        { "without a text", {}, true, "Stem separation failed." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both values are assigned in each round, so the first case's text cannot leak into the
        // second.
        backend->failureText = c.failureText;
        backend->failSilently = c.silent;

        ASSERT_TRUE (invoke (commandids::separateStems));

        EXPECT_EQ (closeBox(), c.shown);
        EXPECT_EQ (boxShownByNow(), "") << "one box only";
        expectNothingAdded();
    }
}

TEST_F (StemSeparation, AFailedPreparationSaysWhyAndRendersNothing)
{
    installModel();

    struct Case
    {
        const char* what;
        std::function<void (AudioTrack&)> arrange;
        juce::String shown;
    };

    // All three cases must fail before separate() is reached, so its count stays at 0 throughout.
    const Case cases[] = {
        { "a clip on a four-channel track", [this] (AudioTrack& track)
          {
              track.ensureNumChannels (4);
              document().updateNumChannels();
          }, "only clips on mono or stereo tracks can be separated" },
        { "a backend that is not ready", [this] (AudioTrack&) { backend->ready = false; }, "fake backend not ready" },
        { "a backend that throws", [this] (AudioTrack&) { backend->throwsInPrepare = true; },
          "Stem separation failed: the model file is corrupt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto clip = addSelectedClip();
        ASSERT_NE (clip, nullptr);
        // Rounds add to the same document, so the newest clip's track is taken from the end. The
        // four-channel track of the first round stays but is no longer selected.
        const auto track = document().getTrack (document().getNumTracks() - 1);
        c.arrange (*track);
        // Counted after the arrangement, since the number of tracks grows with each round.
        const auto tracks = document().getNumTracks();

        window().separateStems();

        EXPECT_EQ (closeBox(), c.shown);
        EXPECT_EQ (backend->separateCount, 0);
        EXPECT_EQ (document().getNumTracks(), tracks);
        EXPECT_EQ (renderCounter(), 0);
        // Undoes what the case arranged, so that each round fails for its own reason only.
        backend->ready = true;
        backend->throwsInPrepare = false;
    }
}

TEST_F (StemSeparation, TheSelectionDecidesWhetherAndWhatIsSeparated)
{
    installModel();
    const auto first = addClip (1.0, 0.0);
    const auto second = addClip (1.0, 0.0);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // With nothing selected the call answers with a hint, whereas two selected clips below make
    // the command itself refuse, without a box.
    window().separateStems();
    EXPECT_EQ (closeBox(), "Select the clip to separate first.");

    first->setSelected (true);
    second->setSelected (true);
    EXPECT_FALSE (invoke (commandids::separateStems)) << "two clips";
    EXPECT_EQ (boxShownByNow(), "");
    EXPECT_EQ (backend->separateCount, 0);

    // A selected track beside the clip does not count as a second choice. The clip's own track is
    // the one muted, and the two tracks plus four stems make six.
    second->setSelected (false);
    second->getContainer()->getTrack()->setSelected (true);
    EXPECT_TRUE (invoke (commandids::separateStems)) << "one clip and a track";
    EXPECT_EQ (backend->separateCount, 1);
    ASSERT_EQ (document().getNumTracks(), 6);
    EXPECT_TRUE (document().getTrack (0)->getChannelMute (0)) << "the clip's own track is the source";
    EXPECT_FALSE (document().getTrack (1)->getChannelMute (0));
}

TEST (StemSeparationOffer, SaysTheSizeInWholeMegabytesAndTheFolder)
{
    const juce::File folder ("/home/someone/.config/Kestrolin/Models");

    // A megabyte here is 1048576 bytes, and 80 of those are 83886080.
    EXPECT_EQ (modelDownloadOffer (83886080, folder),
               "Stem separation needs the Demucs model, a one-time download of about 80 MB. It is kept in\n"
               "/home/someone/.config/Kestrolin/Models\n\nDownload it now?");

    // The size is cut down, not rounded: 83886079 bytes are one short of 80 units and give 79, and
    // 1048575 bytes give 0.
    const std::pair<juce::int64, const char*> sizes[] = {
        { 83886079, "about 79 MB." }, { 1048576, "about 1 MB." }, { 1048575, "about 0 MB." } };

    for (const auto& [bytes, expected] : sizes)
        EXPECT_TRUE (modelDownloadOffer (bytes, folder).contains (expected)) << bytes;
}

TEST_F (StemSeparation, CancelInTheDownloadOfferStopsWithoutAWord)
{
    // Nothing is installed and the size is replaced before the command runs, so the store made for
    // this run leads to the offer.
    model = modelInfo (83886080, true);
    ASSERT_NE (addSelectedClip(), nullptr);

    KeysWhenShown cancel (separationBoxTitle, "Escape");
    ASSERT_TRUE (invoke (commandids::separateStems));

    ASSERT_TRUE (cancel.pressed);
    EXPECT_EQ (cancel.message, modelDownloadOffer (83886080, modelsFolder));
    EXPECT_TRUE (cancel.message.contains ("about 80 MB"));
    EXPECT_EQ (boxShownByNow(), "");
    EXPECT_EQ (backend->separateCount, 0);
    expectNothingAdded();
}

TEST_F (StemSeparation, AStoreThatCannotDownloadSaysSoInsteadOfOffering)
{
    model = modelInfo (0, false);
    ASSERT_NE (addSelectedClip(), nullptr);
    // The expected words come from a second store with the same record. They must not be empty, or
    // the box would have no reason to show.
    const auto unavailable = ModelStore (modelsFolder, model).getDownloadUnavailableText();
    ASSERT_TRUE (unavailable.isNotEmpty());

    ASSERT_TRUE (invoke (commandids::separateStems));

    EXPECT_EQ (closeBox(), unavailable);
    EXPECT_EQ (boxShownByNow(), "");
    EXPECT_EQ (backend->separateCount, 0);
    expectNothingAdded();
}

TEST_F (StemSeparation, AgreeingToTheOfferDownloadsTheModelFirstAndOnlyASuccessGoesOn)
{
    // Keeps a proxy configured on the machine from taking the requests meant for the local server.
    ScopedEnv noProxy ("no_proxy", "127.0.0.1");
    LoopbackHttpServer server;
    // Gives a refused connection, a different failure from the server's 404, so the two parts of
    // the message can be told apart.
    RefusingLoopbackPort down;

    const auto modelBytes = randomBytes (4096, 7);
    server.serve ("/model", LoopbackHttpServer::file (modelBytes));
    server.serve ("/missing", LoopbackHttpServer::error (404));
    // 12 MiB of the 80 announced, then nothing more until the test ends.
    server.serve ("/stalled", LoopbackHttpServer::held (juce::MemoryBlock (12 * 1048576, true), 83886080));

    struct Case
    {
        const char* what;
        juce::URL primary, mirror;
        /** Escape in the download window once it shows this status. */
        const char* cancelAt;
        /** The "Download failed" box's text, or empty for none. */
        juce::String failure;
        bool separates;
    };

    // When both sources fail, their reasons are joined with the primary's first. The cancelled
    // case has a working mirror, which must not be tried after Escape. The success comes last
    // because it installs the model, after which no offer would appear.
    const Case cases[] = {
        { "both sources failing", server.url ("/missing"), down.url ("/model"), nullptr,
          "could not download " + server.url ("/missing").toString (false) + ": HTTP 404; could not connect to "
              + down.url ("/model").toString (false),
          false },
        { "cancelled while the transfer stalls", server.url ("/stalled"), server.url ("/model"), "12 / 80 MB", {}, false },
        { "downloaded", server.url ("/missing"), server.url ("/model"), nullptr, {}, true },
    };

    ASSERT_NE (addSelectedClip(), nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Here the checksum and size belong to the bytes really served, so a finished download can
        // be verified against them.
        model = { "ggml-model-htdemucs-4s-f16.bin", c.primary, c.mirror, juce::SHA256 (modelBytes).toHexString(),
                  (juce::int64) modelBytes.getSize() };

        KeysWhenShown agree (separationBoxTitle, "Return", [] { return findAlert (separationBoxTitle) != nullptr; });
        std::unique_ptr<KeysWhenShown> escape;

        // Made before the command like the first one, since both windows appear inside the same
        // blocking call. The exact status match holds Escape back until 12 of the 80 MB have
        // arrived and the transfer has stalled.
        if (c.cancelAt != nullptr)
            escape = std::make_unique<KeysWhenShown> ("Downloading the separation model...", "Escape", [&c]
            {
                auto* window = findAlert ("Downloading the separation model...");
                return window != nullptr && messageOf (*window) == c.cancelAt;
            });

        const auto separations = backend->separateCount;
        ASSERT_TRUE (invoke (commandids::separateStems));
        const auto returnedAt = juce::Time::getMillisecondCounter();

        ASSERT_TRUE (agree.pressed);
        EXPECT_TRUE (agree.message.contains ("about 0 MB")) << "4096 bytes are less than one unit";

        if (escape != nullptr)
        {
            ASSERT_TRUE (escape->pressed);
            // Well inside the window's 10 s wait, after which JUCE would
            // kill the download's thread.
            EXPECT_LT (returnedAt - escape->pressedAt, 5000u);
        }

        if (c.failure.isNotEmpty())
        {
            EXPECT_EQ (closeBox ("Download failed"), c.failure);
        }

        EXPECT_EQ (boxShownByNow(), "");
        EXPECT_EQ (backend->separateCount, separations + (c.separates ? 1 : 0));
        // A fresh store looks at the folder again, so neither a failed nor a cancelled transfer
        // may leave something that passes for an installed model.
        EXPECT_EQ (ModelStore (modelsFolder, model).isInstalled(), c.separates);
        EXPECT_EQ (document().getNumTracks(), c.separates ? 5 : 1);
        EXPECT_EQ (renderCounter(), 0);
    }
}

TEST (StemSeparationSettings, TheThreadCountIsTheStoredPositiveNumberCappedAtTheCores)
{
    // Kept at 1 or more, so the expected count is never zero even if the system reports no cores.
    const auto cores = juce::jmax (1, juce::SystemStats::getNumPhysicalCpus());

    struct Case
    {
        bool stored;
        juce::String value;
        int expected;
    };

    // Zero, negative, empty and non-numeric values fall back to the core count, and larger ones
    // are capped to it. On a single-core machine "2" gives 1, hence the minimum in that row.
    const Case cases[] = {
        { false, {}, cores },
        { true, "0", cores },
        { true, "abc", cores },
        { true, "-3", cores },
        { true, "", cores },
        { true, juce::String (cores + 5), cores },
        { true, "2", juce::jmin (2, cores) },
        { true, "1", 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (separationThreadCount (c.stored, c.value), c.expected) << (c.stored ? c.value : "absent");
}

//==============================================================================
TEST (StemBand, BarRowsShowEachGroupsCharacterUpToTheBarsHeight)
{
    using Band = StemSeparationDialog::StemBandComponent;
    std::array<int, Band::numBars> heights {};
    heights.fill (1);

    // Drums climb, Bass stands at 5, Other at 3, Vocals alternate 1 and 4.
    for (int i = 0; i < 8; ++i)
    {
        // Gives the heights 1, 2, 3, 4, 5, 5, 5, 5 for the first group, so each higher level loses
        // bars from the left.
        heights[(size_t) i] = juce::jmin (5, i + 1);
        heights[(size_t) (8 + i)] = 5;
        heights[(size_t) (16 + i)] = 3;
        heights[(size_t) (24 + i)] = i % 2 == 0 ? 1 : 4;
    }

    // A bar shows in a row when its height is at least the row's level. At level 4 the first three
    // Drums bars are blank and every second Vocals bar remains. Four groups of 8 with three gaps
    // of 3 make 41 characters.
    const std::pair<int, juce::String> rows[] = {
        { 5, "    ####   ========                      " },
        { 4, "   #####   ========               ~ ~ ~ ~" },
        { 3, "  ######   ========   ++++++++    ~ ~ ~ ~" },
        { 1, "########   ========   ++++++++   ~~~~~~~~" },
    };

    for (const auto& [level, expected] : rows)
    {
        const auto row = Band::barRow (heights, level);
        EXPECT_EQ (row.length(), 41) << level;
        EXPECT_EQ (row, expected) << level;
    }

    // As long as a bar row, so the names stay under their groups when the lines are drawn one
    // below another.
    EXPECT_EQ (Band::labelRow(), " DRUMS       BASS      OTHER      VOCALS ");
    EXPECT_EQ (Band::labelRow().length(), 41);
}

TEST (StemBand, WandersWithinOneToFive)
{
    StemSeparationDialog::StemBandComponent band;
    EXPECT_EQ (band.getWidth(), 380);
    EXPECT_EQ (band.getHeight(), 90);

    // A copy, so later steps of the band cannot change what the loop compares with.
    const auto start = band.getHeights();
    bool moved = false;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) windowDeadlineMs;

    // The band moves only while messages are dispatched, so the loop runs them in 50 ms slices. It
    // stops at the first change and checks the range in each slice, including the one that moved.
    while (! moved && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        moved = band.getHeights() != start;

        for (const auto height : band.getHeights())
            ASSERT_TRUE (height >= 1 && height <= 5) << height;
    }

    EXPECT_TRUE (moved);
}
