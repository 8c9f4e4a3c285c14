/*
 * Shows the export window around a component that outlives it, then turns the boxes' state into a
 * configuration. invokeInternal refreshes the rows and enters the modal state, whose callback
 * passes the button's result to startExport. That reads the boxes and hands configuration and
 * thread to ExportUtil, so invokeInternal has to come first: the channels box is read without a
 * null test.
 */
#include "app/ExportAudioDialog.h"

#include "app/AudioExportThread.h"
#include "app/DialogWindow.h"
#include "app/ExportAudioComponent.h"
#include "app/ExportUtil.h"
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

namespace
{

    // Must match the order of ExportAudioComponent::channelChoices, whose item ids start at 1.
    enum ChannelItem
    {
        monoItem = 1,
        stereoItem = 2,
        multiChannelItem = 3,
        multiMonoItem = 4
    };

    /** The rate the sample-rate box shows: its selected item, or the
        device's rate that it shows as text when no item matches. */
    double shownSampleRate (const juce::ComboBox& box)
    {
        // Item ids are the rates in Hz, so id 48000 gives 48000.0.
        if (box.getSelectedId() > 0)
            return (double) box.getSelectedId();

        // Text that doesn't start with a number gives 0, which startExport ignores.
        return box.getText().getDoubleValue();
    }
}

// component is declared before engine, so it copies e before the move empties it.
ExportAudioDialog::ExportAudioDialog (std::shared_ptr<TorvexEngine> e)
    : component (std::make_unique<ExportAudioComponent> (e)), engine (std::move (e))
{
}

ExportAudioDialog::~ExportAudioDialog()
{
    // The window holds the kept component as a child it does not own.
    window.reset();
}

void ExportAudioDialog::invokeInternal (std::shared_ptr<MainComponent> main)
{
    mainComponent = std::move (main);

    window = std::make_unique<juce::AlertWindow> ("Export Audio", juce::String(), juce::MessageBoxIconType::NoIcon,
                                                  mainComponent.get());
    window->addCustomComponent (component.get());
    dialogwindow::addButtons (*window, "Export...");

    component->updateFormatComboBox();
    component->updateSampleRateComboBox();
    component->updateChannelsComboBox();
    component->applyFormatRule();

    dialogwindow::enterModalState<ExportAudioDialog> (*this, [] (ExportAudioDialog& dialog, int result)
    {
        dialog.startExport (result);
    });
}

void ExportAudioDialog::startExport (int result)
{
    if (window != nullptr)
    {
        // The window is only hidden here; it lives until the next invocation or the destructor.
        window->exitModalState (result);
        window->setVisible (false);
    }

    if (result == dialogwindow::cancelResult)
        return;

    auto config = std::make_shared<ExportAudioConfig>();
    // Set after the cancel test, so a cancelled window leaves the previous configuration in place.
    lastConfig = config;

    using Row = ExportAudioComponent::Row;
    const auto selectedFormat = component->getSelectedFormat();
    config->format = selectedFormat >= 0 ? selectedFormat : exportWav;

    const auto* quality = component->getBox (Row::quality);

    // Ids are the quality index plus one, as 0 means no selection: id 3 gives index 2.
    if (quality != nullptr && quality->getSelectedId() > 0)
        config->qualityIndex = quality->getSelectedId() - 1;
    else
        config->qualityIndex = AudioExporter::findQualityIndex (config->format, defaultExportKbps).value_or (-1);

    if (const auto* sampleRate = component->getBox (Row::sampleRate))
    {
        const auto rate = shownSampleRate (*sampleRate);

        if (rate > 0.0)
            config->sampleRate = rate;
    }

    const auto numDocumentChannels = engine->trackContainer->getNumChannels();

    // With six document channels the items give 1, 2, 6 and 6, the last with multiMono set.
    switch (component->getBox (Row::channels)->getSelectedId())
    {
        case monoItem:         config->numChannels = 1; break;
        case multiChannelItem: config->numChannels = numDocumentChannels; break;
        case multiMonoItem:    config->numChannels = numDocumentChannels; config->multiMono = true; break;
        case stereoItem:
        default:               config->numChannels = 2; break;
    }

    // The hidden box of a lossy format keeps the last lossless depth, which
    // the exporter does not use for it.
    if (const auto* bitDepth = component->getBox (Row::bitDepth); bitDepth != nullptr && bitDepth->getSelectedId() > 0)
        config->bitDepth = bitDepth->getSelectedId();

    // Thread and ExportUtil share one configuration, so the thread sees the output file chosen
    // later.
    auto thread = std::make_shared<AudioExportThread> (*engine, config);
    ExportUtil::exportAudio ({}, engine, config, std::move (thread), false);
}

} // namespace torvex
