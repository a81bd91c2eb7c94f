#include "platform/SystemFonts.h"

namespace Oskra::Hardware::KivUpdater
{
// JUCE on Windows asks the system for a font by name and scans no font files.
void keepJuceAwayFromSystemFonts() {}
} // namespace Oskra::Hardware::KivUpdater
