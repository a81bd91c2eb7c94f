#include "platform/NativeWindowWatch.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// WM_SIZE_HINTS (ICCCM 4.1.2.3): 18 32-bit fields.
constexpr uint32_t hintFields = 18;
constexpr uint32_t userSize = 1u << 1;
constexpr uint32_t programSize = 1u << 3;
constexpr uint32_t minSize = 1u << 4;
constexpr uint32_t maxSize = 1u << 5;
enum HintField
{
    flagsField = 0,
    widthField = 3,
    heightField = 4,
    minWidthField = 5,
    minHeightField = 6,
    maxWidthField = 7,
    maxHeightField = 8
};
} // namespace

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
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
        const auto cookie = xcb_change_window_attributes_checked (connection, window, XCB_CW_EVENT_MASK, mask);
        if (auto* error = xcb_request_check (connection, cookie))
        {
            // BadWindow: it went before it could be watched.
            std::free (error);
            report (window);
            return;
        }
        fixSize();
        // The check's round trip may have read events; they wait in xcb's
        // queue, where the descriptor's readiness does not show them.
        readEvents();
    }

    void readEvents()
    {
        while (auto* event = xcb_poll_for_event (connection))
        {
            const auto type = event->response_type & 0x7f;
            const bool destroyed =
                type == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*> (event)->window == window;
            const bool hintsWritten =
                type == XCB_PROPERTY_NOTIFY && reinterpret_cast<xcb_property_notify_event_t*> (event)->window == window
                && reinterpret_cast<xcb_property_notify_event_t*> (event)->atom == XCB_ATOM_WM_NORMAL_HINTS;
            const auto gone = window;
            std::free (event);
            if (hintsWritten)
                fixSize();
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

    // Adds minimum and maximum size, both the size JUCE wrote, to the
    // window's size hints; writes only when they are not so already (its own
    // write comes back as one more notification).
    void fixSize()
    {
        if (window == XCB_WINDOW_NONE)
            return;
        auto* reply = xcb_get_property_reply (
            connection,
            xcb_get_property (connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, hintFields),
            nullptr);
        if (reply == nullptr)
            return;

        uint32_t hints[hintFields] = {};
        if (reply->format == 32)
            std::memcpy (hints,
                         xcb_get_property_value (reply),
                         std::min<uint32_t> (hintFields, (uint32_t) xcb_get_property_value_length (reply) / 4)
                             * sizeof (uint32_t));
        std::free (reply);

        const uint32_t width = hints[widthField], height = hints[heightField];
        if ((hints[flagsField] & (userSize | programSize)) == 0 || width == 0 || height == 0)
            return;
        if ((hints[flagsField] & (minSize | maxSize)) == (minSize | maxSize) && hints[minWidthField] == width
            && hints[maxWidthField] == width && hints[minHeightField] == height && hints[maxHeightField] == height)
            return;

        hints[flagsField] |= minSize | maxSize;
        hints[minWidthField] = hints[maxWidthField] = width;
        hints[minHeightField] = hints[maxHeightField] = height;
        xcb_change_property (connection,
                             XCB_PROP_MODE_REPLACE,
                             window,
                             XCB_ATOM_WM_NORMAL_HINTS,
                             XCB_ATOM_WM_SIZE_HINTS,
                             32,
                             hintFields,
                             hints);
        xcb_flush (connection);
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
