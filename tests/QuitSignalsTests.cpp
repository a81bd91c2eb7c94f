// The system's quit requests reach the message loop, and what was set up
// for them is undone afterwards.

#include "platform/QuitSignals.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
std::atomic<int> earlierHandlerCalls{0};

void earlierHandler (int) { ++earlierHandlerCalls; }

const int quitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Puts a handler of "someone else" on every quit signal; restores the
// original ones when it goes.
struct EarlierHandlers
{
    EarlierHandlers()
    {
        struct sigaction action = {};
        action.sa_handler = earlierHandler;
        sigemptyset (&action.sa_mask);
        for (size_t i = 0; i < std::size (quitSignals); ++i)
            sigaction (quitSignals[i], &action, &original[i]);
    }

    ~EarlierHandlers()
    {
        for (size_t i = 0; i < std::size (quitSignals); ++i)
            sigaction (quitSignals[i], &original[i], nullptr);
    }

    struct sigaction original[std::size (quitSignals)];
};

void (*currentHandler (int signal)) (int)
{
    struct sigaction action = {};
    sigaction (signal, nullptr, &action);
    return action.sa_handler;
}
} // namespace

TEST (QuitSignals, EachQuitSignalReachesTheMessageLoop)
{
    EarlierHandlers earlier;

    for (const auto signal : quitSignals)
    {
        SCOPED_TRACE (signal);
        int quits = 0;
        earlierHandlerCalls = 0;
        routeQuitSignalsTo ([&quits] { ++quits; });

        ::raise (signal);
        for (int i = 0; i < 100 && quits == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        stopRoutingQuitSignals();
        EXPECT_EQ (quits, 1);
        EXPECT_EQ (earlierHandlerCalls, 0);
    }
}

TEST (QuitSignals, EarlierHandlersComeBackAfterwards)
{
    EarlierHandlers earlier;
    routeQuitSignalsTo ([] {});
    stopRoutingQuitSignals();

    for (const auto signal : quitSignals)
    {
        SCOPED_TRACE (signal);
        EXPECT_EQ (currentHandler (signal), &earlierHandler);
    }

    // A signal after the end reaches the earlier handler, not a closed pipe.
    earlierHandlerCalls = 0;
    ::raise (SIGHUP);
    EXPECT_EQ (earlierHandlerCalls, 1);
}

TEST (QuitSignals, IgnoredChildSignalIsSetBackToItsDefault)
{
    struct sigaction ignore = {}, original = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGCHLD, &ignore, &original);

    resetInheritedChildSignal();
    const auto handler = currentHandler (SIGCHLD);
    sigaction (SIGCHLD, &original, nullptr);
    EXPECT_EQ (handler, SIG_DFL);
}
} // namespace Oskra::Hardware::KivUpdater
