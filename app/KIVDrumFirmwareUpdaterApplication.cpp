#include "app/KIVDrumFirmwareUpdaterApplication.h"

#include "app/DisplayCheck.h"
#include "appearance/ProjectInfo.h"
#include "platform/InstanceLock.h"
#include "platform/NativeWindowWatch.h"
#include "platform/QuitSignals.h"
#include "platform/ToolWorkingDirectory.h"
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

    // One installer per machine, whoever runs it. JUCE's own lock (taken
    // before this, as moreThanOneInstanceAllowed says) does not hold across
    // users; this one does. A second copy ends as JUCE's would: no window,
    // exit code 0.
    if (!takeMachineWideInstanceLock())
    {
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

    // Every dfu-util runs in a private directory, so the files it writes
    // into its working directory never land in the user's folders.
    toolWorkingDirectory();

    mainWindow = std::make_unique<MainWindow> (getApplicationName());

    // A window destroyed from outside ends the program as a close does, so
    // it never runs on unseen (holding the lock, a download going on); and
    // the window manager is kept from resizing the window.
    windowWatch = std::make_unique<NativeWindowWatch> (
        [] (void* destroyedWindow)
        {
            auto* app = dynamic_cast<KIVDrumFirmwareUpdaterApplication*> (juce::JUCEApplicationBase::getInstance());
            if (app == nullptr || app->mainWindow == nullptr || app->windowWatch == nullptr)
                return;
            auto* peer = app->mainWindow->getPeer();
            if (peer != nullptr && peer->getNativeHandle() != destroyedWindow)
                app->windowWatch->watch (peer->getNativeHandle()); // JUCE replaced it: watch the new one
            else
                app->mainWindow->quitNow();
        });
    if (auto* peer = mainWindow->getPeer())
    {
        // A round trip on JUCE's own X connection (it reads a property), so
        // that the window JUCE made is on the server before another
        // connection looks at it.
        peer->isMinimised();
        windowWatch->watch (peer->getNativeHandle());
    }

    repaintWithoutVBlank = std::make_unique<RepaintWithoutVBlank> (*mainWindow);
}

void KIVDrumFirmwareUpdaterApplication::shutdown()
{
    repaintWithoutVBlank = nullptr;
    windowWatch = nullptr;

    // The window goes before the rest: with it the screen and the profile
    // end their tools.
    mainWindow = nullptr;
    stopRoutingQuitSignals();
    removeToolWorkingDirectory();
}

void KIVDrumFirmwareUpdaterApplication::anotherInstanceStarted (const juce::String& /*commandLine*/) {}

void KIVDrumFirmwareUpdaterApplication::systemRequestedQuit() { quit(); }

KIVDrumFirmwareUpdaterApplication::MainWindow::MainWindow (juce::String name)
    : DocumentWindow (
        name,
        juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        DocumentWindow::minimiseButton | DocumentWindow::closeButton,
        false)
{
    // The native window is made only once everything that shapes it is set:
    // title bar, content size, position. Made earlier (on the desktop from
    // the start), it would be made at JUCE's 128x128 minimum, made again for
    // the native title bar and raised while still that size; a window manager
    // could then answer the later resize with the old geometry, which JUCE
    // adopted and pinned in its size hints (a 128x128 window for good).
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

KIVDrumFirmwareUpdaterApplication::MainWindow::~MainWindow() = default;

void KIVDrumFirmwareUpdaterApplication::MainWindow::moved()
{
    DocumentWindow::moved();

    // Under an X window manager the frame's size is known only once the
    // window is shown, and the manager puts the frame where the client area
    // was asked to go, so the client area ends up off centre by the frame's
    // border and title bar. Once the frame is known, centre again (once:
    // afterwards the user may move the window).
    if (centredWithFrame)
        return;
    if (auto* peer = getPeer())
    {
        const auto frame = peer->getFrameSizeIfPresent();
        if (frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0))
        {
            centredWithFrame = true;
            centreWithSize (getWidth(), getHeight());
        }
    }
}

void KIVDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    // While the drum is being written a close asks first; the box is a
    // window of its own, reached by the keyboard (Tab, Return; Escape goes
    // on) and named to a screen reader.
    auto* screen = dynamic_cast<MainComponent*> (getContentComponent());
    if (screen == nullptr || !screen->isInstallationRunning())
    {
        quitNow();
        return;
    }
    if (quitQuestion != nullptr)
    {
        quitQuestion->toFront (true);
        return;
    }

    auto* box = new juce::AlertWindow ("Quit during the installation?",
                                       "The sound content is being written to your KIV Rivu. If you quit now, "
                                       "the drum is left without complete sound content until you install it again.",
                                       juce::MessageBoxIconType::WarningIcon,
                                       this);
    box->addButton ("Continue installation", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    box->addButton ("Quit now", 1);
    quitQuestion = box;
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [this] (int choice)
                              {
                                  if (choice == 1)
                                      quitNow();
                              }),
                          true);
}

void KIVDrumFirmwareUpdaterApplication::MainWindow::quitNow()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::JUCEApplicationBase* createApplication() { return new KIVDrumFirmwareUpdaterApplication(); }
} // namespace Oskra::Hardware::KivUpdater
