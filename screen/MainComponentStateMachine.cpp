// The installation state machine of the installer screen: the tick of both
// timers, the state change with its log, and the INSTALL handler.

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
void MainComponent::timerCallback (int timerID)
{
    collectProbeResult();
    readFailedInstallOutput();
    refreshDeviceList();
    runWantedProbe (timerID);

    auto newState = state;

    // While the installation is being prepared (the probe's end awaited, the
    // image checked) the state stays as it was: "in progress" is said only
    // once the tool runs.
    if (isInstallPreparing())
    {
        continuePendingInstallation (newState);
        setState (newState);
        showInstallProgress();
        return;
    }

    switch (state)
    {
        case waitingForConnection:
            // The output went, or cannot be opened any more, before the
            // message was sent: the bootloader cannot come, so the remembered
            // click is dropped.
            if (!bootloaderDetected && midiOutput == nullptr)
                forgetInstallRequest();

            if (installRequested && bootloaderDetected)
            {
                beginInstallation (newState);
            }
            else if (bootloaderDetected)
            {
                // A device is in its bootloader already: it carries the
                // drum's identifier, so it is the one installed, and the drum
                // listed on MIDI is sent nothing. The log says which.
                if (selectedDeviceIndex >= 0)
                    appendStatusMessage (profile->getBootloaderBesideMidiMessage());
                installButton.setEnabled (true);
                midiDeviceBox.setEnabled (false);
                newState = bootloaderReady;
            }
            else if (selectedDeviceIndex >= 0)
            {
                // An output that is listed but could not be opened cannot
                // carry the bootloader message: the screen keeps waiting, and
                // a pick in the device box or a change of the list opens it
                // again. Nor is anything sent before the start-up probe has
                // been judged: the device may already be in its bootloader.
                // Nor while the probe tool cannot be started: the drum would
                // reboot into a bootloader that nothing can find or write.
                explainUnopenedOutput (timerID);
                if (probeToolCannotStart && timerID == 1)
                    runBootloaderProbe();

                if (midiOutput != nullptr && !probe->isRunPending() && !probeToolCannotStart)
                {
                    rescanDevices = false;
                    midiOutput->sendMessageNow (profile->createBootloaderMessage());
                    newState = enteringBootloader;
                }
            }
            break;

        case enteringBootloader:
            if (bootloaderDetected)
            {
                // An INSTALL clicked while the bootloader was still coming
                // starts the installation now, without a word that asks for
                // the click already made.
                if (installRequested)
                    beginInstallation (newState);
                else
                    newState = bootloaderReady;
            }
            else
            {
                if (selectedDeviceIndex < 0)
                    newState = waitingForConnection;

                // An attempt is a tick of timer 1 on which no earlier run
                // is still going; a tool that cannot start counts too.
                if (timerID == 1 && probeAttempts < maxProbeAttempts && !probe->isBusy())
                {
                    runBootloaderProbe();
                    ++probeAttempts;
                }

                // The last attempt's run is judged before the screen gives up.
                if (probeAttempts >= maxProbeAttempts && !probe->isRunPending())
                    giveUpBootloader (newState);
            }
            break;

        case installing:
        {
            if (!profile->isInstallRunning())
            {
                judgeEndedInstallation (newState);
                if (newState == installing)
                    break;
            }

            // Of the output only the progress figures are kept.
            char output[installReadBytes];
            const auto bytesRead = profile->readInstallOutput (output, (int) sizeof (output));
            if (bytesRead > 0)
            {
                installProgress.take (output, (size_t) bytesRead, progressClock());
                failureReport.takeInstallOutput (output, (size_t) bytesRead);
            }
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
    sayPendingReasons();
    showInstallProgress();
}

void MainComponent::judgeEndedInstallation (int& newState)
{
    // Only an exit code of 0 is a success; a run whose status was lost has
    // no exit code and counts as failed. dfu-util's 74 is every input/output
    // error, also the status read after a complete download that a device
    // which resets itself to manifest the image makes impossible: that
    // ending, and only that, is a completed installation. It is told from
    // the whole output, so the rest is read first; output still on its way
    // is judged on a later tick.
    const auto exitCode = profile->getInstallExitCode();
    if (exitCode == 0u)
    {
        newState = installCompleted;
        return;
    }

    if (exitCode == dfuUtilInputOutputError)
    {
        char output[installReadBytes];
        for (int bytesRead; (bytesRead = profile->readInstallOutput (output, (int) sizeof (output))) > 0;)
        {
            installProgress.take (output, (size_t) bytesRead, progressClock());
            failureReport.takeInstallOutput (output, (size_t) bytesRead);
        }

        if (!profile->isInstallOutputComplete())
            return;

        if (failureReport.installEndedWithOnlyStatusLost())
        {
            newState = installCompleted;
            return;
        }
    }

    newState = installFailed;
}

void MainComponent::giveUpBootloader (int& newState)
{
    newState = bootloaderFailed;
    forgetInstallRequest();

    // Once the screen has said the bootloader cannot be reached, an
    // installation could only fail: INSTALL stays off for good.
    bootloaderGivenUp = true;
    installButton.setEnabled (false);
}

bool MainComponent::isInstallAllowed() const
{
    return selectedDeviceIndex >= 0 && !installRequested && !bootloaderGivenUp;
}

bool MainComponent::isInstallationRunning() const { return state == installing && profile->isInstallRunning(); }

void MainComponent::setState (int newState)
{
    if (newState == state)
        return;

    appendStatusMessage (profile->getStateMessage (newState));
    state = newState;
    followInstallProgress (newState);
    followFailureReport (newState);
}

void MainComponent::appendStatusMessage (const juce::String& message)
{
    // Every message starts on a line of its own, also after one whose text
    // has no final line feed; the texts themselves are kept as they are.
    if (statusLog.isNotEmpty() && !statusLog.endsWithChar ('\n'))
        statusLog << "\n";

    statusLog << message;
    const auto wasShowingEnd = isStatusShowingEnd();
    statusEditor.setText (statusLog, false);
    showNewestStatusLine (wasShowingEnd);

    // A screen reader user hears each message as it comes, without having
    // to go and read the log; "medium" queues it behind what is being said.
    const auto spoken = message.trim();
    if (spoken.isNotEmpty())
        postAnnouncement (spoken, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button != &installButton)
        return;

    if ((midiOutput == nullptr && !bootloaderDetected) || bootloaderGivenUp)
        return;

    installButton.setEnabled (false);

    if (isInstallPreparing() || installRequested)
        return;

    // A run that has already shown the identifier has found the bootloader.
    collectProbeResult();

    // While the bootloader can still come (the message is sent or about to
    // be, and attempts remain), the click is remembered: the installation
    // starts on the tick that detects the bootloader.
    if (!bootloaderDetected && (state == enteringBootloader || state == waitingForConnection))
    {
        installRequested = true;
        return;
    }

    auto newState = state;
    beginInstallation (newState);
    setState (newState);
    sayPendingReasons();
    showInstallProgress();
}

void MainComponent::beginInstallation (int& newState)
{
    installRequested = false;

    // A probe run holds the bootloader's interface and would make the
    // installation fail, so none may still run when the tool starts.
    // Stopping it judges it: a run that has shown the identifier has found
    // the bootloader.
    stopProbe();

    // The killed probe may still be inside a USB call: give it a moment to
    // end, and otherwise start the installation from a later tick, never
    // while it still runs.
    if (bootloaderDetected && !probe->waitForToolEnd (installWaitForProbeMilliseconds))
        installWaitsForProbe = true;
    else
        profile->startInstallation (newState, bootloaderDetected, selectedDeviceIndex);
}

void MainComponent::forgetInstallRequest()
{
    if (!installRequested)
        return;

    // INSTALL is left as it would be without the click.
    installRequested = false;
    installButton.setEnabled (isInstallAllowed());
}

bool MainComponent::isInstallPreparing() const { return installWaitsForProbe || profile->isInstallPreparing(); }

void MainComponent::continuePendingInstallation (int& newState)
{
    if (installWaitsForProbe)
    {
        if (probe->isBusy())
            return;

        installWaitsForProbe = false;
        profile->startInstallation (newState, bootloaderDetected, selectedDeviceIndex);
    }

    profile->continueInstallation (newState);
}
} // namespace Oskra::Hardware::KivUpdater
