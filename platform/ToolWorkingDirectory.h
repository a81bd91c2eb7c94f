#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// The working directory every tool runs in: a private directory of the
// program's own, made on first use under the user's temporary directory
// (mode 0700 where there are modes) and removed with all it holds when the
// program ends. dfu-util writes files into its working directory (an upload
// named "-v", for one); they land there instead of in the user's folders.
// The program itself only uses absolute paths. When the temporary directory
// cannot be used, the usual others are tried; an empty File when none can,
// and then no tool runs at all rather than in the user's own folder.
// Making it first removes this user's directories of earlier runs that
// ended without removing theirs (killed, crashed); never those of copies
// that still run.
const juce::File& toolWorkingDirectory();

// Removes the directory now, with all it holds; the next use makes a new one.
// Called at the end of the program, after every tool has been ended; also
// done when the program exits without its normal shutdown.
void removeToolWorkingDirectory();
} // namespace Oskra::Hardware::KivUpdater
