#pragma once

#include "platform/ToolProcess.h"

namespace Oskra::Hardware::KivUpdater
{
// For tests that check a system tool is really gone: the operating-system
// id of the tool from the last successful start of a process made by
// createSystemToolProcess, kept after it has ended; 0 when none, for any
// other ToolProcess, and always on Windows, where juce::ChildProcess does
// not tell it.
struct ToolProcessTestAccess
{
    static int getProcessId (const ToolProcess& process);
};
} // namespace Oskra::Hardware::KivUpdater
