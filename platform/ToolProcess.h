#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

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
//   with only the standard streams open in the child, in the program's
//   private working directory for tools, and reports a tool that cannot be
//   executed as a failed start;
// - a tool never outlives the program, however the program ends;
// - output is either drained into a buffer of its own on every call (so a
//   talkative tool never blocks, and what is not read in time is dropped), or
//   left in the pipe until it is read (so nothing is dropped and a talkative
//   tool waits for its reader);
// - the exit status is taken once and kept; a tool ended by a signal is a
//   failure, never exit code 0; a status that could not be taken is no exit
//   code at all;
// - kill() ends the tool without waiting for it; it is reaped by a later call,
//   and the destructor waits a bounded time for it.
//
// On POSIX systems it uses fork/exec, a non-blocking pipe and waitpid; on
// Windows it wraps juce::ChildProcess with a reader thread.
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
        // Every call drains the pipe into a buffer of up to maxBufferedBytes;
        // more is read and dropped.
        dropWhenFull,
        // The output stays in the pipe until readOutput() takes it; the tool
        // waits while the pipe is full.
        waitForReader
    };

    ToolProcess();
    ~ToolProcess();

    ToolProcess (const ToolProcess&) = delete;
    ToolProcess& operator= (const ToolProcess&) = delete;

    // Starts arguments[0] with the whole list as its argv. Output of the
    // streams named in streamFlags is captured (both go into one pipe); the
    // others are discarded. A tool still running from an earlier start is
    // killed first. Returns false when the tool could not be started.
    bool start (const juce::StringArray& arguments, int streamFlags, OutputMode mode = OutputMode::dropWhenFull);

    // True while the tool exists: running, or killed and not yet reaped.
    // Notices the end of the tool; never waits.
    bool isRunning();

    // True once a started tool has ended and was reaped.
    bool hasEnded();

    // True once the tool has ended and everything it wrote before its end
    // has been read (or, in dropWhenFull mode, read or dropped).
    bool isOutputComplete();

    // Copies up to maxBytes of output not read before; returns the count, 0
    // when nothing is there now. Never waits.
    int readOutput (void* buffer, int maxBytes);

    // All captured output not read before, as text. Never waits.
    juce::String readAvailableOutput();

    // The tool's exit code once it has ended: its own code when it exited,
    // 128 + the signal number when a signal ended it. Empty while no tool
    // was started or it has not ended, and when its status was lost (someone
    // else reaped it, e.g. with SIGCHLD ignored): then there is no code to
    // report, and no caller may take the run for a success.
    std::optional<juce::uint32> getExitCode();

    // True when the ended tool was ended by a signal.
    bool wasEndedBySignal();

    // Seconds since the last successful start; 0 when none.
    double getSecondsRunning() const;

    // Sends the tool the signal that ends it at once and reaps it if it has
    // already gone; does not wait. Does nothing when no tool runs.
    void kill();

    // Waits at most the given time for the tool to end and reaps it; true
    // when no tool is left.
    bool waitForEnd (int milliseconds);

    // Operating-system id of the tool from the last successful start, kept
    // after it has ended; 0 when none, and always 0 on Windows, where
    // juce::ChildProcess does not tell it. For tests that check the tool is
    // gone.
    int getProcessId() const;

    // Most bytes of output kept unread in dropWhenFull mode; more is drained
    // and dropped.
    static constexpr int maxBufferedBytes = 1 << 20;

    // Most bytes the output pipe can hold.
    static constexpr int maxPipeBytes = 1 << 20;

    // How long the destructor waits for a killed tool to end.
    static constexpr int endWaitMilliseconds = 1000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace Oskra::Hardware::KivUpdater
