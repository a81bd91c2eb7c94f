#pragma once

#include "platform/ToolProcess.h"

namespace Oskra::Hardware::KivUpdater
{
// For tests that check a system tool is really gone: the operating-system
// id of the tool from the last successful start of a process made by
// createSystemToolProcess, kept after it has ended; 0 when none and for any
// other ToolProcess.
struct ToolProcessTestAccess
{
    static int getProcessId (const ToolProcess& process);

#ifdef _WIN32
    // Every failed try at starting a tool in this program so far (the newest
    // hundred), also those that a retry made good: the call that failed and
    // Windows' error.
    static juce::StringArray getStartFailures();

    // Makes the next count tries at starting a tool fail after the process
    // was made, where it is put in its job, as a passing failure would.
    static void failNextStartTries (int count);
#endif
};
} // namespace Oskra::Hardware::KivUpdater
