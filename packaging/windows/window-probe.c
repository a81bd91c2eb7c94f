// The Windows side of the checks under wine (smoke-test, check-package and
// the road in test-under-wine): finds the program's window, checks it, clicks
// in it, closes or ends it, and counts running processes by name. A window is
// a visible top-level window titled exactly TITLE.
//
//   window-probe.exe check TITLE WIDTH HEIGHT TIMEOUT_MS
//                                          waits up to TIMEOUT_MS for the
//                                          window, checks that its client area
//                                          is WIDTH by HEIGHT and that it has a
//                                          title bar, a system menu and a
//                                          minimise box but neither a maximise
//                                          box nor a sizing border, sends it
//                                          WM_CLOSE and wants its process to
//                                          end within TIMEOUT_MS with exit
//                                          code 0
//   window-probe.exe find TITLE TIMEOUT_MS  prints "X Y WIDTH HEIGHT PID": the
//                                          client area in screen coordinates
//   window-probe.exe click TITLE X Y        a left click at client X, Y
//   window-probe.exe close TITLE TIMEOUT_MS WM_CLOSE (what the close button
//                                          sends); prints the exit code
//   window-probe.exe end TITLE TIMEOUT_MS   ends the window's process at once,
//                                          as the task manager does; prints
//                                          the exit code
//   window-probe.exe wait-exit PID TIMEOUT_MS  opens process PID, prints
//                                          "waiting" at once, then its exit
//                                          code once it ends within TIMEOUT_MS
//                                          (the code Windows reports; wine's
//                                          own process for it may be ended by
//                                          a signal after that)
//   window-probe.exe count NAME             prints how many processes run
//                                          from a file named NAME
//   window-probe.exe wait-gone NAME TIMEOUT_MS  exit 0 once none runs
//   window-probe.exe minimise TITLE         minimises the window
//   window-probe.exe state TITLE            prints "minimised" or "normal",
//                                          then "foreground" or "background"
//   window-probe.exe frame TITLE            prints the whole window (title bar
//                                          and borders) and the work area of
//                                          its monitor, each as LEFT TOP RIGHT
//                                          BOTTOM in physical pixels
//   window-probe.exe popups TITLE           prints how many other visible
//                                          top-level windows the window's
//                                          process has (an open menu is one)
//   window-probe.exe press TITLE BUTTON TIMEOUT_MS
//                                          waits up to TIMEOUT_MS for the
//                                          window to have an enabled button
//                                          labelled BUTTON (its & marks aside)
//                                          and presses it
// Exit code 0 when all holds and it did what was asked, 1 otherwise (each
// failure is printed), 64 for a command line it does not know.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <tlhelp32.h>

static HWND waitForWindow (const wchar_t* title, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;

    for (;;)
    {
        HWND window = FindWindowW (NULL, title);

        if (window != NULL && IsWindowVisible (window))
            return window;

        if (GetTickCount64() >= deadline)
            return NULL;

        Sleep (100);
    }
}

static HWND findOrFail (const wchar_t* title, DWORD timeoutMs)
{
    HWND window = waitForWindow (title, timeoutMs);

    if (window == NULL && timeoutMs == 0)
        printf ("window-probe: no visible window titled \"%ls\"\n", title);
    else if (window == NULL)
        printf ("window-probe: no visible window titled \"%ls\" within %lu ms\n", title, (unsigned long) timeoutMs);

    return window;
}

static DWORD milliseconds (const wchar_t* text) { return (DWORD) wcstoul (text, NULL, 10); }

// WM_CLOSE (closeIt) or TerminateProcess, then waits up to timeoutMs for the
// window's process to end. 1 with its exit code in *exitCode; 0 (printed)
// when the process cannot be opened or does not end in time.
static int endWindowProcess (HWND window, int closeIt, DWORD timeoutMs, DWORD* exitCode)
{
    DWORD processId = 0;
    GetWindowThreadProcessId (window, &processId);
    HANDLE process =
        OpenProcess (SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);

    if (process == NULL)
    {
        printf ("window-probe: cannot open the window's process %lu\n", (unsigned long) processId);
        return 0;
    }

    if (closeIt)
        PostMessageW (window, WM_CLOSE, 0, 0);
    else
        TerminateProcess (process, 1);

    const int ended = WaitForSingleObject (process, timeoutMs) == WAIT_OBJECT_0;

    if (ended)
        GetExitCodeProcess (process, exitCode);
    else
        printf ("window-probe: the program did not end within %lu ms of %s\n",
                (unsigned long) timeoutMs,
                closeIt ? "WM_CLOSE" : "being ended");

    CloseHandle (process);
    return ended;
}

static int checkStyle (LONG_PTR style, LONG_PTR flag, int wanted, const char* name)
{
    const int present = (style & flag) != 0;

    if (present == wanted)
        return 1;

    printf ("window-probe: the window %s %s\n", present ? "has" : "lacks", name);
    return 0;
}

static int checkWindow (const wchar_t* title, long wantedWidth, long wantedHeight, DWORD timeoutMs)
{
    HWND window = findOrFail (title, timeoutMs);

    if (window == NULL)
        return 1;

    int ok = 1;

    // The program paints its first frame on the message loop; give it a
    // moment so the sizes reported are the settled ones.
    Sleep (500);

    RECT client;
    GetClientRect (window, &client);
    const long width = client.right - client.left;
    const long height = client.bottom - client.top;
    printf ("window-probe: found \"%ls\", client area %ld x %ld\n", title, width, height);

    if (width != wantedWidth || height != wantedHeight)
    {
        printf ("window-probe: expected a client area of %ld x %ld\n", wantedWidth, wantedHeight);
        ok = 0;
    }

    const LONG_PTR style = GetWindowLongPtrW (window, GWL_STYLE);
    ok &= checkStyle (style, WS_CAPTION, 1, "a title bar");
    ok &= checkStyle (style, WS_SYSMENU, 1, "a system menu (close button)");
    ok &= checkStyle (style, WS_MINIMIZEBOX, 1, "a minimise button");
    ok &= checkStyle (style, WS_MAXIMIZEBOX, 0, "a maximise button");
    ok &= checkStyle (style, WS_THICKFRAME, 0, "a sizing border");

    DWORD exitCode = 0;

    if (!endWindowProcess (window, 1, timeoutMs, &exitCode))
        return 1;

    printf ("window-probe: the program ended after WM_CLOSE with exit code %lu\n", (unsigned long) exitCode);
    return ok && exitCode == 0 ? 0 : 1;
}

static int countProcesses (const wchar_t* name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);

    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;

    PROCESSENTRY32W entry;
    entry.dwSize = sizeof (entry);
    int count = 0;

    for (BOOL more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
        if (_wcsicmp (entry.szExeFile, name) == 0)
            ++count;

    CloseHandle (snapshot);
    return count;
}

static int clickAt (HWND window, int x, int y)
{
    const LPARAM where = MAKELPARAM (x, y);
    PostMessageW (window, WM_MOUSEMOVE, 0, where);
    Sleep (100);
    PostMessageW (window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    Sleep (100);
    PostMessageW (window, WM_LBUTTONUP, 0, where);
    return 0;
}

struct PopupCount
{
    HWND window;
    DWORD processId;
    int count;
};

static BOOL CALLBACK countPopup (HWND candidate, LPARAM context)
{
    struct PopupCount* popups = (struct PopupCount*) context;
    DWORD processId = 0;
    GetWindowThreadProcessId (candidate, &processId);

    if (candidate != popups->window && processId == popups->processId && IsWindowVisible (candidate))
        ++popups->count;

    return TRUE;
}

struct ButtonSearch
{
    const wchar_t* label;
    HWND button;
};

static BOOL CALLBACK matchButton (HWND candidate, LPARAM context)
{
    struct ButtonSearch* search = (struct ButtonSearch*) context;
    wchar_t className[16], text[64], label[64];

    if (!GetClassNameW (candidate, className, 16) || _wcsicmp (className, L"Button") != 0
        || !IsWindowVisible (candidate) || !IsWindowEnabled (candidate))
        return TRUE;

    GetWindowTextW (candidate, text, 64);
    size_t length = 0;

    for (const wchar_t* c = text; *c != 0 && length < 63; ++c)
        if (*c != L'&')
            label[length++] = *c;

    label[length] = 0;

    if (wcscmp (label, search->label) != 0)
        return TRUE;

    search->button = candidate;
    return FALSE;
}

// Presses the button as a click does: its dialog gets BN_CLICKED from it,
// whether or not the window is in the foreground.
static int pressButton (const wchar_t* title, const wchar_t* label, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;

    for (;;)
    {
        HWND window = FindWindowW (NULL, title);
        struct ButtonSearch search = {label, NULL};

        if (window != NULL && IsWindowVisible (window))
            EnumChildWindows (window, matchButton, (LPARAM) &search);

        if (search.button != NULL)
        {
            const int id = GetDlgCtrlID (search.button);
            PostMessageW (GetParent (search.button), WM_COMMAND, MAKEWPARAM (id, BN_CLICKED), (LPARAM) search.button);
            return 0;
        }

        if (GetTickCount64() >= deadline)
        {
            printf ("window-probe: no enabled button \"%ls\" in a window titled \"%ls\" within %lu ms\n",
                    label,
                    title,
                    (unsigned long) timeoutMs);
            return 1;
        }

        Sleep (100);
    }
}

static int is (int argc, wchar_t** argv, const wchar_t* command, int arguments)
{
    return argc == arguments + 2 && wcscmp (argv[1], command) == 0;
}

int wmain (int argc, wchar_t** argv)
{
    if (is (argc, argv, L"check", 4))
        return checkWindow (argv[2], wcstol (argv[3], NULL, 10), wcstol (argv[4], NULL, 10), milliseconds (argv[5]));

    if (is (argc, argv, L"find", 2))
    {
        HWND window = findOrFail (argv[2], milliseconds (argv[3]));

        if (window == NULL)
            return 1;

        RECT client;
        GetClientRect (window, &client);
        POINT origin = {0, 0};
        ClientToScreen (window, &origin);
        DWORD processId = 0;
        GetWindowThreadProcessId (window, &processId);
        printf ("%ld %ld %ld %ld %lu\n", origin.x, origin.y, client.right, client.bottom, (unsigned long) processId);
        return 0;
    }

    if (is (argc, argv, L"click", 3))
    {
        HWND window = findOrFail (argv[2], 0);
        return window == NULL ? 1 : clickAt (window, _wtoi (argv[3]), _wtoi (argv[4]));
    }

    if (is (argc, argv, L"close", 2) || is (argc, argv, L"end", 2))
    {
        HWND window = findOrFail (argv[2], 0);
        DWORD exitCode = 0;

        if (window == NULL
            || !endWindowProcess (window, wcscmp (argv[1], L"close") == 0, milliseconds (argv[3]), &exitCode))
            return 1;

        printf ("%lu\n", (unsigned long) exitCode);
        return 0;
    }

    if (is (argc, argv, L"wait-exit", 2))
    {
        const DWORD processId = (DWORD) wcstoul (argv[2], NULL, 10);
        HANDLE process = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);

        if (process == NULL)
        {
            printf ("window-probe: cannot open process %lu\n", (unsigned long) processId);
            return 1;
        }

        // The caller acts once the process is held: its end cannot be missed.
        printf ("waiting\n");
        fflush (stdout);
        DWORD exitCode = 0;
        const int ended = WaitForSingleObject (process, milliseconds (argv[3])) == WAIT_OBJECT_0
                          && GetExitCodeProcess (process, &exitCode);
        CloseHandle (process);

        if (!ended)
        {
            printf ("window-probe: process %lu did not end within %ls ms\n", (unsigned long) processId, argv[3]);
            return 1;
        }
        printf ("%lu\n", (unsigned long) exitCode);
        return 0;
    }

    if (is (argc, argv, L"count", 1))
    {
        printf ("%d\n", countProcesses (argv[2]));
        return 0;
    }

    if (is (argc, argv, L"wait-gone", 2))
    {
        const ULONGLONG deadline = GetTickCount64() + milliseconds (argv[3]);

        while (countProcesses (argv[2]) != 0)
        {
            if (GetTickCount64() >= deadline)
            {
                printf ("window-probe: %d process(es) named %ls still run\n", countProcesses (argv[2]), argv[2]);
                return 1;
            }
            Sleep (100);
        }
        return 0;
    }

    if (is (argc, argv, L"minimise", 1) || is (argc, argv, L"state", 1) || is (argc, argv, L"frame", 1)
        || is (argc, argv, L"popups", 1))
    {
        // Physical pixels, whatever the display scale.
        SetProcessDPIAware();
        HWND window = findOrFail (argv[2], 0);

        if (window == NULL)
            return 1;

        if (wcscmp (argv[1], L"minimise") == 0)
        {
            ShowWindow (window, SW_MINIMIZE);
            return 0;
        }

        if (wcscmp (argv[1], L"state") == 0)
        {
            printf ("%s %s\n",
                    IsIconic (window) ? "minimised" : "normal",
                    GetForegroundWindow() == window ? "foreground" : "background");
            return 0;
        }

        if (wcscmp (argv[1], L"popups") == 0)
        {
            struct PopupCount popups = {window, 0, 0};
            GetWindowThreadProcessId (window, &popups.processId);
            EnumWindows (countPopup, (LPARAM) &popups);
            printf ("%d\n", popups.count);
            return 0;
        }

        RECT outer;
        GetWindowRect (window, &outer);
        MONITORINFO monitor;
        monitor.cbSize = sizeof (monitor);
        GetMonitorInfoW (MonitorFromWindow (window, MONITOR_DEFAULTTONEAREST), &monitor);
        printf ("%ld %ld %ld %ld %ld %ld %ld %ld\n",
                outer.left,
                outer.top,
                outer.right,
                outer.bottom,
                monitor.rcWork.left,
                monitor.rcWork.top,
                monitor.rcWork.right,
                monitor.rcWork.bottom);
        return 0;
    }

    if (is (argc, argv, L"press", 3))
        return pressButton (argv[2], argv[3], milliseconds (argv[4]));

    printf ("usage: window-probe.exe check|find|click|close|end|wait-exit|count|wait-gone|minimise|state|frame|popups|"
            "press ... (see window-probe.c)\n");
    return 64;
}
