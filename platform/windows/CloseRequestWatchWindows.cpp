/*
 * Puts a window procedure in front of a window's existing one, so that a callback runs before a
 * close request is handled. watch() installs it and the destructor takes it out. The window, the
 * saved procedure and the callback pointer are shared by the whole process, so one watch serves
 * one window at a time.
 */
#include "platform/CloseRequestWatch.h"

#include <windows.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// The one watched window: the program has one.
HWND watchedWindow = nullptr;
WNDPROC juceWindowProc = nullptr;
std::function<void()>* beforeCloseCall = nullptr;

LRESULT CALLBACK closeRequestProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Copied first: the callback may destroy the watch, and unhook() then clears juceWindowProc
    // before the message is passed on.
    const auto next = juceWindowProc;
    if (message == WM_CLOSE && window == watchedWindow && beforeCloseCall != nullptr && *beforeCloseCall)
        (*beforeCloseCall)();
    return CallWindowProcW (next, window, message, wParam, lParam);
}

void unhook()
{
    // Puts the saved procedure back only while ours is the installed one, so a hook set later is
    // not overwritten.
    if (watchedWindow != nullptr && IsWindow (watchedWindow)
        && GetWindowLongPtrW (watchedWindow, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR> (&closeRequestProc))
        SetWindowLongPtrW (watchedWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (juceWindowProc));
    watchedWindow = nullptr;
    juceWindowProc = nullptr;
}
} // namespace

// JUCE's window procedure is kept and called for every message; WM_CLOSE
// first goes through beforeClose.
struct CloseRequestWatch::Impl
{
    std::function<void()> beforeClose;
};

CloseRequestWatch::CloseRequestWatch (std::function<void()> beforeClose)
    : impl (std::make_unique<Impl> (Impl{std::move (beforeClose)}))
{
    beforeCloseCall = &impl->beforeClose;
}

CloseRequestWatch::~CloseRequestWatch()
{
    unhook();
    beforeCloseCall = nullptr;
}

void CloseRequestWatch::watch (void* nativeWindow)
{
    // Without this, watching the same window twice would save closeRequestProc as its own next
    // procedure and recurse endlessly.
    unhook();
    const auto window = static_cast<HWND> (nativeWindow);
    if (window == nullptr || !IsWindow (window))
        return;
    juceWindowProc = reinterpret_cast<WNDPROC> (GetWindowLongPtrW (window, GWLP_WNDPROC));
    if (juceWindowProc == nullptr)
        return;
    watchedWindow = window;
    SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (&closeRequestProc));
}
} // namespace Oskra::Hardware::KivUpdater
