// The simulator's tool behaviours: plain behaviours of a child process that
// the process layer's tests start, on Linux and on Windows alike, in place of
// a dfu-util run. A first argument --tool-behaviour=NAME chooses one; no
// dfu-util command line starts that way. They read no configuration and write
// no log beside the executable.
//
//   emit STREAM TEXT CODE   TEXT and a newline on stdout (out), stderr (err)
//                           or both ("out:" and "err:" in front), exit CODE
//   args ARG...             each argument as UTF-8 followed by a NUL byte
//   flood BYTES CODE        BYTES 'x' then "END", exit CODE (9 when a write
//                           failed)
//   id-after BYTES SECONDS  BYTES 'x', then "Device ID 7d4f:0e36" and a
//                           newline, then sleeps SECONDS, exit 0
//   raw-bytes               bytes that are no ASCII text: NUL, a control
//                           byte, high bytes, UTF-8
//   cwd                     the working directory and a newline
//   hang [SECONDS]          sleeps until it is ended (or SECONDS have passed)
//   hang-with-child         starts "hang 60" as a child of its own, prints the
//                           child's process id, hangs
//   leave-child             starts "hang 60" as a child that keeps stdout
//                           open, prints its process id, exits 5
//   signal NAME             prints "before", then ends itself with the signal
//                           NAME (KILL, SEGV; POSIX systems only)
//   inherited HANDLE...     (Windows) for each handle value (decimal), "open"
//                           when it names an event here (which it then
//                           resets) or "closed"; then the kind of each
//                           standard handle
// Any other call: a message on stderr, exit 64.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
    #include <windows.h>
#else
    #include <sys/resource.h>
    #include <unistd.h>
#endif

namespace
{
#ifdef _WIN32
std::string narrowText (const std::wstring& text)
{
    const auto size = WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size, nullptr, nullptr);
    return result;
}

// Raw writes, so that nothing is held back in a runtime buffer at exit and no
// line feed becomes CR LF.
bool writeAll (int stream, const std::string& bytes)
{
    const auto handle = GetStdHandle (stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < bytes.size())
    {
        DWORD written = 0;
        if (!WriteFile (handle, bytes.data() + done, (DWORD) (bytes.size() - done), &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

void sleepSeconds (long seconds) { Sleep ((DWORD) seconds * 1000); }

[[noreturn]] void hang (long seconds)
{
    if (seconds > 0)
    {
        sleepSeconds (seconds);
        std::_Exit (0);
    }
    for (;;)
        Sleep (INFINITE);
}

// Starts this program again as "hang 60"; its process id, or 0.
unsigned long startHangingChild (bool keepStdout)
{
    std::wstring path (32768, L'\0');
    path.resize (GetModuleFileNameW (nullptr, path.data(), (DWORD) path.size()));
    auto commandLine = L"\"" + path + L"\" --tool-behaviour=hang 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    if (keepStdout)
    {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle (STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle (STD_ERROR_HANDLE);
        SetHandleInformation (startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW (nullptr,
                         commandLine.data(),
                         nullptr,
                         nullptr,
                         keepStdout,
                         0,
                         nullptr,
                         nullptr,
                         &startup,
                         &info))
        return 0;
    CloseHandle (info.hThread);
    CloseHandle (info.hProcess);
    return info.dwProcessId;
}

std::string workingDirectory()
{
    wchar_t directory[MAX_PATH * 4];
    const auto length = GetCurrentDirectoryW (MAX_PATH * 4, directory);
    return narrowText (std::wstring (directory, length));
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
#else
bool writeAll (int stream, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto written = ::write (stream, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += (size_t) written;
    }
    return true;
}

void sleepSeconds (long seconds)
{
    for (auto left = (unsigned) seconds; left > 0;)
        left = ::sleep (left);
}

[[noreturn]] void hang (long seconds)
{
    if (seconds > 0)
    {
        sleepSeconds (seconds);
        std::_Exit (0);
    }
    for (;;)
        ::pause();
}

// Starts this program again as "hang 60", with this one's standard streams
// (as a shell's "sleep 60 &"); its process id, or 0.
unsigned long startHangingChild (bool)
{
    const auto child = ::fork();
    if (child == 0)
    {
        char self[] = "/proc/self/exe";
        char behaviour[] = "--tool-behaviour=hang";
        char seconds[] = "60";
        char* const argv[] = {self, behaviour, seconds, nullptr};
        ::execv (self, argv);
        ::_exit (127);
    }
    return child > 0 ? (unsigned long) child : 0;
}

std::string workingDirectory()
{
    char buffer[4096];
    return ::getcwd (buffer, sizeof (buffer)) != nullptr ? std::string (buffer) : std::string ("?");
}
#endif

long number (const char* text) { return (long) std::strtoul (text, nullptr, 0); }

int refuse()
{
    writeAll (2, "dfu-util-sim: unknown tool behaviour or wrong argument count\n");
    return 64;
}
} // namespace

// argv[1] is --tool-behaviour=NAME; every argument is UTF-8.
int runToolBehaviour (int argc, char** argv)
{
    const std::string name = std::strchr (argv[1], '=') + 1;
    const auto count = argc - 2;
    char** const arguments = argv + 2;

    if (name == "emit" && count == 3)
    {
        const std::string text = arguments[1];
        const std::string stream = arguments[0];
        if (stream == "out")
            writeAll (1, text + "\n");
        else if (stream == "err")
            writeAll (2, text + "\n");
        else
        {
            writeAll (1, "out:" + text + "\n");
            writeAll (2, "err:" + text + "\n");
        }
        return (int) number (arguments[2]);
    }

    if (name == "args")
    {
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += std::string (arguments[i]) + '\0';
        writeAll (1, bytes);
        return 0;
    }

    if (name == "flood" && count == 2)
    {
        const auto ok = writeAll (1, std::string ((size_t) number (arguments[0]), 'x') + "END");
        return ok ? (int) number (arguments[1]) : 9;
    }

    if (name == "id-after" && count == 2)
    {
        writeAll (1, std::string ((size_t) number (arguments[0]), 'x') + "Device ID 7d4f:0e36\n");
        sleepSeconds (number (arguments[1]));
        return 0;
    }

    if (name == "raw-bytes" && count == 0)
    {
        writeAll (1,
                  std::string ("A\0B\x01"
                               "C\x80\xff"
                               "D\xc3\xbc"
                               "E",
                               11));
        return 0;
    }

    if (name == "cwd" && count == 0)
    {
        writeAll (1, workingDirectory() + "\n");
        return 0;
    }

    if (name == "hang" && count <= 1)
        hang (count == 1 ? number (arguments[0]) : 0);

    if ((name == "hang-with-child" || name == "leave-child") && count == 0)
    {
        const auto child = startHangingChild (name == "leave-child");
        if (child == 0)
            return 2;
        writeAll (1, std::to_string (child) + "\n");
        if (name == "leave-child")
            return 5;
        hang (0);
    }

    if (name == "signal" && count == 1)
    {
        const std::string signalName = arguments[0];
        const auto signalNumber = signalName == "KILL"   ? 9
                                  : signalName == "SEGV" ? SIGSEGV
                                                         : (int) number (arguments[0]);
        writeAll (1, "before\n");
#ifdef _WIN32
        // Windows has no signals: a crash's code for SEGV, as the simulator's
        // crash behaviour gives.
        TerminateProcess (GetCurrentProcess(), signalNumber == SIGSEGV ? 0xC0000005u : 128u + (unsigned) signalNumber);
#else
        // No core file in the working directory.
        rlimit noCore{};
        ::setrlimit (RLIMIT_CORE, &noCore);
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
#endif
        writeAll (1, "not reached\n");
        return 1;
    }

#ifdef _WIN32
    if (name == "inherited")
    {
        std::string report;
        for (int i = 0; i < count; ++i)
        {
            const auto handle = (HANDLE) (ULONG_PTR) std::strtoull (arguments[i], nullptr, 10);
            DWORD flags = 0;
            const auto open = GetHandleInformation (handle, &flags) && ResetEvent (handle);
            report += std::string (arguments[i]) + (open ? ":open\n" : ":closed\n");
        }
        report += std::string ("stdin:") + handleKind (STD_INPUT_HANDLE) + "\n";
        report += std::string ("stdout:") + handleKind (STD_OUTPUT_HANDLE) + "\n";
        report += std::string ("stderr:") + handleKind (STD_ERROR_HANDLE) + "\n";
        writeAll (1, report);
        return 0;
    }
#endif

    return refuse();
}
