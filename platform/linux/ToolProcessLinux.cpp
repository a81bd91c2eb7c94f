// ToolProcess on POSIX systems: fork/exec, one non-blocking pipe for the
// captured streams, and waitpid with WNOHANG.
//
// Nothing here waits on the tool, except waitForEnd() and the destructor, and
// those for a bounded time only: kill() sends SIGKILL and leaves the reaping
// to a later call, since a tool inside an uninterruptible kernel call, such as
// a USB transfer, dies only when that call returns.
//
// The tool runs in a process group of its own, led by itself. kill() sends
// SIGKILL to that group while the tool is not yet reaped (so the group id
// cannot have been reused), which also ends children a script standing in for
// the tool may have started and which would otherwise keep the pipe open.
// A tool that ends by itself is only reaped: anything it left running is not
// signalled. A terminal's Ctrl+C reaches only the installer, which then kills
// the tool. On Linux the tool is also sent SIGKILL by the kernel when the
// installer ends in any way, so no tool outlives it.
//
// fork/exec rather than posix_spawn, for the parent-death signal (which only
// the child can ask for) and the working directory. Between fork and exec the
// child only makes async-signal-safe calls on data prepared before the fork.

#include "platform/ToolOutputBuffer.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"
#include "platform/linux/ProcessExitWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
    #include <sys/prctl.h>
    #include <sys/syscall.h>
#endif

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

#if defined(__linux__)
    // The tool dies with the installer, however the installer ends. The
    // signal comes when the thread that forked ends: the message thread,
    // which lives as long as the program.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
        failInChild (setup.errorFd);
    if (::getppid() != setup.parent)
        ::_exit (127); // the installer has already gone
#endif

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

        // Nothing but the standard streams goes on into the tool.
#if defined(__linux__) && defined(SYS_close_range)
    constexpr unsigned closeRangeCloexec = 1u << 2;
    if (::syscall (SYS_close_range, 3u, ~0u, closeRangeCloexec) != 0)
#endif
    {
        for (int fd = STDERR_FILENO + 1; fd < setup.maxFd; ++fd)
            if (fd != setup.errorFd)
                ::close (fd);
    }

    ::execv (setup.argv[0], setup.argv);
    failInChild (setup.errorFd);
}

using OutputMode = ToolProcess::OutputMode;

struct Impl
{
    ~Impl()
    {
        kill();
        waitForEnd (ToolProcess::endWaitMilliseconds);
        closeDescriptor (readFd);
    }

    bool start (const juce::StringArray& arguments, int streamFlags, OutputMode outputMode)
    {
        kill();
        waitForEnd (ToolProcess::endWaitMilliseconds);
        reset();

        if (arguments.isEmpty())
            return false;

        mode = outputMode;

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

        const auto& workingDirectory = toolWorkingDirectory();
        const auto workingDirectoryPath = workingDirectory.getFullPathName().toStdString();
        if (workingDirectory != juce::File())
            setup.workingDirectory = workingDirectoryPath.c_str();

        rlimit limit{};
        if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            setup.maxFd = (int) std::min<rlim_t> (limit.rlim_cur, 65536);

        int outputPipe[2] = {-1, -1};
        if (setup.captureOut || setup.captureErr)
        {
            if (!makePipe (outputPipe))
                return false;

            // Only the reading end is non-blocking: the flag belongs to the
            // open pipe end, and the tool must keep a blocking standard output.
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
            return false;
        }
        setup.errorFd = errorPipe[1];

        // No signal handler of the installer may run in the child before it
        // has reset them all.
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
            return false;
        }

        // Returns at once when exec succeeds (the close-on-exec end goes);
        // a failure is reported as its errno.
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
            return false;
        }

        pid = newPid;
        lastPid = newPid;
        readFd = outputPipe[0];
        startTime = std::chrono::steady_clock::now();
        started = true;

        if (onEnded)
            exitWatch.watch (newPid, onEnded);
        return true;
    }

    void pump()
    {
        if (pid <= 0)
            return;

        if (mode == OutputMode::dropWhenFull)
            drainPipe();

        reapIfEnded();
    }

    // Reaps the tool if it has ended, and settles what is left of its output.
    void reapIfEnded()
    {
        if (pid <= 0 || !reap (WNOHANG))
            return;

        // All the tool wrote before it ended is in the pipe now.
        if (mode == OutputMode::dropWhenFull)
        {
            drainPipe();
            closeDescriptor (readFd);
        }
        else
        {
            // Exactly what is in the pipe now is the rest of the tool's
            // output; anything later comes from what it left running.
            int pending = 0;
            if (readFd >= 0 && ::ioctl (readFd, FIONREAD, &pending) == 0 && pending > 0)
                bytesOwedAfterEnd = (size_t) pending;
            else
                closeDescriptor (readFd);
        }
    }

    void kill()
    {
        exitWatch.stop();

        if (pid > 0 && !killed)
        {
            // The tool itself as well, in case it left its group.
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);
            killed = true;
        }

        reapIfEnded();

        // Output of a killed tool is of no more use, except to a reader of
        // the pipe, which may still take what the tool wrote before it died.
        if (mode == OutputMode::dropWhenFull)
            closeDescriptor (readFd);
    }

    bool waitForEnd (int milliseconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        for (;;)
        {
            pump();
            if (pid <= 0)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // Takes the tool's status with waitpid and the given options; false
    // while it has not ended.
    bool reap (int options)
    {
        int status = 0;
        pid_t result;
        do
            result = ::waitpid (pid, &status, options);
        while (result < 0 && errno == EINTR);

        if (result == 0)
            return false;

        // Otherwise the status is lost: someone else reaped the tool (with
        // SIGCHLD ignored the kernel does). There is then no exit code.
        if (result == pid)
            takeStatus (status);

        pid = -1;
        ended = true;
        exitWatch.stop();
        return true;
    }

    bool isOutputComplete()
    {
        if (!ended)
            return false;
        if (mode == OutputMode::dropWhenFull)
            return output.unreadBytes() == 0;
        return readFd < 0;
    }

    int readOutput (void* destination, int maxBytes)
    {
        if (destination == nullptr || maxBytes <= 0)
            return 0;

        if (mode == OutputMode::waitForReader)
            return readFromPipe (static_cast<char*> (destination), (size_t) maxBytes);

        return (int) output.take (destination, (size_t) maxBytes);
    }

    // Reads straight from the pipe, without waiting; once the tool has
    // ended, no more than it wrote before its end.
    int readFromPipe (char* destination, size_t maxBytes)
    {
        size_t total = 0;

        while (readFd >= 0 && total < maxBytes)
        {
            auto wanted = maxBytes - total;
            if (ended)
                wanted = std::min (wanted, bytesOwedAfterEnd);
            if (wanted == 0)
                break;

            const auto got = ::read (readFd, destination + total, wanted);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                if (got == 0)
                    closeDescriptor (readFd); // every writer has closed the pipe
                break;                        // EAGAIN: nothing more for now
            }

            total += (size_t) got;

            if (ended)
            {
                bytesOwedAfterEnd -= (size_t) got;
                if (bytesOwedAfterEnd == 0)
                    closeDescriptor (readFd);
            }
        }

        return (int) total;
    }

    double secondsRunning() const
    {
        if (!started)
            return 0;

        return std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
    }

    void reset()
    {
        closeDescriptor (readFd);
        output.clear();
        exitCode.reset();
        ended = false;
        killed = false;
        started = false;
        lastPid = 0;
        bytesOwedAfterEnd = 0;
        mode = OutputMode::dropWhenFull;
    }

    void takeStatus (int status)
    {
        if (WIFSIGNALED (status))
        {
            exitCode = 128 + (juce::uint32) WTERMSIG (status);
        }
        else
        {
            exitCode = (juce::uint32) WEXITSTATUS (status);
        }
    }

    // Reads what the pipe holds now, without waiting. Bytes beyond the buffer's
    // limit are read and dropped so the tool never blocks on a full pipe.
    // One call reads at most about twice the pipe's size, so a tool (or a
    // leftover child) writing without pause cannot hold the caller here.
    void drainPipe()
    {
        if (readFd < 0)
            return;

        if (scratch.size() < readChunkBytes)
            scratch.resize (readChunkBytes);

        size_t budget = 2 * pipeCapacity + readChunkBytes;

        while (budget > 0)
        {
            const auto got = ::read (readFd, scratch.data(), std::min (scratch.size(), budget));

            if (got < 0 && errno == EINTR)
                continue;

            if (got == 0)
            {
                // Every writer has closed the pipe.
                closeDescriptor (readFd);
                return;
            }

            if (got < 0)
                return; // EAGAIN: nothing more for now

            budget -= (size_t) got;
            output.append (scratch.data(), (size_t) got);
        }
    }

    pid_t pid = -1; // the started, not yet reaped tool
    pid_t lastPid = 0;
    int readFd = -1;
    OutputMode mode = OutputMode::dropWhenFull;
    size_t pipeCapacity = readChunkBytes;
    size_t bytesOwedAfterEnd = 0;
    ToolOutputBuffer output{(size_t) ToolProcess::maxBufferedBytes};
    std::vector<char> scratch;
    std::optional<juce::uint32> exitCode;
    bool ended = false;
    bool killed = false;
    bool started = false;
    std::chrono::steady_clock::time_point startTime;
    std::function<void()> onEnded;
    ProcessExitWatch exitWatch;
};

class SystemToolProcess final : public ToolProcess
{
public:
    bool start (const juce::StringArray& arguments, int streamFlags, OutputMode mode) override
    {
        return impl.start (arguments, streamFlags, mode);
    }

    bool isRunning() override
    {
        impl.pump();
        return impl.pid > 0;
    }

    bool isOutputComplete() override
    {
        impl.pump();
        return impl.isOutputComplete();
    }

    int readOutput (void* buffer, int maxBytes) override
    {
        impl.pump();
        return impl.readOutput (buffer, maxBytes);
    }

    std::optional<juce::uint32> getExitCode() override
    {
        impl.pump();
        return impl.exitCode;
    }

    double getSecondsRunning() const override { return impl.secondsRunning(); }

    void kill() override { impl.kill(); }

    bool waitForEnd (int milliseconds) override { return impl.waitForEnd (milliseconds); }

    void setEndedCallback (std::function<void()> callback) override { impl.onEnded = std::move (callback); }

    int getProcessId() const { return (int) impl.lastPid; }

private:
    Impl impl;
};
} // namespace

std::unique_ptr<ToolProcess> createSystemToolProcess() { return std::make_unique<SystemToolProcess>(); }

int ToolProcessTestAccess::getProcessId (const ToolProcess& process)
{
    const auto* system = dynamic_cast<const SystemToolProcess*> (&process);
    return system != nullptr ? system->getProcessId() : 0;
}
} // namespace Oskra::Hardware::KivUpdater
