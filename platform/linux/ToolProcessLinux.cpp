// The system's part of a tool run on Linux: fork/exec, one non-blocking pipe
// for the captured streams, waitpid with WNOHANG, SIGKILL, and a pidfd that
// tells JUCE's event loop of the end. The run's life around these is in
// platform/ToolProcess.cpp.
//
// The tool runs in a process group of its own, led by itself. kill() sends
// SIGKILL to that group while the tool is not yet reaped (so the group id
// cannot have been reused), which also ends children a script standing in for
// the tool may have started and which would otherwise keep the pipe open.
// A tool that ends by itself is only reaped: anything it left running is not
// signalled. A terminal's Ctrl+C reaches only the installer, which then kills
// the tool. The tool is also sent SIGKILL by the kernel when the installer
// ends in any way, so no tool outlives it.
//
// fork/exec rather than posix_spawn, for the parent-death signal (which only
// the child can ask for) and the working directory. Between fork and exec the
// child only makes async-signal-safe calls on data prepared before the fork.

#include "platform/ToolChild.h"
#include "platform/ToolWorkingDirectory.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Large enough that a talkative tool rarely waits between two polls, small
// enough that one poll of a tool that writes without pause stays short.
constexpr int requestedPipeBytes = 256 * 1024;
constexpr size_t readChunkBytes = 64 * 1024;

void closeDescriptor (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Moves a descriptor above the standard streams, so that the child's set-up
// of 0, 1 and 2 can never close it before it is duplicated. Only needed when
// the installer itself runs with a standard stream closed.
bool moveAboveStandardStreams (int& fd)
{
    if (fd > STDERR_FILENO)
        return true;

    const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close (fd);
    fd = moved;
    return moved >= 0;
}

bool makePipe (int ends[2])
{
    ends[0] = ends[1] = -1;
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return false;

    if (moveAboveStandardStreams (ends[0]) && moveAboveStandardStreams (ends[1]))
        return true;

    closeDescriptor (ends[0]);
    closeDescriptor (ends[1]);
    return false;
}

// Everything the child needs between fork and exec, prepared beforehand.
struct ChildSetup
{
    char* const* argv = nullptr;
    const char* workingDirectory = nullptr; // null: stay where the installer is
    int outputFd = -1;                      // write end of the output pipe, or -1
    bool captureOut = false;
    bool captureErr = false;
    int errorFd = -1; // close-on-exec; receives errno when the start fails
    pid_t parent = 0;
    int maxFd = 1024;
};

[[noreturn]] void failInChild (int errorFd)
{
    const int error = errno;
    [[maybe_unused]] const auto written = ::write (errorFd, &error, sizeof (error));
    ::_exit (127);
}

// Runs in the child after fork: async-signal-safe calls only.
[[noreturn]] void execInChild (const ChildSetup& setup)
{
    // Default dispositions (an ignored signal would carry over through exec)
    // and no blocked signals, so the installer's own set-up does not reach
    // the tool.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction (signal, &defaultAction, nullptr);

    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

    // Own process group, so a kill reaches what the tool starts, and a
    // terminal's Ctrl+C reaches only the installer.
    ::setpgid (0, 0);

    // The tool dies with the installer, however the installer ends. The
    // signal comes when the thread that forked ends: the message thread,
    // which lives as long as the program.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
        failInChild (setup.errorFd);
    if (::getppid() != setup.parent)
        ::_exit (127); // the installer has already gone

    const auto devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        failInChild (setup.errorFd);

    const auto outTarget = setup.captureOut ? setup.outputFd : devNull;
    const auto errTarget = setup.captureErr ? setup.outputFd : devNull;
    if (::dup2 (devNull, STDIN_FILENO) < 0 || ::dup2 (outTarget, STDOUT_FILENO) < 0
        || ::dup2 (errTarget, STDERR_FILENO) < 0)
        failInChild (setup.errorFd);

    if (setup.workingDirectory != nullptr && ::chdir (setup.workingDirectory) != 0)
        failInChild (setup.errorFd);

    // Nothing but the standard streams goes on into the tool: close_range
    // marks the rest close-on-exec (the error pipe's end stays open until the
    // exec succeeds); a kernel without it (before 5.11) has them closed one
    // by one.
    constexpr unsigned closeRangeCloexec = 1u << 2;
    if (::syscall (SYS_close_range, 3u, ~0u, closeRangeCloexec) != 0)
        for (int fd = STDERR_FILENO + 1; fd < setup.maxFd; ++fd)
            if (fd != setup.errorFd)
                ::close (fd);

    ::execv (setup.argv[0], setup.argv);
    failInChild (setup.errorFd);
}

class LinuxToolChild final : public ToolChild
{
public:
    LinuxToolChild (pid_t newPid, int outputFd, size_t pipeBytes)
        : pid (newPid)
        , startedPid (newPid)
        , readFd (outputFd)
        , pipeCapacity (pipeBytes)
    {
    }

    ~LinuxToolChild() override
    {
        stopWatch();
        closeDescriptor (readFd);
    }

    // The pipe does not block the reader.
    size_t read (char* destination, size_t maxBytes) override
    {
        ssize_t got;
        do
            got = readFd >= 0 ? ::read (readFd, destination, maxBytes) : -1;
        while (got < 0 && errno == EINTR);

        if (got == 0)
            closeDescriptor (readFd); // every writer has closed the pipe
        return got > 0 ? (size_t) got : 0;
    }

    size_t bytesWaiting() override
    {
        int waiting = 0;
        return readFd >= 0 && ::ioctl (readFd, FIONREAD, &waiting) == 0 && waiting > 0 ? (size_t) waiting : 0;
    }

    size_t capacity() const override { return pipeCapacity; }

    bool outputDone() override { return readFd < 0; }

    void closeOutput() override { closeDescriptor (readFd); }

    Status tryReap() override
    {
        int status = 0;
        pid_t result;
        do
            result = ::waitpid (pid, &status, WNOHANG);
        while (result < 0 && errno == EINTR);

        if (result == 0)
            return {};

        pid = -1;
        stopWatch();

        // Otherwise the status is lost: someone else reaped the tool (with
        // SIGCHLD ignored the kernel does).
        if (result != startedPid)
            return {Status::lost};
        if (WIFSIGNALED (status))
            return {Status::signalled, WTERMSIG (status)};
        return {Status::exited, WEXITSTATUS (status)};
    }

    void kill() override
    {
        stopWatch();
        if (pid <= 0)
            return;

        // The tool itself as well, in case it left its group.
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }

    int processId() const override { return (int) startedPid; }

    // A pidfd (Linux 5.3 and later) becomes readable once the tool has
    // ended, and JUCE's event loop watches it. Without one, the end is seen
    // at the next poll.
    void watch (std::function<void()> onExit) override
    {
        // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open
        // without C linkage, so C++ code cannot link against it.
        exitFd = (int) ::syscall (SYS_pidfd_open, pid, 0);
        if (exitFd < 0)
            return;

        // The descriptor stays readable once the child has ended, so it is
        // dropped before onExit runs, which may well start the next run. A
        // call the loop had already taken up when the watch stopped (a kill,
        // a new start) finds it gone and does nothing.
        watching = std::make_shared<bool> (true);
        juce::LinuxEventLoop::registerFdCallback (exitFd,
                                                  [this, alive = std::weak_ptr<bool> (watching), onExit] (int)
                                                  {
                                                      if (alive.expired())
                                                          return;
                                                      stopWatch();
                                                      onExit();
                                                  });
    }

private:
    void stopWatch()
    {
        if (exitFd < 0)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (exitFd);
        closeDescriptor (exitFd);
        watching.reset();
    }

    pid_t pid; // the started, not yet reaped tool; -1 once reaped
    const pid_t startedPid;
    int readFd;
    const size_t pipeCapacity;
    int exitFd = -1;
    std::shared_ptr<bool> watching;
};
} // namespace

// A failure here has no description: the child reports only its errno, and
// JUCE's log would print every failed start on the terminal.
std::unique_ptr<ToolChild> startToolChild (const juce::StringArray& arguments, int streamFlags, ToolStartFailure&)
{
    std::vector<std::string> argumentStrings;
    argumentStrings.reserve ((size_t) arguments.size());
    for (const auto& argument : arguments)
        argumentStrings.push_back (argument.toStdString());

    std::vector<char*> argv;
    argv.reserve (argumentStrings.size() + 1);
    for (auto& argument : argumentStrings)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    ChildSetup setup;
    setup.argv = argv.data();
    setup.captureOut = (streamFlags & ToolProcess::wantStdOut) != 0;
    setup.captureErr = (streamFlags & ToolProcess::wantStdErr) != 0;
    setup.parent = ::getpid();

    // A tool never runs in the user's own folder, where it may leave files
    // (the probe's upload named "-v"): without a private one it does not run.
    const auto& workingDirectory = toolWorkingDirectory();
    if (workingDirectory == juce::File())
        return nullptr;
    const auto workingDirectoryPath = workingDirectory.getFullPathName().toStdString();
    setup.workingDirectory = workingDirectoryPath.c_str();

    rlimit limit{};
    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        setup.maxFd = (int) std::min<rlim_t> (limit.rlim_cur, 65536);

    int outputPipe[2] = {-1, -1};
    size_t pipeCapacity = readChunkBytes;
    if (setup.captureOut || setup.captureErr)
    {
        if (!makePipe (outputPipe))
            return nullptr;

        // Only the reading end is non-blocking: the flag belongs to the open
        // pipe end, and the tool must keep a blocking standard output.
        ::fcntl (outputPipe[0], F_SETFL, ::fcntl (outputPipe[0], F_GETFL) | O_NONBLOCK);

        // A larger pipe lets a talkative tool write on between our polls.
        ::fcntl (outputPipe[0], F_SETPIPE_SZ, requestedPipeBytes);
        const auto pipeBytes = ::fcntl (outputPipe[0], F_GETPIPE_SZ);
        pipeCapacity = pipeBytes > 0 ? (size_t) pipeBytes : readChunkBytes;
        setup.outputFd = outputPipe[1];
    }

    int errorPipe[2] = {-1, -1};
    if (!makePipe (errorPipe))
    {
        closeDescriptor (outputPipe[0]);
        closeDescriptor (outputPipe[1]);
        return nullptr;
    }
    setup.errorFd = errorPipe[1];

    // No signal handler of the installer may run in the child before it has
    // reset them all.
    sigset_t all, previous;
    sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);
    const auto newPid = ::fork();
    if (newPid == 0)
        execInChild (setup);
    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    closeDescriptor (outputPipe[1]);
    closeDescriptor (errorPipe[1]);

    if (newPid < 0)
    {
        closeDescriptor (errorPipe[0]);
        closeDescriptor (outputPipe[0]);
        return nullptr;
    }

    // Returns at once when exec succeeds (the close-on-exec end goes); a
    // failure is reported as its errno.
    int childError = 0;
    ssize_t got;
    do
        got = ::read (errorPipe[0], &childError, sizeof (childError));
    while (got < 0 && errno == EINTR);
    closeDescriptor (errorPipe[0]);

    if (got != 0)
    {
        // The child has ended or is ending at once: reap it here.
        int status = 0;
        while (::waitpid (newPid, &status, 0) < 0 && errno == EINTR)
        {
        }
        closeDescriptor (outputPipe[0]);
        return nullptr;
    }

    return std::make_unique<LinuxToolChild> (newPid, outputPipe[0], pipeCapacity);
}
} // namespace Oskra::Hardware::KivUpdater
