#include "platform/PrivateDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
constexpr const char* namePrefix = "kiv-rivu-installer.";
constexpr std::size_t nameSuffixLength = 6; // mkdtemp's XXXXXX

// Where a private directory may be made, in order: the user's temporary
// directory, then the usual ones, so that an unusable TMPDIR (missing,
// read-only, full) does not leave the tools without one.
std::vector<std::string> baseDirectories()
{
    std::vector<std::string> bases;
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"})
        if (const char* base = std::getenv (variable); base != nullptr && *base != 0)
            bases.emplace_back (base);
    bases.emplace_back ("/tmp");
    bases.emplace_back ("/var/tmp");
    return bases;
}

// The directories this process made, each with an open descriptor of the
// directory itself that holds a flock() on it: the mark of a running copy.
// The kernel drops it when the process ends, however it ends.
std::map<std::string, int>& heldDirectories()
{
    // Never destroyed: the tools' directory is removed from a static
    // destructor at exit, which may run after this one's.
    static auto* held = new std::map<std::string, int>();
    return *held;
}

int tryLock (int fd)
{
    int result;
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}

void removeTree (const std::string& path)
{
    // Does not follow links that a tool might have left inside.
    std::error_code ignored;
    std::filesystem::remove_all (path, ignored);
}
} // namespace

juce::File makePrivateDirectory()
{
    // A sweep of another start may take a new directory's lock before this
    // process does (between mkdtemp and flock) and remove it; then make
    // another one.
    const auto bases = baseDirectories();
    std::size_t base = 0;
    for (int attempt = 0; attempt < 8 && base < bases.size(); ++attempt)
    {
        // mkdtemp makes it atomically, with a name no one else has, mode
        // 0700, in the user's temporary directory.
        std::string path = bases[base] + "/" + namePrefix + "XXXXXX";
        if (::mkdtemp (path.data()) == nullptr)
        {
            ++base;
            continue;
        }

        const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            ::rmdir (path.c_str());
            return {};
        }

        struct stat st
        {
        };
        if (tryLock (fd) == 0 && ::fstat (fd, &st) == 0 && st.st_nlink > 0)
        {
            heldDirectories()[path] = fd;
            return juce::File (juce::String (juce::CharPointer_UTF8 (path.c_str())));
        }
        ::close (fd);
    }
    return {};
}

void removePrivateDirectory (const juce::File& directory)
{
    const auto path = directory.getFullPathName().toStdString();
    removeTree (path);

    // The mark goes only after the directory, so no sweep ever sees it
    // unmarked while it is still there.
    auto& held = heldDirectories();
    if (const auto found = held.find (path); found != held.end())
    {
        ::close (found->second);
        held.erase (found);
    }
}

namespace
{
void removeLeftoversIn (const std::string& base)
{
    DIR* folder = ::opendir (base.c_str());
    if (folder == nullptr)
        return;

    while (const dirent* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        if (name.size() != std::strlen (namePrefix) + nameSuffixLength || name.rfind (namePrefix, 0) != 0)
            continue;

        // Only real directories of this user's own; not links, not another
        // user's (root's sweep leaves a normal user's folders alone).
        const int fd = ::openat (::dirfd (folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;

        struct stat st
        {
        };
        // A directory whose lock can be taken belongs to no running copy. It
        // is removed while the lock is held, so that the copy that just made
        // it (if any) sees it gone and makes another.
        if (::fstat (fd, &st) == 0 && st.st_uid == ::geteuid() && tryLock (fd) == 0)
            removeTree (base + "/" + name);
        ::close (fd);
    }
    ::closedir (folder);
}
} // namespace

void removeLeftoverPrivateDirectories()
{
    for (const auto& base : baseDirectories())
        removeLeftoversIn (base);
}
} // namespace Oskra::Hardware::KivUpdater
