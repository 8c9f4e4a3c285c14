/*
 * Builds the settings pages whose controls take effect as soon as the user changes them. A page's
 * constructor wires the callbacks and ends with setSize, which lays the controls out through
 * resized(). load() then copies stored values into the controls without notification, so filling a
 * page never stores anything; a user's change runs a callback that writes to the shared
 * Preferences and saves. Two paths go further: the analysis page also updates the running worker,
 * and the usage switch leaves storing to its callback. The model controls act on files and re-read
 * the status after each action.
 */
#include "app/SettingsPages.h"

#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "app/DesktopServices.h"
#include "app/ModelDownloadThread.h"
#include "app/Preferences.h"
#include "app/StemSeparationDialog.h"
#include "app/UsageAnalytics.h"
#include "engine/TorvexEngine.h"
#include "separation/DemucsBackend.h"
#include "separation/ModelStore.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // Sizes, geometry and colours of the pages, in pixels unless named
    // otherwise. A page's area is its bounds less the margins; rows are
    // taken off the area's top.
    namespace geometry
    {
        // Page heights must cover the rows taken in resized() plus twice marginY, because rows
        // past the end shrink to nothing. The project page, for example, uses 23+5+46+23+23+5+46 =
        // 171 of its 190 available pixels.
        constexpr int pageWidth = 500;
        constexpr int projectHeight = 200;
        constexpr int analysisHeight = 200;
        constexpr int autoEditHeight = 200;
        constexpr int separationHeight = 250;
        constexpr int privacyHeight = 260;

        constexpr int marginX = 10;
        constexpr int marginY = 5;
        constexpr int row = 23;
        constexpr int gap = 5;
        constexpr int wideGap = 23;

        constexpr int projectHelpIndent = 27;
        constexpr int projectTextHeight = 46;
        constexpr int clearButtonWidth = 160;

        constexpr int typeSwitchIndent = 24;

        /** Start and width of the Auto Edit controls, as parts of the page width. */
        constexpr float controlStart = 0.5f;
        constexpr float controlWidth = 0.4f;

        constexpr int captionWidth = 70;
        constexpr int threadCountWidth = 70;
        constexpr int modelButtonWidth = 100;
        constexpr int modelButtonSpace = 5;

        constexpr int privacyHelpIndent = 27;
        constexpr int privacyHelpHeight = 69;
        constexpr int privacyGap = 11;

        constexpr float smallFontHeight = 13.0f;
        constexpr float projectTextAlpha = 0.7f;
        constexpr float dimmedAlpha = 0.6f;
        constexpr float folderMinimumScale = 0.5f;

        const juce::Colour crossfadeValueColour = juce::Colours::white;
        const juce::Colour crossfadeTrackColour = juce::Colour (0xff808080).withAlpha (0.5f);
    }

    namespace crossfade
    {
        constexpr double minimumMs = 0.0;
        constexpr double maximumMs = 200.0;
        constexpr double stepMs = 1.0;
        constexpr double resetMs = 20.0;
        // Combo box item ids must not be 0, which JUCE uses for "nothing selected". They exist
        // only in the box; the store holds the curve texts below.
        constexpr int equalPowerId = 1;
        constexpr int linearId = 2;
    }

    // These texts are the stored form of the curve, so changing one alters how existing settings
    // files are read. equalPowerCurve must stay equal to settingsdefaults::AutoEditCrossfadeType.
    constexpr const char* linearCurve = "linear";
    constexpr const char* equalPowerCurve = "equalPower";

    /** Takes rows off the top of a page's area; a row is never taller than
        what remains. */
    class Rows
    {
    public:
        // The area is computed once, from the page's size at that moment, so each resized() makes
        // a new Rows. A page of 500 x 200 gives an area of 480 x 190 starting at (10, 5).
        explicit Rows (const juce::Component& page)
            : area (page.getLocalBounds().reduced (geometry::marginX, geometry::marginY)) {}

        juce::Rectangle<int> take (int height) { return area.removeFromTop (height); }
        void skip (int height) { area.removeFromTop (height); }

    private:
        juce::Rectangle<int> area;
    };

    /** Hands Return from a page's control to its window. Showing a tab, or
        clicking a control, gives that control the focus, and a focused JUCE
        button clicks itself on Return: Return would flip a setting and write
        it instead of closing the dialog. */
    struct ReturnGoesToWindow : juce::KeyListener
    {
        // JUCE asks a component's key listeners before the component itself, so this sees Return
        // ahead of the button. Other keys go on to the control, which keeps Space working as a
        // click.
        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
        {
            if (key != juce::KeyPress::returnKey || origin == nullptr)
                return false;

            auto* window = origin->getTopLevelComponent();
            // The window's own answer is returned, so a Return it does not use still reaches the
            // control. A control that is its own top-level component has no window to pass the key
            // to.
            return window != origin && window->keyPressed (key);
        }
    };

    // One instance serves all pages: it has no state, and addKeyListener keeps only the pointer,
    // so it has to outlive the controls that hold it.
    ReturnGoesToWindow returnGoesToWindow;

    // Limits the width and keeps the left edge: a 480 pixel row limited to 160 becomes 160 wide,
    // while a row of 100 stays at 100.
    juce::Rectangle<int> atMost (juce::Rectangle<int> bounds, int width)
    {
        return bounds.withWidth (juce::jmin (width, bounds.getWidth()));
    }

    void makeSmall (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (geometry::smallFontHeight));
    }

    // The readFlag functions compare with exactly "true", so flags must be written with these
    // spellings and not as 1 or "True".
    const char* flagText (bool state)
    {
        return state ? "true" : "false";
    }

    // A type without a case here gets an empty title, and its switch would appear without text, so
    // a new analysis type needs its title added.
    juce::String analysisTypeTitle (int type)
    {
        switch (type)
        {
            case AnalysisType::sbic: return "SBic";
            case AnalysisType::beat_degara: return "Beats (Degara)";
            case AnalysisType::onset: return "Onsets";
            case AnalysisType::beat: return "Beats (multifeature)";
            default: return {};
        }
    }

    // Turns the store's std::string, read as UTF-8, into JUCE text that callers can compare, parse
    // or show directly. The fallback is what the store returns for an absent key.
    juce::String readText (const Preferences& preferences, const char* key, const char* fallback)
    {
        return juce::String (preferences.getValue (key, fallback));
    }
}

//==============================================================================
SettingsPage::SettingsPage (Preferences& store) : preferences (store) {}

// Uses the same colour id as the tabs in SettingsDialog, so page and tab strip match as long as
// both resolve it through the same look-and-feel.
void SettingsPage::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// Controls that can take the focus must be added here rather than with addAndMakeVisible alone, or
// Return would click them. Ownership stays with the page; the component tree holds plain pointers.
void SettingsPage::addControl (juce::Component& control)
{
    addAndMakeVisible (control);
    control.addKeyListener (&returnGoesToWindow);
}

// Changes the store only; the caller follows with preferences.save(), so that several keys changed
// together go out in one write.
void SettingsPage::storeFlag (const char* key, bool state)
{
    preferences.setValue (key, flagText (state));
}

//==============================================================================
ProjectSettingsComponent::ProjectSettingsComponent (Preferences& store) : SettingsPage (store)
{
    openLastButton.setButtonText ("Open last project on launch");
    openLastButton.onClick = [this]
    {
        storeFlag (settingskeys::OpenLastProjectOnLaunch, openLastButton.getToggleState());
        preferences.save();
    };

    // The colour is worked out once, at construction, and set on each label; a later change of
    // look-and-feel colours does not reach these two labels.
    const auto dimmedText = getLookAndFeel().findColour (juce::Label::textColourId).withAlpha (geometry::projectTextAlpha);

    for (auto* label : { &helpLabel, &defaultProjectLabel })
    {
        label->setFont (juce::Font (geometry::smallFontHeight));
        label->setColour (juce::Label::textColourId, dimmedText);
        label->setJustificationType (juce::Justification::topLeft);
    }

    helpLabel.setText ("Reopens the project you last worked on when the app starts. A project set as default takes priority.",
                       juce::dontSendNotification);

    clearButton.setButtonText ("Clear default project");
    clearButton.onClick = [this] { clearDefaultProject(); };

    for (auto* control : std::initializer_list<juce::Component*> { &openLastButton, &helpLabel, &clearButton, &defaultProjectLabel })
        addControl (*control);

    // Has to come last: setSize calls resized() at once, and that positions the controls set up
    // above.
    setSize (geometry::pageWidth, geometry::projectHeight);
}

void ProjectSettingsComponent::load()
{
    openLastButton.setToggleState (getOpenLastProjectOnLaunch (preferences), juce::dontSendNotification);
    updateDefaultProjectLabel();
}

// Presence of the key decides, not its text: a key that holds an empty text gives a blank label
// and an enabled button, so that it can still be cleared.
void ProjectSettingsComponent::updateDefaultProjectLabel()
{
    const bool hasDefault = preferences.containsKey (settingskeys::DefaultProjectFile);
    defaultProjectLabel.setText (hasDefault ? readText (preferences, settingskeys::DefaultProjectFile, "")
                                            : juce::String ("No default project set"),
                                 juce::dontSendNotification);
    clearButton.setEnabled (hasDefault);
}

// The label is refreshed from the store rather than set directly, so it shows what the store holds
// after the removal. If the key was already absent, nothing is marked for writing.
void ProjectSettingsComponent::clearDefaultProject()
{
    preferences.removeValue (settingskeys::DefaultProjectFile);
    preferences.save();
    updateDefaultProjectLabel();
}

// From the top, the switch takes y 5 to 28, the help 33 to 79, the button 102 to 125 and the
// project path 130 to 176, inside an area that ends at 195.
void ProjectSettingsComponent::resized()
{
    Rows rows (*this);
    openLastButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);
    helpLabel.setBounds (rows.take (geometry::projectTextHeight).withTrimmedLeft (geometry::projectHelpIndent));
    rows.skip (geometry::wideGap);
    clearButton.setBounds (atMost (rows.take (geometry::row), geometry::clearButtonWidth));
    rows.skip (geometry::gap);
    defaultProjectLabel.setBounds (rows.take (geometry::projectTextHeight));
}

//==============================================================================
AnalysisSettingsComponent::AnalysisSettingsComponent (std::shared_ptr<TorvexEngine> theEngine, Preferences& store)
    : SettingsPage (store), engine (std::move (theEngine))
{
    masterButton.setButtonText ("Analyse new audio files automatically");
    masterButton.onClick = [this] { save(); };
    addControl (masterButton);

    // The order of allAnalysisTypes() sets the order of the switches on the page and, through
    // tickedTypes(), the order of the stored list.
    for (const auto type : allAnalysisTypes())
    {
        auto button = std::make_unique<juce::ToggleButton> (analysisTypeTitle (type));
        button->onClick = [this] { save(); };
        addControl (*button);
        // Moving the pointer does not move the button, so the component tree's pointer from
        // addControl stays valid here and whenever the vector grows.
        typeButtons.emplace_back (type, std::move (button));
    }

    makeSmall (helpLabel, "Auto Edit uses SBic and Beats (Degara).");
    helpLabel.setAlpha (geometry::dimmedAlpha);
    addControl (helpLabel);

    // The type buttons must exist by now, since the resized() call made from here walks
    // typeButtons.
    setSize (geometry::pageWidth, geometry::analysisHeight);
}

// With no stored list, SBic and Beats (Degara) come up ticked; a stored empty list ticks none. A
// stored type that has no button is not shown, and the next save() leaves it out.
void AnalysisSettingsComponent::load()
{
    const bool enabled = getAutoAnalysisEnabled (preferences);
    const auto types = getAutoAnalysisTypes (preferences);
    masterButton.setToggleState (enabled, juce::dontSendNotification);

    for (auto& [type, button] : typeButtons)
    {
        button->setToggleState (std::find (types.begin(), types.end(), type) != types.end(), juce::dontSendNotification);
        button->setEnabled (enabled);
    }
}

// Looks at the ticks alone, not at whether a button is enabled, so the choice is still stored in
// full while the master switch is off. With nothing ticked the list is empty, which is stored as a
// choice of its own and differs from an absent key.
std::vector<int> AnalysisSettingsComponent::tickedTypes() const
{
    std::vector<int> types;

    for (const auto& [type, button] : typeButtons)
        if (button->getToggleState())
            types.push_back (type);

    return types;
}

// Runs for the master switch and for each type switch, and rewrites both keys whichever was
// clicked. The store is saved first and the running worker is told afterwards, so the change lasts
// even when there is no worker to tell.
void AnalysisSettingsComponent::save()
{
    const bool enabled = masterButton.getToggleState();

    // The ticks stay while the master switch is off, so that turning it back
    // on restores the same choice.
    for (auto& entry : typeButtons)
        entry.second->setEnabled (enabled);

    const auto types = tickedTypes();
    storeFlag (settingskeys::AutoAnalysisEnabled, enabled);
    preferences.setValue (settingskeys::AutoAnalysisTypes, analysisTypeListToString (types));
    preferences.save();

    // The settings are already on their way to disk at this point; returning here skips just the
    // live update.
    if (engine == nullptr || engine->resourceContainer == nullptr)
        return;

    // The worker's thread reads both while it runs: the flag is atomic and
    // setAnalysisTypes takes the worker's lock.
    if (const auto& worker = engine->resourceContainer->getAnalysisWorker())
    {
        worker->autoAnalysisEnabled.exchange (enabled);
        worker->setAnalysisTypes (types);
    }
}

// The help line starts at y 33 + 28 for each type: four types put it at 145 to 168. The area ends
// at 195, so a fifth type would leave it 22 of its 23 pixels, and more types need a larger
// analysisHeight.
void AnalysisSettingsComponent::resized()
{
    Rows rows (*this);
    masterButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);

    for (auto& entry : typeButtons)
    {
        entry.second->setBounds (rows.take (geometry::row).withTrimmedLeft (geometry::typeSwitchIndent));
        rows.skip (geometry::gap);
    }

    helpLabel.setBounds (rows.take (geometry::row));
}

//==============================================================================
AutoEditSettingsComponent::AutoEditSettingsComponent (Preferences& store) : SettingsPage (store)
{
    crossfadeButton.setButtonText ("Cross-fade the segment joints");
    crossfadeButton.onClick = [this] { save(); };
    addControl (crossfadeButton);

    timeSlider.setSliderStyle (juce::Slider::LinearBar);
    timeSlider.setRange (crossfade::minimumMs, crossfade::maximumMs, crossfade::stepMs);
    timeSlider.setTextValueSuffix (" ms");
    // A double click, or a single click with Alt held, puts the time back to 20 ms, the same value
    // as the default text in settingsdefaults. The two have to be changed together.
    timeSlider.setDoubleClickReturnValue (true, crossfade::resetMs, juce::ModifierKeys::altModifier);
    timeSlider.setColour (juce::Slider::textBoxTextColourId, geometry::crossfadeValueColour);
    timeSlider.setColour (juce::Slider::trackColourId, geometry::crossfadeTrackColour);
    // Also fires while the slider is being dragged, not just on release, so one drag can store and
    // save several times. It is set after setRange, so preparing the slider stores nothing.
    timeSlider.onValueChange = [this] { save(); };
    addControl (timeSlider);
    makeSmall (timeLabel, "Cross-fade time");
    // An attached label joins the slider's parent and follows the slider's position, so it needs
    // neither addControl nor bounds in resized(). The slider is added to the page first, so the
    // parent is already known.
    timeLabel.attachToComponent (&timeSlider, true);

    typeBox.addItem ("Equal power", crossfade::equalPowerId);
    typeBox.addItem ("Linear", crossfade::linearId);
    typeBox.onChange = [this] { save(); };
    addControl (typeBox);
    makeSmall (typeLabel, "Cross-fade type");
    typeLabel.attachToComponent (&typeBox, true);

    setSize (geometry::pageWidth, geometry::autoEditHeight);
}

void AutoEditSettingsComponent::load()
{
    const bool enabled = readFlagAbsentMeansTrue (preferences, settingskeys::AutoEditCrossfadesEnabled);
    crossfadeButton.setToggleState (enabled, juce::dontSendNotification);
    // The slider clamps a stored time outside 0..200 for display; the store
    // keeps it until the user moves the slider.
    timeSlider.setValue (readText (preferences, settingskeys::AutoEditCrossfadeMs, settingsdefaults::AutoEditCrossfadeMs).getDoubleValue(),
                         juce::dontSendNotification);
    // Anything but exactly "linear" selects equal power, so an unknown stored text never leaves
    // the box empty. The next save() then replaces that text with "equalPower".
    const bool linear = readText (preferences, settingskeys::AutoEditCrossfadeType, settingsdefaults::AutoEditCrossfadeType) == linearCurve;
    typeBox.setSelectedId (linear ? crossfade::linearId : crossfade::equalPowerId, juce::dontSendNotification);
    enableCrossfadeControls (enabled);
}

// The captions are children of the page, not of the controls they name, so they must be disabled
// by themselves to look dimmed with them.
void AutoEditSettingsComponent::enableCrossfadeControls (bool enabled)
{
    for (auto* control : std::initializer_list<juce::Component*> { &timeSlider, &timeLabel, &typeBox, &typeLabel })
        control->setEnabled (enabled);
}

// Writes all three keys from what the controls show, whichever one changed. A stored time of 500
// is shown as 200, for example, and a click on the switch then stores 200.
void AutoEditSettingsComponent::save()
{
    const bool enabled = crossfadeButton.getToggleState();
    enableCrossfadeControls (enabled);
    storeFlag (settingskeys::AutoEditCrossfadesEnabled, enabled);
    // The slider moves in steps of 1 ms, so the cast drops no fraction: 35.0 is stored as "35" and
    // not as "35.0".
    preferences.setValue (settingskeys::AutoEditCrossfadeMs, juce::String ((int) timeSlider.getValue()).toStdString());
    preferences.setValue (settingskeys::AutoEditCrossfadeType,
                          typeBox.getSelectedId() == crossfade::linearId ? linearCurve : equalPowerCurve);
    preferences.save();
}

// The rows supply just the vertical position, 33 to 56 and 61 to 84. Horizontally, a 500 pixel
// page gives x = 250 and a width of 200, which leaves the left half to the captions.
void AutoEditSettingsComponent::resized()
{
    Rows rows (*this);
    crossfadeButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);
    const auto sliderRow = rows.take (geometry::row);
    rows.skip (geometry::gap);
    const auto comboRow = rows.take (geometry::row);

    // Both controls start at the page's middle; their attached captions
    // place themselves to the left.
    const auto x = juce::roundToInt ((float) getWidth() * geometry::controlStart);
    const auto width = juce::roundToInt ((float) getWidth() * geometry::controlWidth);
    timeSlider.setBounds (x, sliderRow.getY(), width, sliderRow.getHeight());
    typeBox.setBounds (x, comboRow.getY(), width, comboRow.getHeight());
}

//==============================================================================
SeparationSettingsComponent::SeparationSettingsComponent (Preferences& store) : SettingsPage (store)
{
    muteButton.setButtonText ("Mute the original track after separating");
    muteButton.onClick = [this] { save(); };

    makeSmall (threadsCaption, "Threads");

    // Each item's id is the thread count itself, so load() can select by count and save() can
    // store the selected id without a lookup table. With 8 cores the ids run from 1 to 8.
    for (int count = 1; count <= getCoreCount(); ++count)
        threadsBox.addItem (juce::String (count), count);

    threadsBox.onChange = [this] { save(); };

    makeSmall (threadsHelp, "Each thread separates one segment of the clip.\nMore threads finish sooner but use more memory.");
    threadsHelp.setAlpha (geometry::dimmedAlpha);
    // A scale of 1 forbids squeezing the letters to fit. The folder path below may instead be
    // squeezed to half its width, so that more of a long path stays readable.
    threadsHelp.setMinimumHorizontalScale (1.0f);

    makeSmall (modelCaption, "Model");
    makeSmall (modelStatus, {});
    makeSmall (modelFolder, {});
    modelFolder.setAlpha (geometry::dimmedAlpha);
    modelFolder.setMinimumHorizontalScale (geometry::folderMinimumScale);

    downloadButton.setButtonText ("Download");
    downloadButton.onClick = [this] { downloadModel(); };
    removeButton.setButtonText ("Remove");
    removeButton.onClick = [this] { removeModel(); };
    importButton.setButtonText ("Import File");
    importButton.onClick = [this] { importModel(); };
    showFolderButton.setButtonText ("Show Folder");
    showFolderButton.onClick = [this] { showModelFolder(); };

    for (auto* control : std::initializer_list<juce::Component*> { &muteButton, &threadsCaption, &threadsBox, &threadsHelp,
                                                                   &modelCaption, &modelStatus, &modelFolder,
                                                                   &downloadButton, &removeButton, &importButton,
                                                                   &showFolderButton })
        addControl (*control);

    setSize (geometry::pageWidth, geometry::separationHeight);
}

// The floor of 1 ensures that the thread box has at least one entry, even if the system reports no
// physical cores. Hyper-threads are not counted.
int SeparationSettingsComponent::getCoreCount()
{
    return juce::jmax (1, juce::SystemStats::getNumPhysicalCpus());
}

// separationThreadCount gets the key's presence as well as its text, so an absent key can be told
// from an empty one. The box can show the result only if it is one of the ids added in the
// constructor.
void SeparationSettingsComponent::load()
{
    // The count a separation would use, so that the page shows what runs.
    threadsBox.setSelectedId (separationThreadCount (preferences.containsKey (settingskeys::SeparationThreads),
                                                     readText (preferences, settingskeys::SeparationThreads, "")),
                              juce::dontSendNotification);
    muteButton.setToggleState (readFlagAbsentMeansTrue (preferences, settingskeys::SeparationMuteSource), juce::dontSendNotification);
    updateModelStatus();
}

// Both keys are written whichever control changed. Toggling the mute switch therefore also stores
// the thread count on display, even if that count had been worked out without a stored key.
void SeparationSettingsComponent::save()
{
    preferences.setValue (settingskeys::SeparationThreads, juce::String (threadsBox.getSelectedId()).toStdString());
    storeFlag (settingskeys::SeparationMuteSource, muteButton.getToggleState());
    preferences.save();
}

// Builds a new store object and queries it on each call, so the labels and buttons follow the
// model's present state and nothing is cached in the page. Call it after anything that may add or
// remove the model.
void SeparationSettingsComponent::updateModelStatus()
{
    const auto store = makeModelStore();
    const bool builtIn = DemucsBackend::isBuiltIn();
    const bool installed = store.isInstalled();
    const bool downloadable = store.isDownloadConfigured();

    // The order of the cases matters: a build without separation says so even if a model file is
    // present, and the download text is reached only when there is neither a model nor a way to
    // fetch one.
    if (! builtIn)
    {
        modelStatus.setText ("This build was made without stem separation.", juce::dontSendNotification);
    }
    else if (! installed && ! downloadable)
    {
        // "not downloaded, 0 MB" would offer a download this build cannot
        // make; the store says why instead.
        modelStatus.setText (store.getDownloadUnavailableText(), juce::dontSendNotification);
    }
    else
    {
        // A build that does not know the model's size shows the size of the
        // file it found.
        const auto bytes = store.getExpectedSize() > 0 ? store.getExpectedSize() : store.getModelFile().getSize();
        modelStatus.setText (juce::String ("Demucs htdemucs (4 stems) ") + (installed ? "installed, " : "not downloaded, ")
                                 + juce::String (bytes / bytesPerMegabyte) + " MB",
                             juce::dontSendNotification);
    }

    modelFolder.setText (store.getFolder().getFullPathName(), juce::dontSendNotification);
    // Downloading needs a build that can use the model, no installed model and a configured
    // source. Removing depends on the installed model alone, so it also works in a build without
    // separation, and importing stays possible while a model is installed.
    downloadButton.setEnabled (builtIn && ! installed && downloadable);
    removeButton.setEnabled (installed);
    importButton.setEnabled (builtIn);
    showFolderButton.setEnabled (true);
}

void SeparationSettingsComponent::downloadModel()
{
    // The download window runs its own modal loop until the download has
    // ended, so the status read afterwards is the outcome's.
    runModelDownload (makeModelStore(), this);
    updateModelStatus();
}

// The status is read back afterwards instead of being assumed, so a model that is still there
// keeps showing as installed and its button stays enabled.
void SeparationSettingsComponent::removeModel()
{
    makeModelStore().remove();
    updateModelStatus();
}

void SeparationSettingsComponent::importModel()
{
    const auto store = makeModelStore();
    juce::File chosen;

    // When chooseModelFile is set it supplies the file in place of the native chooser, so an
    // import can run without a dialog. An empty File from it counts as a cancel.
    if (chooseModelFile != nullptr)
    {
        chosen = chooseModelFile();
    }
    else
    {
        juce::FileChooser chooser ("Import the separation model", juce::File(), "*.bin");

        if (chooser.browseForFileToOpen())
            chosen = chooser.getResult();
    }

    // A cancelled choice leaves the File empty and skips the import without a message. The status
    // refresh below runs in every case; after a failure it happens while the message is still
    // open, because the message box does not block.
    if (chosen != juce::File())
    {
        juce::String error;

        if (! store.importFrom (chosen, error))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Import failed", error, {}, this);
    }

    updateModelStatus();
}

void SeparationSettingsComponent::showModelFolder()
{
    const auto folder = makeModelStore().getFolder();

    // The folder may not exist before the first download or import, so it is created to give the
    // desktop something to open.
    if (! folder.isDirectory())
        folder.createDirectory();

    // An argument list, never a shell: the path may hold any character.
    openWithDesktop (folder.getFullPathName());
}

// The captions fill a 70 pixel column on the left, and the controls and texts beside them start
// after it. The model part begins at y 107, after the wide gap, and the button row ends at 186 of
// an area that ends at 245.
void SeparationSettingsComponent::resized()
{
    Rows rows (*this);
    muteButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);

    const auto threadsRow = rows.take (geometry::row);
    threadsCaption.setBounds (atMost (threadsRow, geometry::captionWidth));
    threadsBox.setBounds (atMost (threadsRow.withTrimmedLeft (geometry::captionWidth), geometry::threadCountWidth));
    rows.skip (geometry::gap);
    threadsHelp.setBounds (rows.take (geometry::row).withTrimmedLeft (geometry::captionWidth));
    rows.skip (geometry::wideGap);

    const auto modelRow = rows.take (geometry::row);
    modelCaption.setBounds (atMost (modelRow, geometry::captionWidth));
    modelStatus.setBounds (modelRow.withTrimmedLeft (geometry::captionWidth));
    rows.skip (geometry::gap);
    modelFolder.setBounds (rows.take (geometry::row).withTrimmedLeft (geometry::captionWidth));
    rows.skip (geometry::gap);

    // On a 500 pixel page the row is 480 - 70 = 410 wide. Three buttons and three spaces take 315,
    // so the last button gets the remaining 95 instead of its full 100.
    auto buttonRow = rows.take (geometry::row).withTrimmedLeft (geometry::captionWidth);
    downloadButton.setBounds (buttonRow.removeFromLeft (geometry::modelButtonWidth));
    buttonRow.removeFromLeft (geometry::modelButtonSpace);
    removeButton.setBounds (buttonRow.removeFromLeft (geometry::modelButtonWidth));
    buttonRow.removeFromLeft (geometry::modelButtonSpace);
    importButton.setBounds (buttonRow.removeFromLeft (geometry::modelButtonWidth));
    buttonRow.removeFromLeft (geometry::modelButtonSpace);
    showFolderButton.setBounds (buttonRow.removeFromLeft (geometry::modelButtonWidth));
}

//==============================================================================
PrivacySettingsComponent::PrivacySettingsComponent (Preferences& store, std::function<void (bool)> usageStatsChanged)
    : SettingsPage (store), onUsageStatsChanged (std::move (usageStatsChanged))
{
    usageButton.setButtonText ("Share anonymous usage statistics");
    usageButton.onClick = [this]
    {
        // The page does not write the consent itself: SettingsDialog passes a function that hands
        // the answer to the usage analytics. Without a callback a click changes just the button,
        // and the next load() sets it back to the stored answer.
        if (onUsageStatsChanged != nullptr)
            onUsageStatsChanged (usageButton.getToggleState());
    };

    usageHelp.setText ("Helps improve Kestrolin by reporting app launches and feature usage. No audio, project content or "
                       "personal data is collected; the install is identified only by a random ID.",
                       juce::dontSendNotification);

    updateButton.setButtonText ("Check for updates automatically");
    updateButton.onClick = [this]
    {
        // Unlike the usage switch, this one is stored right here, since its click has nothing else
        // to start or stop.
        storeFlag (settingskeys::UpdateCheckEnabled, updateButton.getToggleState());
        preferences.save();
    };

    updateHelp.setText ("Once a day, Kestrolin asks its release server whether a newer version exists. One plain request; "
                        "nothing about you or your projects is sent.",
                        juce::dontSendNotification);

    for (auto* help : { &usageHelp, &updateHelp })
        help->setJustificationType (juce::Justification::topLeft);

    for (auto* control : std::initializer_list<juce::Component*> { &usageButton, &usageHelp, &updateButton, &updateHelp })
        addControl (*control);

    setSize (geometry::pageWidth, geometry::privacyHeight);
}

// Consent is read through UsageAnalytics, so the switch shows the same answer that class works
// with. The update check counts as on while its key is absent.
void PrivacySettingsComponent::load()
{
    usageButton.setToggleState (UsageAnalytics::isConsentGiven (preferences), juce::dontSendNotification);
    updateButton.setToggleState (readFlagAbsentMeansTrue (preferences, settingskeys::UpdateCheckEnabled), juce::dontSendNotification);
}

// Two blocks of a switch and its indented help: the first covers y 5 to 102, the second 113 to
// 210, within an area that ends at 255.
void PrivacySettingsComponent::resized()
{
    Rows rows (*this);
    usageButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);
    usageHelp.setBounds (rows.take (geometry::privacyHelpHeight).withTrimmedLeft (geometry::privacyHelpIndent));
    rows.skip (geometry::privacyGap);
    updateButton.setBounds (rows.take (geometry::row));
    rows.skip (geometry::gap);
    updateHelp.setBounds (rows.take (geometry::privacyHelpHeight).withTrimmedLeft (geometry::privacyHelpIndent));
}

} // namespace torvex
