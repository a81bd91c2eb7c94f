#include "platform/InstanceLock.h"

#include <windows.h>

#include <sddl.h>

namespace Oskra::Hardware::KivUpdater
{
// JUCE's own lock is a mutex that it tries in the Global namespace and,
// when that is refused (as when an elevated run made it, whose default
// security lets no normal user open it), makes in the session's Local
// namespace instead: there another user, or the same user in another
// session, never sees it. This one is always in the Global namespace (every
// session of every user) and lets everyone open it; a refused open still
// means it exists. Its existence is the lock: Windows deletes it with the
// last handle, when the process that made it ends, however it ends.
bool takeMachineWideInstanceLock()
{
    static HANDLE heldMutex = nullptr;
    if (heldMutex != nullptr)
        return true;

    // Everyone (WD) may wait on it; only waiting is asked for below.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof (SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:(A;;0x00100001;;;WD)",
                                                              SDDL_REVISION_1,
                                                              &descriptor,
                                                              nullptr))
        attributes.lpSecurityDescriptor = descriptor;

    const HANDLE mutex =
        CreateMutexExW (&attributes, L"Global\\KIV Rivu Sound Content Installer instance", 0, SYNCHRONIZE);
    const DWORD error = GetLastError();
    if (descriptor != nullptr)
        LocalFree (descriptor);

    if (mutex == nullptr)
        return error != ERROR_ACCESS_DENIED;

    if (error == ERROR_ALREADY_EXISTS)
    {
        CloseHandle (mutex);
        return false;
    }

    heldMutex = mutex;
    return true;
}
} // namespace Oskra::Hardware::KivUpdater
