#include "platform/NativeWindowWatch.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <xcb/xcb.h>

namespace Oskra::Hardware::KivUpdater
{
// A connection of its own to the X server, which asks for the window's
// structure events (several clients may: only the window's own ones are
// exclusive) and sits on JUCE's event loop, so nothing polls. JUCE's own
// connection and its event handling stay untouched.
struct NativeWindowWatch::Impl
{
    explicit Impl (std::function<void (void*)> callback)
        : onDestroyed (std::move (callback))
    {
        connection = xcb_connect (nullptr, nullptr);
        if (xcb_connection_has_error (connection) != 0)
            return;

        descriptor = xcb_get_file_descriptor (connection);
        juce::LinuxEventLoop::registerFdCallback (descriptor, [this] (int) { readEvents(); });
    }

    ~Impl()
    {
        if (descriptor >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (descriptor);
        xcb_disconnect (connection);
    }

    void watch (std::uintptr_t nativeWindow)
    {
        if (descriptor < 0)
            return;

        window = static_cast<xcb_window_t> (nativeWindow);
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const auto cookie = xcb_change_window_attributes_checked (connection, window, XCB_CW_EVENT_MASK, mask);
        if (auto* error = xcb_request_check (connection, cookie))
        {
            // BadWindow: it went before it could be watched.
            std::free (error);
            report (window);
        }
        // The check's round trip may have read events; they wait in xcb's
        // queue, where the descriptor's readiness does not show them.
        readEvents();
    }

    void readEvents()
    {
        while (auto* event = xcb_poll_for_event (connection))
        {
            const bool destroyed = (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY
                                   && reinterpret_cast<xcb_destroy_notify_event_t*> (event)->window == window;
            const auto gone = window;
            std::free (event);
            if (destroyed)
            {
                window = XCB_WINDOW_NONE;
                report (gone);
            }
        }

        // The server went away: JUCE's own connection ends the program; stop
        // listening so a dead descriptor does not keep waking the loop.
        if (xcb_connection_has_error (connection) != 0 && descriptor >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (descriptor);
            descriptor = -1;
        }
    }

    void report (xcb_window_t gone)
    {
        // Later, from the loop: the caller may delete this watch in the call.
        auto callback = onDestroyed;
        juce::MessageManager::callAsync ([callback, gone]
                                         { callback (reinterpret_cast<void*> (std::uintptr_t (gone))); });
    }

    std::function<void (void*)> onDestroyed;
    xcb_connection_t* connection = nullptr;
    int descriptor = -1;
    xcb_window_t window = XCB_WINDOW_NONE;
};

NativeWindowWatch::NativeWindowWatch (std::function<void (void*)> onDestroyed)
    : impl (std::make_unique<Impl> (std::move (onDestroyed)))
{
}

NativeWindowWatch::~NativeWindowWatch() = default;

void NativeWindowWatch::watch (void* nativeWindow) { impl->watch (reinterpret_cast<std::uintptr_t> (nativeWindow)); }
} // namespace Oskra::Hardware::KivUpdater
