// The installation state machine of the installer screen: the tick of both
// timers, the state change with its log, and the INSTALL handler.

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
void MainComponent::timerCallback (int timerID)
{
    collectProbeResult();
    refreshDeviceList();

    auto newState = state;

    switch (state)
    {
        case waitingForConnection:
            if (selectedDeviceIndex >= 0 && !bootloaderDetected)
            {
                // An output that is listed but could not be opened cannot
                // carry the bootloader message: the screen keeps waiting, and
                // a pick in the device box or a change of the list opens it
                // again.
                if (midiOutput != nullptr)
                {
                    rescanDevices = false;
                    midiOutput->sendMessageNow (profile->createBootloaderMessage());
                    newState = enteringBootloader;
                }
            }
            else if (selectedDeviceIndex < 0 && bootloaderDetected)
            {
                installButton.setEnabled (true);
                midiDeviceBox.setEnabled (false);
                newState = bootloaderReady;
            }
            break;

        case enteringBootloader:
            if (bootloaderDetected)
            {
                newState = bootloaderReady;
            }
            else
            {
                if (selectedDeviceIndex < 0)
                    newState = waitingForConnection;

                if (timerID == 1)
                {
                    runBootloaderProbe();
                    ++probeAttempts;

                    if (probeAttempts >= maxProbeAttempts)
                        newState = bootloaderFailed;
                }
            }
            break;

        case installing:
        {
            if (!profile->isInstallRunning())
                newState = profile->getInstallExitCode() == 0 ? installCompleted : installFailed;

            char discarded[installReadBytes];
            profile->readInstallOutput (discarded, (int) sizeof (discarded));
            break;
        }

        case installCompleted:
        case installFailed:
            newState = idle;
            break;

        default:
            break;
    }

    setState (newState);
}

void MainComponent::tickOnToolEnd()
{
    // The end of the probe or of the installation is acted on at once rather
    // than at the next tick: a tick of timer 0, besides the timers' own, so
    // it never makes a probe attempt.
    timerCallback (0);
}

void MainComponent::setState (int newState)
{
    if (newState == state)
        return;

    statusLog << profile->getStateMessage (newState);
    statusEditor.setText (statusLog, false);
    state = newState;
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button != &installButton)
        return;

    if (midiOutput == nullptr && !bootloaderDetected)
        return;

    installButton.setEnabled (false);

    // A probe run holds the bootloader's interface and would make the
    // installation fail, so none may still run when the tool starts.
    stopProbe();

    auto newState = state;
    profile->startInstallation (newState, bootloaderDetected, selectedDeviceIndex);
    setState (newState);
}
} // namespace Oskra::Hardware::KivUpdater
