#pragma once

#include <functional>

namespace Oskra::Hardware::KivUpdater
{
// Turns SIGTERM and SIGINT into a call of onQuit on the message thread, so
// that a quit asked for by the system runs the normal shutdown. Does nothing
// where there are no such signals.
void routeQuitSignalsTo (std::function<void()> onQuit);
void stopRoutingQuitSignals();
} // namespace Oskra::Hardware::KivUpdater
