#pragma once

#include <functional>
#include <sys/types.h>

namespace Oskra::Hardware::KivUpdater
{
// Runs a function on JUCE's message thread as soon as a child process has
// ended: a descriptor that becomes readable then (pidfd_open, Linux 5.3 and
// later) is registered with JUCE's event loop. The child is not reaped here.
// Where the system has no such descriptor nothing is watched, and whoever
// polls the child sees its end at the next poll as before.
class ProcessExitWatch
{
public:
    ProcessExitWatch() = default;
    ~ProcessExitWatch() { stop(); }

    ProcessExitWatch (const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator= (const ProcessExitWatch&) = delete;

    // Watches pid, a child not yet reaped, in place of any earlier one.
    // onExit runs once, unless stop() comes first.
    void watch (pid_t pid, std::function<void()> onExit);

    // Stops watching; onExit will not run. Does nothing when nothing is
    // watched.
    void stop();

private:
    int descriptor = -1;
};
} // namespace Oskra::Hardware::KivUpdater
