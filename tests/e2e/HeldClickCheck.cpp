// A click that Xlib has already read off the X connection is acted on at the
// program's next tick. JUCE reads X events only when the connection's socket
// becomes readable; here the click is pulled into Xlib's queue by a round trip
// outside JUCE's reader, as JUCE's own paint-completion check does, and then
// no other X traffic comes. Run on a private X server; exit 0 when it holds.

#include "platform/HeldWindowEvents.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/extensions/XTest.h>

#include <cstdio>

using namespace Oskra::Hardware::KivUpdater;

namespace
{
struct ClickWindow final : juce::Component
{
    ClickWindow()
    {
        button.onClick = [this] { ++clicks; };
        addAndMakeVisible (button);
        setBounds (100, 100, 200, 100);
        addToDesktop (0);
        setVisible (true);
    }

    void resized() override { button.setBounds (getLocalBounds()); }

    juce::TextButton button{"INSTALL"};
    int clicks = 0;
};

// The 40 ms tick of the installer's screen, doing only what concerns X.
struct Tick final : juce::Timer
{
    void timerCallback() override { dispatchHeldWindowEvents(); }
};

int fail (const char* what)
{
    std::fprintf (stderr, "held-click: %s\n", what);
    return 1;
}

// Runs JUCE's loop until the window has clicks or the time is up.
bool runUntilClicked (ClickWindow& window, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (window.clicks == 0 && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return window.clicks > 0;
}
int check()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* other = XOpenDisplay (nullptr);
    if (display == nullptr || other == nullptr)
        return fail ("no X display");

    ClickWindow window;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);

    // A click from another client, in the middle of the window where the
    // server has it; the server has sent the click to the program once the
    // other client's sync returns.
    int x = 0, y = 0;
    ::Window child{};
    XTranslateCoordinates (other,
                           (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(),
                           DefaultRootWindow (other),
                           100,
                           50,
                           &x,
                           &y,
                           &child);
    XTestFakeMotionEvent (other, -1, x, y, 0);
    XTestFakeButtonEvent (other, 1, True, 0);
    XTestFakeButtonEvent (other, 1, False, 0);
    XSync (other, False);

    // A round trip of the program's own outside JUCE's reader reads the
    // click into Xlib's queue; the socket is quiet afterwards.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
    if (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) == 0)
        return fail ("the click did not reach the program's queue");

    // JUCE alone leaves it there: the fault the tick is for.
    if (runUntilClicked (window, 1000))
        return fail ("JUCE acted on the held click by itself: this check shows nothing any more");

    Tick tick;
    tick.startTimer (40);
    const auto clicked = runUntilClicked (window, 5000);
    tick.stopTimer();
    XCloseDisplay (other);

    if (!clicked)
        return fail ("the click held in Xlib's queue was not acted on at the tick");
    return window.clicks == 1 ? 0 : fail ("the click was acted on more than once");
}

juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main()
{
    // JUCE sets up Xlib's threads and its X error handlers only in a
    // standalone application, as the installer is; this marks it as one.
    juce::JUCEApplicationBase::createInstance = noApplication;
    juce::ScopedJuceInitialiser_GUI gui;
    return check();
}
