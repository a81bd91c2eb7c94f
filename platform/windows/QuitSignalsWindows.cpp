#include "platform/QuitSignals.h"

namespace Oskra::Hardware::KivUpdater
{
// Windows has no SIGTERM or SIGINT to route; JUCE turns the system's close
// requests into systemRequestedQuit itself.
void routeQuitSignalsTo (std::function<void()>) {}
void stopRoutingQuitSignals() {}
} // namespace Oskra::Hardware::KivUpdater
