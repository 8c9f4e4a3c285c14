// "Export Audio..." on a virtual display: the dialog's rows as they come up
// and follow the format, the keys that answer it, and the files the export
// then writes, read back with JUCE's own readers.

#include "app/CommandIds.h"
#include "app/ExportAudioComponent.h"
#include "app/ExportAudioDialog.h"
#include "app/GuiUserPrompter.h"
#include "gui/MainWindowFixture.h"
#include "gui/support/WindowDriver.h"
#include "support/ExportFixtures.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    using Row = ExportAudioComponent::Row;

    const juce::String dialogTitle = "Export Audio";

    // A box's items, as itemsOf joins them.
    const char* const wavDepths = "16 Bits|24 Bits|32 Bits";
    // What FLAC and AIFF offer. 32 bits is missing, so a choice of 32 made for WAV cannot be
    // carried over to them.
    const char* const sixteenAnd24 = "16 Bits|24 Bits";
    // The position in this list is the quality index the configuration gets: 128 kbps is 1 and 192
    // kbps is 3.
    const char* const mp3Qualities = "96 kbps|128 kbps|160 kbps|192 kbps|256 kbps|320 kbps";
    // The same rate can sit at another position than in the MP3 list: 320 kbps is 9 here and 5
    // there.
    const char* const oggQualities =
        "64 kbps|80 kbps|96 kbps|112 kbps|128 kbps|160 kbps|192 kbps|224 kbps|256 kbps|320 kbps|500 kbps";

    // Joining the items lets one comparison check their number, order and wording. A box without
    // items gives an empty string.
    juce::String itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i));

        return items.joinIntoString ("|");
    }

    struct WrittenFile
    {
        int numChannels = 0;
        int bitsPerSample = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        juce::String formatName;
    };

    // A file that is missing or cannot be read gives the default values, so the caller's
    // comparisons fail with plain numbers and no null reader is used.
    WrittenFile readBack (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return {};

        return { (int) reader->numChannels, (int) reader->bitsPerSample, reader->sampleRate, reader->lengthInSamples,
                 reader->getFormatName() };
    }

    class ExportAudioDialogTest : public MainWindowFixture
    {
    protected:
        void SetUp() override
        {
            // The base class goes first, because the lines after it already use engine().
            MainWindowFixture::SetUp();
            ASSERT_TRUE (output.createDirectory());
            // With this prompter the question for a file name is answered at once from its answer
            // field, without a chooser on the display. It also records what was asked, which the
            // tests read afterwards.
            engine().prompter = prompter;
            prompter->answer = output.getChildFile ("mix.wav");
        }

        ExportAudioDialog& dialog() { return window().getExportDialog(); }
        ExportAudioComponent& rows() { return dialog().getComponent(); }

        // Fails when the row has no box at all, yet still returns a reference so that the test can
        // go on. A row that exists but is hidden is returned like any other, so callers check
        // isVisible() themselves.
        juce::ComboBox& box (Row row)
        {
            auto* found = rows().getBox (row);
            EXPECT_NE (found, nullptr);
            return found != nullptr ? *found : none;
        }

        /** A track holding one clip of a test file with that many channels. */
        void addTrack (int numChannels, double seconds = 0.5)
        {
            // The running number gives each track a file of its own, so a later track does not
            // overwrite the audio of an earlier one.
            const auto file = sandbox / ("track" + juce::String (++numFiles) + ".wav");
            ASSERT_TRUE (writeTestAudio (file, numChannels, seconds));
            bool added = false;
            // The capture keeps what the document prints while adding out of the test's output.
            // The result has to come back through a captured variable.
            captureStdout ([&] { added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, 0.0); });
            ASSERT_TRUE (added);
            // The scheduler takes the clip in, as after an edit in the window.
            document().sendSynchronousChangeMessage();
        }

        /** "Export Audio..." through the command manager, until its window
            shows on the display. The command manager finds the main window
            through the keyboard focus, which a closed dialog hands to nobody
            on a display without a window manager: the main window takes it
            first, as when the user goes back to it. */
        juce::AlertWindow* open()
        {
            EXPECT_TRUE (focusWindow (window()));
            EXPECT_TRUE (invoke (commandids::exportAudio));
            // The alert must exist, be showing and have a native window, since keys are later sent
            // to that window. A test that went on earlier could press keys that reach nothing.
            const auto shown = runMessageLoopUntil ([]
            {
                auto* alert = findAlert (dialogTitle);
                return alert != nullptr && alert->isShowing() && nativeWindowId (*alert).isNotEmpty();
            });
            EXPECT_TRUE (shown);
            return shown ? findAlert (dialogTitle) : nullptr;
        }

        /** Picks the item with that text, as a click in the box's list does
            (the box tells its handler asynchronously), and lets the handler
            run. */
        void choose (Row row, const juce::String& text)
        {
            auto& target = box (row);
            int index = 0;

            // When the text is not found, the index ends up equal to the number of items, and the
            // check below then fails.
            while (index < target.getNumItems() && target.getItemText (index) != text)
                ++index;

            ASSERT_LT (index, target.getNumItems()) << text << " is not offered";
            // Ids are not positions: the sample-rate box, for one, uses the rate itself, such as
            // 48000. The id is therefore looked up from the position.
            target.setSelectedId (target.getItemId (index));
            // The handler has to run before this returns, because a change of format replaces the
            // items that the next choice is searched in.
            ASSERT_TRUE (deliverPostedMessages());
        }

        /** Presses the key in the dialog's window and waits until it has
            gone and any export it started has ended. */
        void answer (const juce::String& key)
        {
            auto* alert = findAlert (dialogTitle);
            ASSERT_NE (alert, nullptr);
            ASSERT_TRUE (pressKeys (*alert, key));
            // The alert is looked up by its title on each pass; the pointer from above is not used
            // again, as the window may be gone.
            ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert (dialogTitle) == nullptr; }));

            // The window leaves its modal state first; its answer arrives in
            // a message posted then.
            ASSERT_TRUE (deliverPostedMessages());
            // The counter is 0 before an export starts as well as after it ends. The answer has to
            // be delivered first, as above, or this could pass before the export has begun.
            ASSERT_TRUE (runMessageLoopUntil ([this] { return engine().scheduler->renderCounter.load() == 0; }));
        }

        // Checks that the given rows stand at the given heights, one height for each row, in the
        // same order. Boxes are 23 high and the callers' heights are 28 apart, which leaves 5
        // between rows.
        void expectLayout (std::vector<Row> present, std::vector<int> ys)
        {
            ASSERT_EQ (present.size(), ys.size());
            // The component keeps its size however many rows show. The lowest place used, 104,
            // ends at 127 and so still fits into 130. Its position in the window is left out of
            // the comparison.
            EXPECT_EQ (rows().getBounds().withPosition (0, 0), juce::Rectangle<int> (0, 0, 400, 130));

            for (size_t i = 0; i < present.size(); ++i)
            {
                auto* shownBox = rows().getBox (present[i]);
                auto* label = rows().getLabel (present[i]);
                ASSERT_NE (shownBox, nullptr) << "row " << i;
                ASSERT_NE (label, nullptr) << "row " << i;
                EXPECT_EQ (shownBox->getBounds(), juce::Rectangle<int> (168, ys[i], 200, 23)) << "row " << i;
                EXPECT_TRUE (shownBox->isVisible()) << "row " << i;
                // The label has to end exactly where its box begins and to share its top edge.
                EXPECT_EQ (label->getRight(), shownBox->getX()) << "row " << i;
                EXPECT_EQ (label->getY(), shownBox->getY()) << "row " << i;
                EXPECT_EQ (label->getFont().getHeight(), 13.0f) << "row " << i;
                EXPECT_TRUE (label->isVisible()) << "row " << i;
            }
        }

        std::vector<juce::File> writtenFiles() const
        {
            auto files = output.findChildFiles (juce::File::findFiles, false);
            // The order in which a folder is listed is not fixed, so sorting makes the result the
            // same on each run.
            files.sort();
            return { files.begin(), files.end() };
        }

        // Shared with the engine. The test keeps its own pointer to change the answer and read the
        // recorded questions while the engine uses the same object.
        std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
        // This is just a path; the folder itself is made in SetUp.
        juce::File output = sandbox / "out";
        UnansweredAlertWatchdog watchdog;
        /** Stands in for a row that is missing, after a failure. */
        juce::ComboBox none;
    };

    // The first opening with a device: the rows, their layout, and what
    // Return writes.
    struct DeviceCase
    {
        double deviceRate;
        const char* shownText;
        // The id is 0 when the shown rate is not one of the box's items.
        int selectedId;
    };

    // GoogleTest finds this function by the type of its argument and uses it to print the case in
    // place of its raw bytes.
    void PrintTo (const DeviceCase& c, std::ostream* stream) { *stream << c.deviceRate << " Hz"; }

    class ExportAudioDialogDeviceTest : public ExportAudioDialogTest,
                                        public ::testing::WithParamInterface<DeviceCase>
    {
    };

    TEST_P (ExportAudioDialogDeviceTest, FirstOpeningShowsTheDeviceRateAndReturnExportsAtIt)
    {
        const auto& param = GetParam();
        // The device has to be open before the dialog is, since the sample-rate row depends on
        // there being one.
        ASSERT_TRUE (openFakeDevice (*engine().deviceManager, param.deviceRate));
        addTrack (1);

        ASSERT_NE (open(), nullptr);
        EXPECT_EQ (box (Row::format).getText(), "WAV");
        EXPECT_EQ (box (Row::format).getSelectedId(), 1);
        EXPECT_EQ (itemsOf (box (Row::format)), "WAV|FLAC (lossless)|AIFF|Ogg Vorbis (lossy)|MP3 (lossy)");
        EXPECT_EQ (box (Row::sampleRate).getText(), param.shownText);
        // At 11025 the box shows a text that matches none of its items, and for that a ComboBox
        // reports the id 0. The list itself is the same for both rates.
        EXPECT_EQ (box (Row::sampleRate).getSelectedId(), param.selectedId);
        EXPECT_EQ (itemsOf (box (Row::sampleRate)), "22050 Hz|32000 Hz|44100 Hz|48000 Hz|88200 Hz|96000 Hz|176400 Hz|"
                                                    "192000 Hz|352800 Hz|384000 Hz");
        EXPECT_EQ (box (Row::channels).getText(), "stereo");
        EXPECT_EQ (itemsOf (box (Row::channels)), "mono|stereo|multi-channel|multi-mono (1 files)");
        EXPECT_EQ (box (Row::bitDepth).getText(), "24 Bits");
        EXPECT_EQ (itemsOf (box (Row::bitDepth)), wavDepths);
        // The quality row has not been made at all yet, so the pointer is null. Once a lossy
        // format has been chosen the row exists and is shown or hidden.
        EXPECT_EQ (rows().getBox (Row::quality), nullptr);
        EXPECT_EQ (rows().getLabel (Row::sampleRate)->getText(), "Sample rate:");
        expectLayout ({ Row::format, Row::sampleRate, Row::channels, Row::bitDepth }, { 20, 48, 76, 104 });

        answer ("Return");

        ASSERT_EQ (prompter->choices.size(), 1u);
        EXPECT_EQ (prompter->choices[0].title, "Export as WAV file. Choose a filename...");
        EXPECT_TRUE (prompter->messages.empty()) << prompter->messages[0].second;
        const auto written = readBack (output.getChildFile ("mix.wav"));
        EXPECT_EQ (written.formatName, "WAV file");
        // The document has one mono track, yet the file gets two channels because the channels box
        // says stereo.
        EXPECT_EQ (written.numChannels, 2);
        EXPECT_EQ (written.bitsPerSample, 24);
        // The file has the device's rate even for 11025, which the list does not offer, so the
        // shown rate is used and not the nearest item.
        EXPECT_EQ (written.sampleRate, param.deviceRate);
        EXPECT_GT (written.length, 0);
    }

    INSTANTIATE_TEST_SUITE_P (Rates, ExportAudioDialogDeviceTest,
                              ::testing::Values (DeviceCase { 48000.0, "48000 Hz", 48000 },
                                                 DeviceCase { 11025.0, "11025 Hz", 0 }));

    TEST_F (ExportAudioDialogTest, WithoutADeviceThereIsNoSampleRateRowAndTheExportRunsAt44100)
    {
        // Makes sure that the test really starts without a device; with one, the missing row below
        // would mean something else.
        ASSERT_EQ (engine().deviceManager->getCurrentAudioDevice(), nullptr);
        addTrack (2);

        ASSERT_NE (open(), nullptr);
        EXPECT_EQ (rows().getBox (Row::sampleRate), nullptr);
        // The other rows move up into the gap: channels stands at 48, where the sample rate is
        // when a device is open.
        expectLayout ({ Row::format, Row::channels, Row::bitDepth }, { 20, 48, 76 });

        answer ("Return");

        const auto written = readBack (output.getChildFile ("mix.wav"));
        EXPECT_EQ (written.numChannels, 2);
        EXPECT_EQ (written.sampleRate, 44100.0);
        // The pointer is checked first because there is no configuration until an export has been
        // confirmed.
        ASSERT_NE (dialog().getLastConfig(), nullptr);
        EXPECT_EQ (dialog().getLastConfig()->sampleRate, 44100.0);
    }

    // The format rule: which row shows, what it offers and keeps. Return
    // then asks for the file (the prompter cancels) with the choices as
    // the dialog turned them into a configuration.
    struct FormatPick
    {
        Row row;
        const char* text;
    };

    struct FormatCase
    {
        const char* name;
        // Applied from first to last. The order matters, because each change of format decides
        // what the later picks can choose from and which values are kept.
        std::vector<FormatPick> picks;
        Row shownRow;
        const char* items;
        const char* selected;
        // The position in the format box: WAV 0, FLAC 1, AIFF 2, Ogg Vorbis 3 and MP3 4.
        int format;
        // Set for the lossy formats too: the hidden bit-depth box keeps its value, and that is
        // what the configuration gets.
        int bitDepth;
        // The position in the list of qualities, or -1 for formats without one.
        int qualityIndex;
        const char* chooserTitle;
    };

    void PrintTo (const FormatCase& c, std::ostream* stream) { *stream << c.name; }

    class ExportAudioDialogFormatTest : public ExportAudioDialogTest,
                                        public ::testing::WithParamInterface<FormatCase>
    {
    };

    TEST_P (ExportAudioDialogFormatTest, RowsFollowTheFormatAndBecomeTheConfiguration)
    {
        const auto& param = GetParam();
        ASSERT_NE (open(), nullptr);

        for (const auto& pick : param.picks)
            choose (pick.row, pick.text);

        // Bit depth and quality take turns in the same place, so when one shows the other must
        // not.
        const auto hiddenRow = param.shownRow == Row::quality ? Row::bitDepth : Row::quality;
        EXPECT_TRUE (box (param.shownRow).isVisible());
        EXPECT_EQ (itemsOf (box (param.shownRow)), param.items);
        EXPECT_EQ (box (param.shownRow).getText(), param.selected);
        expectLayout ({ Row::format, Row::channels, param.shownRow }, { 20, 48, 76 });

        // For cases without a lossy format the quality box may not exist, and there is then
        // nothing to check.
        if (auto* hidden = rows().getBox (hiddenRow))
        {
            EXPECT_FALSE (hidden->isVisible());
            EXPECT_FALSE (rows().getLabel (hiddenRow)->isVisible());
        }

        // An empty file stands for a cancelled chooser. The title has been recorded and the
        // configuration made by then, so both can be checked although nothing is written.
        prompter->answer = juce::File();
        answer ("Return");

        ASSERT_EQ (prompter->choices.size(), 1u);
        EXPECT_EQ (prompter->choices[0].title, param.chooserTitle);
        const auto config = dialog().getLastConfig();
        ASSERT_NE (config, nullptr);
        EXPECT_EQ (config->format, param.format);
        EXPECT_EQ (config->bitDepth, param.bitDepth);
        EXPECT_EQ (config->qualityIndex, param.qualityIndex);
        EXPECT_TRUE (writtenFiles().empty());
    }

    // A value stays if the new format offers it and otherwise falls back. 32 bits becomes 24 for
    // FLAC and remains 24 on the way back to WAV. 320 kbps is kept from MP3 to Ogg although its
    // position moves from 5 to 9, while 500 kbps is not offered for MP3 and becomes 192.
    INSTANTIATE_TEST_SUITE_P (
        Switches, ExportAudioDialogFormatTest,
        ::testing::Values (
            FormatCase { "WavThirtyTwoThenFlac", { { Row::bitDepth, "32 Bits" }, { Row::format, "FLAC (lossless)" } },
                         Row::bitDepth, sixteenAnd24, "24 Bits", 1, 24, -1, "Export as FLAC file. Choose a filename..." },
            FormatCase { "FlacBackToWavKeeps24",
                         { { Row::bitDepth, "32 Bits" }, { Row::format, "FLAC (lossless)" }, { Row::format, "WAV" } },
                         Row::bitDepth, wavDepths, "24 Bits", 0, 24, -1, "Export as WAV file. Choose a filename..." },
            FormatCase { "WavSixteenThenAiffKeeps16", { { Row::bitDepth, "16 Bits" }, { Row::format, "AIFF" } },
                         Row::bitDepth, sixteenAnd24, "16 Bits", 2, 16, -1, "Export as AIFF file. Choose a filename..." },
            FormatCase { "Mp3Selects192", { { Row::format, "MP3 (lossy)" } }, Row::quality, mp3Qualities, "192 kbps", 4,
                         24, 3, "Export as MP3 file. Choose a filename..." },
            FormatCase { "Mp3At320ThenOggKeeps320",
                         { { Row::format, "MP3 (lossy)" }, { Row::quality, "320 kbps" }, { Row::format, "Ogg Vorbis (lossy)" } },
                         Row::quality, oggQualities, "320 kbps", 3, 24, 9,
                         "Export as Ogg Vorbis file. Choose a filename..." },
            FormatCase { "OggAt500ThenMp3Gives192",
                         { { Row::format, "Ogg Vorbis (lossy)" }, { Row::quality, "500 kbps" }, { Row::format, "MP3 (lossy)" } },
                         Row::quality, mp3Qualities, "192 kbps", 4, 24, 3, "Export as MP3 file. Choose a filename..." }),
        [] (const auto& info) { return std::string (info.param.name); });

    // Three tracks of 2, 1 and 4 channels.
    struct ChannelCase
    {
        const char* name;
        const char* item;
        // For the two multi cases the number of files times the channels in each gives the
        // document's 7 channels. Mono mixes them all into one.
        int numFiles;
        int channelsPerFile;
    };

    void PrintTo (const ChannelCase& c, std::ostream* stream) { *stream << c.name; }

    class ExportAudioDialogChannelTest : public ExportAudioDialogTest,
                                         public ::testing::WithParamInterface<ChannelCase>
    {
    };

    TEST_P (ExportAudioDialogChannelTest, TheDocumentsChannelsAreCountedAndWritten)
    {
        const auto& param = GetParam();

        for (const auto numChannels : { 2, 1, 4 })
            addTrack (numChannels);

        // The tracks add up to 2 + 1 + 4 = 7 channels. The names and counts below depend on this
        // number, so the test stops if it is wrong.
        ASSERT_EQ (document().getNumChannels(), 7);
        ASSERT_NE (open(), nullptr);
        EXPECT_EQ (itemsOf (box (Row::channels)), "mono|stereo|multi-channel|multi-mono (7 files)");

        // The item's text contains the count, so the multi-mono case can be chosen only if the
        // dialog counted 7.
        choose (Row::channels, param.item);
        answer ("Return");

        EXPECT_TRUE (prompter->messages.empty()) << prompter->messages[0].second;
        const auto files = writtenFiles();
        ASSERT_EQ ((int) files.size(), param.numFiles);

        for (const auto& file : files)
        {
            const auto written = readBack (file);
            // The files are checked one by one, so that in the multi-mono case a single file with
            // too many channels is named.
            EXPECT_EQ (written.numChannels, param.channelsPerFile) << file.getFileName();
            EXPECT_GT (written.length, 0) << file.getFileName();
        }
    }

    INSTANTIATE_TEST_SUITE_P (Channels, ExportAudioDialogChannelTest,
                              ::testing::Values (ChannelCase { "MultiChannel", "multi-channel", 1, 7 },
                                                 ChannelCase { "MultiMono", "multi-mono (7 files)", 7, 1 },
                                                 ChannelCase { "Mono", "mono", 1, 1 }),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST_F (ExportAudioDialogTest, AnEmptyDocumentCountsNoFiles)
    {
        ASSERT_NE (open(), nullptr);
        // Multi-mono is the fourth item, at position 3. It stays in the list with a count of 0
        // when there are no tracks.
        EXPECT_EQ (box (Row::channels).getItemText (3), "multi-mono (0 files)");
        answer ("Escape");
    }

    // The name typed in JUCE's own save chooser, fitted to the format.
    struct NameCase
    {
        const char* formatItem;
        const char* chooserTitle;
        const char* typed;
        const char* written;
        const char* formatName;
    };

    void PrintTo (const NameCase& c, std::ostream* stream) { *stream << c.typed << " as " << c.formatName; }

    class ExportAudioDialogNameTest : public ExportAudioDialogTest,
                                      public ::testing::WithParamInterface<NameCase>
    {
    };

    TEST_P (ExportAudioDialogNameTest, TheChosenNameGetsTheFormatsExtension)
    {
        const auto& param = GetParam();
        // Replaces the scripted prompter from SetUp, so that this export opens a real file
        // chooser. It has to be in place before Return is pressed.
        engine().prompter = std::make_shared<GuiUserPrompter>();
        addTrack (2);

        ASSERT_NE (open(), nullptr);
        choose (Row::format, param.formatItem);
        auto* alert = findAlert (dialogTitle);
        // answer() does not fit here: it waits for the export to end, but the file chooser comes
        // up in between and must be answered first.
        ASSERT_TRUE (pressKeys (*alert, "Return"));
        ASSERT_TRUE (answerFileChooser (param.chooserTitle, output.getChildFile (param.typed)));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return engine().scheduler->renderCounter.load() == 0; }));

        const auto files = writtenFiles();
        // A single file also shows that nothing was written under the name as it was typed.
        ASSERT_EQ (files.size(), 1u);
        EXPECT_EQ (files[0].getFileName(), param.written);
        EXPECT_EQ (readBack (files[0]).formatName, param.formatName);
    }

    INSTANTIATE_TEST_SUITE_P (Names, ExportAudioDialogNameTest,
                              ::testing::Values (NameCase { "FLAC (lossless)", "Export as FLAC file. Choose a filename...",
                                                            "x.wav", "x.flac", "FLAC file" },
                                                 NameCase { "AIFF", "Export as AIFF file. Choose a filename...", "x.aif",
                                                            "x.aif", "AIFF file" }));

    TEST_F (ExportAudioDialogTest, EscapeCancelsAndTheChoicesSurviveTheNextOpening)
    {
        addTrack (2);
        auto* first = open();
        ASSERT_NE (first, nullptr);
        // Kept so that the second opening can be shown to use the same dialog object, which is how
        // the choices last.
        auto* made = &dialog();

        choose (Row::bitDepth, "16 Bits");
        choose (Row::format, "MP3 (lossy)");
        choose (Row::quality, "128 kbps");
        choose (Row::channels, "mono");
        answer ("Escape");

        // Escape ends the dialog before the question for a file, so no question is recorded and no
        // configuration exists.
        EXPECT_TRUE (prompter->choices.empty());
        EXPECT_EQ (dialog().getLastConfig(), nullptr);
        // The window is hidden and not destroyed; it can still be asked for here.
        EXPECT_FALSE (dialog().getWindow()->isVisible());
        EXPECT_TRUE (writtenFiles().empty());

        ASSERT_NE (open(), nullptr);
        EXPECT_EQ (&dialog(), made);
        EXPECT_EQ (box (Row::format).getText(), "MP3 (lossy)");
        EXPECT_EQ (box (Row::quality).getText(), "128 kbps");
        EXPECT_TRUE (box (Row::quality).isVisible());
        EXPECT_FALSE (box (Row::bitDepth).isVisible());
        // Although the row is hidden for MP3, its choice from before the change of format is kept.
        EXPECT_EQ (box (Row::bitDepth).getText(), "16 Bits");
        // The channels are the exception: mono was chosen before Escape, but the next opening
        // starts with stereo again.
        EXPECT_EQ (box (Row::channels).getText(), "stereo");

        prompter->answer = output.getChildFile ("song.mp3");
        answer ("Return");

        const auto config = dialog().getLastConfig();
        ASSERT_NE (config, nullptr);
        EXPECT_EQ (config->format, exportMp3);
        // 128 kbps is the second of the MP3 qualities, so its position is 1.
        EXPECT_EQ (config->qualityIndex, 1);
        EXPECT_EQ (config->bitDepth, 16);
        // These follow the box as it was reset to stereo, not the mono chosen before the dialog
        // was cancelled.
        EXPECT_EQ (config->numChannels, 2);
        EXPECT_FALSE (config->multiMono);
        EXPECT_TRUE (prompter->messages.empty()) << prompter->messages[0].second;
        ASSERT_EQ (writtenFiles().size(), 1u);
        EXPECT_GT (output.getChildFile ("song.mp3").getSize(), 0);
    }

    // A box picked with the mouse keeps the focus; the keys still work the
    // dialog: Down moves the box on, Return exports rather than opening the
    // box's list.
    TEST_F (ExportAudioDialogTest, KeysWorkFromAFocusedBox)
    {
        addTrack (2);
        ASSERT_NE (open(), nullptr);
        box (Row::format).grabKeyboardFocus();

        // One press moves the focused box from WAV to the item after it, FLAC.
        ASSERT_TRUE (pressKeys (*findAlert (dialogTitle), "Down"));
        // The box tells its handler later, so the test waits for what the handler does: the bit
        // depths lose their 32. Pressing Return before that could export with rows that do not
        // match the format.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return itemsOf (box (Row::bitDepth)) == sixteenAnd24; }));
        EXPECT_EQ (box (Row::format).getText(), "FLAC (lossless)");

        answer ("Return");

        // Return could also have opened the focused box's list, so the test checks that no list is
        // open.
        EXPECT_FALSE (box (Row::format).isPopupActive());
        // The prompter still answers mix.wav, and the export changes the extension to fit the
        // format, so the file to read is mix.flac.
        const auto written = readBack (output.getChildFile ("mix.flac"));
        EXPECT_EQ (written.formatName, "FLAC file");
        EXPECT_EQ (written.bitsPerSample, 24);
    }
}
