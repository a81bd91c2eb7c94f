// ToolProcess on Windows against real child processes: kiv-test-tool.exe,
// built beside the tests, stands in for dfu-util.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using Clock = std::chrono::steady_clock;
using KivTests::readAll;
using KivTests::waitForEnd;
using KivTests::waitForLine;

// Bound for polling loops, only so that a fault cannot hang the run.
constexpr auto deadline = std::chrono::seconds (30);

juce::File testTool()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kiv-test-tool.exe");
}

juce::StringArray tool (std::initializer_list<juce::String> arguments)
{
    juce::StringArray list;
    list.add (testTool().getFullPathName());
    for (const auto& argument : arguments)
        list.add (argument);
    return list;
}

// True once the process with this id has ended (or never existed).
bool processEnds (DWORD pid, DWORD timeoutMs = 10000)
{
    const auto process = OpenProcess (SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return true;
    const auto ended = WaitForSingleObject (process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle (process);
    return ended;
}

bool processRuns (DWORD pid) { return !processEnds (pid, 0); }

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

TEST (ToolProcessWindows, FlagsChooseWhichStreamsAreCaptured)
{
    struct Case
    {
        const char* stream;
        int flags;
        const char* expected;
    };
    const Case cases[] = {
        {"out", ToolProcess::wantStdOut, "ID 7d4f:0e36\n"},
        {"out", ToolProcess::wantStdErr, ""},
        {"err", ToolProcess::wantStdErr, "ID 7d4f:0e36\n"},
        {"err", ToolProcess::wantStdOut, ""},
        {"both", ToolProcess::wantStdOut | ToolProcess::wantStdErr, "out:ID 7d4f:0e36\nerr:ID 7d4f:0e36\n"},
        {"both", 0, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.stream) + " flags " + std::to_string (c.flags));
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"emit", c.stream, "ID 7d4f:0e36", "0"}), c.flags));
        ASSERT_TRUE (waitForEnd (process));
        EXPECT_EQ (juce::String (readAll (process)), juce::String (c.expected));
        EXPECT_EQ (process.getExitCode(), 0u);
    }
}

TEST (ToolProcessWindows, ExitCodeIsExactAndStaysWhenPolledAgain)
{
    // 259 is what Windows reports for a process that still runs; 0xC0000005 is
    // a crash's code.
    for (const juce::uint32 code : {0u, 1u, 74u, 137u, 259u, 0xC0000005u})
    {
        SCOPED_TRACE ("exit " + std::to_string (code));
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"emit", "out", "x", juce::String (code)}), 1));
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

TEST (ToolProcessWindows, ArgumentsArriveVerbatim)
{
    const std::vector<std::string> expected = {
        "",
        "two words",
        "\"double\" 'single'",
        "C:\\folder with space\\",
        "trailing\\\\",
        "\\\"",
        "back\\\\\"quote",
        "a\\b\\\\c",
        "tab\there",
        "line\nbreak",
        "%PATH% ^& | < >",
        "*",
        "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac",
        "",
    };

    juce::StringArray arguments = tool ({"args"});
    for (const auto& argument : expected)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argument.c_str())));

    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (arguments, ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    ASSERT_EQ (process.getExitCode(), 0u);

    std::vector<std::string> received;
    const auto bytes = readAll (process);
    for (size_t begin = 0, end; (end = bytes.find ('\0', begin)) != std::string::npos; begin = end + 1)
        received.push_back (bytes.substr (begin, end - begin));

    EXPECT_EQ (received, expected);
}

TEST (ToolProcessWindows, ProgramInAFolderWithSpacesAndNonAsciiLetters)
{
    KivTests::ScratchDirectory dir ("kiv tool dir 'q' \xc3\xa9 \xe6\x97\xa5");
    const auto copy = dir.getDirectory().getChildFile ("dfu util.exe");
    ASSERT_TRUE (testTool().copyFileTo (copy));

    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start ({copy.getFullPathName(), "emit", "out", "ran", "0"}, 1));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (juce::String (readAll (process)), "ran\n");

    // Without an extension Windows looks for the name with ".exe".
    ASSERT_TRUE (process.start ({copy.withFileExtension ("").getFullPathName(), "emit", "out", "ran", "3"}, 1));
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
        ASSERT_TRUE (process.start (tool ({"inherited", strayValue}), c.flags));
        ASSERT_TRUE (waitForEnd (process));
        EXPECT_EQ (juce::String (readAll (process)),
                   strayValue + ":closed\nstdin:char\nstdout:" + c.out + "\nstderr:" + c.err + "\n");
        EXPECT_EQ (WaitForSingleObject (stray, 0), WAIT_OBJECT_0) << "the tool reached the program's event";
    }

    CloseHandle (stray);
}

TEST (ToolProcessWindows, ToolThatCannotRunIsAFailedStart)
{
    KivTests::ScratchDirectory dir;
    const auto notAProgram = dir.getDirectory().getChildFile ("text.exe");
    ASSERT_TRUE (notAProgram.replaceWithText ("not a program"));
    const juce::StringArray cases[] = {
        {dir.getDirectory().getChildFile ("missing.exe").getFullPathName()},
        {notAProgram.getFullPathName()},
        {dir.getDirectory().getFullPathName()},
        {""},
        {},
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"emit", "out", "earlier", "74"}), 3));
        ASSERT_TRUE (waitForEnd (process));

        const auto failuresBefore = ToolProcessTestAccess::getStartFailures().size();
        EXPECT_FALSE (process.start (arguments, 3));
        if (arguments.size() > 0 && arguments[0].isNotEmpty())
        {
            // One try, no retry, kept with the call that failed and Windows'
            // error.
            const auto failures = ToolProcessTestAccess::getStartFailures();
            ASSERT_EQ (failures.size(), std::min (failuresBefore + 1, 100));
            EXPECT_TRUE (failures[failures.size() - 1].contains (", try 1: CreateProcessW failed with error "))
                << failures[failures.size() - 1];
        }
        EXPECT_FALSE (process.isRunning());
        EXPECT_FALSE (process.getExitCode().has_value());
        EXPECT_EQ (process.getSecondsRunning(), 0.0);
        EXPECT_EQ (juce::String (readAll (process)), juce::String());
    }
}

TEST (ToolProcessWindows, KillEndsTheToolAndWhatItStartedAndReportsAKill)
{
    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (tool ({"hang-with-child"}), ToolProcess::wantStdOut));
    const auto childPid = (DWORD) std::stoul (waitForLine (process));
    const auto pid = (DWORD) ToolProcessTestAccess::getProcessId (process);
    ASSERT_TRUE (processRuns (pid));
    ASSERT_TRUE (processRuns (childPid));
    EXPECT_TRUE (process.isRunning());
    EXPECT_FALSE (process.getExitCode().has_value());

    process.kill();
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_TRUE (processEnds (pid));
    EXPECT_TRUE (processEnds (childPid));
    EXPECT_EQ (process.getExitCode(), 137u);

    process.kill();
    EXPECT_EQ (process.getExitCode(), 137u);
}

TEST (ToolProcessWindows, NewStartAndDestructorEndTheToolStillRunning)
{
    DWORD firstPid = 0;
    DWORD secondPid = 0;
    {
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"hang"}), 1));
        firstPid = (DWORD) ToolProcessTestAccess::getProcessId (process);
        ASSERT_TRUE (process.start (tool ({"hang"}), 1));
        secondPid = (DWORD) ToolProcessTestAccess::getProcessId (process);
        EXPECT_NE (secondPid, firstPid);
        EXPECT_TRUE (processEnds (firstPid));
        EXPECT_TRUE (processRuns (secondPid));
    }
    EXPECT_FALSE (processRuns (secondPid)) << "the destructor left the tool running";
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
                          testTool().getFullPathName(),
                          pidFile.getFullPathName()},
        0));
    ASSERT_TRUE (program.waitForProcessToFinish (30000));
    const auto toolPid = (DWORD) pidFile.loadFileAsString().getLargeIntValue();
    ASSERT_GT (toolPid, 0u);
    EXPECT_TRUE (processEnds (toolPid)) << "the tool outlived the program";
}

TEST (ToolProcessWindows, OutputWrittenRightBeforeExitIsNeverLost)
{
    // A short tool whose whole output comes just before it exits, polled as
    // the screen polls it: every run starts, and its output must be there once
    // it has ended. KIV_SHORT_RUNS sets the count (packaging/windows/short-runs
    // asks for 1,000); start tries that failed and were retried are printed.
    const auto runs = juce::SystemStats::getEnvironmentVariable ("KIV_SHORT_RUNS", "300").getIntValue();
    const auto failuresBefore = ToolProcessTestAccess::getStartFailures();
    const auto started = Clock::now();
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"emit", "out", "Device ID 7d4f:0e36", "0"}), 3));
        std::string bytes;
        const auto until = Clock::now() + deadline;
        while (process.isRunning() && Clock::now() < until)
            bytes += readAll (process);
        ASSERT_TRUE (!process.isRunning());
        bytes += readAll (process);
        ASSERT_EQ (bytes, "Device ID 7d4f:0e36\n");
    }
    const auto seconds = std::chrono::duration<double> (Clock::now() - started).count();
    std::cout << runs << " short runs started and read in " << seconds << " s\n";
    for (const auto& failure : ToolProcessTestAccess::getStartFailures())
        if (!failuresBefore.contains (failure))
            std::cout << "retried: " << failure << "\n";

    // More than the pipe holds, less than the buffer keeps.
    for (int run = 0; run < 10; ++run)
    {
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        ASSERT_TRUE (process.start (tool ({"flood", "600000", "0"}), 1));
        ASSERT_TRUE (waitForEnd (process));
        const auto bytes = readAll (process);
        ASSERT_EQ (bytes.size(), 600003u);
        ASSERT_EQ (bytes.substr (bytes.size() - 3), "END");
    }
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
        const bool started = process.start (tool ({"emit", "out", "done", "0"}), ToolProcess::wantStdOut);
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

        EXPECT_TRUE (KivTests::waitUntil ([] { return countProcesses (L"kiv-test-tool.exe") == 0; }))
            << "a failed try left its process";
    }
}

TEST (ToolProcessWindows, ToolRunsInTheToolsWorkingDirectory)
{
    const auto& directory = toolWorkingDirectory();
    ASSERT_TRUE (directory.isDirectory());

    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (tool ({"cwd"}), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    const auto printed = juce::String (juce::CharPointer_UTF8 (readAll (process).c_str())).trimEnd();
    EXPECT_EQ (juce::File (printed).getFullPathName().toStdString(), directory.getFullPathName().toStdString());
}

// A reader that wants every byte: the tool waits while a full buffer is
// unread, nothing is dropped, and the output is complete only once all of it
// has been read, even though the tool ended before.
TEST (ToolProcessWindows, OutputLeftForTheReaderIsNeverDropped)
{
    constexpr int floodBytes = 3 << 20;
    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (tool ({"flood", juce::String (floodBytes), "5"}),
                                ToolProcess::wantStdOut,
                                ToolProcess::OutputMode::waitForReader));

    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (process.isRunning()) << "the tool did not wait for its reader";
    EXPECT_FALSE (process.isOutputComplete());

    std::string bytes;
    const auto until = Clock::now() + deadline;
    while (!process.isOutputComplete() && Clock::now() < until)
    {
        bytes += readAll (process);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_FALSE (process.isRunning());
    EXPECT_EQ (process.getExitCode(), 5u);
    ASSERT_EQ (bytes.size(), (size_t) floodBytes + 3);
    EXPECT_EQ (bytes.find_first_not_of ('x'), (size_t) floodBytes);
    EXPECT_EQ (bytes.substr ((size_t) floodBytes), "END");
}

// A killed tool no longer waits for its reader: it ends, and reads as a kill.
TEST (ToolProcessWindows, KillEndsAToolWaitingForItsReader)
{
    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (tool ({"flood", juce::String (8 << 20), "0"}),
                                ToolProcess::wantStdOut,
                                ToolProcess::OutputMode::waitForReader));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (process.isRunning());

    process.kill();
    EXPECT_TRUE (process.waitForEnd (10000));
    EXPECT_EQ (process.getExitCode(), 137u);

    const auto until = Clock::now() + deadline;
    while (!process.isOutputComplete() && Clock::now() < until)
        readAll (process);
    EXPECT_TRUE (process.isOutputComplete());
}

// Runs the message loop until condition holds or the time is up.
bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return condition();
}

TEST (ToolProcessWindows, EndedCallbackRunsOnceOnTheMessageLoopWhenTheToolEnds)
{
    auto owned = createSystemToolProcess();
    auto& process = *owned;
    int calls = 0;
    bool endSeenInCall = false;
    process.setEndedCallback (
        [&]
        {
            ++calls;
            endSeenInCall = !process.isRunning() && process.getExitCode() == 3u;
        });

    ASSERT_TRUE (process.start (tool ({"emit", "out", "done", "3"}), ToolProcess::wantStdOut));
    ASSERT_TRUE (dispatchUntil ([&] { return calls > 0; }, 10000)) << "no call after the tool ended";
    EXPECT_TRUE (endSeenInCall);
    EXPECT_EQ (readAll (process), "done\n");

    // Once only, and again for the next run.
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 1);
    ASSERT_TRUE (process.start (tool ({"emit", "out", "again", "3"}), ToolProcess::wantStdOut));
    EXPECT_TRUE (dispatchUntil ([&] { return calls == 2; }, 10000));
}

TEST (ToolProcessWindows, EndedCallbackIsNotRunForAKilledOrGoneTool)
{
    int calls = 0;
    {
        auto owned = createSystemToolProcess();
        auto& process = *owned;
        process.setEndedCallback ([&] { ++calls; });
        ASSERT_TRUE (process.start (tool ({"hang"}), ToolProcess::wantStdOut));
        process.kill();
        ASSERT_TRUE (process.waitForEnd (10000));
        dispatchUntil ([] { return false; }, 200);
        EXPECT_EQ (calls, 0) << "called after kill()";

        // Ends on its own, but the object is gone before the loop runs.
        ASSERT_TRUE (process.start (tool ({"emit", "out", "x", "0"}), ToolProcess::wantStdOut));
        ASSERT_TRUE (process.waitForEnd (10000));
    }
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 0) << "called after the object was destroyed";
}

TEST (ToolProcessWindows, FloodingToolFinishesAndTheBufferIsCapped)
{
    auto owned = createSystemToolProcess();
    auto& process = *owned;
    ASSERT_TRUE (process.start (tool ({"flood", juce::String (4 << 20), "3"}), 1));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 3u);

    const auto bytes = readAll (process);
    EXPECT_EQ (bytes.size(), (size_t) ToolProcess::maxBufferedBytes);
    EXPECT_EQ (bytes.find_first_not_of ('x'), std::string::npos) << "the first bytes are the ones kept";
}
} // namespace Oskra::Hardware::KivUpdater

// The other end of ToolsEndWithTheProgramHoweverItEnds.
int startToolAndEndAbruptly (const char* toolPath, const char* pidPath)
{
    using namespace Oskra::Hardware::KivUpdater;
    static auto owned = createSystemToolProcess();
    auto& process = *owned;
    if (!process.start ({juce::String (juce::CharPointer_UTF8 (toolPath)), "hang"}, 0))
        return 1;
    juce::File (juce::String (juce::CharPointer_UTF8 (pidPath)))
        .replaceWithText (juce::String (ToolProcessTestAccess::getProcessId (process)));
    TerminateProcess (GetCurrentProcess(), 0);
    return 0;
}
