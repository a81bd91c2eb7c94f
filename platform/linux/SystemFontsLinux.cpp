#include "platform/SystemFonts.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace Oskra::Hardware::KivUpdater
{
void keepJuceAwayFromSystemFonts()
{
    // JUCE takes its font folders from JUCE_FONT_PATH when it is set, and
    // from /etc/fonts/fonts.conf otherwise. /dev/null is no folder, so JUCE
    // lists no font file there: nothing is read, nothing is written, and the
    // path holds none of the ';' and ',' that JUCE splits the variable at.
    ::setenv ("JUCE_FONT_PATH", "/dev/null", 1);
}
} // namespace Oskra::Hardware::KivUpdater
