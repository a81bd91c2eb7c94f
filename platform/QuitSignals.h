#pragma once

#include <functional>

namespace Oskra::Hardware::KivUpdater
{
// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into a call of onQuit on the
// message thread, so that a quit asked for by the system, a terminal or a
// closed session runs the normal shutdown. stopRoutingQuitSignals() puts
// back the handlers that were there before. Do nothing where there are no
// such signals.
void routeQuitSignalsTo (std::function<void()> onQuit);
void stopRoutingQuitSignals();

// Sets SIGCHLD back to its default, which an ignoring launcher may have
// passed on: the exit codes of the tools depend on it.
void resetInheritedChildSignal();
} // namespace Oskra::Hardware::KivUpdater
