/*
 * Asks JUCE for the primary display and treats a null result as none.
 */
#include "app/DisplayCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskra::Hardware::KivUpdater
{
bool hasUsableDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
} // namespace Oskra::Hardware::KivUpdater
