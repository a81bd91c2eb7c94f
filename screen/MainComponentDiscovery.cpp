// Device discovery and the bootloader probe of the installer screen.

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
    installButton.setEnabled (selectedDeviceIndex >= 0);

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
    installButton.setEnabled (match >= 0);

    midiOutput.reset();
    if (selectedDeviceIndex >= 0)
    {
        midiOutput = midiOutputs->open (selectedDeviceIndex);
        midiDeviceBox.setSelectedId (selectedDeviceIndex + 1, juce::dontSendNotification);
    }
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
    if (bootloaderDetected)
        return;

    if (probeProcess == nullptr)
    {
        probeProcess = environment.toolLauncher();
        probeProcess->setEndedCallback ([this] { tickOnToolEnd(); });
    }

    // A run still in progress is never started again; its result is judged
    // by a later tick once it has ended.
    if (probeResultPending || probeProcess->isRunning())
        return;

    // Both streams are read: dfu-util prints the device list on its standard
    // output and its errors on standard error.
    probeResultPending =
        probeProcess->start (createProbeArguments(), ToolProcess::wantStdOut | ToolProcess::wantStdErr);
}

void MainComponent::collectProbeResult()
{
    if (!probeResultPending)
        return;

    const auto running = probeProcess->isRunning();
    scanProbeOutput();

    if (running)
    {
        if (probeProcess->getSecondsRunning() > probeTimeLimitSeconds)
            stopProbe();
        return;
    }

    // The run has ended: its whole output has been scanned.
    if (probeSawBootloader)
        bootloaderDetected = true;

    forgetProbeRun();
}

void MainComponent::scanProbeOutput()
{
    // Raw bytes, read in chunks: a talkative tool costs a copy and a search,
    // never a text conversion. The identifier may straddle two chunks, so the
    // end of the previous one is searched again with the next; nothing more
    // is kept.
    const auto id = profile->getBootloaderUsbId().toStdString();
    char chunk[64 * 1024];

    for (;;)
    {
        const auto count = probeProcess->readOutput (chunk, (int) sizeof (chunk));
        if (count <= 0)
            break;

        probeOutputTail.append (chunk, (size_t) count);
        if (probeOutputTail.find (id) != std::string::npos)
            probeSawBootloader = true;

        const auto keep = id.empty() ? 0 : id.size() - 1;
        if (probeOutputTail.size() > keep)
            probeOutputTail.erase (0, probeOutputTail.size() - keep);
    }
}

void MainComponent::stopProbe()
{
    if (probeProcess != nullptr)
        probeProcess->kill();

    forgetProbeRun();
}

void MainComponent::forgetProbeRun()
{
    probeResultPending = false;
    probeSawBootloader = false;
    probeOutputTail.clear();
}
} // namespace Oskra::Hardware::KivUpdater
