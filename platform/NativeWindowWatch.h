#pragma once

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// Tells the program when its top-level window was destroyed by someone else
// (on X11 any client may destroy any window: `xdotool windowclose`, some
// window managers' force-close). JUCE does not notice that and would run on
// without a window. The call comes on the message thread with the handle of
// the destroyed window, which the caller compares with its window's current
// one (JUCE replaces its native window now and then). Where windows cannot be
// destroyed from outside (Windows), it never comes.
//
// It also keeps the window's size fixed for the window manager. JUCE puts
// the minimum and maximum size of a window that is not resizable in its X
// size hints, but each of its own moves and resizes then writes the hints
// again with position and size only, so a window manager lets the user
// resize the window (and JUCE follows). Each time JUCE writes them, the watch
// adds minimum and maximum equal to the size JUCE wrote. On Windows JUCE's
// window style already forbids resizing.
class NativeWindowWatch
{
public:
    explicit NativeWindowWatch (std::function<void (void* destroyedWindow)> onDestroyed);
    ~NativeWindowWatch();

    // Watches this native window (a ComponentPeer's native handle) from now
    // on, in place of any watched before. A window already gone is reported
    // at once. Call it after a round trip on JUCE's own connection (which
    // sends what JUCE has queued), so that the window exists on the server.
    void watch (void* nativeWindow);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace Oskra::Hardware::KivUpdater
