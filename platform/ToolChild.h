#pragma once

#include "platform/ToolProcess.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// The few things each system does for one run of a tool; the life of a run
// around them (kill before a start, the bounded waits, the exit code taken
// once, the two output modes, the clock) is written once, in ToolProcess.cpp.
// Only that file uses these; none of the calls waits for the tool.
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
    // yet; 0 when nothing is there now. Once the tool has ended, in
    // waitForReader mode, no more than it wrote before its end.
    virtual size_t read (char* destination, size_t maxBytes) = 0;

    // Most bytes that can wait here unread; a tool that writes more before
    // the next read waits (or, in dropWhenFull mode, may see them dropped).
    virtual size_t capacity() const = 0;

    // In waitForReader mode: true once all the tool wrote before its end has
    // been read.
    virtual bool outputDone() = 0;

    // Reading is over: what arrives from now on is dropped.
    virtual void closeOutput() = 0;

    // Takes the tool's status if it has ended. In dropWhenFull mode an end is
    // reported only once all the tool wrote before it can be read without
    // waiting. Not called again once it has reported an end.
    virtual Status tryReap() = 0;

    // Ends the tool and what it started at once, without waiting; no ended
    // call is posted after this. Does nothing to a tool already reaped.
    virtual void kill() = 0;

    // The system's id of the tool, kept after it has ended.
    virtual int processId() const = 0;
};

// Starts arguments[0] (not empty) with the whole list as its argv, in the
// tools' working directory, with the streams named in streamFlags captured
// into one stream and the others discarded, and only the standard streams
// passed on. When the tool ends by itself onEnded (if any) is run on the
// message thread, unless the run was reaped or killed before or the system
// cannot watch for the end; a call already posted when kill() came may still
// run (ToolProcess.cpp makes it do nothing). Returns nothing when the tool
// could not be started.
std::unique_ptr<ToolChild> startToolChild (const juce::StringArray& arguments,
                                           int streamFlags,
                                           ToolProcess::OutputMode mode,
                                           std::function<void()> onEnded);
} // namespace Oskra::Hardware::KivUpdater
