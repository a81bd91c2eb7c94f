#pragma once

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// Calls beforeClose on the message thread each time the window is asked to
// close (on Windows WM_CLOSE: the title bar, the taskbar, taskkill, any
// program that closes windows politely), before JUCE handles the request.
// JUCE's Windows window drops a close request while a modal component, such
// as a drop-down's open menu, is in front; the caller closes such menus in
// beforeClose, and JUCE's own handling then reaches the window. On X, JUCE
// acts on WM_DELETE_WINDOW whatever is open: nothing to watch there.
class CloseRequestWatch
{
public:
    explicit CloseRequestWatch (std::function<void()> beforeClose);
    ~CloseRequestWatch();

    // Watches this native window (a ComponentPeer's native handle) from now
    // on, in place of any watched before.
    void watch (void* nativeWindow);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace Oskra::Hardware::KivUpdater
