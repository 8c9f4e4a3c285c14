// The About page's texts: the build date as the page shows it, and the
// credits naming what this build uses with the versions the libraries give.

#include "app/AboutCredits.h"
#include "cli/agent/AgentMessages.h"

#include <gtest/gtest.h>

using namespace torvex;

namespace
{
    // Turns the extraction into a yes or no for the row checks below: "3.100" counts as a version,
    // while "42" or a bare library name does not.
    bool hasVersionNumber (const juce::String& text)
    {
        return aboutcredits::versionNumberIn (text).isNotEmpty();
    }
}

TEST (AboutCredits, CompilerDatesShowTheDayWithoutPaddingBeforeTheMonth)
{
    // The inputs have the shape of the compiler's __DATE__, which pads a day below 10 with a
    // space, hence the two spaces in "Jan  1 2027". Zero padding must go as well, so "Mar 09 2026"
    // gives "9 Mar 2026". Anything that is not month, day and year gives an empty text, not a
    // partial date.
    const struct
    {
        const char* compilerDate;
        const char* shown;
    } cases[] {
        { "Dec 18 2026", "18 Dec 2026" },
        { "Jan  1 2027", "1 Jan 2027" },
        { "Mar 09 2026", "9 Mar 2026" },
        { "Feb 29 2028", "29 Feb 2028" },
        { "", "" },
        { "18.12.2026", "" },
        { "Dec 18", "" },
        { "Dec xx 2026", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (aboutcredits::formatCompilerDate (c.compilerDate), juce::String (c.shown)) << c.compilerDate;
}

TEST (AboutCredits, VersionNumbersAreFoundInTheLibrariesOwnTexts)
{
    // A number needs a dot to count: "version 2 then 1.4." passes over the 2, takes 1.4 and drops
    // the closing full stop. In the fftw text the match ends at the hyphen, so the 2 of "sse2"
    // stays out.
    const struct
    {
        const char* text;
        const char* number;
    } cases[] {
        { "Xiph.Org libVorbis 1.3.7", "1.3.7" },
        { "fftw-3.3.10-sse2-avx", "3.3.10" },
        { "libsamplerate-0.2.2 (c) 2002-2008 someone", "0.2.2" },
        { "3.100", "3.100" },
        { "version 2 then 1.4.", "1.4" },
        { "no number", "" },
        { "42", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (aboutcredits::versionNumberIn (c.text), juce::String (c.number)) << c.text;
}

TEST (AboutCredits, ThreeCreditsAndNineLibrariesEachLinkToAnHttpsPage)
{
    const auto credits = aboutcredits::creditRows();
    const auto libraries = aboutcredits::libraryRows();
    // The sizes are asserted, not just expected, because the fixed indices up to 8 below would
    // read past the end of a shorter list.
    ASSERT_EQ (credits.size(), 3u);
    ASSERT_EQ (libraries.size(), 9u);

    for (const auto* rows : { &credits, &libraries })
    {
        for (const auto& row : *rows)
        {
            EXPECT_TRUE (row.address.startsWith ("https://")) << row.text << ": " << row.address;
            EXPECT_TRUE (juce::URL (row.address).isWellFormed()) << row.address;
        }
    }

    // Every library but the model carries the version it was found with;
    // a version the build failed to read would leave the bare name.
    for (size_t i = 0; i + 1 < libraries.size(); ++i)
        EXPECT_TRUE (hasVersionNumber (libraries[i].text)) << libraries[i].text;

    for (const auto& row : credits)
        EXPECT_TRUE (hasVersionNumber (row.text)) << row.text;

    EXPECT_TRUE (libraries[0].text.startsWith ("JUCE")) << libraries[0].text;
    EXPECT_TRUE (libraries[2].text.startsWith ("Ableton Link ")) << libraries[2].text;
    // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
    // and the "f" of "fossez" is one.
    EXPECT_TRUE (libraries[8].text.contains (juce::String::fromUTF8 ("D\xc3\xa9" "fossez et al."))) << libraries[8].text;
}

TEST (AboutCredits, TheVersionLineAndTheNoticeNameThisBuild)
{
    // The build date is the day the library was built: a real day, not
    // after today, and the year the notice gives.
    const auto prefix = juce::String ("Version: ") + cli::agent::kApplicationVersion + " Build date: ";
    const auto version = aboutcredits::versionText();
    ASSERT_TRUE (version.startsWith (prefix)) << version;

    const auto date = version.substring (prefix.length());
    const auto parts = juce::StringArray::fromTokens (date, " ", {});
    ASSERT_EQ (parts.size(), 3) << date;
    // The index counts from 0, as juce::Time expects its months: "Dec" gives 11, and an unknown
    // name gives -1, which the next check stops.
    const auto month = juce::StringArray { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" }.indexOf (parts[1]);
    ASSERT_GE (month, 0) << date;
    EXPECT_FALSE (parts[0].startsWithChar ('0')) << date;

    // Midnight at the start of the build day, so a library built earlier today still passes the
    // comparison with the current time.
    const juce::Time built (parts[2].getIntValue(), month, parts[0].getIntValue(), 0, 0);
    // juce::Time rolls an impossible day over into the next month: 31 Feb would come back as a day
    // in March, and the day numbers would differ.
    EXPECT_EQ (built.getDayOfMonth(), parts[0].getIntValue()) << date;
    EXPECT_LE (built.toMilliseconds(), juce::Time::getCurrentTime().toMilliseconds()) << date;

    const auto notice = aboutcredits::noticeText();
    EXPECT_TRUE (notice.contains (parts[2] + " the Kestrolin developers")) << notice;
    EXPECT_TRUE (notice.contains ("GPL-3.0-or-later")) << notice;
    EXPECT_TRUE (aboutcredits::productAddress().isEmpty());
}
