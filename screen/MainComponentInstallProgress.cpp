// The progress of an installation on the installer screen: followed from
// the state changes and the install tool's output, drawn in the band between
// the device row and the status frame.

#include "profiles/InstallerState.h"
#include "screen/MainComponent.h"

namespace Oskra::Hardware::KivUpdater
{
const std::string MainComponent::preparingText = "Checking the sound content file...";

double MainComponent::progressClock() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

juce::Rectangle<int> MainComponent::getInstallProgressBand() const
{
    const auto top = installButton.getBottom();
    return {statusArea.getX(), top, statusArea.getWidth(), statusArea.getY() - top};
}

void MainComponent::followInstallProgress (int newState)
{
    if (newState == installing)
        installProgress.start (progressClock());
    else if (newState == installCompleted)
        installProgress.finish (true);
    else if (newState == installFailed)
        installProgress.finish (false);

    if (newState == installCompleted || newState == installFailed)
        profile->releaseInstallation();
}

void MainComponent::showInstallProgress()
{
    auto view = installProgress.getView (progressClock());

    // The time the image takes to check is the installation's first moment.
    if (isInstallPreparing())
        view = InstallProgressView{true, 0.0f, preparingText, {}};

    if (view == installProgressView)
        return;

    installProgressView = view;
    repaint (getInstallProgressBand());
}
} // namespace Oskra::Hardware::KivUpdater
