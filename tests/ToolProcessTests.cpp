// The contract of ToolProcess (platform/ToolProcess.h), run against the
// system's process layer on Linux and on Windows alike, with the dfu-util
// simulator's tool behaviours as the tool. What only one system can show is
// in linux/ToolProcessLinuxTests.cpp and windows/ToolProcessWindowsTests.cpp.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using Clock = std::chrono::steady_clock;
using KivTests::processEnds;
using KivTests::processExists;
using KivTests::readAll;
using KivTests::toolBehaviour;
using KivTests::waitForEnd;
using KivTests::waitForLine;

// Bound for polling loops, only so that a fault cannot hang the run.
constexpr auto deadline = std::chrono::seconds (30);

// The wanted streams are bit flags, so both are asked for by or-ing them; passing 0 captures
// neither.
constexpr int both = ToolProcess::wantStdOut | ToolProcess::wantStdErr;

// Reads as 0 after a failed start, and greater than 0 while a tool runs.
int pidOf (const ToolProcess& process) { return ToolProcessTestAccess::getProcessId (process); }

// Command line for a tool that prints the text and a newline, then exits with the code. With "out"
// or "err" the text comes bare; with "both" it goes to the two streams, marked "out:" and "err:",
// so a test can tell them apart.
juce::StringArray emit (const char* stream, const juce::String& text, int code)
{
    return toolBehaviour ("emit", {stream, text, juce::String (code)});
}

// Command line for a tool that writes that many 'x' bytes followed by "END", so a complete run
// yields bytes + 3. The end marker lets a test see whether the tail arrived or was dropped.
juce::StringArray flood (int bytes, int code)
{
    return toolBehaviour ("flood", {juce::String (bytes), juce::String (code)});
}

// Runs the message loop until condition holds or the time is up.
bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // A condition that stays false makes this run the loop for the whole time, which is how the
    // callback tests give a wrong extra call the chance to show up.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // Asked once more, so that a condition met during the last 5 ms slice still counts although
    // the time is up.
    return condition();
}
} // namespace

// One row of the table: which stream the tool writes to, which streams are asked for, and the
// exact bytes that must then be readable.
struct StreamCase
{
    const char* name;
    const char* stream;
    int flags;
    const char* expected;

    // Names the case in gtest's messages.
    friend void PrintTo (const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class ToolProcessStreams : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P (ToolProcessStreams, FlagsChooseWhichAreCaptured)
{
    const auto& c = GetParam();
    const auto tool = createSystemToolProcess();
    ASSERT_TRUE (tool->start (emit (c.stream, "ID 7d4f:0e36", 0), c.flags));
    ASSERT_TRUE (waitForEnd (*tool));
    // Read after the end on purpose: captured output must outlive the tool. An unwanted stream
    // must give an empty result, not an error.
    EXPECT_EQ (readAll (*tool), std::string (c.expected));
    // Holds for the cases without capture too: a tool whose output nobody wants must still be able
    // to write it and exit normally.
    EXPECT_EQ (tool->getExitCode(), 0u);
}

// The lambda turns the case's name into the test's suffix, so names must be unique and free of
// spaces and punctuation. The "both" case also fixes the order in the shared buffer: the line on
// stdout comes before the one on stderr.
INSTANTIATE_TEST_SUITE_P (
    ToolProcess,
    ToolProcessStreams,
    ::testing::Values (StreamCase{"stdoutWanted", "out", ToolProcess::wantStdOut, "ID 7d4f:0e36\n"},
                       StreamCase{"stdoutNotWanted", "out", ToolProcess::wantStdErr, ""},
                       StreamCase{"stdoutOfBoth", "out", both, "ID 7d4f:0e36\n"},
                       StreamCase{"stderrWanted", "err", ToolProcess::wantStdErr, "ID 7d4f:0e36\n"},
                       StreamCase{"stderrNotWanted", "err", ToolProcess::wantStdOut, ""},
                       StreamCase{"stderrOfBoth", "err", both, "ID 7d4f:0e36\n"},
                       StreamCase{"bothInOneBuffer", "both", both, "out:ID 7d4f:0e36\nerr:ID 7d4f:0e36\n"},
                       StreamCase{"neitherWanted", "both", 0, ""}),
    [] (const auto& info) { return std::string (info.param.name); });

// Before a start the exit code is empty rather than 0, so that "no run yet" cannot be mistaken for
// success. A kill with nothing to kill must change none of this.
TEST (ToolProcess, NeverStartedIsNeutral)
{
    const auto tool = createSystemToolProcess();
    EXPECT_FALSE (tool->isRunning());
    EXPECT_FALSE (tool->getExitCode().has_value());
    EXPECT_EQ (tool->getSecondsRunning(), 0.0);
    tool->kill();
    EXPECT_FALSE (tool->isRunning());
    EXPECT_FALSE (tool->getExitCode().has_value());
}

// The program to start, made in a scratch folder of the test's.
struct CannotRunCase
{
    const char* name;
    // A function and not a ready list, because the table is built when the tests are registered,
    // while the scratch folder exists only during the test's own run.
    std::function<juce::StringArray (const juce::File& folder)> arguments;

    // Names the case in gtest's messages.
    friend void PrintTo (const CannotRunCase& c, std::ostream* os) { *os << c.name; }
};

class ToolProcessCannotRun : public ::testing::TestWithParam<CannotRunCase>
{
};

TEST_P (ToolProcessCannotRun, IsAFailedStartAsIfNeverStarted)
{
    KivTests::ScratchDirectory dir;
    const auto tool = createSystemToolProcess();
    auto& process = *tool;

    // An earlier run leaves output and a status that a failed start clears.
    ASSERT_TRUE (process.start (emit ("out", "earlier", 74), both));
    // The output "earlier\n" and the status 74 are left unread here, so that the checks below
    // would find them if the failed start kept anything of the old run.
    ASSERT_TRUE (waitForEnd (process));

    // The failure must come back from start itself. A start that returned true and let the tool
    // end with an error code would look to a caller like a tool that ran.
    EXPECT_FALSE (process.start (GetParam().arguments (dir.getDirectory()), both));
    EXPECT_FALSE (process.isRunning());
    EXPECT_FALSE (process.getExitCode().has_value());
    EXPECT_EQ (process.getSecondsRunning(), 0.0);
    EXPECT_EQ (pidOf (process), 0);
    EXPECT_EQ (readAll (process), std::string());
}

INSTANTIATE_TEST_SUITE_P (
    ToolProcess,
    ToolProcessCannotRun,
    ::testing::Values (
        CannotRunCase{"missingFile",
                      [] (const juce::File& folder)
                      { return juce::StringArray (folder.getChildFile ("no_such_tool.exe").getFullPathName()); }},
        // Text, without execute permission where files have one.
        CannotRunCase{"notExecutable",
                      [] (const juce::File& folder)
                      {
                          // Named like a program on Windows, but its content is a script that no
                          // Windows loader accepts. On Linux the first line would make it
                          // runnable, so there the missing execute permission is what stops it.
                          const auto text = folder.getChildFile ("not_a_program.exe");
                          EXPECT_TRUE (text.replaceWithText ("#!/bin/sh\nexit 0\n"));
                          return juce::StringArray (text.getFullPathName());
                      }},
        CannotRunCase{"directory",
                      [] (const juce::File& folder) { return juce::StringArray (folder.getFullPathName()); }},
        CannotRunCase{"emptyName", [] (const juce::File&) { return juce::StringArray (""); }},
        CannotRunCase{"noArguments", [] (const juce::File&) { return juce::StringArray(); }}),
    [] (const auto& info) { return std::string (info.param.name); });

class ToolProcessExitCode : public ::testing::TestWithParam<int>
{
};

TEST_P (ToolProcessExitCode, IsExactAndStaysWhenPolledAgain)
{
    const auto code = GetParam();
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    // Empty before the start, which matters most for the case with code 0: a default of 0 would
    // pass the later checks without a run.
    EXPECT_FALSE (process.getExitCode().has_value());
    ASSERT_TRUE (process.start (emit ("out", "x", code), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    const auto pid = pidOf (process);

    // The system hands out a child's status once on Linux, and a second wait for the same process
    // fails. The status must therefore be stored when the tool is reaped, and later calls answered
    // from that copy.
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ (process.getExitCode(), (juce::uint32) code);
        ASSERT_FALSE (process.isRunning());
    }
    // On Linux an ended child keeps its process entry until its parent collects the status, so a
    // pid that still exists here means that this was not done.
    EXPECT_FALSE (processExists (pid)) << "not reaped";

    // Killing a tool that has already ended keeps its own status.
    process.kill();
    // Tells the tool's own end from a kill: a tool that exited with 0 must not turn into 137
    // because kill was called late.
    EXPECT_EQ (process.getExitCode(), (juce::uint32) code);
}

// 137 is also what a kill reads as.
INSTANTIATE_TEST_SUITE_P (ToolProcess,
                          ToolProcessExitCode,
                          ::testing::Values (0, 1, 74, 137),
                          [] (const auto& info) { return "exit" + std::to_string (info.param); });

TEST (ToolProcess, ArgumentsArriveVerbatim)
{
    // A file that the "$(touch ...)" argument below would create if the command line went through
    // a shell.
    const auto marker =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-should-not-exist");
    // Each group breaks a different shortcut: empty strings vanish when arguments are joined
    // carelessly, and quotes, "$(", "%PATH%" and "*" change when a shell sees them. The
    // backslashes matter on Windows, where arguments travel as one command line: "C:\folder with
    // space\" needs quotes for its spaces, and its last backslash must then be doubled, or it
    // would escape the closing quote. The rest covers tabs, line breaks and text beyond ASCII.
    const std::vector<std::string> expected = {
        "-c",
        "",
        "two words",
        "\"double\" 'single'",
        "$(touch " + marker.getFullPathName().toStdString() + ")",
        "a;b && c | d",
        "%PATH% ^& | < >",
        "*",
        "back\\slash",
        "C:\\folder with space\\",
        "trailing\\\\",
        "\\\"",
        "back\\\\\"quote",
        "a\\b\\\\c",
        "tab\there",
        "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac",
        "line\nbreak",
        "",
    };

    auto arguments = toolBehaviour ("args");
    for (const auto& argument : expected)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argument.c_str())));
    // The two extra entries are those toolBehaviour puts in front. With 18 arguments expected the
    // list must hold 20; a smaller number would mean that an argument was lost before the process
    // was even started.
    ASSERT_EQ (arguments.size(), (int) expected.size() + 2) << "StringArray keeps empty strings";

    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (arguments, ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    ASSERT_EQ (process.getExitCode(), 0u);

    std::vector<std::string> received;
    const auto bytes = readAll (process);
    // The tool ends each argument with a NUL, which no argument can contain. For "-c\0\0two
    // words\0" the first search ends at 2 and gives "-c"; the next begins and ends at 3 and gives
    // the empty argument; the third gives "two words". After the last NUL the search finds nothing
    // and the loop stops.
    for (size_t begin = 0, end; (end = bytes.find ('\0', begin)) != std::string::npos; begin = end + 1)
        received.push_back (bytes.substr (begin, end - begin));

    EXPECT_EQ (received, expected);
    EXPECT_FALSE (marker.exists());
}

TEST (ToolProcess, HangingToolNeverHoldsTheCallerAndKillReapsIt)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("hang"), both));
    const auto pid = pidOf (process);
    ASSERT_GT (pid, 0);

    const auto before = Clock::now();
    char chunk[64];
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_TRUE (process.isRunning());
        // 0 means that nothing can be read now, not that the output is over, so a caller needs
        // isRunning as well to know when to stop.
        EXPECT_EQ (process.readOutput (chunk, (int) sizeof (chunk)), 0);
        EXPECT_FALSE (process.getExitCode().has_value());
    }
    // The 300 calls above together must take under a second. The tool stays silent and does not
    // exit, so a call that waited for data or for the end would hang here.
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - before).count(), 1.0);

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // The sleep above makes sure that a measurable time has passed; the upper bound is loose and
    // catches a wrong unit or starting point.
    EXPECT_GT (process.getSecondsRunning(), 0.0);
    EXPECT_LT (process.getSecondsRunning(), 30.0);

    // The kill does not wait; a later call reaps the tool.
    process.kill();
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_FALSE (processExists (pid)) << "not reaped";
    // 137 is 128 + 9, the way a Unix shell reports a process ended by SIGKILL. The same value is
    // expected on Windows, so callers need no case of their own for each system.
    EXPECT_EQ (process.getExitCode(), 137u);

    // A second kill finds the tool already reaped and must leave the stored status alone.
    process.kill();
    EXPECT_EQ (process.getExitCode(), 137u);
}

TEST (ToolProcess, KillAlsoEndsChildrenTheToolStarted)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("hang-with-child"), ToolProcess::wantStdOut));
    // The tool prints its child's pid. Waiting for that line also proves that the child was
    // started before the kill; otherwise the test could pass without a child to end.
    const auto childPid = std::stoi (waitForLine (process));
    const auto pid = pidOf (process);
    ASSERT_TRUE (processExists (pid));
    ASSERT_TRUE (processExists (childPid));
    EXPECT_TRUE (process.isRunning());
    EXPECT_FALSE (process.getExitCode().has_value());

    process.kill();
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_FALSE (processExists (pid)) << "not reaped";
    EXPECT_EQ (process.getExitCode(), 137u);
    // The child was started by the tool and is not this object's to reap, so its end may show a
    // little later than the tool's. Hence processEnds here, and not the immediate look used for
    // the tool's own pid.
    EXPECT_TRUE (processEnds (childPid));
}

// The child inherits the write end of the tool's stdout, so the pipe reports no end of file while
// the child lives. The end of a run must therefore be taken from the tool's process status;
// waiting for the pipe to close would hang.
TEST (ToolProcess, ToolEndsEvenWhenALeftoverChildKeepsThePipeOpen)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("leave-child"), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 5u);

    const auto line = readAll (process);
    ASSERT_FALSE (line.empty());
    const auto childPid = std::stoi (line);
#ifndef _WIN32
    // (On Windows the run's job may end the leftover with the tool.)
    EXPECT_TRUE (processExists (childPid)) << "the leftover child is not ended by the tool's end";
#endif
    // Ends the leftover here, since the object is not relied on to do it, and the child would
    // otherwise outlive the test.
    KivTests::killProcess (childPid);
}

TEST (ToolProcess, FloodingToolFinishesAndTheBufferIsCapped)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    // 4 << 20 is 4,194,304 bytes, far more than a pipe holds. The tool can reach its exit only if
    // the pipe goes on being emptied after the buffer is full, with the surplus dropped.
    ASSERT_TRUE (process.start (flood (4 << 20, 3), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 3u);

    const auto bytes = readAll (process);
    EXPECT_EQ (bytes.size(), (size_t) ToolProcess::maxBufferedBytes);
    // "END" is written last, so finding nothing but 'x' shows that the tail was dropped. A buffer
    // keeping the newest bytes would have the same size but would end in the marker.
    EXPECT_EQ (bytes.find_first_not_of ('x'), std::string::npos) << "the first bytes are the ones kept";
}

TEST (ToolProcess, OutputWrittenRightBeforeExitIsCompleteOnceEnded)
{
    // More than a default pipe holds, less than the buffer keeps. Polling
    // without pause makes it likely that the tool ends between a poll's read
    // and its look at the tool's status.
    const int count = 600000;
    // The race depends on timing, so one run proves little; a fresh object per run keeps the runs
    // independent.
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        ASSERT_TRUE (process.start (flood (count, 0), ToolProcess::wantStdOut));

        const auto until = Clock::now() + deadline;
        // Nothing is read in this loop although 600,000 bytes do not fit the pipe, so the object
        // itself must empty it into its buffer. Once isRunning gives false, the rest of the pipe
        // must be in that buffer too.
        while (process.isRunning() && Clock::now() < until)
        {
        }
        ASSERT_FALSE (process.isRunning());
        ASSERT_EQ (process.getExitCode(), 0u);

        const auto bytes = readAll (process);
        // 600,000 times 'x' and the three bytes of "END" make 600,003. A size that falls short
        // means that the end was reported before the last of the pipe was taken.
        ASSERT_EQ (bytes.size(), (size_t) count + 3);
        ASSERT_EQ (bytes.substr (bytes.size() - 3), "END");
    }
}

TEST (ToolProcess, OutputWrittenRightBeforeExitIsNeverLost)
{
    // A short tool whose whole output comes just before it exits, polled as
    // the screen polls it: every run starts, and its output must be there once
    // it has ended. KIV_SHORT_RUNS sets the count (packaging/windows/short-runs
    // asks for 1,000); on Windows, start tries that failed and were retried
    // are printed.
    const auto runs = juce::SystemStats::getEnvironmentVariable ("KIV_SHORT_RUNS", "300").getIntValue();
#ifdef _WIN32
    // The list of failures is kept apart from any one object, so it may hold entries from earlier
    // tests. This copy lets the end of the test print only the new ones.
    const auto failuresBefore = ToolProcessTestAccess::getStartFailures();
#endif
    const auto started = Clock::now();
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        ASSERT_TRUE (process.start (emit ("out", "Device ID 7d4f:0e36", 0), both));
        std::string bytes;
        const auto until = Clock::now() + deadline;
        while (process.isRunning() && Clock::now() < until)
            bytes += readAll (process);
        ASSERT_FALSE (process.isRunning());
        // The last bytes can arrive after the loop's final read and before the isRunning call that
        // ends it. Without this read they would be missing from the comparison.
        bytes += readAll (process);
        ASSERT_EQ (bytes, "Device ID 7d4f:0e36\n");
    }
    const auto seconds = std::chrono::duration<double> (Clock::now() - started).count();
    std::cout << runs << " short runs started and read in " << seconds << " s\n";
#ifdef _WIN32
    for (const auto& failure : ToolProcessTestAccess::getStartFailures())
        if (!failuresBefore.contains (failure))
            std::cout << "retried: " << failure << "\n";
#endif
}

TEST (ToolProcess, ReadOutputCopiesAtMostMaxBytes)
{
    const std::string text = "ID 7d4f:0e36 and some more text";
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (emit ("out", text, 0), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));

    // A null buffer or a size of 0 yields 0 and must not consume output: the loop below still has
    // to collect the text from its first byte.
    EXPECT_EQ (process.readOutput (nullptr, 10), 0);
    char unused = '#';
    EXPECT_EQ (process.readOutput (&unused, 0), 0);
    EXPECT_EQ (unused, '#');

    std::string collected;
    for (;;)
    {
        char chunk[16];
        // The fill marks the nine bytes behind the seven that may be written, so that the check
        // after the read notices a copy running past maxBytes.
        std::fill (std::begin (chunk), std::end (chunk), '#');
        const auto got = process.readOutput (chunk, 7);
        ASSERT_LE (got, 7);
        ASSERT_TRUE (std::all_of (chunk + 7, std::end (chunk), [] (char c) { return c == '#'; }));
        // The tool has ended, so 0 now does mean that the buffer is used up. The 31 characters and
        // the newline make 32 bytes: four reads of 7, one of 4, then 0.
        if (got == 0)
            break;
        collected.append (chunk, (size_t) got);
    }
    EXPECT_EQ (collected, text + "\n");

    // A partial read leaves the rest for the next.
    ASSERT_TRUE (process.start (emit ("out", text, 0), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    char head[3];
    // Takes "ID " and leaves the remainder, which must start at index 3 of the text, with nothing
    // repeated or skipped.
    ASSERT_EQ (process.readOutput (head, 3), 3);
    EXPECT_EQ (readAll (process), text.substr (3) + "\n");
}

TEST (ToolProcess, NonTextBytesArriveUnchanged)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("raw-bytes"), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    // The length is given because a plain C string would stop at the NUL after "A". The literal is
    // split because a hex escape takes in every hex digit that follows: "\x01C" in one piece would
    // be a single character, not 0x01 and then "C".
    EXPECT_EQ (readAll (process),
               std::string ("A\0B\x01"
                            "C\x80\xff"
                            "D\xc3\xbc"
                            "E",
                            11));
}

TEST (ToolProcess, NewStartKillsAndReapsTheToolStillRunning)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("hang-with-child"), ToolProcess::wantStdOut));
    const auto childPid = std::stoi (waitForLine (process));
    const auto firstPid = pidOf (process);

    ASSERT_TRUE (process.start (emit ("out", "second", 0), ToolProcess::wantStdOut));
    // Looked at right after start returns, without polling: start itself must wait until the
    // earlier tool is reaped, unlike kill, which leaves that to a later call.
    EXPECT_FALSE (processExists (firstPid)) << "not reaped";
    EXPECT_TRUE (processEnds (childPid));
    EXPECT_NE (pidOf (process), firstPid);

    ASSERT_TRUE (waitForEnd (process));
    // The buffer holds the second run's output alone, and the status below is 0 and not the 137 of
    // the killed first tool.
    EXPECT_EQ (readAll (process), "second\n");
    EXPECT_EQ (process.getExitCode(), 0u);
}

TEST (ToolProcess, DestructorKillsAndReaps)
{
    // Kept outside the block because the tool object is gone at its closing brace, when its
    // process id can no longer be asked for.
    int pid = 0;
    {
        const auto tool = createSystemToolProcess();
        ASSERT_TRUE (tool->start (toolBehaviour ("hang"), both));
        pid = pidOf (*tool);
        ASSERT_TRUE (processExists (pid));
    }
    // Checked at once, so the destructor must wait for the killed tool to be reaped; sending the
    // kill alone would not be enough.
    EXPECT_FALSE (processExists (pid)) << "the destructor left the tool running or unreaped";
}

TEST (ToolProcess, ToolRunsInTheToolsWorkingDirectory)
{
    const auto directory = toolWorkingDirectory();
    ASSERT_TRUE (directory.isDirectory());
    // If the two were the same, a tool that merely inherited this process's directory would pass
    // the test too.
    EXPECT_NE (directory, juce::File::getCurrentWorkingDirectory());

    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("cwd"), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    const auto printed = juce::String (juce::CharPointer_UTF8 (readAll (process).c_str())).trimEnd();
    // Both sides go through juce::File and are compared as full path names; the line ending the
    // tool prints has been trimmed off before.
    EXPECT_EQ (juce::File (printed).getFullPathName().toStdString(), directory.getFullPathName().toStdString());
}

TEST (ToolProcess, EndedCallbackRunsOnceOnTheMessageLoopWhenTheToolEnds)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    int calls = 0;
    bool endSeenInCall = false;
    process.setEndedCallback (
        [&]
        {
            ++calls;
            // The call must come after the object has taken note of the end, so that the callback
            // can use the final state without polling. 3 is the code the tool was told to exit
            // with.
            endSeenInCall = !process.isRunning() && process.getExitCode() == 3u;
        });

    ASSERT_TRUE (process.start (emit ("out", "done", 3), ToolProcess::wantStdOut));
    // No waitForEnd first: running the message loop has to be enough to bring the call, without
    // anyone polling the tool.
    ASSERT_TRUE (dispatchUntil ([&] { return calls > 0; }, 10000)) << "no call after the tool ended";
    EXPECT_TRUE (endSeenInCall);
    EXPECT_EQ (readAll (process), "done\n");

    // Once only, and again for the next run.
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 1);
    ASSERT_TRUE (process.start (emit ("out", "again", 3), ToolProcess::wantStdOut));
    // The callback is not set again, so it must survive a new start, and the count goes from 1 to
    // 2 for the second run.
    EXPECT_TRUE (dispatchUntil ([&] { return calls == 2; }, 10000));
}

TEST (ToolProcess, EndedCallbackIsNotRunForAKilledOrGoneTool)
{
    int calls = 0;
    {
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        process.setEndedCallback ([&] { ++calls; });
        ASSERT_TRUE (process.start (toolBehaviour ("hang"), ToolProcess::wantStdOut));
        process.kill();
        // Waits on the object itself, without running the message loop, so a call already posted
        // would still be pending when the next line dispatches.
        ASSERT_TRUE (process.waitForEnd (10000));
        dispatchUntil ([] { return false; }, 200);
        EXPECT_EQ (calls, 0) << "called after kill()";

        // Ends on its own and is killed before the loop runs: the call the
        // system may have posted at the end finds the kill.
        ASSERT_TRUE (process.start (emit ("out", "x", 0), ToolProcess::wantStdOut));
        // Sleeping instead of dispatching gives the tool time to end while any posted call stays
        // in the queue; the kill then comes before that call can run.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        process.kill();
        dispatchUntil ([] { return false; }, 200);
        EXPECT_EQ (calls, 0) << "called after a kill that came after the end";

        // Ends on its own, but the object is gone before the loop runs.
        ASSERT_TRUE (process.start (emit ("out", "x", 0), ToolProcess::wantStdOut));
        ASSERT_TRUE (process.waitForEnd (10000));
    }
    // The object was destroyed at the brace above with a call possibly still queued. That call
    // must find out that its object is gone; the counter lives outside the block, so a wrong call
    // can be counted.
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 0) << "called after the object was destroyed";
}

// A reader that wants every byte: the tool waits while a full pipe is unread,
// nothing is dropped, and the output is complete only once all of it has been
// read, even though the tool ended before.
TEST (ToolProcessLifetime, OutputLeftForItsReaderIsNeverDropped)
{
    const int count = 4 << 20; // four times what the buffer of the other mode keeps
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    // In this mode the object does not take more than its reader makes room for, so the back
    // pressure of the full pipe reaches the tool. In the default mode the same flood is drained
    // and cut at the cap.
    ASSERT_TRUE (process.start (flood (count, 5), ToolProcess::wantStdOut, ToolProcess::OutputMode::waitForReader));

    // Nobody reads: the tool waits on its full pipe.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (process.isRunning()) << "the tool did not wait for its reader";
    EXPECT_FALSE (process.isOutputComplete());

    std::string bytes;
    const auto until = Clock::now() + deadline;
    // Loops on isOutputComplete and not on isRunning: the tool can exit while its last bytes are
    // still unread, and stopping at its end would lose them.
    while (!process.isOutputComplete() && Clock::now() < until)
        bytes += readAll (process);

    EXPECT_TRUE (process.isOutputComplete());
    EXPECT_FALSE (process.isRunning());
    EXPECT_EQ (process.getExitCode(), 5u);
    ASSERT_EQ (bytes.size(), (size_t) count + 3);
    // The first byte other than 'x' is at index 4,194,304, where "END" starts. With the total of
    // 4,194,307 this shows that nothing was dropped or inserted on the way.
    EXPECT_EQ (bytes.find_first_not_of ('x'), (size_t) count);
    EXPECT_EQ (bytes.substr ((size_t) count), "END");
}

// A killed tool no longer waits for its reader: it ends, and reads as a kill.
TEST (ToolProcessLifetime, KillEndsAToolWaitingForItsReader)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (flood (8 << 20, 0), ToolProcess::wantStdOut, ToolProcess::OutputMode::waitForReader));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (process.isRunning());

    process.kill();
    // Nobody has read anything yet, so the end must not depend on the pipe being emptied first.
    EXPECT_TRUE (process.waitForEnd (10000));
    // The flood would have exited with 0 after its last byte, so 137 shows that it was cut off by
    // the kill.
    EXPECT_EQ (process.getExitCode(), 137u);

    // What was written before the kill may still be waiting, so the output counts as complete only
    // after reading on. How many bytes come is left open, since it depends on how far the tool
    // got.
    const auto until = Clock::now() + deadline;
    while (!process.isOutputComplete() && Clock::now() < until)
        readAll (process);
    EXPECT_TRUE (process.isOutputComplete());
}
} // namespace Oskra::Hardware::KivUpdater
