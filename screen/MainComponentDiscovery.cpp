// Device discovery and the bootloader probe of the installer screen.

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
int findDevice (const juce::StringArray& names, const juce::String& deviceName)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].containsIgnoreCase (deviceName))
            return i;
    return -1;
}
} // namespace

void MainComponent::refreshDeviceList()
{
    if (!rescanDevices || bootloaderDetected)
        return;

    const auto names = midiOutputs->getOutputNames();
    if (names == midiDeviceNames)
        return;

    selectedDeviceIndex = findDevice (names, profile->getDeviceName());
    // A remembered click keeps INSTALL disabled while it waits.
    installButton.setEnabled (isInstallAllowed());

    midiDeviceBox.clear (juce::dontSendNotification);
    midiDeviceBox.addItemList (names, 1);

    midiOutput.reset();
    midiDeviceNames = names;

    if (selectedDeviceIndex >= 0)
    {
        midiOutput = midiOutputs->open (selectedDeviceIndex);
        midiDeviceBox.setSelectedId (selectedDeviceIndex + 1, juce::dontSendNotification);
    }
}

void MainComponent::reselectDevice()
{
    const auto match = findDevice (midiDeviceNames, profile->getDeviceName());
    if (match >= 0)
        selectedDeviceIndex = match;
    // Neither a remembered click nor the failure to reach the bootloader is
    // undone by a pick.
    installButton.setEnabled (match >= 0 && isInstallAllowed());

    midiOutput.reset();
    if (selectedDeviceIndex >= 0)
    {
        midiOutput = midiOutputs->open (selectedDeviceIndex);
        midiDeviceBox.setSelectedId (selectedDeviceIndex + 1, juce::dontSendNotification);
    }
}

void MainComponent::explainUnopenedOutput (int timerID)
{
    if (midiOutput != nullptr)
        unopenedOutputTicks = 0;

    // Only an output that stays closed for a while is explained, and only
    // once a run.
    if (midiOutput != nullptr || timerID != 1 || unopenedOutputExplained)
        return;

    if (++unopenedOutputTicks < unopenedOutputSeconds)
        return;

    unopenedOutputExplained = true;
    appendStatusMessage (profile->getUnopenedOutputMessage());
}

void MainComponent::resolveProbeTool()
{
    probeToolFile = environment.executableDirectory().getChildFile (probeToolName).getFullPathName();
    profile->initialisePaths();
}

juce::StringArray MainComponent::createProbeArguments() const
{
    juce::StringArray arguments;
    arguments.add (probeToolFile);
    arguments.add ("-c");
    arguments.add ("1");
    arguments.add ("-i");
    arguments.add ("0");
    arguments.add ("-a");
    arguments.add ("0");
    arguments.add ("-U");
    arguments.add ("-v");
    return arguments;
}

void MainComponent::runBootloaderProbe()
{
    // A run still going is never started again; a later tick judges it.
    if (bootloaderDetected || probe->isBusy())
        return;

    // A tool that cannot be started (missing, not executable, a link to
    // nothing) is said once; a later start that works ends that.
    probeToolCannotStart = !probe->start (createProbeArguments());
    if (probeToolCannotStart)
        sayFailures (failureReport.toolCannotStart());
}

bool MainComponent::waitsForBootloader() const
{
    return !bootloaderDetected && (state == waitingForConnection || state == enteringBootloader);
}

void MainComponent::usbDeviceArrived()
{
    if (!waitsForBootloader())
        return;

    arrivalProbeWanted = true;
    runWantedProbe (0);
}

void MainComponent::runWantedProbe (int timerID)
{
    if (!waitsForBootloader())
    {
        arrivalProbeWanted = false;
        return;
    }

    if (probe->isBusy())
        return;

    // A device arrived: it may be the bootloader, so it is looked for at
    // once, on no attempt's count.
    if (arrivalProbeWanted)
    {
        arrivalProbeWanted = false;
        runBootloaderProbe();
        return;
    }

    // The latest run met the device but could not use it, and the reason
    // needs another run before it is said: while no message has been sent
    // (the attempts run after it anyway), the probe runs again on the
    // one-second rhythm until the reason is said.
    if (timerID == 1 && state == waitingForConnection && failureReport.isProbeCauseUnsaid())
        runBootloaderProbe();
}

void MainComponent::collectProbeResult()
{
    probe->poll();

    if (probe->hasFoundBootloader())
        bootloaderDetected = true;
}

void MainComponent::stopProbe()
{
    // A run stopped after its output showed the identifier has found the
    // bootloader all the same.
    probe->stop();

    if (probe->hasFoundBootloader())
        bootloaderDetected = true;
}
} // namespace Oskra::Hardware::KivUpdater
