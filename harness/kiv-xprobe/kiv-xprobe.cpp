// kiv-xprobe: the outside view the end-to-end tests and benchmarks take of
// the installer window on an X server: finding it, timing its first paint,
// timing how fast it repaints after an expose, watching a region for change,
// asking it to close as a window manager would, and launching the program as
// a child subreaper so that processes it leaves behind can be seen.
//
//   kiv-xprobe launch REPORT [--ignore-sigchld] -- PROGRAM [ARGS...]
//       Runs PROGRAM (with SIGCHLD ignored, as some launchers pass it on,
//       when asked) and writes to REPORT: "start <realtime ns>", "pid <pid>",
//       then, once it has ended, "exit <code>" or "signal <n>", "zombie <pid>"
//       for each descendant it left dead but unreaped, "orphan <pid> <ms>" for
//       each it left running (ms it ran on, or -1 when still running after
//       2 s; those are killed), and last "done".
//   kiv-xprobe window NAME TIMEOUT_MS
//       Prints "<id> <x> <y> <width> <height>" of the viewable top-level
//       window named NAME, in root coordinates.
//   kiv-xprobe desktop-atoms
//       Creates the atoms a window manager would have created (run it once
//       on a fresh X server started with -noreset, before the program).
//   kiv-xprobe wm-ready TIMEOUT_MS
//       Maps a small window of its own and waits until the window manager
//       has taken it into a frame, then destroys it: the manager is then
//       answering map requests. Exit 1 on timeout.
//   kiv-xprobe windows
//       Prints "<id> <name>" for every viewable top-level window.
//   kiv-xprobe paint-time NAME TIMEOUT_MS
//       Waits for the window named NAME to be viewable and then painted (its
//       background and the accent line under the title in place); prints the
//       realtime ns of both.
//   kiv-xprobe latency ID DURATION_MS
//       For DURATION_MS, again and again: marks a corner of the window, sends
//       it an expose, and times how long the program takes to paint over the
//       mark. Prints "probes <n> median_ms <m> max_ms <x> unanswered <u>".
//   kiv-xprobe ping ID DURATION_MS
//       For DURATION_MS, every 5 ms: sends the window an X drag message that
//       its event handler answers at once, and times the answers. Prints
//       "pings <n> median_ms <m> max_ms <x> unanswered <u>".
//   kiv-xprobe wait-change ID X Y WIDTH HEIGHT TIMEOUT_MS
//       Waits until the region (window coordinates) differs from what it shows
//       now; prints the realtime ns of the change. Exit 1 on timeout.
//   kiv-xprobe click ID X Y
//       Clicks the left button at (X, Y) in the window; prints the realtime
//       ns of the release (JUCE buttons act on it).
//   kiv-xprobe close ID
//       Sends WM_DELETE_WINDOW, as a window manager's close button does;
//       prints the realtime ns at which it was sent.
//   kiv-xprobe count-requests ID DURATION_MS
//       Counts, with the X server's RECORD extension, the requests that the
//       client owning window ID sends during DURATION_MS. Prints
//       "requests <n> per_second <r>", then one line "<opcode> <n>" per
//       request kind, most frequent first (extension requests as
//       "<major>.<minor>").

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Colours of the installer screen: its background, and the accent line under
// the title at y = 70.
constexpr unsigned long backgroundRgb = 0xe5e5e5;
constexpr unsigned long accentRgb = 0xe59400;
constexpr unsigned long markRgb = 0xff00ff;

long long realtimeNs()
{
    timespec t{};
    clock_gettime (CLOCK_REALTIME, &t);
    return (long long) t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long monotonicNs()
{
    timespec t{};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (long long) t.tv_sec * 1000000000LL + t.tv_nsec;
}

void sleepMs (double ms)
{
    timespec t{(time_t) (ms / 1000), (long) (ms * 1e6) % 1000000000L};
    while (nanosleep (&t, &t) == -1 && errno == EINTR)
    {
    }
}

// Failed requests (a window that went away meanwhile) are not fatal here.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

Display* openDisplay()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "kiv-xprobe: cannot open display\n");
        std::exit (2);
    }
    XSetErrorHandler (ignoreXErrors);
    return display;
}

// WM_NAME as bytes: JUCE stores it as UTF8_STRING, which XFetchName skips.
std::string windowName (Display* display, Window window)
{
    XTextProperty property{};
    std::string result;
    if (XGetWMName (display, window, &property) && property.value != nullptr)
    {
        result.assign ((const char*) property.value, property.nitems);
        XFree (property.value);
    }
    return result;
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<Window> topLevelWindows (Display* display)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
    {
        result.assign (children, children + count);
        XFree (children);
    }
    return result;
}

std::vector<Window> childWindows (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree (display, window, &root, &parent, &children, &count))
    {
        result.assign (children, children + count);
        XFree (children);
    }
    return result;
}

// A top-level window, or under a window manager the client window inside its
// frame (a child of the frame, or of a child of it).
Window findWindow (Display* display, const std::string& name)
{
    for (auto window : topLevelWindows (display))
    {
        if (!isViewable (display, window))
            continue;
        if (windowName (display, window) == name)
            return window;
        for (auto child : childWindows (display, window))
        {
            if (isViewable (display, child) && windowName (display, child) == name)
                return child;
            for (auto grandchild : childWindows (display, child))
                if (isViewable (display, grandchild) && windowName (display, grandchild) == name)
                    return grandchild;
        }
    }
    return 0;
}

// Reads one pixel as 0xRRGGBB; returns ~0 when the window cannot be read.
unsigned long readPixel (Display* display, Window window, int x, int y)
{
    auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return ~0UL;
    const auto pixel = XGetPixel (image, 0, 0);
    XDestroyImage (image);
    return pixel & 0xffffff;
}

std::vector<char> readRegion (Display* display, Window window, int x, int y, int width, int height)
{
    auto* image = XGetImage (display, window, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<char> bytes (image->data, image->data + image->bytes_per_line * image->height);
    XDestroyImage (image);
    return bytes;
}

int commandWindow (const std::string& name, int timeoutMs)
{
    auto* display = openDisplay();
    const auto deadline = monotonicNs() + timeoutMs * 1000000LL;
    for (;;)
    {
        if (const auto window = findWindow (display, name))
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes (display, window, &attributes);
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
            std::printf ("%lu %d %d %d %d\n", window, x, y, attributes.width, attributes.height);
            return 0;
        }
        if (monotonicNs() > deadline)
            return 1;
        sleepMs (5);
    }
}

// A desktop's window manager creates these atoms when it starts; JUCE looks
// them up without creating them when it starts, and without them it sets no
// WM_PROTOCOLS and ignores WM_DELETE_WINDOW. On a bare X server they are
// created here, before the program starts.
int commandDesktopAtoms()
{
    auto* display = openDisplay();
    for (const auto* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
        XInternAtom (display, name, False);
    XSync (display, False);
    return 0;
}

// A window manager shows that it is handling map requests only by handling
// one: openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it has
// finished starting, and a window mapped in between is never shown.
int commandWmReady (int timeoutMs)
{
    auto* display = openDisplay();
    const auto root = DefaultRootWindow (display);
    const auto probe = XCreateSimpleWindow (display, root, 0, 0, 16, 16, 0, 0, 0);
    XSelectInput (display, probe, StructureNotifyMask);
    XMapWindow (display, probe);
    XFlush (display);

    const auto deadline = monotonicNs() + timeoutMs * 1000000LL;
    bool framed = false;
    while (!framed && monotonicNs() < deadline)
    {
        while (!framed && XPending (display) > 0)
        {
            XEvent event{};
            XNextEvent (display, &event);
            framed = event.type == ReparentNotify && event.xreparent.window == probe && event.xreparent.parent != root;
        }
        if (!framed)
        {
            pollfd fd{ConnectionNumber (display), POLLIN, 0};
            poll (&fd, 1, 5);
        }
    }
    XDestroyWindow (display, probe);
    XSync (display, False);
    return framed ? 0 : 1;
}

int commandWindows()
{
    auto* display = openDisplay();
    for (auto window : topLevelWindows (display))
        if (isViewable (display, window))
            std::printf ("%lu %s\n", window, windowName (display, window).c_str());
    return 0;
}

int commandPaintTime (const std::string& name, int timeoutMs)
{
    auto* display = openDisplay();
    const auto deadline = monotonicNs() + timeoutMs * 1000000LL;
    long long mappedNs = 0;
    Window window = 0;

    while (monotonicNs() < deadline)
    {
        if (window == 0)
        {
            window = findWindow (display, name);
            if (window != 0)
                mappedNs = realtimeNs();
        }
        if (window != 0 && readPixel (display, window, 5, 5) == backgroundRgb
            && readPixel (display, window, 5, 70) == accentRgb)
        {
            std::printf ("%lld %lld\n", mappedNs, realtimeNs());
            return 0;
        }
        sleepMs (0.2);
    }
    return 1;
}

int commandLatency (Window window, int durationMs)
{
    auto* display = openDisplay();
    auto gc = XCreateGC (display, window, 0, nullptr);
    XSetForeground (display, gc, markRgb);

    std::vector<double> latencies;
    int unanswered = 0;
    const auto end = monotonicNs() + durationMs * 1000000LL;

    while (monotonicNs() < end)
    {
        XFillRectangle (display, window, gc, 2, 2, 6, 6);
        XSync (display, False);
        if (readPixel (display, window, 4, 4) != markRgb)
        {
            sleepMs (1);
            continue;
        }

        const auto sent = monotonicNs();
        XClearArea (display, window, 2, 2, 6, 6, True);
        XFlush (display);

        // JUCE may read the expose into Xlib's queue during a round trip of
        // its own and paint only when more X traffic arrives, so one left
        // unanswered for 25 ms is sent again; the latency still counts from
        // the first. A probe left unanswered past the end
        // counts as one stall that lasted at least until then.
        auto lastSent = sent;
        for (;;)
        {
            const auto now = monotonicNs();
            if (readPixel (display, window, 4, 4) != markRgb)
            {
                latencies.push_back ((double) (now - sent) / 1e6);
                break;
            }
            if (now > end + 2000000000LL)
            {
                latencies.push_back ((double) (now - sent) / 1e6);
                ++unanswered;
                break;
            }
            if (now - lastSent > 25000000LL)
            {
                XClearArea (display, window, 2, 2, 6, 6, True);
                XFlush (display);
                lastSent = now;
            }
            sleepMs (0.25);
        }
        sleepMs (2);
    }

    if (latencies.empty())
    {
        std::printf ("probes 0 median_ms 0 max_ms 0 unanswered 0\n");
        return 1;
    }
    auto sorted = latencies;
    std::sort (sorted.begin(), sorted.end());
    std::printf ("probes %zu median_ms %.1f max_ms %.1f unanswered %d\n",
                 sorted.size(),
                 sorted[sorted.size() / 2],
                 sorted.back(),
                 unanswered);
    return 0;
}

// Pretends to start a drag over the window (XdndEnter), then sends it an
// XdndPosition every 5 ms, whether or not the earlier ones were answered.
// JUCE answers each with one XdndStatus, in order, from its event handler on
// the message thread, so the k-th answer belongs to the k-th message and its
// round trip shows how long that thread left X events waiting. Sending on
// regardless matters: JUCE may read an event into Xlib's queue during a
// round trip of its own and handle it only when more X traffic arrives, as
// it does for a user moving the mouse. The offered data type is one JUCE does
// not know, so it never asks for the data.
int commandPing (Window target, int durationMs)
{
    auto* display = openDisplay();
    const auto root = DefaultRootWindow (display);
    const auto source = XCreateSimpleWindow (display, root, 0, 0, 1, 1, 0, 0, 0);

    const auto atom = [display] (const char* name) { return XInternAtom (display, name, False); };
    const auto enter = atom ("XdndEnter"), position = atom ("XdndPosition"), status = atom ("XdndStatus"),
               leave = atom ("XdndLeave"), copy = atom ("XdndActionCopy");

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, target, root, 350, 10, &x, &y, &child);

    const auto send = [&] (Atom type, long l1, long l2, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) source;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = CurrentTime;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);
    };

    // The highest protocol version JUCE 7 accepts is 3.
    send (enter, 3L << 24, (long) atom ("application/x-kiv-ping"), 0);

    std::vector<long long> sentAt;
    std::vector<double> roundTrips;
    const auto intervalNs = 5000000LL;
    const auto end = monotonicNs() + durationMs * 1000000LL;
    auto nextSend = monotonicNs();

    for (;;)
    {
        const auto now = monotonicNs();
        if (now < end && now >= nextSend)
        {
            sentAt.push_back (now);
            send (position, 0, ((long) x << 16) | (long) y, (long) copy);
            nextSend += intervalNs;
        }

        while (XPending (display) > 0)
        {
            XEvent event{};
            XNextEvent (display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == status
                && roundTrips.size() < sentAt.size())
                roundTrips.push_back ((double) (monotonicNs() - sentAt[roundTrips.size()]) / 1e6);
        }

        if (now >= end && (roundTrips.size() == sentAt.size() || now > end + 2000000000LL))
            break;

        pollfd fd{ConnectionNumber (display), POLLIN, 0};
        poll (&fd, 1, 1);
    }

    // Messages never answered count as waits that lasted at least until now.
    const auto unanswered = (int) (sentAt.size() - roundTrips.size());
    for (auto i = roundTrips.size(); i < sentAt.size(); ++i)
        roundTrips.push_back ((double) (monotonicNs() - sentAt[i]) / 1e6);

    send (leave, 0, 0, 0);
    XDestroyWindow (display, source);
    XSync (display, False);

    auto sorted = roundTrips;
    std::sort (sorted.begin(), sorted.end());
    std::printf ("pings %zu median_ms %.2f max_ms %.1f unanswered %d\n",
                 sorted.size(),
                 sorted.empty() ? 0.0 : sorted[sorted.size() / 2],
                 sorted.empty() ? 0.0 : sorted.back(),
                 unanswered);
    return sorted.empty() || unanswered > 0 ? 1 : 0;
}

int commandWaitChange (Window window, int x, int y, int width, int height, int timeoutMs)
{
    auto* display = openDisplay();
    const auto before = readRegion (display, window, x, y, width, height);
    const auto deadline = monotonicNs() + timeoutMs * 1000000LL;
    while (monotonicNs() < deadline)
    {
        if (readRegion (display, window, x, y, width, height) != before)
        {
            std::printf ("%lld\n", realtimeNs());
            return 0;
        }
        sleepMs (0.5);
    }
    return 1;
}

// Sends WM_DELETE_WINDOW as a window manager's close button does, and then,
// until the window is gone, touches a property of it every 20 ms: JUCE may
// read the message into Xlib's queue during a round trip of its own and
// handle it only when more X traffic arrives, which on a desktop is never
// long. Prints the realtime ns at which the close was sent.
int commandClose (Window window)
{
    auto* display = openDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const auto sentNs = realtimeNs();
    XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    std::printf ("%lld\n", sentNs);
    std::fflush (stdout);

    const auto nudge = XInternAtom (display, "_KIV_XPROBE_NUDGE", False);
    const auto deadline = monotonicNs() + 3000000000LL;
    for (long count = 0; monotonicNs() < deadline; ++count)
    {
        sleepMs (20);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes (display, window, &attributes))
            return 0;
        XChangeProperty (display, window, nudge, XA_CARDINAL, 32, PropModeReplace, (unsigned char*) &count, 1);
        XSync (display, False);
    }
    return 0;
}

// Sends a left click at (x, y) in the window straight to it, as the X
// server would deliver a real one, and prints the realtime ns at which the
// button was released. Then, for 50 ms, touches a property of the window
// every 5 ms: JUCE may read the release into Xlib's queue during a round
// trip of its own and handle it only when more X traffic arrives, which a
// real hand on a real desktop provides.
int commandClick (Window window, int x, int y)
{
    auto* display = openDisplay();
    const auto root = DefaultRootWindow (display);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, root, x, y, &rootX, &rootY, &child);

    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = window;
    event.xbutton.root = root;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = rootX;
    event.xbutton.y_root = rootY;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    event.xbutton.time = CurrentTime;
    XSendEvent (display, window, True, ButtonPressMask, &event);
    XSync (display, False);
    sleepMs (20);

    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    const auto releasedNs = realtimeNs();
    XSendEvent (display, window, True, ButtonReleaseMask, &event);
    XSync (display, False);
    std::printf ("%lld\n", releasedNs);
    std::fflush (stdout);

    const auto nudge = XInternAtom (display, "_KIV_XPROBE_NUDGE", False);
    for (long count = 0; count < 10; ++count)
    {
        sleepMs (5);
        XChangeProperty (display, window, nudge, XA_CARDINAL, 32, PropModeReplace, (unsigned char*) &count, 1);
        XSync (display, False);
    }
    return 0;
}

// Request counts by kind, filled by XRecord's callback.
struct RequestCounts
{
    long total = 0;
    std::map<std::string, long> byKind;
};

void countRequest (XPointer closure, XRecordInterceptData* data)
{
    auto& counts = *reinterpret_cast<RequestCounts*> (closure);
    if (data->category == XRecordFromClient && data->data != nullptr)
    {
        const auto major = data->data[0];
        const auto kind =
            major < 128 ? std::to_string (major) : std::to_string (major) + "." + std::to_string (data->data[1]);
        ++counts.total;
        ++counts.byKind[kind];
    }
    XRecordFreeData (data);
}

int fail (const char* what)
{
    std::fprintf (stderr, "kiv-xprobe: %s\n", what);
    return 1;
}

int commandCountRequests (Window window, int durationMs)
{
    // RECORD wants one connection to control the context and another that
    // the recorded data arrives on.
    Display* control = XOpenDisplay (nullptr);
    Display* data = XOpenDisplay (nullptr);
    if (control == nullptr || data == nullptr)
        return fail ("cannot open the display");

    int major = 0, minor = 0;
    if (!XRecordQueryVersion (control, &major, &minor))
        return fail ("the X server has no RECORD extension");

    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = 1;
    range->core_requests.last = 127;
    range->ext_requests.ext_major.first = 128;
    range->ext_requests.ext_major.last = 255;
    range->ext_requests.ext_minor.first = 0;
    range->ext_requests.ext_minor.last = 65535;
    // Any resource of a client names that client.
    XRecordClientSpec client = window;
    const auto context = XRecordCreateContext (control, 0, &client, 1, &range, 1);
    XFree (range);
    XSync (control, False);
    if (context == 0)
        return fail ("cannot create a RECORD context");

    RequestCounts counts;
    if (!XRecordEnableContextAsync (data, context, countRequest, reinterpret_cast<XPointer> (&counts)))
        return fail ("cannot enable the RECORD context");

    const auto end = monotonicNs() + (long long) durationMs * 1000000;
    for (auto now = monotonicNs(); now < end; now = monotonicNs())
    {
        pollfd fd{ConnectionNumber (data), POLLIN, 0};
        poll (&fd, 1, (int) std::max (1LL, (end - now) / 1000000));
        XRecordProcessReplies (data);
    }

    XRecordDisableContext (control, context);
    XSync (control, False);
    XRecordProcessReplies (data);
    XRecordFreeContext (control, context);
    XCloseDisplay (data);
    XCloseDisplay (control);

    std::printf ("requests %ld per_second %.1f\n", counts.total, (double) counts.total * 1000.0 / durationMs);
    std::vector<std::pair<long, std::string>> kinds;
    for (const auto& [kind, count] : counts.byKind)
        kinds.emplace_back (count, kind);
    std::sort (kinds.rbegin(), kinds.rend());
    for (const auto& [count, kind] : kinds)
        std::printf ("%s %ld\n", kind.c_str(), count);
    return 0;
}

std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> children;
    if (auto* proc = opendir ("/proc"))
    {
        while (const auto* entry = readdir (proc))
        {
            const auto pid = (pid_t) std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            char path[64];
            std::snprintf (path, sizeof (path), "/proc/%d/stat", pid);
            if (auto* stat = std::fopen (path, "re"))
            {
                // "pid (comm) state ppid": comm may hold spaces, so read from the last ')'.
                char line[1024] = {};
                const auto length = std::fread (line, 1, sizeof (line) - 1, stat);
                std::fclose (stat);
                line[length] = 0;
                if (const auto* close = std::strrchr (line, ')'))
                {
                    char state = 0;
                    int ppid = 0;
                    if (std::sscanf (close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
                        children.push_back (pid);
                }
            }
        }
        closedir (proc);
    }
    return children;
}

int commandLaunch (const std::string& reportPath, char** programArgs, bool ignoreChildSignal)
{
    auto* report = std::fopen (reportPath.c_str(), "w");
    if (report == nullptr)
        return 2;
    setvbuf (report, nullptr, _IOLBF, 0);

    // Descendants that the program leaves behind come to us instead of init.
    prctl (PR_SET_CHILD_SUBREAPER, 1);

    std::fprintf (report, "start %lld\n", realtimeNs());
    const auto pid = fork();
    if (pid == 0)
    {
        if (ignoreChildSignal)
            signal (SIGCHLD, SIG_IGN);
        execv (programArgs[0], programArgs);
        _exit (127);
    }
    std::fprintf (report, "pid %d\n", pid);

    int status = 0;
    while (waitpid (pid, &status, 0) == -1 && errno == EINTR)
    {
    }
    if (WIFSIGNALED (status))
        std::fprintf (report, "signal %d\n", WTERMSIG (status));
    else
        std::fprintf (report, "exit %d\n", WEXITSTATUS (status));

    // Whatever is a child of ours now was left behind by the program: dead
    // ones at once are zombies it never reaped, live ones are orphans.
    const auto programEnded = monotonicNs();
    std::set<pid_t> killed;
    for (;;)
    {
        siginfo_t info{};
        if (waitid (P_ALL, 0, &info, WEXITED | WNOHANG) == -1)
            break; // no children left
        const auto ms = (double) (monotonicNs() - programEnded) / 1e6;
        if (info.si_pid != 0)
        {
            if (ms < 1.0)
                std::fprintf (report, "zombie %d\n", info.si_pid);
            else if (killed.count (info.si_pid) == 0)
                std::fprintf (report, "orphan %d %.0f\n", info.si_pid, ms);
            continue;
        }
        if (ms > 2000.0)
        {
            // Still running: report and end them, so that no test leaks them.
            for (const auto child : childrenOf (getpid()))
                if (killed.insert (child).second)
                {
                    std::fprintf (report, "orphan %d -1\n", child);
                    kill (child, SIGKILL);
                }
        }
        sleepMs (1);
    }
    std::fprintf (report, "done\n");
    std::fclose (report);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "launch" && argc > 4 && std::strcmp (argv[3], "--") == 0)
        return commandLaunch (argv[2], argv + 4, false);
    if (command == "launch" && argc > 5 && std::strcmp (argv[3], "--ignore-sigchld") == 0
        && std::strcmp (argv[4], "--") == 0)
        return commandLaunch (argv[2], argv + 5, true);
    if (command == "window" && argc == 4)
        return commandWindow (argv[2], std::atoi (argv[3]));
    if (command == "desktop-atoms" && argc == 2)
        return commandDesktopAtoms();
    if (command == "wm-ready" && argc == 3)
        return commandWmReady (std::atoi (argv[2]));
    if (command == "windows" && argc == 2)
        return commandWindows();
    if (command == "paint-time" && argc == 4)
        return commandPaintTime (argv[2], std::atoi (argv[3]));
    if (command == "latency" && argc == 4)
        return commandLatency (std::strtoul (argv[2], nullptr, 0), std::atoi (argv[3]));
    if (command == "ping" && argc == 4)
        return commandPing (std::strtoul (argv[2], nullptr, 0), std::atoi (argv[3]));
    if (command == "wait-change" && argc == 8)
        return commandWaitChange (std::strtoul (argv[2], nullptr, 0),
                                  std::atoi (argv[3]),
                                  std::atoi (argv[4]),
                                  std::atoi (argv[5]),
                                  std::atoi (argv[6]),
                                  std::atoi (argv[7]));
    if (command == "click" && argc == 5)
        return commandClick (std::strtoul (argv[2], nullptr, 0), std::atoi (argv[3]), std::atoi (argv[4]));
    if (command == "close" && argc == 3)
        return commandClose (std::strtoul (argv[2], nullptr, 0));
    if (command == "count-requests" && argc == 4)
        return commandCountRequests (std::strtoul (argv[2], nullptr, 0), std::atoi (argv[3]));

    std::fprintf (stderr, "usage: see the comment at the top of kiv-xprobe.cpp\n");
    return 2;
}
