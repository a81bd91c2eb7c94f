#include "app/KIVDrumFirmwareUpdaterApplication.h"

#include "app/DisplayCheck.h"
#include "appearance/ProjectInfo.h"
#include "platform/QuitSignals.h"
#include "screen/MainComponent.h"

#include <iostream>

namespace Oskra::Hardware::KivUpdater
{
const juce::String KIVDrumFirmwareUpdaterApplication::getApplicationName() { return projectName; }

const juce::String KIVDrumFirmwareUpdaterApplication::getApplicationVersion() { return projectVersion; }

bool KIVDrumFirmwareUpdaterApplication::moreThanOneInstanceAllowed() { return false; }

void KIVDrumFirmwareUpdaterApplication::initialise (const juce::String& /*commandLine*/)
{
    // Without a display there is nowhere to put the window; say so and end.
    if (!hasUsableDisplay())
    {
        std::cerr << getApplicationName() << ": no display available; set DISPLAY to a running X server." << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The operating system's quit requests go the same way as the close button.
    routeQuitSignalsTo (
        []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void KIVDrumFirmwareUpdaterApplication::shutdown()
{
    stopRoutingQuitSignals();
    mainWindow = nullptr;
}

void KIVDrumFirmwareUpdaterApplication::anotherInstanceStarted (const juce::String& /*commandLine*/) {}

void KIVDrumFirmwareUpdaterApplication::systemRequestedQuit() { quit(); }

KIVDrumFirmwareUpdaterApplication::MainWindow::MainWindow (juce::String name)
    : DocumentWindow (
        name,
        juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        DocumentWindow::minimiseButton | DocumentWindow::closeButton,
        true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

KIVDrumFirmwareUpdaterApplication::MainWindow::~MainWindow() = default;

void KIVDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::JUCEApplicationBase* createApplication() { return new KIVDrumFirmwareUpdaterApplication(); }
} // namespace Oskra::Hardware::KivUpdater
