#pragma once

#include "platform/ExecutableDirectory.h"
#include "platform/ToolProcess.h"
#include "profiles/WarningBox.h"

namespace Oskra::Hardware::KivUpdater
{
// What a profile and the screen take from their surroundings. The program
// uses the defaults: the running executable's directory, the real warning
// box and the system's child processes. Tests put a directory of their own,
// a recorder and a scripted fake tool here.
struct ProfileEnvironment
{
    std::function<juce::File()> executableDirectory = runningExecutableDirectory;

    WarningBox showWarning = showOkCancelWarning;

    ToolLauncher toolLauncher = createSystemToolProcess;
};
} // namespace Oskra::Hardware::KivUpdater
