/*
 * Checks that with no user present each prompt ends at once, with the negative answer where one is
 * due, and leaves exactly one line on standard error. The calls run inside captureStderr, so the
 * whole text is compared, newline included.
 */
#include "app/UserPrompter.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

TEST (HeadlessUserPrompter, ConfirmPrintsTheTitleOnlyAndDeclines)
{
    HeadlessUserPrompter prompter;
    // Starts as true, so a call that returned nothing useful could not pass.
    bool answer = true;
    const auto text = captureStderr ([&] {
        answer = prompter.confirm ("Redundant files found. Move files to trash?", "a.wav\nb.wav\n(a long list)");
    });
    EXPECT_FALSE (answer);
    EXPECT_EQ (text, "Redundant files found. Move files to trash? - declined (no user to ask)\n");
}

TEST (HeadlessUserPrompter, ShowMessagePrintsTitleAndMessageOnOneLine)
{
    HeadlessUserPrompter prompter;
    const auto text = captureStderr ([&] { prompter.showMessage ("Error", "Moving files to trash failed."); });
    EXPECT_EQ (text, "Error: Moving files to trash failed.\n");
}

TEST (HeadlessUserPrompter, ChooseFileCancelsBeforeReturning)
{
    HeadlessUserPrompter prompter;
    bool called = false;
    // Starts non-empty to prove that the callback delivered the empty file.
    juce::File chosen ("/tmp/not-empty");
    const auto text = captureStderr ([&] {
        prompter.chooseFileToSave ("Export", "mix.wav", "*.wav", [&] (juce::File f) { called = true; chosen = f; });
    });
    EXPECT_TRUE (called);
    EXPECT_EQ (chosen, juce::File());
    EXPECT_EQ (text, "Export - cancelled (no user to ask)\n");
}
