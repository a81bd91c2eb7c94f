#include "platform/InstanceLock.h"
#include "platform/linux/InstanceLockFileLinux.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
// Machine-wide, as JUCE's lock: /var/tmp (the same for every user, kept
// across reboots on most systems but only ever locked, never read), /tmp
// where there is none.
std::string instanceLockPath()
{
    struct stat st
    {
    };
    const std::string folder = ::stat ("/var/tmp", &st) == 0 && S_ISDIR (st.st_mode) ? "/var/tmp" : "/tmp";
    return folder + "/kiv-rivu-installer.lock";
}

namespace
{

// Opens the lock file for reading, making it readable by everyone when it is
// not there yet. Only reading: flock() needs no more, so a file made by
// another user (root, with any umask up to 022) can be locked all the same.
// An existing file is opened without O_CREAT, which the kernel's
// protected_regular rule refuses for another user's file in a sticky folder.
int openLockFile (const std::string& path)
{
    // Non-blocking and without following links, so that a FIFO or a link
    // put there cannot hang or redirect the start.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int existing = ::open (path.c_str(), flags);
        if (existing >= 0 || errno != ENOENT)
            return existing;

        const int made = ::open (path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (made >= 0)
        {
            // Readable by every user whatever this one's umask.
            ::fchmod (made, 0644);
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
} // namespace

bool takeMachineWideInstanceLock()
{
    static int heldLock = -1;
    if (heldLock >= 0)
        return true;

    const int fd = openLockFile (instanceLockPath());
    if (fd < 0)
        return true;

    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
        ::close (fd);
        return true;
    }

    // Released by the kernel when the process ends, however it ends; not
    // inherited by the tools (close-on-exec), so a tool that outlives the
    // program cannot keep it.
    int result;
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result == 0)
    {
        heldLock = fd;
        return true;
    }

    const bool heldElsewhere = errno == EWOULDBLOCK;
    ::close (fd);
    return !heldElsewhere;
}
} // namespace Oskra::Hardware::KivUpdater
