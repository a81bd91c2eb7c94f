#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// The directory of the file that is running, however the program was started.
juce::File runningExecutableDirectory();
} // namespace Oskra::Hardware::KivUpdater
