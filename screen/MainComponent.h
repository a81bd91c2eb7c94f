#pragma once

#include "appearance/CustomLF.h"
#include "profiles/KivGenericComponent.h"
#include "profiles/ProfileEnvironment.h"
#include "screen/MidiOutputs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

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

    // A probe run that takes longer than this is killed and counts as not
    // detected, so a hanging tool cannot hold the installation.
    static constexpr double probeTimeLimitSeconds = 5.0;

    // Probe attempts in enteringBootloader before giving up.
    static constexpr int maxProbeAttempts = 10;

    // Bytes of install output read and dropped per tick.
    static constexpr int installReadBytes = 512;

private:
    // Tests and benchmarks read the screen and reach its widgets through this.
    friend struct MainComponentTestAccess;

    juce::StringArray createProbeArguments() const;
    void setState (int newState);
    void tickOnToolEnd();
    void refreshDeviceList();
    void reselectDevice();
    void resolveProbeTool();
    void runBootloaderProbe();
    void collectProbeResult();
    void scanProbeOutput();
    void stopProbe();
    void forgetProbeRun();
    void applyLookAndFeel();
    void configureWidgets (const juce::Font& robotoMedium, const juce::Font& electrolize);

    // The seams, declared first so that everything opened through them is
    // closed before they go.
    std::unique_ptr<MidiOutputs> midiOutputs;
    ProfileEnvironment environment;

    std::unique_ptr<KivGenericComponent> profile;
    juce::ComboBox midiDeviceBox;
    juce::Label selectDeviceLabel;
    juce::Label instructionsLabel;
    juce::Label titleLabel;
    juce::TextEditor statusEditor;
    std::unique_ptr<MidiOutputPort> midiOutput;
    juce::TextButton installButton;
    juce::String statusLog;
    juce::StringArray midiDeviceNames;
    std::unique_ptr<ToolProcess> probeProcess;
    int state = 8; // idle
    juce::String probeToolFile;
    CustomLF lookAndFeel;
    int selectedDeviceIndex = -1;
    bool rescanDevices = true;
    juce::Rectangle<int> statusArea;
    bool bootloaderDetected = false;
    int probeAttempts = 0;

    // The probe run in progress: whether its output so far holds the
    // bootloader's identifier; judged once the run has ended.
    bool probeResultPending = false;
    bool probeSawBootloader = false;
    std::string probeOutputTail;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace Oskra::Hardware::KivUpdater
