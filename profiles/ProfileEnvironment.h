#pragma once

#include "platform/ExecutableDirectory.h"
#include "profiles/WarningBox.h"

namespace Oskra::Hardware::KivUpdater
{
// What a profile and the screen take from their surroundings. The program
// uses the defaults: the running executable's directory and the real warning
// box. Tests put a directory of their own and a recorder here.
struct ProfileEnvironment
{
    std::function<juce::File()> executableDirectory = runningExecutableDirectory;

    WarningBox showWarning = showOkCancelWarning;
};
} // namespace Oskra::Hardware::KivUpdater
