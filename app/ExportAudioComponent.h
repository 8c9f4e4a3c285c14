#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace torvex
{

/** The bit rate a lossy export format starts at, in kbit/s. */
inline constexpr int defaultExportKbps = 192;

class TorvexEngine;

/** The rows of the export dialog (400 x 130): format, sample rate, output
    channels, and bit depth or quality, each a combo box with its label
    attached on the left. Made once with its dialog and kept, so that the
    format, bit-depth and quality choices survive between exports; a row is
    made the first time it is needed and then stays. The format box's
    change handler (the format rule) shows the bit-depth row for the
    lossless formats and the quality row for the lossy ones.

    Message thread only; the engine must outlive it. */
class ExportAudioComponent : public juce::Component
{
public:
    /** The rows, in the order in which they stand from the top; bit depth
        and quality share the last place. */
    enum class Row
    {
        format,
        sampleRate,
        channels,
        bitDepth,
        quality
    };

    /** Sample rates offered while a device is open, in Hz and in order. */
    static constexpr std::array<double, 10> sampleRateChoices { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0,
                                                                96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    /** The output-channel items, with ids 1 to 4 in this order. */
    static constexpr std::array<const char*, 4> channelChoices { "mono", "stereo", "multi-channel", "multi-mono" };
    /** The bit depths offered where the format's writer takes them. */
    static constexpr std::array<int, 3> bitDepthChoices { 16, 24, 32 };

    explicit ExportAudioComponent (std::shared_ptr<TorvexEngine> engine);
    ~ExportAudioComponent() override;

    /** Makes the format row with its five items and "WAV" selected the
        first time; later calls leave the user's choice alone. */
    void updateFormatComboBox();

    /** With a current audio device: refills the sample-rate row and shows
        the device's rate, which selects its item when there is one. Without
        a device the row is left as it is (or not made). */
    void updateSampleRateComboBox();

    /** Refills the output-channel row, counting the document's channels in
        the multi-mono item, and shows "stereo". */
    void updateChannelsComboBox();

    /** Refills the bit-depth row with the depths the selected format's
        writer takes, keeping the previous depth when it is still offered,
        else 24. */
    void updateBitDepthComboBox();

    /** Refills the quality row with the selected lossy format's options,
        keeping the previous bit rate when it is offered, else 192 kbps. */
    void updateQualityComboBox();

    /** The format box's change handler: bit depth for WAV, FLAC, AIFF (and
        no selection), quality for Ogg Vorbis and MP3; then lays out. */
    void applyFormatRule();

    /** The ExportFormat selected in the format box, or none (-1). */
    int getSelectedFormat() const;

    /** The row's box, or null while the row has not been made. */
    juce::ComboBox* getBox (Row row) const noexcept;
    /** The row's label, or null while the row has not been made. */
    juce::Label* getLabel (Row row) const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct ComboRow
    {
        std::unique_ptr<juce::ComboBox> box;
        std::unique_ptr<juce::Label> label;
    };

    /** The row's box, made (with its label) when missing. */
    juce::ComboBox& makeRow (Row row, const juce::String& labelText, bool visible);
    ComboRow& rowOf (Row row) noexcept { return rows[(size_t) row]; }

    std::shared_ptr<TorvexEngine> engine;
    std::array<ComboRow, 5> rows;
    std::unique_ptr<juce::KeyListener> returnToWindow;

    JUCE_DECLARE_NON_COPYABLE (ExportAudioComponent)
};

} // namespace torvex
