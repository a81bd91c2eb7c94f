// A click that Xlib has already read off the X connection is acted on by
// JUCE's event loop, although the connection's socket stays quiet: here the
// click is pulled into Xlib's queue by a round trip outside JUCE's reader, as
// JUCE's own paint-completion check does, and then no other X traffic comes.
// Unpatched JUCE 7.0.5 leaves it there (juce-patches/02-*). Run on a private
// X server; exit 0 when it holds.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/extensions/XTest.h>

#include <cstdio>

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

    const auto clicked = runUntilClicked (window, 3000);
    XCloseDisplay (other);

    if (!clicked)
        return fail ("the click held in Xlib's queue was not acted on within 3 s");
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
