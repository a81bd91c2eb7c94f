#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
    #include <csignal>
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace Oskra::Hardware::KivUpdater
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// A self-pipe: the signal handler only writes a byte, and the message loop
// wakes on the pipe and calls onQuit there.
int quitPipe[2] = {-1, -1};
std::function<void()> quitCallback;

void onQuitSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write (quitPipe[1], &byte, 1);
}

void onQuitPipeReadable (int fd)
{
    char buffer[16];
    while (::read (fd, buffer, sizeof (buffer)) > 0)
    {
    }
    if (quitCallback)
        quitCallback();
}
} // namespace

void routeQuitSignalsTo (std::function<void()> onQuit)
{
    if (quitPipe[0] >= 0 || ::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    quitCallback = std::move (onQuit);
    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], onQuitPipeReadable);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}

void stopRoutingQuitSignals()
{
    if (quitPipe[0] < 0)
        return;

    signal (SIGTERM, SIG_DFL);
    signal (SIGINT, SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
    ::close (quitPipe[0]);
    ::close (quitPipe[1]);
    quitPipe[0] = quitPipe[1] = -1;
    quitCallback = nullptr;
}
#else
void routeQuitSignalsTo (std::function<void()>) {}
void stopRoutingQuitSignals() {}
#endif
} // namespace Oskra::Hardware::KivUpdater
