// A small Windows program the Windows tests start as a tool, in place of the
// shell scripts the POSIX tests use.
//
//   kiv-test-tool emit STREAM TEXT CODE   TEXT and a newline on stdout (out),
//                                        stderr (err) or both ("out:" and
//                                        "err:" in front), then exit CODE
//   kiv-test-tool args ARG...            each argument as UTF-8 followed by a
//                                        NUL byte, on stdout
//   kiv-test-tool flood BYTES CODE       BYTES 'x' then "END", exit CODE
//   kiv-test-tool id-after BYTES SECONDS BYTES 'x', then "Device ID 7d4f:0e36"
//                                        and a newline, then sleeps SECONDS
//                                        (none when 0), exit 0
//   kiv-test-tool hang                   sleeps until it is ended
//   kiv-test-tool hang-with-child        starts "hang" as a child of its own,
//                                        prints the child's process id, hangs
//   kiv-test-tool inherited HANDLE...    for each handle value (decimal), "open"
//                                        when it names an event here (which it
//                                        then resets) or "closed"; then the
//                                        kind of each standard handle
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

} // namespace

int wmain (int argc, wchar_t** argv)
{
    // No error boxes from the system in tests.
    SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    const std::wstring mode = argc > 1 ? argv[1] : L"";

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

    if (mode == L"id-after" && argc == 4)
    {
        const auto count = (size_t) std::wcstoul (argv[2], nullptr, 10);
        out (std::string (count, 'x') + "Device ID 7d4f:0e36\n");
        Sleep ((DWORD) std::wcstoul (argv[3], nullptr, 10) * 1000);
        return 0;
    }

    if (mode == L"cwd")
    {
        wchar_t directory[MAX_PATH * 4];
        const auto length = GetCurrentDirectoryW (MAX_PATH * 4, directory);
        out (toUtf8 (std::wstring (directory, length)) + "\n");
        return 0;
    }

    if (mode == L"hang")
        hangForever();

    if (mode == L"hang-with-child")
    {
        auto commandLine = L"\"" + ownPath() + L"\" hang";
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

    writeAll (STD_ERROR_HANDLE, "kiv-test-tool: unknown mode or wrong argument count\n");
    return 64;
}
