#pragma once

#include "platform/ExecutableDirectory.h"
#include "platform/ToolProcess.h"
#include "platform/ToolWorkingDirectory.h"
#include "platform/UsbArrivalWatch.h"
#include "profiles/WarningBox.h"

namespace Oskra::Hardware::KivUpdater
{
// What a profile and the screen take from their surroundings. The program
// uses the defaults: the running executable's directory, the real warning
// box, the system's child processes, its watch on USB arrivals and the tools'
// private folder. Tests put a directory of their own, a recorder, a scripted
// fake tool and arrivals of their own here.
struct ProfileEnvironment
{
    std::function<juce::File()> executableDirectory = runningExecutableDirectory;

    WarningBox showWarning = showOkCancelWarning;

    ToolLauncher toolLauncher = createSystemToolProcess;

    UsbArrivalWatcher watchUsbArrivals = watchSystemUsbArrivals;

    // The run's private folder, where the installation's copy of the image
    // goes; an empty File when there is none.
    std::function<juce::File()> privateDirectory = [] { return toolWorkingDirectory(); };
};
} // namespace Oskra::Hardware::KivUpdater
