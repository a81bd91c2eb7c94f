// Runs one Windows command line exactly as given and waits for it.
//
// Usage: run-command-line.exe "PROGRAM ARGUMENTS..."
//
// For programs that read their command line themselves rather than through
// the C runtime's argv, such as an NSIS setup program with its unquoted
// "/D=C:\folder with spaces": wine would quote an argument holding spaces.
// Exit code: the program's, or 127 when it could not be started.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
    {
        printf ("usage: run-command-line.exe \"PROGRAM ARGUMENTS...\"\n");
        return 64;
    }

    // CreateProcessW may write into the command line it is given.
    wchar_t* line = _wcsdup (argv[1]);
    STARTUPINFOW startup;
    ZeroMemory (&startup, sizeof (startup));
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process;

    if (line == NULL || !CreateProcessW (NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    {
        printf ("run-command-line: cannot start %ls (error %lu)\n", argv[1], (unsigned long) GetLastError());
        return 127;
    }

    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD exitCode = 127;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return (int) exitCode;
}
