// ToolProcess on POSIX systems: posix_spawn, one non-blocking pipe for the
// captured streams, and waitpid with WNOHANG.
//
// Nothing here ever waits, except kill(), whose waitpid after SIGKILL returns
// at once (a tool inside an uninterruptible kernel call, such as a USB
// transfer, dies only when that call returns). Every public call first pumps: it reads what the pipe holds now
// into the buffer, then asks waitpid whether the tool has ended, and when it
// has, reads the pipe once more so that everything the tool wrote before it
// exited is in the buffer before isRunning() first reports false.
//
// The tool runs in a process group of its own, led by itself. kill() sends
// SIGKILL to that group while the tool is not yet reaped (so the group id
// cannot have been reused), which also ends children a script standing in for
// the tool may have started and which would otherwise keep the pipe open.
// A tool that ends by itself is only reaped: anything it left running is not
// signalled, and the pipe is closed right after the last read, so such
// leftovers can neither delay the end nor keep writing into the buffer.
// A terminal's Ctrl+C reaches only the installer, which then kills the tool.

#include "platform/ToolOutputBuffer.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/posix/ProcessExitWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Large enough that a talkative tool rarely waits between two polls, small
// enough that one poll of a tool that writes without pause stays short.
constexpr int requestedPipeBytes = 256 * 1024;
constexpr size_t readChunkBytes = 64 * 1024;

// Exit code reported when the status could not be taken because someone else
// reaped the tool (e.g. SIGCHLD set to SIG_IGN): counted as a failure.
constexpr juce::uint32 lostStatusExitCode = 255;

void closeDescriptor (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Moves a descriptor above the standard streams, so that the child's file
// actions on 0, 1 and 2 can never close it before it is duplicated. Only
// needed when the installer itself runs with a standard stream closed.
bool moveAboveStandardStreams (int& fd)
{
    if (fd > STDERR_FILENO)
        return true;

    const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close (fd);
    fd = moved;
    return moved >= 0;
}

struct Impl
{
    ~Impl() { kill(); }

    bool start (const juce::StringArray& arguments, int streamFlags)
    {
        kill();
        reset();

        if (arguments.isEmpty())
            return false;

        std::vector<std::string> argumentStrings;
        argumentStrings.reserve ((size_t) arguments.size());
        for (const auto& argument : arguments)
            argumentStrings.push_back (argument.toStdString());

        std::vector<char*> argv;
        argv.reserve (argumentStrings.size() + 1);
        for (auto& argument : argumentStrings)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        const bool captureOut = (streamFlags & ToolProcess::wantStdOut) != 0;
        const bool captureErr = (streamFlags & ToolProcess::wantStdErr) != 0;

        int pipeEnds[2] = {-1, -1};
        if (captureOut || captureErr)
        {
            if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
                return false;

            if (!moveAboveStandardStreams (pipeEnds[0]) || !moveAboveStandardStreams (pipeEnds[1]))
            {
                closeDescriptor (pipeEnds[0]);
                closeDescriptor (pipeEnds[1]);
                return false;
            }

            // Only the reading end is non-blocking: the flag belongs to the
            // open pipe end, and the tool must keep a blocking standard output.
            ::fcntl (pipeEnds[0], F_SETFL, ::fcntl (pipeEnds[0], F_GETFL) | O_NONBLOCK);

            // A larger pipe lets a talkative tool write on between our polls.
            ::fcntl (pipeEnds[0], F_SETPIPE_SZ, requestedPipeBytes);
            const auto pipeBytes = ::fcntl (pipeEnds[0], F_GETPIPE_SZ);
            pipeCapacity = pipeBytes > 0 ? (size_t) pipeBytes : readChunkBytes;
        }

        // Each action can only fail for lack of memory; the tool is then not
        // started rather than started with the wrong descriptors.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        int actionErrors = posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        for (auto [fd, captured] : {std::pair{STDOUT_FILENO, captureOut}, std::pair{STDERR_FILENO, captureErr}})
        {
            if (captured)
                actionErrors |= posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], fd);
            else
                actionErrors |= posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", O_WRONLY, 0);
        }

        actionErrors |= posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

        // Own process group; no blocked signals and default dispositions, so
        // the installer's own signal setup does not carry over into the tool.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t signals;
        sigemptyset (&signals);
        posix_spawnattr_setsigmask (&attributes, &signals);
        sigfillset (&signals);
        posix_spawnattr_setsigdefault (&attributes, &signals);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // No search along PATH: the tool is named by its path.
        pid_t newPid = -1;
        const auto error = actionErrors != 0
                               ? actionErrors
                               : ::posix_spawn (&newPid, argv[0], &actions, &attributes, argv.data(), environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        closeDescriptor (pipeEnds[1]);

        // glibc reports a failed exec here too, having reaped the child itself.
        if (error != 0)
        {
            closeDescriptor (pipeEnds[0]);
            return false;
        }

        pid = newPid;
        lastPid = newPid;
        readFd = pipeEnds[0];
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

        drainPipe();

        if (!reap (WNOHANG))
            return;

        // All the tool wrote before it exited is in the pipe now.
        drainPipe();
        closeDescriptor (readFd);
    }

    void kill()
    {
        exitWatch.stop();

        if (pid > 0)
        {
            // The tool itself as well, in case it left its group: the wait
            // below must never hang on a tool that was not signalled.
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);

            // A tool that had already exited keeps its own status.
            reap (0);
        }

        closeDescriptor (readFd);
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

        if (result == pid)
            takeStatus (status);
        else
            exitCode = lostStatusExitCode;

        pid = -1;
        exitWatch.stop();
        return true;
    }

    int readOutput (void* destination, int maxBytes)
    {
        if (maxBytes <= 0)
            return 0;

        return (int) output.take (destination, (size_t) maxBytes);
    }

    double secondsRunning() const
    {
        if (!started)
            return 0;

        return std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
    }

    void reset()
    {
        output.clear();
        exitCode = 0;
        started = false;
        lastPid = 0;
    }

    void takeStatus (int status)
    {
        if (WIFSIGNALED (status))
            exitCode = 128 + (juce::uint32) WTERMSIG (status);
        else
            exitCode = (juce::uint32) WEXITSTATUS (status);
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

    pid_t pid = -1; // the running, not yet reaped tool
    pid_t lastPid = 0;
    int readFd = -1;
    size_t pipeCapacity = readChunkBytes;
    ToolOutputBuffer output{(size_t) ToolProcess::maxBufferedBytes};
    std::vector<char> scratch;
    juce::uint32 exitCode = 0;
    bool started = false;
    std::chrono::steady_clock::time_point startTime;
    std::function<void()> onEnded;
    ProcessExitWatch exitWatch;
};

class SystemToolProcess final : public ToolProcess
{
public:
    bool start (const juce::StringArray& arguments, int streamFlags) override
    {
        return impl.start (arguments, streamFlags);
    }

    bool isRunning() override
    {
        impl.pump();
        return impl.pid > 0;
    }

    int readOutput (void* buffer, int maxBytes) override
    {
        impl.pump();
        return impl.readOutput (buffer, maxBytes);
    }

    juce::uint32 getExitCode() override
    {
        impl.pump();
        return impl.exitCode;
    }

    double getSecondsRunning() const override { return impl.secondsRunning(); }

    void kill() override { impl.kill(); }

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
