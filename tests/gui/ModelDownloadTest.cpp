// The model download window against a loopback server: the amount received
// as the window shows it, Escape while the transfer is stalled, both
// sources failing, and a download that installs the model.

#include "app/ModelDownloadThread.h"
#include "gui/support/WindowDriver.h"
#include "separation/ModelStore.h"
#include "support/AudioFixtures.h"
#include "support/Bytes.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <limits>

using namespace torvex;
using namespace torvex::test;

namespace
{
    const juce::String windowTitle = "Downloading the separation model...";
    constexpr juce::int64 megabyte = 1048576;
    // This is 80 × 1048576, so the window should name a total of 80 MB, and 12 MB received is a
    // fraction of 0.15.
    constexpr juce::int64 announcedLength = 83886080;
    /** Well inside the window's 10000 ms stop time-out. */
    constexpr juce::uint32 promptCancelMs = 5000;

    /** The fraction the window's progress bar shows. */
    double fractionShownBy (juce::AlertWindow& window)
    {
        // Looks for the progress bar among the window's children and reads its value through the
        // accessibility interface. If a step finds nothing, the result is NaN, which fails the
        // comparison in the caller.
        for (auto* child : window.getChildren())
            if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
                if (auto* handler = bar->getAccessibilityHandler())
                    if (auto* value = handler->getValueInterface())
                        return value->getCurrentValue();

        return std::numeric_limits<double>::quiet_NaN();
    }

    class ModelDownloadTest : public ::testing::Test
    {
    protected:
        /** The test's model from the sources given, into the test's folder. */
        ModelStore store (const juce::URL& primary, const juce::URL& mirror) const
        {
            // Name, digest and size come from the fixture's own model, so a server that sends
            // those bytes passes verification. Each call builds a new store over the same folder.
            return ModelStore (models, { "ggml-model-htdemucs-4s-f16.bin", primary, mirror, juce::SHA256 (model).toHexString(),
                                         static_cast<juce::int64> (model.getSize()) });
        }

        // The URLs can be left empty because this store is used just for the file's location.
        juce::File modelFile() const { return store ({}, {}).getModelFile(); }
        juce::File partialFile() const { return modelFile().withFileExtension ("part"); }

        // libcurl would send even loopback requests to a proxy named in the
        // environment.
        ScopedEnv noProxy { "no_proxy", juce::String ("127.0.0.1") };
        TemporaryFolder temporary;
        // Must be declared after temporary, since members are initialised in order of declaration
        // and this one is built from it.
        juce::File models = temporary / "Models";
        juce::MemoryBlock model = randomBytes (3000, 23);
        LoopbackHttpServer server;
        UnansweredAlertWatchdog watchdog;
    };
} // namespace

// Amounts are rounded down, so one byte short of a megabyte is still 0. A total of 0 or less means
// the length is unknown and is left out of the text.
TEST (ModelDownloadStatusText, CountsWholeUnitsOf1048576Bytes)
{
    struct Case
    {
        juce::int64 received, total;
        const char* expected;
    };

    const Case cases[] = {
        { 5 * megabyte, 80 * megabyte, "5 / 80 MB" },
        { megabyte - 1, announcedLength, "0 / 80 MB" },
        { 12 * megabyte, 0, "12 MB" },
        { 0, -1, "0 MB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ModelDownloadThread::statusText (c.received, c.total), c.expected) << c.received << " of " << c.total;
}

TEST_F (ModelDownloadTest, TheWindowShowsTheAmountReceivedAndEscapeEndsAStalledTransferAtOnce)
{
    // Trying the mirror after a cancel would install the model.
    server.serve ("/mirror", LoopbackHttpServer::file (model));

    struct Case
    {
        const char* what;
        size_t bytesBeforeStall;
        bool announceLength;
        juce::String status;
        double fraction;
        /** A read waits for a whole buffer of 65536 bytes: the last
            report may lag behind what was sent by less than that. */
        double tolerance;
    };

    // 12 MB is exactly 192 buffers of 65536 bytes, so the first fraction has to be exact. One byte
    // short of 1 MB fills 15 buffers and leaves 65535 bytes unreported, hence the tolerance of one
    // buffer. Without a length the bar's value is -1.
    const Case cases[] = {
        { "12 MB of 80", static_cast<size_t> (12 * megabyte), true, "12 / 80 MB", 0.15, 1e-9 },
        { "one byte short of 1 MB", static_cast<size_t> (megabyte - 1), true, "0 / 80 MB",
          static_cast<double> (megabyte - 1) / static_cast<double> (announcedLength), 65536.0 / static_cast<double> (announcedLength) },
        { "no length announced", static_cast<size_t> (3 * megabyte), false, "3 MB", -1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto stalled = LoopbackHttpServer::held (juce::MemoryBlock (c.bytesBeforeStall, true), announcedLength);
        stalled.announceLength = c.announceLength;
        server.serve ("/model", stalled);

        juce::String shown;
        // The starting values fail the checks below, so a window that does not appear cannot pass
        // for a correct one.
        auto fraction = std::numeric_limits<double>::quiet_NaN();
        bool pressed = false;
        juce::uint32 pressedAt = 0;

        // Runs inside the window's own modal loop, which keeps the window's
        // status line up to date meanwhile.
        juce::MessageManager::callAsync ([&]
        {
            runMessageLoopUntil ([&]
            {
                auto* window = findAlert (windowTitle);
                return window != nullptr && messageOf (*window) == c.status;
            });

            // Escape is pressed even if the expected text was not seen. Otherwise the modal loop
            // would go on waiting for the stalled transfer; this way the test ends and reports the
            // text that was shown.
            if (auto* window = findAlert (windowTitle))
            {
                shown = messageOf (*window);
                fraction = fractionShownBy (*window);
                pressedAt = juce::Time::getMillisecondCounter();
                pressed = pressKeys (*window, "Escape");
            }
        });

        // Blocks until the window closes, so the callback has to be posted beforehand. The locals
        // it captures by reference are still alive when it runs.
        const auto outcome = runModelDownload (store (server.url ("/model"), server.url ("/mirror")), nullptr);
        const auto cancelMs = juce::Time::getMillisecondCounter() - pressedAt;

        EXPECT_EQ (shown, c.status);
        EXPECT_NEAR (fraction, c.fraction, c.tolerance);
        // Has to come before the time check: without a key press, pressedAt would still be 0 and
        // cancelMs would mean nothing.
        ASSERT_TRUE (pressed);
        EXPECT_EQ (outcome, ModelDownloadOutcome::cancelled);
        EXPECT_LT (cancelMs, promptCancelMs);

        // Message delivery comes before the check for an empty title, so that a box posted by the
        // cancelled download would have had its chance to appear.
        ASSERT_TRUE (deliverPostedMessages());
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (titleOfShowingAlert(), "") << "a cancel shows nothing";
        EXPECT_FALSE (partialFile().exists());
        EXPECT_FALSE (modelFile().exists());
        EXPECT_EQ (server.requestsFor ("/mirror"), 0);
    }
}

// The two sources fail in different ways: the server has nothing at the primary's path and answers
// 404, while the mirror's port refuses the connection. The message must give both reasons in the
// order tried.
TEST_F (ModelDownloadTest, BothSourcesFailingShowOneBoxWithBothReasons)
{
    RefusingLoopbackPort down;
    const auto primary = server.url ("/missing");
    const auto mirror = down.url ("/model");

    EXPECT_EQ (runModelDownload (store (primary, mirror), nullptr), ModelDownloadOutcome::failed);

    // The outcome is returned before the box is necessarily up, so the test waits for it, then
    // delivers further messages so that a second box would be counted too.
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Download failed") != nullptr; }));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (numAlertsShowing ("Download failed"), 1);

    auto* box = findAlert ("Download failed");
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (messageOf (*box), "could not download " + primary.toString (false) + ": HTTP 404; could not connect to "
                                     + mirror.toString (false));
    // Closes the box and waits until it has gone, so that it is not left showing for later tests.
    EXPECT_TRUE (pressKeys (*box, "Return"));
    EXPECT_TRUE (runMessageLoopUntil ([] { return findAlert ("Download failed") == nullptr; }));
    EXPECT_FALSE (partialFile().exists());
    EXPECT_FALSE (modelFile().exists());
}

TEST_F (ModelDownloadTest, ASuccessfulDownloadInstallsTheModelAndShowsNoBox)
{
    server.serve ("/model", LoopbackHttpServer::file (model));

    EXPECT_EQ (runModelDownload (store (server.url ("/model"), {}), nullptr), ModelDownloadOutcome::succeeded);

    // Asked of a new store without URLs, so the answer comes from the installed file and not from
    // anything the downloading store remembers.
    EXPECT_TRUE (store ({}, {}).isInstalled());
    EXPECT_EQ (bytesOf (modelFile()), model);
    EXPECT_FALSE (partialFile().exists());
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (titleOfShowingAlert(), "");
}
