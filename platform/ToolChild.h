#pragma once

#include "platform/ToolProcess.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// The few things each system does for one run of a tool; the life of a run
// around them (kill before a start, the retried start, the bounded waits, the
// exit code taken once, the two output modes, the clock) is written once, in
// ToolProcess.cpp. Only that file uses these; none of the calls waits for the
// tool.
class ToolChild
{
public:
    // How the tool stands: running, exited with a code, ended by a signal,
    // or ended with its status lost (someone else took it).
    struct Status
    {
        enum Kind
        {
            running,
            exited,
            signalled,
            lost
        };
        Kind kind = running;
        int value = 0; // the exit code, or the signal's number
    };

    // Closes what the run holds here; the tool has been killed and waited
    // for before, or has ended.
    virtual ~ToolChild() = default;

    // Copies up to maxBytes of what the tool has written and no one has read
    // yet, with one read that does not wait; 0 when nothing is there now or
    // the output is over.
    virtual size_t read (char* destination, size_t maxBytes) = 0;

    // How many bytes can be read now without waiting.
    virtual size_t bytesWaiting() = 0;

    // Most bytes that can wait here unread; a tool that writes more before
    // the next read waits.
    virtual size_t capacity() const = 0;

    // True once the output is over: every writer has gone, or closeOutput().
    virtual bool outputDone() = 0;

    // Reading is over: what arrives from now on is dropped.
    virtual void closeOutput() = 0;

    // Takes the tool's status if it has ended; all it wrote before its end
    // can then be read without waiting. Not called again once it has
    // reported an end.
    virtual Status tryReap() = 0;

    // Ends the tool and what it started at once, without waiting; no ended
    // call is posted after this. Does nothing to a tool already reaped.
    virtual void kill() = 0;

    // Runs onEnded on the message thread when the tool ends, unless it was
    // reaped or killed before or the system cannot watch for the end. A call
    // already posted when kill() came may still run.
    virtual void watch (std::function<void()> onEnded) = 0;

    // The system's id of the tool, kept after it has ended.
    virtual int processId() const = 0;
};

// Why a try at starting a tool failed, for the record kept of such tries; a
// failure with no description is not recorded. One that may pass is tried
// again.
struct ToolStartFailure
{
    juce::String description;
    bool mayPass = false;
};

// One try at starting arguments[0] (not empty) with the whole list as its
// argv, in the tools' working directory, with the streams named in
// streamFlags captured into one stream and the others discarded, and only the
// standard streams passed on. Returns nothing, and what failed in failure,
// when the tool could not be started.
std::unique_ptr<ToolChild>
startToolChild (const juce::StringArray& arguments, int streamFlags, ToolStartFailure& failure);
} // namespace Oskra::Hardware::KivUpdater
