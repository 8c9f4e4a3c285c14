// The timeline is 24 hours long: a verb given a position, a length or a
// clip end beyond it refuses with a usage error and changes nothing, a
// project stored with a clip further out still opens and can be mended,
// and its export refuses instead of rendering for days.

#include "support/EditingWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    class TimelineLimits : public EditingWorkspace
    {
    protected:
        void SetUp() override { makeProject ("p.torvex", { "a.wav" }); }

        juce::String storedText() const { return file ("p.torvex/Project.json").loadFileAsString(); }
    };
}

TEST_F (TimelineLimits, APositionLengthOrClipEndBeyondTwentyFourHoursIsAUsageErrorAndChangesNothing)
{
    const struct
    {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        { { "import", "p.torvex", "a.wav", "--position", "1e300" }, "--position lies beyond the 24 hours of the timeline" },
        { { "import", "p.torvex", "a.wav", "--position", "86400.5" }, "--position lies beyond the 24 hours of the timeline" },
        // 8 s of audio from a second before the end.
        { { "import", "p.torvex", "a.wav", "--position", "86399" }, "a clip would end 86407 s into the timeline" },
        { { "move-clip", "p.torvex", "--region", "a", "--to", "1e12", "--unit", "seconds" }, "position lies beyond the 24 hours" },
        { { "move-clip", "p.torvex", "--region", "a", "--to", "86395", "--unit", "seconds" }, "a clip would end 86403 s" },
        { { "place-clip", "p.torvex", "--region", "a", "--at", "1e15", "--unit", "seconds" }, "position lies beyond the 24 hours" },
        { { "place-clip", "p.torvex", "--region", "a", "--at", "50000", "--unit", "bars" }, "position lies beyond the 24 hours" },
        { { "create-region", "p.torvex", "--name", "far", "--start", "0", "--end", "1e9", "--unit", "seconds" },
          "position lies beyond the 24 hours" },
        { { "set-region", "p.torvex", "--region", "a", "--length", "1e9", "--unit", "seconds" }, "duration lies beyond the 24 hours" },
    };

    const auto before = storedText();

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        SCOPED_TRACE (c.arguments.front() + " " + c.arguments[c.arguments.size() - 3] + " " + c.arguments[c.arguments.size() - 2]);

        EXPECT_EQ (run.exitCode, 2) << run.out << run.err;
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope.value ("/error/code"_json_pointer, std::string()), "usage") << run.out;
        EXPECT_NE (envelope.value ("/error/message"_json_pointer, std::string()).find (c.message), std::string::npos) << run.out;
        EXPECT_EQ (storedText(), before);
    }

    // Up to the last second is still the timeline.
    expectRun ({ "move-clip", "p.torvex", "--region", "a", "--to", "86392", "--unit", "seconds", "--json" });
}

TEST_F (TimelineLimits, AStoredClipFurtherOutOpensIsMendedAndItsExportRefusesToRenderForDays)
{
    auto state = storedProject ("p.torvex");
    auto& clip = state["torvex"]["audio_tracks"][1]["play_list_vector"][0];
    clip["position_clocks"] = 48.0 * 1e12;
    writeProjectText ("p.torvex/Project.json", state.dump (2));

    const auto summary = summaryOf ("p.torvex");
    EXPECT_EQ (summary["tracks"].size(), 2u);

    const auto refused = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--json" });
    EXPECT_EQ (refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_NE (refused.out.find ("beyond the 24 hours of the timeline"), std::string::npos) << refused.out;
    EXPECT_FALSE (file ("mix.wav").exists());

    // A range inside the timeline exports; an edit that keeps the far clip
    // where it is goes through, and so does the one that brings it back.
    const auto ranged = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--length", "1", "--json" });
    EXPECT_EQ (ranged.exitCode, 0) << ranged.out << ranged.err;
    EXPECT_EQ (readAudio (file ("mix.wav")).getNumSamples(), 44100);
    expectRun ({ "clip-gain", "p.torvex", "--region", "a", "--gain", "0.5", "--json" });
    expectRun ({ "move-clip", "p.torvex", "--region", "a", "--to", "0", "--unit", "seconds", "--json" });
    EXPECT_EQ (kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--json" }).exitCode, 0);
}
