#pragma once

#include "platform/ToolProcess.h"
#include "profiles/DfuFailure.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <optional>
#include <utility>

namespace Oskra::Hardware::KivUpdater
{
// A device profile: what is particular to one device and one kind of
// installation. Not a user-interface component, despite its name.
class KivGenericComponent
{
public:
    // installProcessToUse runs the installation's tool.
    explicit KivGenericComponent (std::unique_ptr<ToolProcess> installProcessToUse)
        : installProcess (std::move (installProcessToUse))
    {
    }

    virtual ~KivGenericComponent() = default;

    KivGenericComponent (const KivGenericComponent&) = delete;
    KivGenericComponent& operator= (const KivGenericComponent&) = delete;

    // Works out the full paths of the tool and the data file.
    virtual void initialisePaths() = 0;

    // Launches the installation; reports the resulting state through newState.
    // A profile that first prepares its data leaves newState as it was and
    // isInstallPreparing() true; the caller then calls continueInstallation
    // on later ticks until the preparation is over.
    virtual void startInstallation (int& newState, bool bootloaderDetected, int deviceIndex) = 0;

    // Takes a prepared installation on: starts the tool (newState becomes
    // installing, or installFailed) once the preparation is over, and
    // leaves newState alone while it is not.
    virtual void continueInstallation (int& /*newState*/) {}

    virtual bool isInstallPreparing() const { return false; }

    // What the installation left behind is no longer needed: its tool has
    // ended, or it never ran.
    virtual void releaseInstallation() {}

    // The MIDI message that switches the device into its bootloader.
    virtual juce::MidiMessage createBootloaderMessage() = 0;

    const juce::String& getTitle() const { return title; }
    const juce::String& getDeviceName() const { return deviceName; }
    const juce::String& getBootloaderUsbId() const { return bootloaderUsbId; }

    // Said before the bootloaderReady message when a device in its bootloader
    // is found while the device's MIDI output is listed: the installation
    // goes into the one in its bootloader, and no bootloader message is sent.
    const juce::String& getBootloaderBesideMidiMessage() const { return bootloaderBesideMidiMessage; }

    // The message for a state; a state without one gets an empty entry.
    juce::String getStateMessage (int state) { return stateMessages[state]; }

    bool isInstallRunning() { return installProcess->isRunning(); }

    int readInstallOutput (void* buffer, int maxBytes) { return installProcess->readOutput (buffer, maxBytes); }

    // Empty while the tool runs and when its exit status was lost.
    std::optional<juce::uint32> getInstallExitCode() { return installProcess->getExitCode(); }

    // True once the install process has ended and all its output has been
    // read.
    bool isInstallOutputComplete() { return installProcess->isOutputComplete(); }

    // The short text that names a failure's cause and what helps.
    juce::String getFailureMessage (DfuFailure cause) const
    {
        const auto found = failureMessages.find (cause);
        return found != failureMessages.end() ? found->second : juce::String();
    }

    // Why the device's listed MIDI output cannot be opened, and what helps.
    const juce::String& getUnopenedOutputMessage() const { return unopenedOutputMessage; }

    // Why the latest startInstallation refused to run the tool, when it was
    // for a reason a failure message names; cleared by the call.
    std::optional<DfuFailure> takeInstallRefusal() { return std::exchange (installRefusal, std::nullopt); }

    // Runs callback on the message thread as soon as an install process
    // has ended by itself (see ToolProcess::setEndedCallback).
    void onInstallEnded (std::function<void()> callback) { installProcess->setEndedCallback (std::move (callback)); }

protected:
    juce::String title;
    juce::String deviceName;
    juce::String bootloaderUsbId;
    std::unique_ptr<ToolProcess> installProcess;
    std::map<int, juce::String> stateMessages;
    juce::String bootloaderBesideMidiMessage;
    std::map<DfuFailure, juce::String> failureMessages;
    juce::String unopenedOutputMessage;
    std::optional<DfuFailure> installRefusal;
};
} // namespace Oskra::Hardware::KivUpdater
