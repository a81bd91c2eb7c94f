#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// A run of an outside command-line tool (dfu-util), watched from the message
// thread without ever waiting on it.
//
// juce::ChildProcess does not fit here: on Linux it reports exit code 0 for a
// tool killed by a signal, can overwrite a real exit code with 0 when polled
// again, blocks in its reads, does not reap on kill, drops empty arguments and
// lets children inherit open descriptors. This layer is written for the one
// use we have:
// - start() runs the argument list verbatim (no shell, empty arguments kept),
//   with only the standard streams open in the child, and reports a tool that
//   cannot be executed as a failed start;
// - every call drains what output is there into a buffer of its own without
//   waiting, so a talkative tool never blocks on a full pipe;
// - the exit status is taken once and kept; a tool ended by a signal is a
//   failure, never exit code 0;
// - kill() ends the tool and reaps it at once, and so does the destructor.
//
// On POSIX systems it uses posix_spawn, a non-blocking pipe and waitpid; on
// Windows it wraps juce::ChildProcess with a reader thread.
class ToolProcess
{
public:
    enum StreamFlags
    {
        wantStdOut = 1,
        wantStdErr = 2
    };

    ToolProcess();
    ~ToolProcess();

    ToolProcess (const ToolProcess&) = delete;
    ToolProcess& operator= (const ToolProcess&) = delete;

    // Starts arguments[0] with the whole list as its argv. Output of the
    // streams named in streamFlags is captured (both go into one buffer);
    // the others are discarded. A tool still running from an earlier start is
    // killed first. Returns false when the tool could not be started.
    bool start (const juce::StringArray& arguments, int streamFlags);

    // True while the tool runs. Drains available output and notices the end
    // of the tool; never waits.
    bool isRunning();

    // True once a started tool has ended and its status was taken.
    bool hasEnded();

    // Copies up to maxBytes of captured output not read before; returns the
    // count, 0 when nothing is there now. Never waits.
    int readOutput (void* buffer, int maxBytes);

    // All captured output not read before, as text. Never waits.
    juce::String readAvailableOutput();

    // The tool's exit code once it has ended: its own code when it exited,
    // 128 + the signal number when a signal ended it; 0 while no tool was
    // started or it has not ended yet.
    juce::uint32 getExitCode();

    // True when the ended tool was ended by a signal.
    bool wasEndedBySignal();

    // Seconds since the last successful start; 0 when none.
    double getSecondsRunning() const;

    // Ends a running tool at once and reaps it. Does nothing when no tool runs.
    void kill();

    // A function run on the message thread as soon as a tool started after
    // this call has ended by itself, so that the owner can act on the end at
    // once instead of at its next poll. It is not run for a tool that kill()
    // ended. It may come after a call of this object has already seen the
    // end, or, where the system cannot watch a process, not at all: it only
    // hastens what polling sees anyway.
    void setEndedCallback (std::function<void()> callback);

    // Operating-system id of the tool from the last successful start, kept
    // after it has ended; 0 when none, and always 0 on Windows, where
    // juce::ChildProcess does not tell it. For tests that check the tool is
    // gone.
    int getProcessId() const;

    // Most bytes of output kept unread; more is drained and dropped.
    static constexpr int maxBufferedBytes = 1 << 20;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace Oskra::Hardware::KivUpdater
