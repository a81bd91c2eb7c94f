#pragma once

#include "profiles/KivDrumSoundContentComponent.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
// The one way into the installer screen for tests and benchmarks: reads its
// state and hands out its widgets, which the program itself never needs
// from outside.
struct MainComponentTestAccess
{
    static int getState (const MainComponent& s) { return s.state; }
    static const juce::String& getStatusLog (const MainComponent& s) { return s.statusLog; }
    static int getProbeAttempts (const MainComponent& s) { return s.probeAttempts; }
    static bool isBootloaderDetected (const MainComponent& s) { return s.bootloaderDetected; }
    static int getSelectedDeviceIndex (const MainComponent& s) { return s.selectedDeviceIndex; }
    static bool hasOpenMidiOutput (const MainComponent& s) { return s.midiOutput != nullptr; }
    // A probe run is going: not yet judged, or its killed tool not yet reaped.
    static bool isProbeRunning (const MainComponent& s) { return s.probe->isBusy(); }
    static bool isInstallWaitingForProbe (const MainComponent& s) { return s.installWaitsForProbe; }
    // The probe's end awaited or the image being checked: no tool started yet.
    static bool isInstallPreparing (const MainComponent& s) { return s.isInstallPreparing(); }
    // Waits for the drum profile's image check under way, if any, to end.
    static bool waitForImageCheck (MainComponent& s, int milliseconds = 20000)
    {
        auto* drum = dynamic_cast<SoundContentComponent::KivDrumSoundContentComponent*> (s.profile.get());
        return drum == nullptr || drum->waitForImageCheck (milliseconds);
    }
    static const juce::String& getProbeToolFile (const MainComponent& s) { return s.probeToolFile; }
    static juce::StringArray createProbeArguments (const MainComponent& s) { return s.createProbeArguments(); }
    static juce::Rectangle<int> getStatusArea (const MainComponent& s) { return s.statusArea; }
    static KivGenericComponent& getProfile (MainComponent& s) { return *s.profile; }
    static CustomLF& getCustomLookAndFeel (MainComponent& s) { return s.lookAndFeel; }
    static juce::ComboBox& getDeviceBox (MainComponent& s) { return s.midiDeviceBox; }
    static juce::Label& getSelectDeviceLabel (MainComponent& s) { return s.selectDeviceLabel; }
    static juce::Label& getInstructionsLabel (MainComponent& s) { return s.instructionsLabel; }
    static juce::Label& getTitleLabel (MainComponent& s) { return s.titleLabel; }
    static juce::TextEditor& getStatusEditor (MainComponent& s) { return s.statusEditor; }
    static juce::TextButton& getInstallButton (MainComponent& s) { return s.installButton; }
    static void appendStatusMessage (MainComponent& s, const juce::String& message) { s.appendStatusMessage (message); }
    // Replaces where the screen posts its announcements (JUCE's, by default).
    static void
    setAnnouncer (MainComponent& s,
                  std::function<void (const juce::String&, juce::AccessibilityHandler::AnnouncementPriority)> announcer)
    {
        s.postAnnouncement = std::move (announcer);
    }
    static const InstallProgressView& getInstallProgressView (const MainComponent& s) { return s.installProgressView; }
    static juce::Rectangle<int> getInstallProgressBand (const MainComponent& s) { return s.getInstallProgressBand(); }
};
} // namespace Oskra::Hardware::KivUpdater
