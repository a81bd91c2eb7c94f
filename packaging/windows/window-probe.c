// Looks at the program's main window the way Windows reports it, then closes
// it. Used by the smoke test, which runs it beside the program under wine.
//
// Usage: window-probe.exe TITLE WIDTH HEIGHT TIMEOUT_MS
//
// Waits up to TIMEOUT_MS for a visible top-level window titled exactly TITLE,
// checks that its client area is WIDTH by HEIGHT and that it has a system
// menu and a minimise box but neither a maximise box nor a sizing border,
// sends it WM_CLOSE and waits up to TIMEOUT_MS for its process to end.
// Exit code 0 when all holds; each failure is printed.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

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

static int checkStyle (LONG_PTR style, LONG_PTR flag, int wanted, const char* name)
{
    const int present = (style & flag) != 0;

    if (present == wanted)
        return 1;

    printf ("window-probe: the window %s %s\n", present ? "has" : "lacks", name);
    return 0;
}

int wmain (int argc, wchar_t** argv)
{
    if (argc != 5)
    {
        printf ("usage: window-probe.exe TITLE WIDTH HEIGHT TIMEOUT_MS\n");
        return 64;
    }

    const wchar_t* title = argv[1];
    const long wantedWidth = wcstol (argv[2], NULL, 10);
    const long wantedHeight = wcstol (argv[3], NULL, 10);
    const DWORD timeoutMs = (DWORD) wcstoul (argv[4], NULL, 10);

    HWND window = waitForWindow (title, timeoutMs);

    if (window == NULL)
    {
        printf ("window-probe: no visible window titled \"%ls\" within %lu ms\n", title, (unsigned long) timeoutMs);
        return 1;
    }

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

    DWORD processId = 0;
    GetWindowThreadProcessId (window, &processId);
    HANDLE process = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);

    if (process == NULL)
    {
        printf ("window-probe: cannot open the window's process %lu\n", (unsigned long) processId);
        return 1;
    }

    // The close button sends the same message.
    PostMessageW (window, WM_CLOSE, 0, 0);

    if (WaitForSingleObject (process, timeoutMs) != WAIT_OBJECT_0)
    {
        printf ("window-probe: the program did not end within %lu ms of WM_CLOSE\n", (unsigned long) timeoutMs);
        ok = 0;
    }
    else
    {
        DWORD exitCode = 0;
        GetExitCodeProcess (process, &exitCode);
        printf ("window-probe: the program ended after WM_CLOSE with exit code %lu\n", (unsigned long) exitCode);

        if (exitCode != 0)
            ok = 0;
    }

    CloseHandle (process);
    return ok ? 0 : 1;
}
