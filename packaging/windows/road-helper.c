// The Windows side of the road test under wine: finds the program's window,
// clicks in it, closes or ends it, and counts running processes by name.
//
//   road-helper.exe find TITLE TIMEOUT_MS   prints "X Y WIDTH HEIGHT PID": the
//                                          client area in screen coordinates
//   road-helper.exe click TITLE X Y         a left click at client X, Y
//   road-helper.exe close TITLE TIMEOUT_MS  WM_CLOSE (what the close button
//                                          sends); prints the exit code
//   road-helper.exe end TITLE               ends the window's process at once,
//                                          as the task manager does
//   road-helper.exe count NAME              prints how many processes run
//                                          from a file named NAME
//   road-helper.exe wait-gone NAME TIMEOUT_MS  exit 0 once none runs
// Exit code 0 when it did what was asked; each failure is printed.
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

    if (window == NULL)
        printf ("road-helper: no visible window titled \"%ls\"\n", title);

    return window;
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

int wmain (int argc, wchar_t** argv)
{
    if (argc >= 4 && wcscmp (argv[1], L"find") == 0)
    {
        HWND window = findOrFail (argv[2], (DWORD) wcstoul (argv[3], NULL, 10));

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

    if (argc >= 5 && wcscmp (argv[1], L"click") == 0)
    {
        HWND window = findOrFail (argv[2], 0);
        return window == NULL ? 1 : clickAt (window, _wtoi (argv[3]), _wtoi (argv[4]));
    }

    if (argc >= 4 && (wcscmp (argv[1], L"close") == 0 || wcscmp (argv[1], L"end") == 0))
    {
        HWND window = findOrFail (argv[2], 0);

        if (window == NULL)
            return 1;

        DWORD processId = 0;
        GetWindowThreadProcessId (window, &processId);
        HANDLE process =
            OpenProcess (SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);

        if (process == NULL)
        {
            printf ("road-helper: cannot open the window's process %lu\n", (unsigned long) processId);
            return 1;
        }

        if (wcscmp (argv[1], L"close") == 0)
            PostMessageW (window, WM_CLOSE, 0, 0);
        else
            TerminateProcess (process, 1);

        const DWORD timeoutMs = (DWORD) wcstoul (argv[3], NULL, 10);

        if (WaitForSingleObject (process, timeoutMs) != WAIT_OBJECT_0)
        {
            printf ("road-helper: the program did not end within %lu ms\n", (unsigned long) timeoutMs);
            CloseHandle (process);
            return 1;
        }

        DWORD exitCode = 0;
        GetExitCodeProcess (process, &exitCode);
        printf ("%lu\n", (unsigned long) exitCode);
        CloseHandle (process);
        return 0;
    }

    if (argc >= 3 && wcscmp (argv[1], L"count") == 0)
    {
        printf ("%d\n", countProcesses (argv[2]));
        return 0;
    }

    if (argc >= 4 && wcscmp (argv[1], L"wait-gone") == 0)
    {
        const ULONGLONG deadline = GetTickCount64() + wcstoul (argv[3], NULL, 10);

        while (countProcesses (argv[2]) != 0)
        {
            if (GetTickCount64() >= deadline)
            {
                printf ("road-helper: %d process(es) named %ls still run\n", countProcesses (argv[2]), argv[2]);
                return 1;
            }
            Sleep (100);
        }
        return 0;
    }

    printf ("usage: road-helper.exe find|click|close|end|count|wait-gone ...\n");
    return 64;
}
