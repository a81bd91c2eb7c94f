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

    // Every failed try at starting a tool in this program so far that the
    // system described (the newest hundred), also those that a retry made
    // good: on Windows the call that failed and Windows' error; Linux
    // describes none.
    static juce::StringArray getStartFailures();

#ifdef _WIN32
    // Makes the next count tries at starting a tool fail after the process
    // was made, where it is put in its job, as a passing failure would.
    static void failNextStartTries (int count);
#endif
};
} // namespace Oskra::Hardware::KivUpdater
