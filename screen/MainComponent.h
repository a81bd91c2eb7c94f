#pragma once

#include "appearance/CustomLF.h"
#include "profiles/KivGenericComponent.h"
#include "profiles/ProfileEnvironment.h"
#include "screen/AccessibleWidgets.h"
#include "screen/BootloaderProbe.h"
#include "screen/DfuFailureReport.h"
#include "screen/InstallProgress.h"
#include "screen/MidiOutputs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
// File name of the tool run for the bootloader probe.
const juce::String probeToolName ("dfu-util");

// The installer screen: the device box, INSTALL, the status log, and the
// state machine that carries one installation, driven by two timers.
class MainComponent : public juce::Component, public juce::Button::Listener, public juce::MultiTimer
{
public:
    // The program's screen, on the system's MIDI outputs.
    MainComponent();

    // A screen on the given MIDI outputs and surroundings.
    MainComponent (std::unique_ptr<MidiOutputs> midiOutputs, ProfileEnvironment environment);

    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void timerCallback (int timerID) override;

    // The install tool is writing to the drum.
    bool isInstallationRunning() const;

    // A probe run that takes longer than this is killed and judged on what
    // it printed until then, so a hanging tool cannot hold the installation.
    static constexpr double probeTimeLimitSeconds = BootloaderProbe::timeLimitSeconds;

    // How long the start of the installation (on INSTALL, or on the tick
    // that detects the bootloader after an early INSTALL) waits for a killed
    // probe to end before it leaves the start to a later tick.
    static constexpr int installWaitForProbeMilliseconds = 50;

    // Probe attempts in enteringBootloader before giving up.
    static constexpr int maxProbeAttempts = 10;

    // Ticks of timer 1 (seconds) the drum's listed output may stay unopened
    // before the screen says why.
    static constexpr int unopenedOutputSeconds = 2;

    // Bytes of install output read per tick; only the progress figures are
    // kept from them.
    static constexpr int installReadBytes = 512;

    // dfu-util's exit code for every input/output error (EX_IOERR).
    static constexpr juce::uint32 dfuUtilInputOutputError = 74;

    // What the progress band says while the installation is being prepared.
    static const std::string preparingText;

private:
    // Tests and benchmarks read the screen and reach its widgets through this.
    friend struct MainComponentTestAccess;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    juce::StringArray createProbeArguments() const;
    void setState (int newState);
    void appendStatusMessage (const juce::String& message);
    void actOnToolEnd();
    void refreshDeviceList();
    void reselectDevice();
    void explainUnopenedOutput (int timerID);
    void resolveProbeTool();
    void runBootloaderProbe();
    void usbDeviceArrived();
    void runWantedProbe (int timerID);
    bool waitsForBootloader() const;
    void collectProbeResult();
    void stopProbe();
    void beginInstallation (int& newState);
    void forgetInstallRequest();
    bool isInstallPreparing() const;
    void continuePendingInstallation (int& newState);
    void applyLookAndFeel();
    void configureWidgets (const juce::Font& robotoMedium, const juce::Font& electrolize);
    void followInstallProgress (int newState);
    void followFailureReport (int newState);
    void readFailedInstallOutput();
    void sayFailures (const std::vector<DfuFailure>& causes);
    void sayPendingReasons();
    void judgeEndedInstallation (int& newState);
    void giveUpBootloader (int& newState);
    bool isInstallAllowed() const;
    void showNewestStatusLine (bool wasShowingEnd);
    bool isStatusShowingEnd() const;
    void showInstallProgress();
    juce::Rectangle<int> getInstallProgressBand() const;
    static double progressClock();

    // The seams, declared first so that everything opened through them is
    // closed before they go.
    std::unique_ptr<MidiOutputs> midiOutputs;
    ProfileEnvironment environment;

    std::unique_ptr<KivGenericComponent> profile;
    NamedComboBox midiDeviceBox;
    juce::Label selectDeviceLabel;
    juce::Label instructionsLabel;
    juce::Label titleLabel;
    juce::TextEditor statusEditor;
    std::unique_ptr<MidiOutputPort> midiOutput;
    PushButton installButton;
    juce::String statusLog;
    juce::StringArray midiDeviceNames;
    std::unique_ptr<BootloaderProbe> probe;
    int state = 8; // idle
    juce::String probeToolFile;
    CustomLF lookAndFeel;
    int selectedDeviceIndex = -1;
    bool rescanDevices = true;
    juce::Rectangle<int> statusArea;
    bool bootloaderDetected = false;
    int probeAttempts = 0;

    // Seconds the drum's listed output has not opened, and whether the screen
    // has said why (once a run).
    int unopenedOutputTicks = 0;
    bool unopenedOutputExplained = false;

    // INSTALL was accepted while the killed probe had not ended yet: the
    // installation starts on the first tick after it has.
    bool installWaitsForProbe = false;

    // INSTALL was clicked while the bootloader could still come: the
    // installation starts on the tick that detects it.
    bool installRequested = false;

    // How far the installation is, read from the install tool's output, and
    // what the band under the device row shows of it.
    InstallProgress installProgress;
    InstallProgressView installProgressView;
    juce::Font installProgressFont;

    // Each new status message is spoken to a screen reader user through
    // this (tests record it here instead).
    std::function<void (const juce::String&, juce::AccessibilityHandler::AnnouncementPriority)> postAnnouncement =
        juce::AccessibilityHandler::postAnnouncement;

    // When the window itself takes the keyboard focus (JUCE gives it to the
    // window when it is activated), or the focused widget is disabled and the
    // focus goes nowhere, it is handed on to the first widget in Tab order
    // that can take it, so that the keys act on the screen at once.
    class FocusHandOver : public juce::FocusChangeListener
    {
    public:
        explicit FocusHandOver (MainComponent& screenToServe);
        ~FocusHandOver() override;
        void globalFocusChanged (juce::Component* focusedComponent) override;

    private:
        MainComponent& screen;
    };

    FocusHandOver focusHandOver{*this};

    // Which failure causes the log gets from the tools' output, and those
    // to be said once the current tick or click has made its state change.
    DfuFailureReport failureReport;
    std::vector<DfuFailure> reasonsToSay;

    // The screen said it cannot reach the bootloader: nothing can be
    // installed for the rest of the run.
    bool bootloaderGivenUp = false;

    // The program's own probe tool could not be started: no bootloader
    // message is sent, since nothing could then find the bootloader.
    bool probeToolCannotStart = false;

    // Where the status box's view was put when it last followed its newest
    // line; a view above it has been scrolled up by the user.
    int followedStatusViewY = 0;

    // A USB device arrived while the screen waited for the bootloader: a
    // probe run starts as soon as no other one is going.
    bool arrivalProbeWanted = false;

    // Made last and so gone first: no arrival reaches a screen being taken
    // apart.
    std::unique_ptr<UsbArrivalWatch> usbArrivalWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace Oskra::Hardware::KivUpdater
