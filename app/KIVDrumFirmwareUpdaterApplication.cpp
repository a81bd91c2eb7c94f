#include "app/KIVDrumFirmwareUpdaterApplication.h"

#include "app/DisplayCheck.h"
#include "app/WindowFit.h"
#include "appearance/ProjectInfo.h"
#include "platform/InstanceLock.h"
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
    initialiseCalled = true;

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
        refusedForRunningCopy = true;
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

    // JUCE's Windows window ignores a close request while the device box's
    // menu is open (the menu is modal): the menu goes first, and the request
    // then reaches the window.
    closeRequestWatch = std::make_unique<CloseRequestWatch> ([] { juce::PopupMenu::dismissAllActiveMenus(); });
    if (auto* peer = mainWindow->getPeer())
        closeRequestWatch->watch (peer->getNativeHandle());

    // A later start that is refused brings this window forward.
    comeForwardRequests = std::make_unique<ComeForwardRequests> (
        []
        {
            auto* app = dynamic_cast<KIVDrumFirmwareUpdaterApplication*> (juce::JUCEApplicationBase::getInstance());
            if (app != nullptr && app->mainWindow != nullptr)
                app->mainWindow->comeForward();
        });
}

bool KIVDrumFirmwareUpdaterApplication::initialiseApp()
{
    // JUCEApplication's own step (private) adds only macOS's main menu.
    if (JUCEApplicationBase::initialiseApp())
        return true;

    // Refused because another copy runs: by JUCE's own lock, before
    // initialise, or by the machine-wide one. The user started the program
    // to see it: the running copy brings its window forward.
    if (!initialiseCalled || refusedForRunningCopy)
        askRunningCopyToComeForward();
    return false;
}

void KIVDrumFirmwareUpdaterApplication::shutdown()
{
    comeForwardRequests = nullptr;
    closeRequestWatch = nullptr;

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
    // Windows knows the frame now (X only once the window is shown, see
    // moved()). At 200 % on a 1280x800 screen the window would not fit.
    placeInsideWorkArea (true);
    setVisible (true);
}

void KIVDrumFirmwareUpdaterApplication::MainWindow::placeInsideWorkArea (bool mayScale)
{
    auto* peer = getPeer();
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getDisplayForRect (getScreenBounds());
    if (peer == nullptr || display == nullptr)
        return;

    // In the units of the current global scale; the peer's frame is in units
    // of the monitor's scale alone.
    const double current = desktop.getGlobalScaleFactor();
    const auto frameIfKnown = peer->getFrameSizeIfPresent();
    const auto frame = frameIfKnown ? *frameIfKnown : juce::BorderSize<int>{};
    const auto scaledFrame = juce::BorderSize<int> (juce::roundToInt (frame.getTop() / current),
                                                    juce::roundToInt (frame.getLeft() / current),
                                                    juce::roundToInt (frame.getBottom() / current),
                                                    juce::roundToInt (frame.getRight() / current));
    const auto area = display->userArea;
    const auto client = area.withSizeKeepingCentre (getWidth(), getHeight());
    const auto fit = fitWindow (area, scaledFrame, client, display->scale * current, mayScale && current == 1.0);
    if (fit.scale != 1.0)
    {
        // Everything is drawn at the smaller scale, at the screen's
        // resolution: no picture is stretched. JUCE answers the change by
        // taking the native window's old size in the new units; the size is
        // set again with the position.
        desktop.setGlobalScaleFactor (static_cast<float> (fit.scale));
    }
    setBounds (client.withPosition (fit.clientTopLeft));
}

void KIVDrumFirmwareUpdaterApplication::MainWindow::comeForward()
{
    if (isMinimised())
        setMinimised (false);
    // On X the window manager restores a minimised window it is asked to
    // activate (JUCE asks through _NET_ACTIVE_WINDOW).
    toFront (true);
}

KIVDrumFirmwareUpdaterApplication::MainWindow::~MainWindow() = default;

void KIVDrumFirmwareUpdaterApplication::MainWindow::moved()
{
    DocumentWindow::moved();

    // Under an X window manager the frame's size is known only once the
    // window is shown, and the manager puts the frame where the client area
    // was asked to go, so the client area ends up off centre by the frame's
    // border and title bar. Once the frame is known, centre again, the title
    // bar on screen (once: afterwards the user may move the window).
    if (centredWithFrame)
        return;
    if (auto* peer = getPeer())
    {
        const auto frame = peer->getFrameSizeIfPresent();
        if (frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0))
        {
            centredWithFrame = true;
            placeInsideWorkArea (false);
        }
    }
}

void KIVDrumFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    // While the drum is being written a close asks first; the box is a
    // window of its own, reached by the keyboard (Tab, Return; Escape goes
    // on) and named to a screen reader. A window destroyed from outside is no
    // longer on the desktop: nothing is left to ask in, and the program ends
    // at once, as when the display is lost.
    auto* screen = dynamic_cast<MainComponent*> (getContentComponent());
    if (screen == nullptr || !screen->isInstallationRunning() || !isOnDesktop())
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
