#include "screen/MainComponent.h"

#include "EmbeddedResources.h"
#include "appearance/Theme.h"
#include "profiles/InstallerState.h"
#include "profiles/KivGenericComponentFactory.h"
#include "screen/InstallProgressBand.h"

namespace Oskra::Hardware::KivUpdater
{
MainComponent::MainComponent()
    : MainComponent (createSystemMidiOutputs(), ProfileEnvironment{})
{
}

MainComponent::MainComponent (std::unique_ptr<MidiOutputs> midiOutputsToUse, ProfileEnvironment environmentToUse)
    : midiOutputs (std::move (midiOutputsToUse))
    , environment (std::move (environmentToUse))
{
    KivGenericComponentFactory factory;
    profile = factory.createProfile ("KivDrumSoundContentInstaller", environment);
    probe = std::make_unique<BootloaderProbe> (profile->getBootloaderUsbId(), environment.toolLauncher());
    profile->onInstallEnded ([this] { actOnToolEnd(); });
    probe->onToolEnded ([this] { actOnToolEnd(); });
    // dfu-util names a device it cannot open by its IDs alone, without the
    // "ID " in front of them in the identifier.
    failureReport.setDeviceId (profile->getBootloaderUsbId().fromLastOccurrenceOf (" ", false, false).toStdString());
    probe->watchRuns ([this] (const char* data, size_t size) { failureReport.takeProbeOutput (data, size); },
                      [this] { sayFailures (failureReport.probeRunJudged()); });

    setSize (700, 400);

    startTimer (0, 40);
    startTimer (1, 1000);

    applyLookAndFeel();

    auto robotoMediumTypeface = juce::Typeface::createSystemTypefaceFor (EmbeddedResources::RobotoMedium_ttf,
                                                                         EmbeddedResources::RobotoMedium_ttfSize);
    auto electrolizeTypeface = juce::Typeface::createSystemTypefaceFor (EmbeddedResources::ElectrolizeRegular_ttf,
                                                                        EmbeddedResources::ElectrolizeRegular_ttfSize);
    const juce::Font robotoMedium (robotoMediumTypeface);
    const juce::Font electrolize (electrolizeTypeface);
    lookAndFeel.setDefaultSansSerifTypeface (robotoMediumTypeface);

    // JUCE finds the typeface of a font that names none of its own (the
    // button's, the device box's, the "Warning" box's) through the default
    // look-and-feel only, whichever look-and-feel draws the widget: the
    // embedded face must be the default's too, or those texts come out in a
    // system font, or not at all on a system without one.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (robotoMediumTypeface);

    configureWidgets (robotoMedium, electrolize);
    installProgressFont = robotoMedium.withPointHeight (11.0f);

    resolveProbeTool();
    setState (waitingForConnection);
    refreshDeviceList();
    runBootloaderProbe();
    usbArrivalWatch = environment.watchUsbArrivals ([this] { usbDeviceArrived(); });
    sayPendingReasons();
}

MainComponent::~MainComponent()
{
    usbArrivalWatch.reset();
    // The look-and-feel is destroyed before the widgets, so none may use it
    // then; an open drop-down of the device box uses it too.
    midiDeviceBox.hidePopup();
    setLookAndFeel (nullptr);
    probe->watchRuns ({}, {}); // a run stopped now says nothing more
    stopProbe();
}

void MainComponent::actOnToolEnd()
{
    // The end of the probe or of the installation is acted on at once rather
    // than at the next tick: a tick of timer 0, besides the timers' own, so
    // it never makes a probe attempt.
    timerCallback (0);

    // JUCE paints a window's changes at its next vertical blank (every 10 ms
    // on a display that reports no rate, 16.7 ms at 60 Hz); what a tool's end
    // changed, a few times an installation, is painted now instead.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void MainComponent::applyLookAndFeel()
{
    setLookAndFeel (&lookAndFeel);

    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, backgroundColour);
    lookAndFeel.setColour (juce::PopupMenu::textColourId, darkColour);
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, backgroundColour);
    lookAndFeel.setColour (juce::ComboBox::textColourId, darkColour);
    lookAndFeel.setColour (juce::ComboBox::buttonColourId, backgroundColour);
    lookAndFeel.setColour (juce::TextButton::buttonColourId, backgroundColour);
    lookAndFeel.setColour (juce::TextButton::buttonOnColourId, backgroundColour);
    lookAndFeel.setColour (juce::TextButton::textColourOffId, darkColour);
    lookAndFeel.setColour (juce::TextButton::textColourOnId, accentColour);
    lookAndFeel.setColour (juce::Label::textColourId, darkColour);
    lookAndFeel.setColour (juce::TextEditor::textColourId, darkColour);
    lookAndFeel.setColour (juce::TextEditor::backgroundColourId, editorColour);
    lookAndFeel.setColour (juce::TextEditor::outlineColourId, editorColour);
    lookAndFeel.setColour (juce::ComboBox::outlineColourId, darkColour);
    lookAndFeel.setColour (juce::TextEditor::focusedOutlineColourId, focusRingColour);
}

void MainComponent::configureWidgets (const juce::Font& robotoMedium, const juce::Font& electrolize)
{
    titleLabel.setText (profile->getTitle(), juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::backgroundColourId, editorColour);
    titleLabel.setColour (juce::Label::textColourId, accentColour);
    titleLabel.setEditable (false, false, false);
    titleLabel.setFont (electrolize.withPointHeight (18.0f));

    instructionsLabel.setText ("Connect your KIV DRUM to an USB port and select the device in the drop down menu.\n"
                               "When the device is selected, click on INSTALL and wait for the process instructions.\n",
                               juce::dontSendNotification);
    instructionsLabel.setJustificationType (juce::Justification::centred);
    instructionsLabel.setEditable (false, false, false);
    instructionsLabel.setFont (robotoMedium.withPointHeight (12.0f));

    selectDeviceLabel.setText ("SELECT DEVICE:", juce::dontSendNotification);
    selectDeviceLabel.setJustificationType (juce::Justification::centred);
    selectDeviceLabel.setEditable (false, false, false);
    selectDeviceLabel.setFont (robotoMedium.withPointHeight (12.0f));

    statusEditor.setFont (robotoMedium.withPointHeight (13.0f));
    statusEditor.setMultiLine (true, true);
    statusEditor.setReadOnly (true);
    statusEditor.setScrollToShowCursor (false);
    statusEditor.setCaretVisible (false);

    installButton.setButtonText ("INSTALL");
    installButton.setEnabled (false);
    installButton.addListener (this);
    installButton.setClickingTogglesState (true);

    // What a screen reader calls the widgets; the labels are read by their
    // texts. Tab goes from the device box to INSTALL to the status log, as
    // they are laid out.
    midiDeviceBox.setTitle ("Device");
    installButton.setTitle ("Install");
    statusEditor.setTitle ("Status log");

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (instructionsLabel);
    addAndMakeVisible (midiDeviceBox);
    addAndMakeVisible (selectDeviceLabel);
    addAndMakeVisible (installButton);
    addAndMakeVisible (statusEditor);

    midiDeviceBox.setTextWhenNoChoicesAvailable ("No MIDI Output Enabled");
    midiDeviceBox.onChange = [this] { reselectDevice(); };
}

MainComponent::FocusHandOver::FocusHandOver (MainComponent& screenToServe)
    : screen (screenToServe)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

MainComponent::FocusHandOver::~FocusHandOver() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

void MainComponent::FocusHandOver::globalFocusChanged (juce::Component* focusedComponent)
{
    // The focus lands on the window itself when the window is activated, and
    // on nothing when the focused widget is disabled (JUCE hands it to the
    // parent only if the parent wants it itself). Either way, while the
    // window is the active one, it goes to the first widget that can take it.
    const auto* peer = screen.getPeer();
    const auto windowActive = peer != nullptr && peer->isFocused() && screen.isShowing();
    const auto lost = focusedComponent == nullptr ? windowActive : focusedComponent->isParentOf (&screen);

    if (lost && screen.createKeyboardFocusTraverser()->getDefaultComponent (&screen) != nullptr)
        screen.grabKeyboardFocus();
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    // The screen is no element of its own for a screen reader: its widgets
    // are the window's.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

void MainComponent::resized()
{
    const auto bounds = getLocalBounds();
    const auto width = bounds.getWidth();
    const auto height = bounds.getHeight();
    const auto left = bounds.getX();

    titleLabel.setBounds (0, (int) ((float) height * 0.1f), width, 30);
    instructionsLabel.setBounds (0, titleLabel.getBottom() + 20, width, 60);

    auto row = instructionsLabel.getBottom() + 20;
    selectDeviceLabel.setBounds (left + 50, row, 180, 30);
    midiDeviceBox.setBounds ((width - 180) / 2 - 50, row, 180, 30);
    installButton.setBounds (width - 280, row, 180, 30);

    row += 55;
    statusArea = {50, row, width - 100, height - row - 20};
    statusEditor.setBounds (statusArea.reduced (2, 2));
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    g.setColour (accentColour);
    g.drawHorizontalLine (titleLabel.getBottom(), 0.0f, (float) getWidth());

    g.setColour (accentColour);
    g.drawRoundedRectangle (statusArea.toFloat(), 6.0f, 1.0f);

    paintInstallProgress (g, getInstallProgressBand(), installProgressView, installProgressFont);
}
} // namespace Oskra::Hardware::KivUpdater
