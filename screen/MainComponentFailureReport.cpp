// The lines that say why a dfu-util run failed and what helps, appended to
// the status log after the state messages of the same moment.

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
void MainComponent::sayFailures (const std::vector<DfuFailure>& causes)
{
    // A run judged at the start of a tick would otherwise say its cause
    // before the state change that the same tick makes.
    reasonsToSay.insert (reasonsToSay.end(), causes.begin(), causes.end());
}

void MainComponent::sayPendingReasons()
{
    for (const auto cause : std::exchange (reasonsToSay, {}))
        appendStatusMessage (profile->getFailureMessage (cause));
}

void MainComponent::followFailureReport (int newState)
{
    if (newState == installing)
        failureReport.installStarted();
    else if (newState == installFailed)
        sayFailures (failureReport.installFailed (profile->takeInstallRefusal()));
}

void MainComponent::readFailedInstallOutput()
{
    // What a failed installation printed after the tick that saw it end is
    // read on, at the installation's pace, for the causes it still shows.
    if (!failureReport.isReadingFailedInstall())
        return;

    char output[installReadBytes];
    const auto bytesRead = profile->readInstallOutput (output, (int) sizeof (output));
    const auto complete = profile->isInstallOutputComplete();
    sayFailures (failureReport.takeFailedInstallOutput (output, (size_t) juce::jmax (0, bytesRead), complete));
}
} // namespace Oskra::Hardware::KivUpdater
