// Stands in for dfu-util.exe on the road under wine when the real tool must
// do the installation: copied beside the program as dfu-util.exe, it hands
// each run, with the program's command line unchanged, to
//   dfu-util-real.exe   (the real dfu-util) for a download (-D), and
//   dfu-util-sim.exe    (the simulator, which detects the bootloader) for
//                       every other run,
// both beside it. The simulator gets the relay's own standard handles. The
// real tool's output goes to dfu-util-real.out, and from there to the
// relay's standard output once the tool has ended; each real run adds to
// dfu-util-real.log one line, in UTF-8: its exit code, then its arguments
// as Windows parsed them, each after a TAB.
//
// Exit code: the tool's, or 127 when it could not be started.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <shellapi.h>

static wchar_t folder[MAX_PATH];

static const wchar_t* besideMe (const wchar_t* name, wchar_t* path)
{
    swprintf (path, MAX_PATH, L"%ls\\%ls", folder, name);
    return path;
}

static void appendUtf8 (HANDLE file, const wchar_t* text)
{
    char buffer[4096];
    const int size = WideCharToMultiByte (CP_UTF8, 0, text, -1, buffer, sizeof (buffer), NULL, NULL);
    DWORD written;

    if (size > 1)
        WriteFile (file, buffer, (DWORD) size - 1, &written, NULL);
}

static void logRun (DWORD exitCode)
{
    wchar_t path[MAX_PATH], line[32];
    HANDLE log = CreateFileW (besideMe (L"dfu-util-real.log", path),
                              FILE_APPEND_DATA,
                              FILE_SHARE_READ,
                              NULL,
                              OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL,
                              NULL);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);

    if (log == INVALID_HANDLE_VALUE || argv == NULL)
        return;

    swprintf (line, 32, L"%lu", (unsigned long) exitCode);
    appendUtf8 (log, line);

    for (int i = 0; i < argc; ++i)
    {
        appendUtf8 (log, L"\t");
        appendUtf8 (log, argv[i]);
    }

    appendUtf8 (log, L"\n");
    LocalFree (argv);
    CloseHandle (log);
}

static int isDownload (void)
{
    int argc = 0, download = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);

    for (int i = 1; argv != NULL && i < argc; ++i)
        download |= wcscmp (argv[i], L"-D") == 0;

    LocalFree (argv);
    return download;
}

int wmain (void)
{
    GetModuleFileNameW (NULL, folder, MAX_PATH);
    *wcsrchr (folder, L'\\') = 0;

    const int download = isDownload();
    wchar_t tool[MAX_PATH], outPath[MAX_PATH];
    besideMe (download ? L"dfu-util-real.exe" : L"dfu-util-sim.exe", tool);

    STARTUPINFOW startup;
    ZeroMemory (&startup, sizeof (startup));
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle (STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle (STD_ERROR_HANDLE);
    HANDLE out = INVALID_HANDLE_VALUE;

    if (download)
    {
        SECURITY_ATTRIBUTES inherit;
        inherit.nLength = sizeof (inherit);
        inherit.lpSecurityDescriptor = NULL;
        inherit.bInheritHandle = TRUE;
        out = CreateFileW (besideMe (L"dfu-util-real.out", outPath),
                           GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit,
                           CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL,
                           NULL);

        if (out == INVALID_HANDLE_VALUE)
            return 127;

        startup.hStdOutput = out;
        startup.hStdError = out;
    }

    // CreateProcessW may write into the command line it is given.
    wchar_t* commandLine = _wcsdup (GetCommandLineW());
    PROCESS_INFORMATION process;

    if (!CreateProcessW (tool, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
    {
        fwprintf (stderr, L"tool-relay: cannot start %ls (error %lu)\n", tool, (unsigned long) GetLastError());
        return 127;
    }

    CloseHandle (process.hThread);
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD exitCode = 127;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hProcess);

    if (download)
    {
        char buffer[4096];
        DWORD got, written;
        SetFilePointer (out, 0, NULL, FILE_BEGIN);

        while (ReadFile (out, buffer, sizeof (buffer), &got, NULL) && got > 0)
            WriteFile (GetStdHandle (STD_OUTPUT_HANDLE), buffer, got, &written, NULL);

        CloseHandle (out);
        logRun (exitCode);
    }

    return (int) exitCode;
}
