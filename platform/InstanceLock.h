#pragma once

namespace Oskra::Hardware::KivUpdater
{
// One installer per machine, whoever runs it: a lock that every user's copy
// of the program can take and see, whichever user made it first (JUCE's own
// lock is lost once another user, root for one, created its file or mutex).
// Returns true when this process now holds it, until it ends (the operating
// system releases it with the process, however it ends); false only when
// another running copy holds it. When the lock cannot be reached at all the
// program runs as if alone: it must not refuse to start over a lock.
bool takeMachineWideInstanceLock();
} // namespace Oskra::Hardware::KivUpdater
