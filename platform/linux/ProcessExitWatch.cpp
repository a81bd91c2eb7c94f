#include "platform/linux/ProcessExitWatch.h"

#include <juce_events/juce_events.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
void ProcessExitWatch::watch (pid_t pid, std::function<void()> onExit)
{
    stop();

    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open
    // without C linkage, so C++ code cannot link against it.
    descriptor = (int) ::syscall (SYS_pidfd_open, pid, 0);
    if (descriptor < 0)
        return;

    // The descriptor stays readable once the child has ended, so it is
    // dropped before onExit runs, which may well start the next watch.
    juce::LinuxEventLoop::registerFdCallback (descriptor,
                                              [this, onExit = std::move (onExit)] (int)
                                              {
                                                  stop();
                                                  onExit();
                                              });
}

void ProcessExitWatch::stop()
{
    if (descriptor < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (descriptor);
    ::close (descriptor);
    descriptor = -1;
}
} // namespace Oskra::Hardware::KivUpdater
