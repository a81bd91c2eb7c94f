#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// A run of an outside command-line tool (dfu-util), watched from the message
// thread without ever waiting on it. The screen and the profile reach tools
// only through this interface, made by a ToolLauncher from their
// environment; tests put a scripted fake there.
//
// What every implementation keeps to:
// - start() runs the argument list verbatim (no shell, empty arguments kept)
//   and reports a tool that cannot be executed as a failed start;
// - no call ever waits for the tool, and output is kept until it is read
//   (up to maxBufferedBytes; more is dropped);
// - the exit status is taken once and kept; a tool ended by a signal is a
//   failure, never exit code 0;
// - kill() ends the tool at once, and so does the destructor.
class ToolProcess
{
public:
    enum StreamFlags
    {
        wantStdOut = 1,
        wantStdErr = 2
    };

    virtual ~ToolProcess() = default;

    // Starts arguments[0] with the whole list as its argv. Output of the
    // streams named in streamFlags is captured (both go into one buffer);
    // the others are discarded. A tool still running from an earlier start is
    // killed first. Returns false when the tool could not be started.
    virtual bool start (const juce::StringArray& arguments, int streamFlags) = 0;

    // True while the tool runs. Notices the end of the tool; never waits.
    virtual bool isRunning() = 0;

    // Copies up to maxBytes of captured output not read before; returns the
    // count, 0 when nothing is there now. Never waits.
    virtual int readOutput (void* buffer, int maxBytes) = 0;

    // The tool's exit code once it has ended: its own code when it exited,
    // 128 + the signal number when a signal ended it; 0 while no tool was
    // started or it has not ended yet.
    virtual juce::uint32 getExitCode() = 0;

    // Seconds since the last successful start; 0 when none.
    virtual double getSecondsRunning() const = 0;

    // Ends a running tool at once. Does nothing when no tool runs.
    virtual void kill() = 0;

    // A function run on the message thread as soon as a tool started after
    // this call has ended by itself, so that the owner can act on the end at
    // once instead of at its next poll. It is not run for a tool that kill()
    // ended. It may come after a call of this object has already seen the
    // end, or, where a tool cannot be watched, not at all (the default): it
    // only hastens what polling sees anyway.
    virtual void setEndedCallback (std::function<void()> callback) { (void) callback; }

    // Most bytes of output kept unread; more is drained and dropped.
    static constexpr int maxBufferedBytes = 1 << 20;
};

// Makes the object through which a tool is run: the seam between the screen
// and the profile on one side and the system's processes on the other.
using ToolLauncher = std::function<std::unique_ptr<ToolProcess>()>;

// A tool run as a child process of the system (platform/posix or
// platform/windows).
//
// juce::ChildProcess does not fit here: on Linux it reports exit code 0 for a
// tool killed by a signal, can overwrite a real exit code with 0 when polled
// again, blocks in its reads, does not reap on kill, drops empty arguments and
// lets children inherit open descriptors. On POSIX systems this uses
// posix_spawn, a non-blocking pipe and waitpid, with only the standard
// streams open in the child, and kill() also reaps the tool; on Windows it
// wraps juce::ChildProcess with a reader thread.
std::unique_ptr<ToolProcess> createSystemToolProcess();
} // namespace Oskra::Hardware::KivUpdater
