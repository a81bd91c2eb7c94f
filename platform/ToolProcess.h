#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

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
// - no call waits for the tool, except waitForEnd() for the time it is given;
// - output is either kept until it is read, up to maxBufferedBytes (more is
//   dropped, so a talkative tool never blocks), or left for the reader, so
//   that nothing is dropped and a talkative tool waits for its reader;
// - the exit status is taken once and kept; a tool ended by a signal is a
//   failure, never exit code 0; a status that could not be taken is no exit
//   code at all;
// - kill() ends the tool without waiting for it: it counts as running until
//   a later call has seen it end; the destructor kills and waits a bounded
//   time.
class ToolProcess
{
public:
    enum StreamFlags
    {
        wantStdOut = 1,
        wantStdErr = 2
    };

    enum class OutputMode
    {
        // Output waits in a buffer of up to maxBufferedBytes; more is dropped.
        dropWhenFull,
        // Output waits for readOutput(); the tool waits while it is not read.
        waitForReader
    };

    virtual ~ToolProcess() = default;

    // Starts arguments[0] with the whole list as its argv. Output of the
    // streams named in streamFlags is captured (both go into one stream);
    // the others are discarded. A tool still running from an earlier start is
    // killed first. Returns false when the tool could not be started.
    virtual bool start (const juce::StringArray& arguments, int streamFlags, OutputMode mode) = 0;
    bool start (const juce::StringArray& arguments, int streamFlags)
    {
        return start (arguments, streamFlags, OutputMode::dropWhenFull);
    }

    // True while the tool exists: running, or killed and not yet seen to
    // end. Notices the end of the tool; never waits.
    virtual bool isRunning() = 0;

    // True once the tool has ended and all it wrote before its end has been
    // read (or dropped).
    virtual bool isOutputComplete() = 0;

    // Copies up to maxBytes of captured output not read before; returns the
    // count, 0 when nothing is there now. Never waits.
    virtual int readOutput (void* buffer, int maxBytes) = 0;

    // The tool's exit code once it has ended: its own code when it exited,
    // 128 + the signal number when a signal ended it. Empty while no tool was
    // started or it has not ended, and when its status was lost (someone else
    // reaped it, as with SIGCHLD ignored): no caller may take that for a
    // success.
    virtual std::optional<juce::uint32> getExitCode() = 0;

    // Seconds since the last successful start; 0 when none.
    virtual double getSecondsRunning() const = 0;

    // Sends the tool what ends it at once; does not wait for it to end.
    // Does nothing when no tool runs.
    virtual void kill() = 0;

    // Waits at most the given time for the tool to end; true when none is
    // left.
    virtual bool waitForEnd (int milliseconds) = 0;

    // A function run on the message thread as soon as a tool started after
    // this call has ended by itself, so that the owner can act on the end at
    // once instead of at its next poll. It is not run for a tool that kill()
    // ended. It may come after a call of this object has already seen the
    // end, or, where a tool cannot be watched, not at all (the default): it
    // only hastens what polling sees anyway.
    virtual void setEndedCallback (std::function<void()> callback) { (void) callback; }

    // Most bytes of output kept unread in dropWhenFull mode; more is dropped.
    static constexpr int maxBufferedBytes = 1 << 20;

    // Most bytes a tool can have written and not yet had read in
    // waitForReader mode (the pipe's size).
    static constexpr int maxPipeBytes = 1 << 20;

    // How long the destructor waits for a killed tool to end.
    static constexpr int endWaitMilliseconds = 1000;
};

// Makes the object through which a tool is run: the seam between the screen
// and the profile on one side and the system's processes on the other.
using ToolLauncher = std::function<std::unique_ptr<ToolProcess>()>;

// A tool run as a child process of the system, in the private working
// directory for tools: its life in platform/ToolProcess.cpp, the system's
// part of it in platform/linux or platform/windows (platform/ToolChild.h).
//
// juce::ChildProcess does not fit here: on Linux it reports exit code 0 for a
// tool killed by a signal, can overwrite a real exit code with 0 when polled
// again, blocks in its reads, does not reap on kill, drops empty arguments and
// lets children inherit open descriptors. On Linux this uses fork/exec, a
// non-blocking pipe and waitpid, with only the standard streams open in the
// child, and the tool dies with the program however the program ends; on
// Windows it uses CreateProcessW with only the standard handles inherited, a
// job object per run that ends the tool with the program, and an anonymous
// pipe read only as far as it is filled.
std::unique_ptr<ToolProcess> createSystemToolProcess();
} // namespace Oskra::Hardware::KivUpdater
