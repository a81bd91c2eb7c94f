#include "platform/SystemMidiErrors.h"

namespace Oskra::Hardware::KivUpdater
{
// Windows' MIDI layer prints nothing of its own.
void silenceSystemMidiErrors() {}
} // namespace Oskra::Hardware::KivUpdater
