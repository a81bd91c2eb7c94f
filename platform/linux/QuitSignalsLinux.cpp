#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// The signals by which the system or a terminal asks the program to end.
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr size_t quitSignalCount = sizeof (quitSignals) / sizeof (quitSignals[0]);

// A self-pipe: the signal handler only writes a byte, and the message loop
// wakes on the pipe and calls onQuit there. The handler takes the write end
// from an atomic, which is cleared before the pipe is closed.
int quitPipe[2] = {-1, -1};
std::atomic<int> quitWriteEnd{-1};
std::function<void()> quitCallback;
struct sigaction previousActions[quitSignalCount];

void onQuitSignal (int)
{
    const auto savedErrno = errno;
    const auto fd = quitWriteEnd.load();
    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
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
    quitWriteEnd = quitPipe[1];
    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], onQuitPipeReadable);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quitSignalCount; ++i)
        sigaction (quitSignals[i], &action, &previousActions[i]);
}

void stopRoutingQuitSignals()
{
    if (quitPipe[0] < 0)
        return;

    // The handlers that were there before come back first; only then does
    // the pipe go, so no handler can write into a closed (or reused)
    // descriptor.
    for (size_t i = 0; i < quitSignalCount; ++i)
        sigaction (quitSignals[i], &previousActions[i], nullptr);
    quitWriteEnd = -1;

    juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
    ::close (quitPipe[0]);
    ::close (quitPipe[1]);
    quitPipe[0] = quitPipe[1] = -1;
    quitCallback = nullptr;
}

void resetInheritedChildSignal()
{
    // With SIGCHLD ignored (a launcher may pass that on) the kernel reaps the
    // tools itself and their exit codes are lost.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (SIGCHLD, &action, nullptr);
}
} // namespace Oskra::Hardware::KivUpdater
