#pragma once

#include <juce_core/juce_core.h>

namespace Oskra::Hardware::KivUpdater
{
// Each platform's part of the tools' working directory: makes a new directory
// that only this user can use, under the user's temporary directory (an empty
// File when that fails), and removes one with all it holds, without following
// links a tool may have left inside.
//
// A directory is marked as in use for as long as the process that made it
// runs (until removePrivateDirectory), so that a later start can tell the
// directories of runs that died without their shutdown (SIGKILL, a crash)
// from those of copies that still run.
juce::File makePrivateDirectory();
void removePrivateDirectory (const juce::File& directory);

// Removes this user's directories of runs that no longer run, left in the
// temporary directory makePrivateDirectory uses. Never touches a directory of
// a running copy, nor another user's.
void removeLeftoverPrivateDirectories();
} // namespace Oskra::Hardware::KivUpdater
