#include "platform/HeldWindowEvents.h"

namespace Oskra::Hardware::KivUpdater
{
// Windows' message queue wakes JUCE's loop for every message it holds.
void dispatchHeldWindowEvents() {}
} // namespace Oskra::Hardware::KivUpdater
