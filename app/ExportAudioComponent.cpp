/*
 * Shows the export choices as labelled combo boxes and keeps them consistent with the chosen
 * format. Each update method creates its row through makeRow on first use and fills the box;
 * nothing is created in the constructor. The format row should come first, since the bit depth and
 * quality rows read it through getSelectedFormat. A later change of format runs applyFormatRule,
 * which refills and shows one of those two rows, hides the other and lays out again. The boxes
 * themselves hold the selections.
 */
#include "app/ExportAudioComponent.h"

#include "engine/AudioExporter.h"
#include "engine/ExportFormat.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

namespace
{
    // Geometry of the rows, in pixels unless named otherwise. Every box
    // starts and spans a share of the component's width; each present row
    // moves the next one down by one pitch.
    namespace geometry
    {
        constexpr int width = 400;
        constexpr int height = 130;

        constexpr float boxStart = 0.42f;
        constexpr float boxWidth = 0.5f;
        constexpr int boxHeight = 23;
        constexpr int firstRowY = 20;
        constexpr int rowPitch = 28;

        constexpr float labelFontHeight = 13.0f;
    }

    constexpr int defaultBitDepth = 24;
    constexpr int stereoId = 2;

    /** Item texts of the format box, in ExportFormat order: the name, and
        what kind of compression the format is. */
    juce::String formatItemText (int format)
    {
        const auto name = AudioExporter::getFormatName (format);

        switch (toExportFormat (format))
        {
            case exportFlac:      return name + " (lossless)";
            case exportOggVorbis:
            case exportMp3:       return name + " (lossy)";
            case exportWav:
            case exportAiff:      break;
        }

        return name;
    }

    // Items and the device's rate must both be written by this function, since setText selects an
    // item only when the texts match exactly.
    juce::String rateText (double rate)
    {
        return juce::String (juce::roundToInt (rate)) + " Hz";
    }

    /** Hands Return from a box to its window. Picking an item with the
        mouse leaves the box with the focus, and a focused box opens its
        list on Return: Return would never reach "Export...". */
    struct ReturnGoesToWindow : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
        {
            // Key listeners are asked before the box's own key handling, so returning false leaves
            // the key to the box. Return with a modifier held does not match and goes that way
            // too.
            if (key != juce::KeyPress::returnKey || origin == nullptr)
                return false;

            auto* window = origin->getTopLevelComponent();
            // A box outside a window is its own top-level component; the first test keeps the key
            // from being sent back to it.
            return window != origin && window->keyPressed (key);
        }
    };
}

ExportAudioComponent::ExportAudioComponent (std::shared_ptr<TorvexEngine> e)
    : engine (std::move (e)), returnToWindow (std::make_unique<ReturnGoesToWindow>())
{
    setSize (geometry::width, geometry::height);
}

ExportAudioComponent::~ExportAudioComponent()
{
    // The boxes hold the listener by raw pointer, so it is taken off while both still exist,
    // whatever order the members are destroyed in.
    for (auto& row : rows)
        if (row.box != nullptr)
            row.box->removeKeyListener (returnToWindow.get());
}

juce::ComboBox& ExportAudioComponent::makeRow (Row which, const juce::String& labelText, bool visible)
{
    auto& row = rowOf (which);

    // Visibility and label text count only when the row is first made; a later refill does not
    // bring a hidden row back.
    if (row.box == nullptr)
    {
        row.box = std::make_unique<juce::ComboBox>();
        row.box->addKeyListener (returnToWindow.get());
        addChildComponent (*row.box);
        row.box->setVisible (visible);

        row.label = std::make_unique<juce::Label> (juce::String(), labelText);
        row.label->setFont (juce::Font (geometry::labelFontHeight));
        // The label follows the box from here on: it joins the box's parent, sits to its left and
        // is shown or hidden with it. That is why resized places boxes only.
        row.label->attachToComponent (row.box.get(), true);
    }

    return *row.box;
}

juce::ComboBox* ExportAudioComponent::getBox (Row row) const noexcept
{
    return rows[(size_t) row].box.get();
}

juce::Label* ExportAudioComponent::getLabel (Row row) const noexcept
{
    return rows[(size_t) row].label.get();
}

int ExportAudioComponent::getSelectedFormat() const
{
    const auto* box = getBox (Row::format);
    const auto id = box != nullptr ? box->getSelectedId() : 0;
    // Item ids are the format plus one, because a combo box uses id 0 for no selection; -1 stands
    // for none.
    return id >= exportWav + 1 && id <= exportMp3 + 1 ? id - 1 : -1;
}

void ExportAudioComponent::updateFormatComboBox()
{
    // Filling the box again would put the user's choice back to WAV.
    if (getBox (Row::format) != nullptr)
        return;

    auto& box = makeRow (Row::format, "Format:", true);

    for (const auto format : { exportWav, exportFlac, exportAiff, exportOggVorbis, exportMp3 })
        box.addItem (formatItemText (format), format + 1);

    box.setSelectedId (exportWav + 1, juce::dontSendNotification);
    box.onChange = [this] { applyFormatRule(); };
}

void ExportAudioComponent::updateSampleRateComboBox()
{
    auto* device = engine != nullptr && engine->deviceManager != nullptr ? engine->deviceManager->getCurrentAudioDevice()
                                                                         : nullptr;

    // Without a device no row is made, and resized closes the gap; a row made earlier stays as it
    // was.
    if (device == nullptr)
        return;

    auto& box = makeRow (Row::sampleRate, "Sample rate:", true);
    box.clear (juce::dontSendNotification);

    for (const auto rate : sampleRateChoices)
        box.addItem (rateText (rate), juce::roundToInt (rate));

    // A rate without an item (11025 Hz) stays as the box's text and is
    // what the export then uses.
    box.setText (rateText (device->getCurrentSampleRate()), juce::dontSendNotification);
}

void ExportAudioComponent::updateChannelsComboBox()
{
    auto& box = makeRow (Row::channels, "Output channels:", true);
    box.clear (juce::dontSendNotification);

    const auto numChannels = engine != nullptr && engine->trackContainer != nullptr
                                 ? engine->trackContainer->getNumChannels()
                                 : 0;

    for (size_t i = 0; i < channelChoices.size(); ++i)
    {
        juce::String text (channelChoices[i]);

        // Only the last choice names a number of files, one for each channel of the track
        // container: " (8 files)" for 8, and 0 without an engine or container.
        if (i == channelChoices.size() - 1)
            text << " (" << numChannels << " files)";

        box.addItem (text, (int) i + 1);
    }

    box.setSelectedId (stereoId, juce::dontSendNotification);
}

void ExportAudioComponent::updateBitDepthComboBox()
{
    auto& box = makeRow (Row::bitDepth, "Bit depth:", true);
    // Read before clear, which drops the selection.
    const auto previous = box.getSelectedId();
    box.clear (juce::dontSendNotification);

    const auto format = getSelectedFormat();

    if (isLossyExportFormat (format))
        return;

    // No selection counts as WAV here, as it does for the export.
    const auto possible = AudioExporter::createFormat (format)->getPossibleBitDepths();

    for (const auto bits : bitDepthChoices)
        if (possible.contains (bits))
            box.addItem (juce::String (bits) + " Bits", bits);

    // Keeps the earlier depth if the new format offers it: 16 stays 16, while 32 falls back to 24
    // where 32 is not possible. On the first fill previous is 0, which matches no item, so 24 is
    // chosen.
    const auto offered = box.indexOfItemId (previous) >= 0;
    box.setSelectedId (offered ? previous : defaultBitDepth, juce::dontSendNotification);
}

void ExportAudioComponent::updateQualityComboBox()
{
    auto& box = makeRow (Row::quality, "Quality:", false);
    // The rate is carried over as a number, not as an item position, since the options depend on
    // the format. An empty box gives 0.
    const auto previousKbps = box.getText().getIntValue();
    box.clear (juce::dontSendNotification);

    const auto format = getSelectedFormat();
    const auto options = getFormatQualityOptions (format);

    for (int i = 0; i < options.size(); ++i)
        box.addItem (options[i], i + 1);

    const auto index = AudioExporter::findQualityIndex (format, previousKbps);
    const auto fallback = AudioExporter::findQualityIndex (format, defaultExportKbps);

    if (index.has_value())
        box.setSelectedId (*index + 1, juce::dontSendNotification);
    else if (fallback.has_value())
        box.setSelectedId (*fallback + 1, juce::dontSendNotification);
}

void ExportAudioComponent::applyFormatRule()
{
    const auto lossy = isLossyExportFormat (getSelectedFormat());

    // Only the row about to be shown is refilled. The hidden bit depth box keeps its selection, so
    // going from WAV to MP3 and back restores the depth.
    if (lossy)
        updateQualityComboBox();
    else
        updateBitDepthComboBox();

    if (auto* bitDepth = getBox (Row::bitDepth))
        bitDepth->setVisible (! lossy);

    if (auto* quality = getBox (Row::quality))
        quality->setVisible (lossy);

    // The quality box may have just been made and has no bounds yet; the component's own size has
    // not changed, so no layout would follow by itself.
    resized();
}

void ExportAudioComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ExportAudioComponent::resized()
{
    // At a width of 400, boxes start at x 168 and are 200 wide. With all three upper rows present
    // they lie at y 20, 48 and 76.
    const auto x = proportionOfWidth (geometry::boxStart);
    const auto w = proportionOfWidth (geometry::boxWidth);
    auto y = geometry::firstRowY;

    for (const auto row : { Row::format, Row::sampleRate, Row::channels })
    {
        if (auto* box = getBox (row))
        {
            box->setBounds (x, y, w, geometry::boxHeight);
            y += geometry::rowPitch;
        }
    }

    // Both boxes get the same place, as the format rule shows only one of them, so y does not
    // advance. With three rows above that is y 104, ending at 127 of 130.
    for (const auto row : { Row::bitDepth, Row::quality })
        if (auto* box = getBox (row))
            box->setBounds (x, y, w, geometry::boxHeight);
}

} // namespace torvex
