#include "platform/PrivateDirectory.h"

#include <map>
#include <windows.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
constexpr const char* namePrefix = "kiv-rivu-installer-";

// A file inside each directory this process made, held open without sharing
// for as long as the directory is in use: the mark of a running copy, which
// Windows drops when the process ends, however it ends.
constexpr const wchar_t* markName = L"in-use";

std::map<juce::String, HANDLE>& heldDirectories()
{
    // Never destroyed: the tools' directory is removed from a static
    // destructor at exit, which may run after this one's.
    static auto* held = new std::map<juce::String, HANDLE>();
    return *held;
}

HANDLE openMark (const juce::File& directory, DWORD disposition)
{
    // Not inherited: the tools get only their standard handles.
    const auto path = directory.getFullPathName() + "\\" + juce::String (markName);
    return CreateFileW (path.toWideCharPointer(),
                        GENERIC_READ | GENERIC_WRITE,
                        0,
                        nullptr,
                        disposition,
                        FILE_ATTRIBUTE_NORMAL,
                        nullptr);
}
} // namespace

juce::File makePrivateDirectory()
{
    // In the user's own temporary folder (%TEMP%), which other users cannot
    // read.
    auto directory =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (namePrefix, {}, false);
    if (!directory.createDirectory().wasOk())
        return {};

    const HANDLE mark = openMark (directory, CREATE_NEW);
    if (mark == INVALID_HANDLE_VALUE)
    {
        directory.deleteRecursively (false);
        return {};
    }
    heldDirectories()[directory.getFullPathName()] = mark;
    return directory;
}

void removePrivateDirectory (const juce::File& directory)
{
    auto& held = heldDirectories();
    if (const auto found = held.find (directory.getFullPathName()); found != held.end())
    {
        CloseHandle (found->second);
        held.erase (found);
    }
    directory.deleteRecursively (false);
}

void removeLeftoverPrivateDirectories()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& directory :
         temp.findChildFiles (juce::File::findDirectories, false, juce::String (namePrefix) + "*"))
    {
        // A mark that cannot be opened is held by a running copy. A
        // directory without one is a leftover too (its run died before
        // making it).
        const HANDLE mark = openMark (directory, OPEN_EXISTING);
        if (mark == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
            continue;
        if (mark != INVALID_HANDLE_VALUE)
            CloseHandle (mark);
        directory.deleteRecursively (false);
    }
}
} // namespace Oskra::Hardware::KivUpdater
