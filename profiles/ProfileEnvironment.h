#pragma once

#include "platform/ExecutableDirectory.h"
#include "platform/ToolProcess.h"
#include "platform/UsbArrivalWatch.h"
#include "profiles/WarningBox.h"

namespace Oskra::Hardware::KivUpdater
{
// What a profile and the screen take from their surroundings. The program
// uses the defaults: the running executable's directory, the real warning
// box, the system's child processes and its watch on USB arrivals. Tests put
// a directory of their own, a recorder, a scripted fake tool and arrivals of
// their own here.
struct ProfileEnvironment
{
    std::function<juce::File()> executableDirectory = runningExecutableDirectory;

    WarningBox showWarning = showOkCancelWarning;

    ToolLauncher toolLauncher = createSystemToolProcess;

    UsbArrivalWatcher watchUsbArrivals = watchSystemUsbArrivals;
};
} // namespace Oskra::Hardware::KivUpdater
