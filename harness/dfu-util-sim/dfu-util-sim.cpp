// dfu-util-sim: stands in for dfu-util 0.11 in tests, copied beside the
// installer as "dfu-util". It answers the command lines the installer uses
// (upload with -U, download with -D, and -l, -V, -h) with the real tool's
// wording, streams and exit codes, and never touches USB.
//
// Everything it does is steered by files beside its own executable (found
// through /proc/self/exe, so copy it rather than link it):
//
// On Windows it is built as dfu-util-sim.exe and copied beside the installer
// as dfu-util.exe; there it takes its arguments as Windows gives them (UTF-8
// in the log), and a crash ends it with a crash's exit code instead of a
// signal.
//
//   dfu-util-sim.conf   key=value lines, read on every run; '#' starts a comment
//     device=absent       no device: "No DFU capable USB device available", exit 74 (default)
//     device=present      the bootloader 7d4f:0e36 is attached
//     device=after:N      absent for the first N upload (probe) runs, present from then on
//     device=no-driver    the bootloader is attached without a WinUSB driver: what the
//                         Windows build prints then (LIBUSB_ERROR_NOT_SUPPORTED and no
//                         device, without "dfu-util: " in front), exit 74
//     probe=BEHAVIOUR     how an upload (-U) run behaves once the device is opened
//     install=BEHAVIOUR   how a download (-D) run behaves once the device is opened
//     ignore_sigterm=1    SIGTERM is ignored, so only SIGKILL ends the run
//   BEHAVIOUR is one of
//     normal              the real tool's sequence (default)
//     hang                prints the banner, then sleeps forever
//     slow:MS             the transfer takes MS milliseconds, with progress lines
//     flood:MB[:STREAM]   writes MB MiB of text to stdout (or stderr, both) first
//     fail:CODE           half the transfer, then an error and exit CODE
//     crash:SIGNAL        half the transfer, then raises SIGNAL (SEGV, KILL, ABRT or a number)
//     no-driver           what device=no-driver prints, for this kind of run only
//
//   dfu-util-sim.state  count of upload runs so far, for device=after:N
//   dfu-util-sim.log    one line per run, written at its start:
//                       start<TAB>pid<TAB>argc<TAB>cwd<TAB>argv[0]<TAB>argv[1]...
//                       start is CLOCK_REALTIME as seconds.nanoseconds; in cwd and the
//                       arguments \ TAB LF CR are written \\ \t \n \r and other control
//                       bytes \xHH, so every field is exactly recoverable
//   dfu-util-sim.ends   one line per run that ended by itself:
//                       start<TAB>end<TAB>pid<TAB>"exit N" or "signal N"
//
// A first argument --tool-behaviour=NAME makes it a plain test child instead
// (tool-behaviours.cpp), for the process layer's tests.
//
// The upload writes the file named by -U into the working directory and,
// like the real tool, refuses with exit 73 when that file already exists.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <vector>

#ifdef _WIN32
    #include <io.h>
    #include <pthread.h>
    #include <sys/stat.h>
    #include <windows.h>
    #ifndef O_CLOEXEC
        #define O_CLOEXEC 0
    #endif
    #ifndef SIGKILL
        #define SIGKILL 9 // the number the configuration may name
    #endif
#else
    #include <sys/file.h>
    #include <sys/resource.h>
    #include <unistd.h>
#endif

namespace
{
// The few system calls that differ on Windows, where file names are UTF-16:
// every path here is UTF-8.
#ifdef _WIN32
std::wstring widen (const std::string& text)
{
    const auto size = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
    std::wstring wide ((size_t) size, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), wide.data(), size);
    return wide;
}

std::string narrow (const std::wstring& text)
{
    const auto size = WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size, nullptr, nullptr);
    return result;
}

int openFile (const std::string& path, int flags, int mode)
{
    return ::_wopen (widen (path).c_str(), flags | O_BINARY, mode & (_S_IREAD | _S_IWRITE));
}

FILE* openStream (const std::string& path, std::string mode)
{
    mode.erase (std::remove (mode.begin(), mode.end(), 'e'), mode.end());
    return ::_wfopen (widen (path).c_str(), widen (mode).c_str());
}

bool workingDirectory (std::string& directory)
{
    wchar_t buffer[4096];
    if (::_wgetcwd (buffer, 4096) == nullptr)
        return false;
    directory = narrow (buffer);
    return true;
}

long processId() { return (long) GetCurrentProcessId(); }

void lockFile (int fd, bool lock)
{
    OVERLAPPED whole{};
    const auto handle = (HANDLE)::_get_osfhandle (fd);
    if (lock)
        LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    else
        UnlockFileEx (handle, 0, MAXDWORD, MAXDWORD, &whole);
}

void replaceContents (int fd, const std::string& contents)
{
    [[maybe_unused]] const auto truncated = ::_chsize (fd, 0);
    ::_lseek (fd, 0, SEEK_SET);
    [[maybe_unused]] const auto written = ::_write (fd, contents.data(), (unsigned) contents.size());
}
#else
int openFile (const std::string& path, int flags, int mode) { return ::open (path.c_str(), flags, mode); }

FILE* openStream (const std::string& path, const std::string& mode) { return std::fopen (path.c_str(), mode.c_str()); }

bool workingDirectory (std::string& directory)
{
    char buffer[4096];
    if (::getcwd (buffer, sizeof (buffer)) == nullptr)
        return false;
    directory = buffer;
    return true;
}

long processId() { return (long) ::getpid(); }

void lockFile (int fd, bool lock) { ::flock (fd, lock ? LOCK_EX : LOCK_UN); }

void replaceContents (int fd, const std::string& contents)
{
    [[maybe_unused]] const auto truncated = ::ftruncate (fd, 0);
    [[maybe_unused]] const auto written = ::pwrite (fd, contents.data(), contents.size(), 0);
}
#endif

constexpr unsigned vendorId = 0x7d4f;
constexpr unsigned productId = 0x0e36;
constexpr int transferSize = 1024;
constexpr int uploadSize = 16384;
constexpr int progressBarWidth = 25;

// sysexits.h codes the real tool uses.
constexpr int exUsage = 64;
constexpr int exNoInput = 66;
constexpr int exIoErr = 74;
constexpr int exCantCreat = 73;

const char* const helpText = "Usage: dfu-util [options] ...\n"
                             "  -h --help\t\t\tPrint this help message\n"
                             "  -V --version\t\t\tPrint the version number\n"
                             "  -v --verbose\t\t\tPrint verbose debug statements\n"
                             "  -l --list\t\t\tList currently attached DFU capable devices\n"
                             "  -e --detach\t\t\tDetach currently attached DFU capable devices\n"
                             "  -E --detach-delay seconds\tTime to wait before reopening a device after detach\n"
                             "  -d --device <vendor>:<product>[,<vendor_dfu>:<product_dfu>]\n"
                             "\t\t\t\tSpecify Vendor/Product ID(s) of DFU device\n"
                             "  -n --devnum <dnum>\t\tMatch given device number (devnum from --list)\n"
                             "  -p --path <bus-port. ... .port>\tSpecify path to DFU device\n"
                             "  -c --cfg <config_nr>\t\tSpecify the Configuration of DFU device\n"
                             "  -i --intf <intf_nr>\t\tSpecify the DFU Interface number\n"
                             "  -S --serial <serial_string>[,<serial_string_dfu>]\n"
                             "\t\t\t\tSpecify Serial String of DFU device\n"
                             "  -a --alt <alt>\t\tSpecify the Altsetting of the DFU Interface\n"
                             "\t\t\t\tby name or by number\n"
                             "  -t --transfer-size <size>\tSpecify the number of bytes per USB Transfer\n"
                             "  -U --upload <file>\t\tRead firmware from device into <file>\n"
                             "  -Z --upload-size <bytes>\tSpecify the expected upload size in bytes\n"
                             "  -D --download <file>\t\tWrite firmware from <file> into device\n"
                             "  -R --reset\t\t\tIssue USB Reset signalling once we're finished\n"
                             "  -w --wait\t\t\tWait for device to appear\n"
                             "  -s --dfuse-address address<:...>\tST DfuSe mode string, specifying target\n"
                             "\t\t\t\taddress for raw file download or upload (not\n"
                             "\t\t\t\tapplicable for DfuSe file (.dfu) downloads).\n"
                             "\t\t\t\tAdd more DfuSe options separated with ':'\n"
                             "\t\tleave\t\tLeave DFU mode (jump to application)\n"
                             "\t\tmass-erase\tErase the whole device (requires \"force\")\n"
                             "\t\tunprotect\tErase read protected device (requires \"force\")\n"
                             "\t\twill-reset\tExpect device to reset (e.g. option bytes write)\n"
                             "\t\tforce\t\tYou really know what you are doing!\n"
                             "\t\t<length>\tLength of firmware to upload from device\n";

const char* const bannerText = "dfu-util 0.11\n"
                               "\n"
                               "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                               "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
                               "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                               "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
                               "\n";

struct Behaviour
{
    enum Kind
    {
        normal,
        hang,
        slow,
        flood,
        fail,
        crash,
        noDriver
    };

    Kind kind = normal;
    long value = 0;
    std::string stream = "stdout";
};

struct Config
{
    enum Device
    {
        absent,
        present,
        presentAfter,
        noDriver
    };

    Device device = absent;
    long presentAfterRuns = 0;
    Behaviour probe;
    Behaviour install;
    bool ignoreSigterm = false;
};

timespec startTime{};
std::string ownDirectory;

std::string formatTime (const timespec& t)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%lld.%09ld", (long long) t.tv_sec, t.tv_nsec);
    return text;
}

std::string escapeField (const std::string& text)
{
    std::string escaped;
    for (const auto c : text)
    {
        const auto byte = (unsigned char) c;
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (byte < 0x20 || byte == 0x7f)
        {
            char hex[8];
            std::snprintf (hex, sizeof (hex), "\\x%02x", byte);
            escaped += hex;
        }
        else
            escaped += c;
    }
    return escaped;
}

std::string besideMe (const char* name) { return ownDirectory + "/" + name; }

void appendLine (const char* fileName, const std::string& line)
{
    const auto fd = openFile (besideMe (fileName), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line, so lines of runs that overlap never interleave.
    [[maybe_unused]] const auto written = ::write (fd, line.data(), line.size());
    ::close (fd);
}

void logRun (int argc, char** argv)
{
    std::string cwd;
    const auto haveCwd = workingDirectory (cwd);

    auto line = formatTime (startTime) + "\t" + std::to_string (processId()) + "\t" + std::to_string (argc) + "\t"
                + escapeField (haveCwd ? cwd : "?");
    for (int i = 0; i < argc; ++i)
        line += "\t" + escapeField (argv[i]);
    appendLine ("dfu-util-sim.log", line + "\n");
}

void logEnd (const std::string& outcome)
{
    timespec now{};
    clock_gettime (CLOCK_REALTIME, &now);
    appendLine ("dfu-util-sim.ends",
                formatTime (startTime) + "\t" + formatTime (now) + "\t" + std::to_string (processId()) + "\t" + outcome
                    + "\n");
}

[[noreturn]] void finish (int code)
{
    std::fflush (stdout);
    logEnd ("exit " + std::to_string (code));
    std::_Exit (code);
}

// Prints "dfu-util: message" on standard error, as the real tool's warnx does.
void warn (const std::string& message)
{
    std::fflush (stdout);
    std::fprintf (stderr, "dfu-util: %s\n", message.c_str());
}

[[noreturn]] void failWith (int code, const std::string& message)
{
    warn (message);
    finish (code);
}

std::string findOwnDirectory()
{
#ifdef _WIN32
    std::wstring path (32768, L'\0');
    path.resize (GetModuleFileNameW (nullptr, path.data(), (DWORD) path.size()));
    const auto self = narrow (path);
    const auto slash = self.find_last_of ("\\/");
#else
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length <= 0)
        return ".";
    std::string self (path, (size_t) length);
    const auto slash = self.rfind ('/');
#endif
    return slash == std::string::npos ? std::string (".") : self.substr (0, slash);
}

std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t\r\n");
    return text.substr (first, last - first + 1);
}

int parseSignal (const std::string& name)
{
    if (name == "SEGV" || name == "SIGSEGV")
        return SIGSEGV;
    if (name == "KILL" || name == "SIGKILL")
        return SIGKILL;
    if (name == "ABRT" || name == "SIGABRT")
        return SIGABRT;
    if (name == "TERM" || name == "SIGTERM")
        return SIGTERM;
    return std::atoi (name.c_str());
}

Behaviour parseBehaviour (const std::string& text)
{
    Behaviour behaviour;
    const auto colon = text.find (':');
    const auto kind = text.substr (0, colon);
    auto argument = colon == std::string::npos ? std::string() : text.substr (colon + 1);

    const auto second = argument.find (':');
    if (second != std::string::npos)
    {
        behaviour.stream = argument.substr (second + 1);
        argument = argument.substr (0, second);
    }

    if (kind == "hang")
        behaviour.kind = Behaviour::hang;
    else if (kind == "slow")
        behaviour.kind = Behaviour::slow;
    else if (kind == "flood")
        behaviour.kind = Behaviour::flood;
    else if (kind == "fail")
        behaviour.kind = Behaviour::fail;
    else if (kind == "crash")
        behaviour.kind = Behaviour::crash;
    else if (kind == "no-driver")
        behaviour.kind = Behaviour::noDriver;

    behaviour.value = behaviour.kind == Behaviour::crash ? parseSignal (argument) : std::atol (argument.c_str());
    return behaviour;
}

Config readConfig()
{
    Config config;
    auto* file = openStream (besideMe ("dfu-util-sim.conf"), "re");
    if (file == nullptr)
        return config;

    char buffer[1024];
    while (std::fgets (buffer, sizeof (buffer), file) != nullptr)
    {
        std::string line (buffer);
        if (const auto hash = line.find ('#'); hash != std::string::npos)
            line.erase (hash);
        const auto equals = line.find ('=');
        if (equals == std::string::npos)
            continue;
        const auto key = trim (line.substr (0, equals));
        const auto value = trim (line.substr (equals + 1));

        if (key == "device")
        {
            if (value == "present")
                config.device = Config::present;
            else if (value == "no-driver")
                config.device = Config::noDriver;
            else if (value.rfind ("after:", 0) == 0)
            {
                config.device = Config::presentAfter;
                config.presentAfterRuns = std::atol (value.c_str() + 6);
            }
            else
                config.device = Config::absent;
        }
        else if (key == "probe")
            config.probe = parseBehaviour (value);
        else if (key == "install")
            config.install = parseBehaviour (value);
        else if (key == "ignore_sigterm")
            config.ignoreSigterm = value == "1" || value == "true";
    }
    std::fclose (file);
    return config;
}

// Counts this run in the state file when it is an upload run; returns the
// number of upload runs before this one.
long countUploadRuns (bool countThisRun)
{
    const auto fd = openFile (besideMe ("dfu-util-sim.state"), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    lockFile (fd, true);

    char text[32] = {};
    const auto length = ::read (fd, text, sizeof (text) - 1);
    const auto before = length > 0 ? std::atol (text) : 0L;

    if (countThisRun)
    {
        replaceContents (fd, std::to_string (before + 1) + "\n");
    }

    lockFile (fd, false);
    ::close (fd);
    return before;
}

bool devicePresent (const Config& config, bool isUploadRun)
{
    const auto before = countUploadRuns (isUploadRun);
    switch (config.device)
    {
        case Config::present:
            return true;
        case Config::presentAfter:
            return before >= config.presentAfterRuns;
        case Config::absent:
        case Config::noDriver:
            break;
    }
    return false;
}

// A device without a driver: libusb 1.0.26 on Windows lists it, with its
// descriptors read from the hub, but cannot open it (NOT_SUPPORTED); the
// Windows build of dfu-util says so, then finds no device, without
// "dfu-util: " in front (docs/windows-bootloader-driver.md, from the sources).
void failWithoutDriver (const Config& config, const Behaviour& behaviour)
{
    if (config.device != Config::noDriver && behaviour.kind != Behaviour::noDriver)
        return;
    std::fflush (stdout);
    std::fputs ("Cannot open DFU device 7d4f:0e36 found on devnum 5 (LIBUSB_ERROR_NOT_SUPPORTED)\n", stderr);
    std::fputs ("No DFU capable USB device available\n", stderr);
    finish (exIoErr);
}

void sleepUntil (const timespec& deadline)
{
#ifdef _WIN32
    // winpthreads' clock_nanosleep takes an absolute time as a real-time one.
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const auto ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    if (ms > 0)
        Sleep ((DWORD) ms);
#else
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
#endif
}

[[noreturn]] void hangForever()
{
    std::fflush (stdout);
    for (;;)
#ifdef _WIN32
        Sleep (INFINITE);
#else
        ::pause();
#endif
}

[[noreturn]] void crashWith (int signalNumber)
{
    std::fflush (stdout);
    logEnd ("signal " + std::to_string (signalNumber));

#ifdef _WIN32
    // Windows has no signals: a crashed program ends with the code of the
    // exception that crashed it (abort() exits with 3).
    const auto code = signalNumber == SIGSEGV   ? 0xC0000005u
                      : signalNumber == SIGABRT ? 3u
                                                : 128u + (unsigned) signalNumber;
    TerminateProcess (GetCurrentProcess(), code);
#else
    // No core file in the test's directory.
    rlimit noCore{};
    ::setrlimit (RLIMIT_CORE, &noCore);
#endif
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
    std::_Exit (128 + signalNumber);
}

void flood (const Behaviour& behaviour)
{
    std::string line = "dfu-util-sim flood ";
    line.append (64 - line.size() - 1, 'x');
    line += '\n';

    std::string block;
    while (block.size() < 65536)
        block += line;

    const auto toStdout = behaviour.stream != "stderr";
    const auto toStderr = behaviour.stream == "stderr" || behaviour.stream == "both";

    std::fflush (stdout);
    for (long written = 0; written < behaviour.value * 1024 * 1024; written += (long) block.size())
    {
        if (toStdout)
            std::fwrite (block.data(), 1, block.size(), stdout);
        if (toStderr)
            std::fwrite (block.data(), 1, block.size(), stderr);
    }
    std::fflush (stdout);
}

// The real tool's progress bar: redrawn in place with a carriage return, and
// only when the bar or the second changes.
class ProgressBar
{
public:
    explicit ProgressBar (const char* descriptionToUse)
        : description (descriptionToUse)
    {
    }

    void show (long long current, long long maximum)
    {
        if (maximum < current)
            maximum = current + 1;
        if (maximum == 0 && current == 0)
            maximum = 1;

        auto filled = (progressBarWidth * current) / maximum;
        if (filled > progressBarWidth)
            filled = progressBarWidth;

        const auto now = std::time (nullptr);
        if (filled == lastFilled && now == lastTime)
            return;
        lastFilled = filled;
        lastTime = now;

        std::string bar ((size_t) filled, '=');
        bar.append ((size_t) (progressBarWidth - filled), ' ');
        std::printf ("\r%s\t[%s] %3llu%% %12llu bytes",
                     description,
                     bar.c_str(),
                     (unsigned long long) ((100 * current) / maximum),
                     (unsigned long long) current);
        if (filled == progressBarWidth)
            std::printf ("\n%s done.\n", description);
        std::fflush (stdout);
    }

private:
    const char* description;
    long long lastFilled = -1;
    std::time_t lastTime = 0;
};

// Sends size bytes in transfer-sized chunks with the progress bar; slow and
// the failing behaviours act here.
void transfer (const char* description, long long size, const Behaviour& behaviour)
{
    ProgressBar bar (description);
    const auto chunks = std::max (1LL, (size + transferSize - 1) / transferSize);

    timespec begin{};
    clock_gettime (CLOCK_MONOTONIC, &begin);

    bar.show (0, size);
    for (long long chunk = 1; chunk <= chunks; ++chunk)
    {
        if (behaviour.kind == Behaviour::slow)
        {
            const auto offsetNs = (long long) behaviour.value * 1000000LL * chunk / chunks;
            timespec deadline = begin;
            deadline.tv_sec += (time_t) (offsetNs / 1000000000LL);
            deadline.tv_nsec += (long) (offsetNs % 1000000000LL);
            if (deadline.tv_nsec >= 1000000000L)
            {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            sleepUntil (deadline);
        }

        if (chunk > chunks / 2 && behaviour.kind == Behaviour::fail)
        {
            std::printf ("\n");
            failWith ((int) behaviour.value,
                      std::string ("Error during ") + (description[0] == 'D' ? "download" : "upload")
                          + " get_status (LIBUSB_ERROR_PIPE)");
        }

        if (chunk > chunks / 2 && behaviour.kind == Behaviour::crash)
            crashWith ((int) behaviour.value);

        bar.show (std::min (size, chunk * transferSize), size);
    }
}

void printDeviceOpened (int altSetting)
{
    std::printf ("Opening DFU capable USB device...\n");
    std::printf ("Device ID %04x:%04x\n", vendorId, productId);
    std::printf ("Device DFU version 0110\n");
    std::printf ("Claiming USB DFU Interface...\n");
    std::printf ("Setting Alternate Interface #%d ...\n", altSetting);
    std::printf ("Determining device status...\n");
    std::printf ("DFU state(2) = dfuIDLE, status(0) = No error condition is present\n");
    std::printf ("DFU mode device DFU version 0110\n");
    std::printf ("Device returned transfer size %d\n", transferSize);
    std::fflush (stdout);
}

void listDevices()
{
    for (int alt = 0; alt < 2; ++alt)
        std::printf ("Found DFU: [%04x:%04x] ver=0200, devnum=7, cfg=1, intf=0, path=\"1-1\", alt=%d, "
                     "name=\"%s\", serial=\"KIV000001\"\n",
                     vendorId,
                     productId,
                     alt,
                     alt == 0 ? "Internal Flash" : "Sound Content");
}

std::uint32_t dfuCrc (const std::vector<unsigned char>& data, size_t length)
{
    std::uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc;
}

struct Image
{
    long long payloadSize = 0;
    bool hasSuffix = false;
    unsigned vendor = 0xffff;
    unsigned product = 0xffff;
};

// Reads the download file as dfu-util does before it looks for a device:
// exit 66 when it cannot be read; a valid suffix narrows the device match to
// the file's vendor and product.
Image loadImage (const std::string& name, bool verbose)
{
    auto* file = openStream (name, "rbe");
    if (file == nullptr)
        failWith (exNoInput, "Could not open file " + name + " for reading: " + std::strerror (errno));

    std::vector<unsigned char> data;
    unsigned char buffer[65536];
    size_t count = 0;
    while ((count = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
        data.insert (data.end(), buffer, buffer + count);
    std::fclose (file);

    Image image;
    image.payloadSize = (long long) data.size();

    const char* problem = nullptr;
    if (data.size() < 16)
        problem = "File too short for DFU suffix";
    else
    {
        const auto* suffix = data.data() + data.size() - 16;
        const auto storedCrc = (std::uint32_t) suffix[12] | ((std::uint32_t) suffix[13] << 8)
                               | ((std::uint32_t) suffix[14] << 16) | ((std::uint32_t) suffix[15] << 24);
        if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D')
            problem = "Invalid DFU suffix signature";
        else if (dfuCrc (data, data.size() - 4) != storedCrc)
            problem = "DFU suffix CRC does not match";
        else
        {
            image.hasSuffix = true;
            image.payloadSize -= suffix[11];
            image.product = (unsigned) suffix[2] | ((unsigned) suffix[3] << 8);
            image.vendor = (unsigned) suffix[4] | ((unsigned) suffix[5] << 8);
            if (verbose)
                std::printf ("DFU suffix version %x\n", (unsigned) suffix[6] | ((unsigned) suffix[7] << 8));
        }
    }

    if (problem != nullptr)
    {
        warn (std::string ("Warning: ") + problem);
        warn ("A valid DFU suffix will be required in a future dfu-util release");
    }
    else if (verbose)
    {
        if (image.vendor != 0xffff)
            std::printf ("Match vendor ID from file: %04x\n", image.vendor);
        if (image.product != 0xffff)
            std::printf ("Match product ID from file: %04x\n", image.product);
    }
    return image;
}

void runUpload (const Config& config, const std::string& fileName, int altSetting)
{
    const auto& behaviour = config.probe;
    failWithoutDriver (config, behaviour);
    if (!devicePresent (config, true))
        failWith (exIoErr, "No DFU capable USB device available");

    if (behaviour.kind == Behaviour::fail && behaviour.value != 0)
    {
        std::printf ("Opening DFU capable USB device...\n");
        failWith ((int) behaviour.value, "Cannot open device: LIBUSB_ERROR_ACCESS");
    }
    if (behaviour.kind == Behaviour::crash)
    {
        std::printf ("Opening DFU capable USB device...\n");
        crashWith ((int) behaviour.value);
    }

    printDeviceOpened (altSetting);

    const auto fd = openFile (fileName, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        failWith (exCantCreat, "Cannot open file " + fileName + " for writing: " + std::strerror (errno));

    std::printf ("Copying data from DFU device to PC\n");
    transfer ("Upload", uploadSize, behaviour);

    std::vector<unsigned char> contents ((size_t) uploadSize);
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = (unsigned char) (i * 7u);
    [[maybe_unused]] const auto written = ::write (fd, contents.data(), contents.size());
    ::close (fd);

    std::printf ("Received a total of %d bytes\n", uploadSize);
}

void runDownload (const Config& config, const std::string& fileName, int altSetting, bool verbose)
{
    const auto& behaviour = config.install;
    const auto image = loadImage (fileName, verbose);

    failWithoutDriver (config, behaviour);
    const auto matches =
        (image.vendor == 0xffff || image.vendor == vendorId) && (image.product == 0xffff || image.product == productId);
    if (!devicePresent (config, false) || !matches)
        failWith (exIoErr, "No DFU capable USB device available");

    printDeviceOpened (altSetting);
    std::printf ("Copying data from PC to DFU device\n");
    transfer ("Download", image.payloadSize, behaviour);
    std::printf ("Sent a total of %lld bytes\n", image.payloadSize);
    std::printf ("DFU state(7) = dfuMANIFEST, status(0) = No error condition is present\n");
    std::printf ("DFU state(2) = dfuIDLE, status(0) = No error condition is present\n");
    std::printf ("Done!\n");
}
} // namespace

// The process layer's test behaviours (tool-behaviours.cpp).
int runToolBehaviour (int argc, char** argv);

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the rest works on UTF-8.
int runSimulator (int argc, char** argv);

int wmain (int argc, wchar_t** wideArgv)
{
    static std::vector<std::string> arguments;
    static std::vector<char*> argv;
    for (int i = 0; i < argc; ++i)
        arguments.push_back (narrow (wideArgv[i]));
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    return runSimulator (argc, argv.data());
}

int runSimulator (int argc, char** argv)
#else
int main (int argc, char** argv)
#endif
{
    if (argc > 1 && std::strncmp (argv[1], "--tool-behaviour=", 17) == 0)
        return runToolBehaviour (argc, argv);

    clock_gettime (CLOCK_REALTIME, &startTime);
    ownDirectory = findOwnDirectory();
    logRun (argc, argv);

    const auto config = readConfig();
    if (config.ignoreSigterm)
        std::signal (SIGTERM, SIG_IGN);

    enum class Mode
    {
        none,
        version,
        list,
        upload,
        download
    };

    auto mode = Mode::none;
    std::string fileName;
    int altSetting = 0;
    bool verbose = false;

    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"list", no_argument, nullptr, 'l'},
                                         {"detach", no_argument, nullptr, 'e'},
                                         {"detach-delay", required_argument, nullptr, 'E'},
                                         {"device", required_argument, nullptr, 'd'},
                                         {"devnum", required_argument, nullptr, 'n'},
                                         {"path", required_argument, nullptr, 'p'},
                                         {"cfg", required_argument, nullptr, 'c'},
                                         {"intf", required_argument, nullptr, 'i'},
                                         {"serial", required_argument, nullptr, 'S'},
                                         {"alt", required_argument, nullptr, 'a'},
                                         {"transfer-size", required_argument, nullptr, 't'},
                                         {"upload", required_argument, nullptr, 'U'},
                                         {"upload-size", required_argument, nullptr, 'Z'},
                                         {"download", required_argument, nullptr, 'D'},
                                         {"reset", no_argument, nullptr, 'R'},
                                         {"wait", no_argument, nullptr, 'w'},
                                         {"dfuse-address", required_argument, nullptr, 's'},
                                         {nullptr, 0, nullptr, 0}};

    opterr = 0;
    for (;;)
    {
        const auto c = getopt_long (argc, argv, ":hVvleE:d:n:p:c:i:S:a:t:U:Z:D:Rws:", longOptions, nullptr);
        if (c == -1)
            break;

        switch (c)
        {
            case 'h':
                std::fputs (helpText, stderr);
                finish (0);
            case 'V':
                mode = Mode::version;
                break;
            case 'v':
                verbose = true;
                break;
            case 'l':
                mode = Mode::list;
                break;
            case 'a':
                altSetting = std::atoi (optarg);
                break;
            case 'U':
                mode = Mode::upload;
                fileName = optarg;
                break;
            case 'D':
                mode = Mode::download;
                fileName = optarg;
                break;
            case ':':
                warn (std::string ("option requires an argument -- '") + (char) optopt + "'");
                std::fputs (helpText, stderr);
                finish (exUsage);
            case '?':
                if (optopt != 0)
                    warn (std::string ("invalid option -- '") + (char) optopt + "'");
                else
                    warn (std::string ("unrecognized option '") + argv[optind - 1] + "'");
                std::fputs (helpText, stderr);
                finish (exUsage);
            default:
                break;
        }
    }

    std::fputs (bannerText, stdout);
    if (mode == Mode::version)
        finish (0);

    if (verbose)
        std::printf ("libusb version 1.0.26 (11724)\n");

    if (mode == Mode::list)
    {
        if (devicePresent (config, false))
            listDevices();
        finish (0);
    }

    if (mode == Mode::none)
    {
        std::fflush (stdout);
        std::fputs ("You need to specify one of -D or -U\n", stderr);
        std::fputs (helpText, stderr);
        finish (exUsage);
    }

    const auto& behaviour = mode == Mode::upload ? config.probe : config.install;
    if (behaviour.kind == Behaviour::hang)
        hangForever();
    if (behaviour.kind == Behaviour::flood)
        flood (behaviour);

    if (mode == Mode::upload)
        runUpload (config, fileName, altSetting);
    else
        runDownload (config, fileName, altSetting, verbose);

    finish (0);
}
