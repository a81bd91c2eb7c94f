// What only Windows can show of the process layer, beside the contract suite
// (../ToolProcessTests.cpp): Windows' own exit codes, a program found without
// its extension, inherited handles, the failed start kept with Windows' error
// and tried again, and the tools ended with the program by the job object.
// The dfu-util simulator's tool behaviours stand in for the tool.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include <tlhelp32.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using KivTests::readAll;
using KivTests::simulatorExecutable;
using KivTests::toolBehaviour;
using KivTests::waitForEnd;

int countProcesses (const wchar_t* name)
{
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof (entry);
    for (auto more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
        if (_wcsicmp (entry.szExeFile, name) == 0)
            ++count;
    CloseHandle (snapshot);
    return count;
}
} // namespace

TEST (ToolProcessWindows, ExitCodeIsExactAndStaysWhenPolledAgain)
{
    // Windows' own codes beside the contract's: 259 is what Windows reports for
    // a process that still runs; 0xC0000005 is a crash's code.
    for (const juce::uint32 code : {259u, 0xC0000005u})
    {
        SCOPED_TRACE ("exit " + std::to_string (code));
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (toolBehaviour ("emit", {"out", "x", juce::String (code)}), 1));
        ASSERT_TRUE (waitForEnd (process));

        for (int i = 0; i < 100; ++i)
        {
            ASSERT_EQ (process.getExitCode(), code);
            ASSERT_TRUE (!process.isRunning());
        }

        process.kill();
        EXPECT_EQ (process.getExitCode(), code);
    }
}

TEST (ToolProcessWindows, ProgramInAFolderWithSpacesAndNonAsciiLetters)
{
    KivTests::ScratchDirectory dir ("kiv tool dir 'q' \xc3\xa9 \xe6\x97\xa5");
    const auto copy = dir.getDirectory().getChildFile ("dfu util.exe");
    ASSERT_TRUE (simulatorExecutable().copyFileTo (copy));

    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start ({copy.getFullPathName(), "--tool-behaviour=emit", "out", "ran", "0"}, 1));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (juce::String (readAll (process)), "ran\n");

    // Without an extension Windows looks for the name with ".exe".
    ASSERT_TRUE (
        process.start ({copy.withFileExtension ("").getFullPathName(), "--tool-behaviour=emit", "out", "ran", "3"}, 1));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 3u);
}

TEST (ToolProcessWindows, ChildInheritsOnlyItsStandardHandles)
{
    // An inheritable handle of the program's, as a careless start would pass
    // on: the tool resets the event if it can reach it.
    SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto stray = CreateEventW (&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE (stray, nullptr);
    const auto strayValue = juce::String ((juce::uint64) (ULONG_PTR) stray);

    struct Case
    {
        int flags;
        const char* out;
        const char* err;
    };
    for (const auto& c : {Case{ToolProcess::wantStdOut, "pipe", "char"},
                          Case{ToolProcess::wantStdOut | ToolProcess::wantStdErr, "pipe", "pipe"}})
    {
        SCOPED_TRACE ("flags " + std::to_string (c.flags));
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (toolBehaviour ("inherited", {strayValue}), c.flags));
        ASSERT_TRUE (waitForEnd (process));
        EXPECT_EQ (juce::String (readAll (process)),
                   strayValue + ":closed\nstdin:char\nstdout:" + c.out + "\nstderr:" + c.err + "\n");
        EXPECT_EQ (WaitForSingleObject (stray, 0), WAIT_OBJECT_0) << "the tool reached the program's event";
    }

    CloseHandle (stray);
}

// The contract suite's failed starts (ToolProcessCannotRun) on Windows: one
// try, no retry, kept with the call that failed and Windows' error.
TEST (ToolProcessWindows, ToolThatCannotRunIsAFailedStart)
{
    KivTests::ScratchDirectory dir;
    const auto notAProgram = dir.getDirectory().getChildFile ("text.exe");
    ASSERT_TRUE (notAProgram.replaceWithText ("not a program"));
    const juce::StringArray cases[] = {
        {dir.getDirectory().getChildFile ("missing.exe").getFullPathName()},
        {notAProgram.getFullPathName()},
        {dir.getDirectory().getFullPathName()},
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        const auto failuresBefore = ToolProcessTestAccess::getStartFailures().size();
        EXPECT_FALSE (process.start (arguments, 3));
        const auto failures = ToolProcessTestAccess::getStartFailures();
        ASSERT_EQ (failures.size(), std::min (failuresBefore + 1, 100));
        EXPECT_TRUE (failures[failures.size() - 1].contains (", try 1: CreateProcessW failed with error "))
            << failures[failures.size() - 1];
    }
}

TEST (ToolProcessWindows, ToolsEndWithTheProgramHoweverItEnds)
{
    // The test program, started again, starts a hanging tool through
    // ToolProcess, writes the tool's id to a file and then ends at once,
    // without any clean-up of its own (as when the task manager ends it).
    KivTests::ScratchDirectory dir ("kiv pid dir");
    const auto pidFile = dir.getDirectory().getChildFile ("tool.pid");
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (
        juce::StringArray{juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                          "--start-tool-and-end-abruptly",
                          simulatorExecutable().getFullPathName(),
                          pidFile.getFullPathName()},
        0));
    ASSERT_TRUE (program.waitForProcessToFinish (30000));
    const auto toolPid = pidFile.loadFileAsString().getIntValue();
    ASSERT_GT (toolPid, 0);
    EXPECT_TRUE (KivTests::processEnds (toolPid)) << "the tool outlived the program";
}

// A try that fails passingly (where wine once failed a start) is made good by
// the next tries, so the user never sees it; the process of a failed try is
// gone, and every failure is kept with its call and error. A start that keeps
// failing gives up after a bounded number of tries.
TEST (ToolProcessWindows, PassingStartFailureIsRetriedAndKept)
{
    struct Case
    {
        int failingTries;
        bool starts;
    };
    const Case cases[] = {{1, true}, {3, true}, {10, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("failing tries " + std::to_string (c.failingTries));
        const auto before = ToolProcessTestAccess::getStartFailures();
        ToolProcessTestAccess::failNextStartTries (c.failingTries);
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        const bool started = process.start (toolBehaviour ("emit", {"out", "done", "0"}), ToolProcess::wantStdOut);
        ToolProcessTestAccess::failNextStartTries (0);

        ASSERT_EQ (started, c.starts);
        if (started)
        {
            ASSERT_TRUE (waitForEnd (process));
            EXPECT_EQ (readAll (process), "done\n");
            EXPECT_EQ (process.getExitCode(), 0u);
        }
        else
        {
            EXPECT_FALSE (process.isRunning());
            EXPECT_FALSE (process.getExitCode().has_value());
        }

        juce::StringArray failures;
        for (const auto& failure : ToolProcessTestAccess::getStartFailures())
            if (!before.contains (failure))
                failures.add (failure);
        EXPECT_EQ (failures.size(), std::min (c.failingTries, 4));
        for (const auto& failure : failures)
            EXPECT_TRUE (failure.contains ("AssignProcessToJobObject failed with error 5")) << failure;

        EXPECT_TRUE (KivTests::waitUntil ([] { return countProcesses (L"dfu-util-sim.exe") == 0; }))
            << "a failed try left its process";
    }
}
} // namespace Oskra::Hardware::KivUpdater

// The other end of ToolsEndWithTheProgramHoweverItEnds.
int startToolAndEndAbruptly (const char* toolPath, const char* pidPath)
{
    using namespace Oskra::Hardware::KivUpdater;
    static auto owned = createSystemToolProcess();
    auto& process = *owned;
    if (!process.start ({juce::String (juce::CharPointer_UTF8 (toolPath)), "--tool-behaviour=hang"}, 0))
        return 1;
    juce::File (juce::String (juce::CharPointer_UTF8 (pidPath)))
        .replaceWithText (juce::String (ToolProcessTestAccess::getProcessId (process)));
    TerminateProcess (GetCurrentProcess(), 0);
    return 0;
}
