// A small Windows program the Windows tests start as a tool, in place of the
// shell scripts the POSIX tests use.
//
//   kiv-test-tool emit STREAM TEXT CODE   TEXT and a newline on stdout (out),
//                                        stderr (err) or both ("out:" and
//                                        "err:" in front), then exit CODE
//   kiv-test-tool args ARG...            each argument as UTF-8 followed by a
//                                        NUL byte, on stdout
//   kiv-test-tool flood BYTES CODE       BYTES 'x' then "END", exit CODE
//   kiv-test-tool hang                   sleeps until it is ended
//   kiv-test-tool hang-with-child        starts "hang" as a child of its own,
//                                        prints the child's process id, hangs
//   kiv-test-tool inherited HANDLE...    for each handle value (decimal), "open"
//                                        when it names an event here (which it
//                                        then resets) or "closed"; then the
//                                        kind of each standard handle
//   kiv-test-tool fake-dfu-util ARG...   stands in for dfu-util in the screen
//                                        tests, like tests/scripts/fake-dfu-util
//                                        (used under the name dfu-util.exe)
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

namespace
{
std::string toUtf8 (const std::wstring& text)
{
    const auto size = WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size, nullptr, nullptr);
    return result;
}

// Raw writes, so that nothing is held back in a runtime buffer at exit.
void writeAll (DWORD stream, const std::string& bytes)
{
    const auto handle = GetStdHandle (stream);
    size_t done = 0;
    while (done < bytes.size())
    {
        DWORD written = 0;
        if (!WriteFile (handle, bytes.data() + done, (DWORD) (bytes.size() - done), &written, nullptr))
            return;
        done += written;
    }
}

void out (const std::string& bytes) { writeAll (STD_OUTPUT_HANDLE, bytes); }

[[noreturn]] void hangForever()
{
    for (;;)
        Sleep (INFINITE);
}

std::wstring ownPath()
{
    std::wstring path (32768, L'\0');
    path.resize (GetModuleFileNameW (nullptr, path.data(), (DWORD) path.size()));
    return path;
}

std::wstring ownDirectory()
{
    const auto path = ownPath();
    return path.substr (0, path.find_last_of (L"\\/") + 1);
}

const char* handleKind (DWORD stream)
{
    const auto handle = GetStdHandle (stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType (handle))
    {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_DISK:
            return "disk";
        case FILE_TYPE_PIPE:
            return "pipe";
        default:
            return "unknown";
    }
}

void appendToFile (const std::wstring& path, const std::string& bytes)
{
    const auto file = CreateFileW (path.c_str(),
                                   FILE_APPEND_DATA,
                                   FILE_SHARE_READ,
                                   nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile (file, bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    CloseHandle (file);
}

std::string readFile (const std::wstring& path)
{
    const auto file = CreateFileW (path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes (4096, '\0');
    DWORD count = 0;
    ReadFile (file, bytes.data(), (DWORD) bytes.size(), &count, nullptr);
    CloseHandle (file);
    bytes.resize (count);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    return bytes;
}

// The screen tests' stand-in for dfu-util: every argument list goes to
// fake-dfu-util.log beside it (each argument ended by a NUL, each run by a
// newline record), its process id to fake-dfu-util.pid, and what it does comes
// from fake-dfu-util.mode.
int fakeDfuUtil (int argc, wchar_t** argv)
{
    const auto here = ownDirectory();
    std::string record;
    for (int i = 0; i < argc; ++i)
        if (i != 1) // the mode word this program was given
            record += toUtf8 (argv[i]) + '\0';
    appendToFile (here + L"fake-dfu-util.log", record + "\n" + '\0');
    {
        const auto pid = std::to_string (GetCurrentProcessId()) + "\n";
        DeleteFileW ((here + L"fake-dfu-util.pid").c_str());
        appendToFile (here + L"fake-dfu-util.pid", pid);
    }

    const auto mode = readFile (here + L"fake-dfu-util.mode");
    const std::string id = "Device ID 7d4f:0e36\n";

    if (mode == "present")
    {
        out ("Found DFU: [7d4f:0e36] ver=0200, devnum=5, cfg=1, intf=0, alt=0, name=\"@Flash\"\n" + id);
        return 0;
    }
    if (mode == "stderr")
    {
        writeAll (STD_ERROR_HANDLE, id);
        return 73;
    }
    if (mode == "lowercase")
    {
        out ("device id 7D4F:0E36\n");
        return 0;
    }
    if (mode == "absent")
    {
        writeAll (STD_ERROR_HANDLE, "dfu-util: No DFU capable USB device available\n");
        return 74;
    }
    if (mode == "hang")
        hangForever();
    if (mode == "slowdownload")
    {
        for (int pct = 0; pct <= 100; pct += 10)
        {
            out ("\rDownload\t[=====]  " + std::to_string (pct) + "%   " + std::to_string (pct * 1000) + " bytes");
            Sleep (300);
        }
        out ("\nDownload done.\n");
        return 0;
    }
    if (mode.rfind ("exit:", 0) == 0)
    {
        out ("exiting\n");
        return std::atoi (mode.c_str() + 5);
    }
    if (mode == "signal")
        TerminateProcess (GetCurrentProcess(), 137);
    if (mode == "flood")
    {
        out (id + std::string (3000000, 'x') + "\n");
        return 0;
    }
    return 1;
}
} // namespace

int wmain (int argc, wchar_t** argv)
{
    // No error boxes from the system in tests.
    SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    const std::wstring mode = argc > 1 ? argv[1] : L"";

    // Under the name dfu-util the program is the screen tests' fake tool.
    const auto self = ownPath();
    const auto name = self.substr (self.find_last_of (L"\\/") + 1);
    if (_wcsicmp (name.c_str(), L"dfu-util.exe") == 0)
    {
        std::vector<wchar_t*> withMode (argv, argv + argc);
        withMode.insert (withMode.begin() + 1, const_cast<wchar_t*> (L"fake-dfu-util"));
        return fakeDfuUtil ((int) withMode.size(), withMode.data());
    }

    if (mode == L"emit" && argc == 5)
    {
        const auto text = toUtf8 (argv[3]);
        const std::wstring stream = argv[2];
        if (stream == L"out")
            writeAll (STD_OUTPUT_HANDLE, text + "\n");
        else if (stream == L"err")
            writeAll (STD_ERROR_HANDLE, text + "\n");
        else
        {
            writeAll (STD_OUTPUT_HANDLE, "out:" + text + "\n");
            writeAll (STD_ERROR_HANDLE, "err:" + text + "\n");
        }
        return (int) std::wcstoul (argv[4], nullptr, 0);
    }

    if (mode == L"args")
    {
        std::string bytes;
        for (int i = 2; i < argc; ++i)
            bytes += toUtf8 (argv[i]) + '\0';
        out (bytes);
        return 0;
    }

    if (mode == L"flood" && argc == 4)
    {
        const auto count = (size_t) std::wcstoul (argv[2], nullptr, 10);
        out (std::string (count, 'x') + "END");
        return (int) std::wcstoul (argv[3], nullptr, 0);
    }

    if (mode == L"hang")
        hangForever();

    if (mode == L"hang-with-child")
    {
        auto commandLine = L"\"" + self + L"\" hang";
        STARTUPINFOW startup{};
        startup.cb = sizeof (startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW (nullptr,
                             commandLine.data(),
                             nullptr,
                             nullptr,
                             FALSE,
                             0,
                             nullptr,
                             nullptr,
                             &startup,
                             &info))
            return 2;
        out (std::to_string (info.dwProcessId) + "\n");
        hangForever();
    }

    if (mode == L"inherited")
    {
        std::string report;
        for (int i = 2; i < argc; ++i)
        {
            const auto handle = (HANDLE) (ULONG_PTR) std::wcstoull (argv[i], nullptr, 10);
            DWORD flags = 0;
            const auto open = GetHandleInformation (handle, &flags) && ResetEvent (handle);
            report += toUtf8 (argv[i]) + (open ? ":open\n" : ":closed\n");
        }
        report += std::string ("stdin:") + handleKind (STD_INPUT_HANDLE) + "\n";
        report += std::string ("stdout:") + handleKind (STD_OUTPUT_HANDLE) + "\n";
        report += std::string ("stderr:") + handleKind (STD_ERROR_HANDLE) + "\n";
        out (report);
        return 0;
    }

    if (mode == L"fake-dfu-util")
        return fakeDfuUtil (argc, argv);

    writeAll (STD_ERROR_HANDLE, "kiv-test-tool: unknown mode or wrong argument count\n");
    return 64;
}
