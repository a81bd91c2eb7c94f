// The system's ToolProcess against small scripts standing in for dfu-util.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using Clock = std::chrono::steady_clock;
using KivTests::processState;
using KivTests::readAll;
using KivTests::waitForEnd;
using KivTests::waitForLine;

// Bound for polling loops, only so that a fault cannot hang the run.
constexpr auto deadline = std::chrono::seconds (30);

const char* const sleepTool = "/bin/sleep";

juce::String script (const char* name) { return juce::String (KIV_TEST_SCRIPTS_DIR) + "/" + name; }

juce::StringArray command (std::initializer_list<juce::String> arguments)
{
    juce::StringArray list;
    for (const auto& argument : arguments)
        list.add (argument);
    return list;
}

int pidOf (const ToolProcess& process) { return ToolProcessTestAccess::getProcessId (process); }

// True when pid is no child of ours any more, i.e. it was reaped.
bool isReaped (int pid) { return ::waitpid (pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// A process that is not one of ours is dead once it is gone or a zombie
// waiting for whoever adopted it.
bool becomesDead (int pid)
{
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until)
    {
        const auto state = processState (pid);
        if (state == 0 || state == 'Z')
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

std::string fdTarget (int pid, int fd)
{
    char target[256] = {};
    const auto path = "/proc/" + std::to_string (pid) + "/fd/" + std::to_string (fd);
    const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
    return length > 0 ? std::string (target, (size_t) length) : std::string();
}

std::set<int> openDescriptors (int pid)
{
    std::set<int> fds;
    const juce::File dir ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
        fds.insert (entry.getFile().getFileName().getIntValue());
    return fds;
}
} // namespace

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
    ASSERT_TRUE (tool->start (command ({script ("emit.sh"), c.stream, "ID 7d4f:0e36", "0"}), c.flags));
    ASSERT_TRUE (waitForEnd (*tool));
    EXPECT_EQ (readAll (*tool), std::string (c.expected));
    EXPECT_EQ (tool->getExitCode(), 0u);
}

constexpr int both = ToolProcess::wantStdOut | ToolProcess::wantStdErr;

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

TEST (ToolProcess, ChildHasOnlyTheStandardStreamsOpen)
{
    // A descriptor without close-on-exec, which a careless spawn would pass on.
    const auto stray = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (stray, 3);

    for (int flags = 0; flags <= 3; ++flags)
    {
        SCOPED_TRACE ("flags " + std::to_string (flags));
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        ASSERT_TRUE (process.start (command ({sleepTool, "30"}), flags));
        const auto pid = pidOf (process);

        // The tool's own start-up (the dynamic loader, locale files) briefly
        // opens files of its own; a descriptor passed on stays for good.
        const std::set<int> standardStreams{0, 1, 2};
        auto fds = openDescriptors (pid);
        for (const auto until = Clock::now() + std::chrono::seconds (5);
             fds != standardStreams && Clock::now() < until;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            fds = openDescriptors (pid);
        }
        EXPECT_EQ (fds, standardStreams);
        EXPECT_EQ (fdTarget (pid, 0), "/dev/null");

        const auto out = fdTarget (pid, 1);
        const auto err = fdTarget (pid, 2);
        EXPECT_EQ (out.rfind ("pipe:", 0) == 0, (flags & ToolProcess::wantStdOut) != 0) << out;
        EXPECT_EQ (err.rfind ("pipe:", 0) == 0, (flags & ToolProcess::wantStdErr) != 0) << err;
        EXPECT_EQ (out == "/dev/null", (flags & ToolProcess::wantStdOut) == 0) << out;
        EXPECT_EQ (err == "/dev/null", (flags & ToolProcess::wantStdErr) == 0) << err;
        EXPECT_EQ (out == err, flags == 0 || flags == 3) << "captured streams share one pipe";

        process.kill();
    }

    ::close (stray);
}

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

struct CannotRunCase
{
    const char* name;
    juce::StringArray arguments;

    // Names the case in gtest's messages.
    friend void PrintTo (const CannotRunCase& c, std::ostream* os) { *os << c.name; }
};

class ToolProcessCannotRun : public ::testing::TestWithParam<CannotRunCase>
{
};

TEST_P (ToolProcessCannotRun, IsAFailedStartAsIfNeverStarted)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;

    // An earlier run leaves output and a status that a failed start clears.
    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "earlier", "74"}), 3));
    ASSERT_TRUE (waitForEnd (process));

    EXPECT_FALSE (process.start (GetParam().arguments, 3));
    EXPECT_FALSE (process.isRunning());
    EXPECT_FALSE (process.getExitCode().has_value());
    EXPECT_EQ (process.getSecondsRunning(), 0.0);
    EXPECT_EQ (pidOf (process), 0);
    EXPECT_EQ (readAll (process), std::string());
}

INSTANTIATE_TEST_SUITE_P (
    ToolProcess,
    ToolProcessCannotRun,
    ::testing::Values (CannotRunCase{"missingFile", command ({script ("no_such_tool.sh")})},
                       CannotRunCase{"notExecutable", command ({script ("not_executable.sh")})},
                       CannotRunCase{
                           "directory",
                           command ({juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()})},
                       CannotRunCase{"emptyName", command ({""})},
                       CannotRunCase{"noArguments", {}}),
    [] (const auto& info) { return std::string (info.param.name); });

class ToolProcessExitCode : public ::testing::TestWithParam<int>
{
};

TEST_P (ToolProcessExitCode, IsExactAndStaysWhenPolledAgain)
{
    const auto code = GetParam();
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    EXPECT_FALSE (process.getExitCode().has_value());
    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "x", juce::String (code)}), 1));
    ASSERT_TRUE (waitForEnd (process));
    const auto pid = pidOf (process);

    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ (process.getExitCode(), (juce::uint32) code);
        ASSERT_FALSE (process.isRunning());
    }
    EXPECT_TRUE (isReaped (pid));

    // Killing a tool that has already ended keeps its own status.
    process.kill();
    EXPECT_EQ (process.getExitCode(), (juce::uint32) code);
}

INSTANTIATE_TEST_SUITE_P (ToolProcess,
                          ToolProcessExitCode,
                          ::testing::Values (0, 1, 74),
                          [] (const auto& info) { return "exit" + std::to_string (info.param); });

struct SignalCase
{
    const char* name;
    int number;

    // Names the case in gtest's messages.
    friend void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class ToolProcessSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P (ToolProcessSignal, EndingTheToolIsNeverASuccess)
{
    const auto tool = createSystemToolProcess();
    ASSERT_TRUE (tool->start (command ({script ("self_signal.sh"), GetParam().name}), 3));
    ASSERT_TRUE (waitForEnd (*tool));
    EXPECT_EQ (readAll (*tool), "before\n");

    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (tool->getExitCode(), (juce::uint32) (128 + GetParam().number));
}

INSTANTIATE_TEST_SUITE_P (ToolProcess,
                          ToolProcessSignal,
                          ::testing::Values (SignalCase{"KILL", SIGKILL}, SignalCase{"SEGV", SIGSEGV}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ToolProcess, ArgumentsArriveVerbatim)
{
    const std::vector<std::string> expected = {
        "-c",
        "",
        "two words",
        "\"double\" 'single'",
        "$(touch /tmp/kiv-should-not-exist)",
        "a;b && c | d",
        "*",
        "back\\slash",
        "Grüße ✓ 日本",
        "line\nbreak",
        "",
    };

    juce::StringArray arguments;
    arguments.add (script ("print_args.sh"));
    for (const auto& argument : expected)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argument.c_str())));
    ASSERT_EQ (arguments.size(), (int) expected.size() + 1) << "StringArray keeps empty strings";

    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (arguments, ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    ASSERT_EQ (process.getExitCode(), 0u);

    std::vector<std::string> received;
    const auto bytes = readAll (process);
    for (size_t begin = 0, end; (end = bytes.find ('\0', begin)) != std::string::npos; begin = end + 1)
        received.push_back (bytes.substr (begin, end - begin));

    EXPECT_EQ (received, expected);
    EXPECT_FALSE (juce::File ("/tmp/kiv-should-not-exist").exists());
}

TEST (ToolProcess, HangingToolNeverHoldsTheCallerAndKillReapsIt)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({sleepTool, "30"}), 3));
    const auto pid = pidOf (process);
    ASSERT_GT (pid, 0);

    const auto before = Clock::now();
    char chunk[64];
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_TRUE (process.isRunning());
        EXPECT_EQ (process.readOutput (chunk, (int) sizeof (chunk)), 0);
        EXPECT_FALSE (process.getExitCode().has_value());
    }
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - before).count(), 1.0);

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_GT (process.getSecondsRunning(), 0.0);
    EXPECT_LT (process.getSecondsRunning(), 30.0);

    // The kill does not wait; a later call reaps the tool.
    process.kill();
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_TRUE (isReaped (pid));
    EXPECT_EQ (process.getExitCode(), 137u);

    process.kill();
    EXPECT_EQ (process.getExitCode(), 137u);
}

TEST (ToolProcess, KillAlsoEndsChildrenTheToolStarted)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({script ("hang_with_child.sh")}), ToolProcess::wantStdOut));
    const auto childPid = std::stoi (waitForLine (process));
    const auto pid = pidOf (process);

    process.kill();
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_TRUE (isReaped (pid));
    EXPECT_EQ (process.getExitCode(), 137u);
    EXPECT_TRUE (becomesDead (childPid));
}

TEST (ToolProcess, ToolEndsEvenWhenALeftoverChildKeepsThePipeOpen)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({script ("leave_child.sh")}), ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 5u);

    const auto line = readAll (process);
    ASSERT_FALSE (line.empty());
    const auto childPid = std::stoi (line);
    EXPECT_NE (processState (childPid), 0) << "the leftover child is not ended by the tool's end";
    ::kill (childPid, SIGKILL);
}

TEST (ToolProcess, FloodingToolFinishesAndTheBufferIsCapped)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({script ("flood.sh"), juce::String (4 << 20), "3"}), 1));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (process.getExitCode(), 3u);

    const auto bytes = readAll (process);
    EXPECT_EQ (bytes.size(), (size_t) ToolProcess::maxBufferedBytes);
    EXPECT_EQ (bytes.find_first_not_of ('x'), std::string::npos) << "the first bytes are the ones kept";
}

TEST (ToolProcess, OutputWrittenRightBeforeExitIsCompleteOnceEnded)
{
    // More than a default pipe holds, less than the buffer keeps. Polling
    // without pause makes it likely that the tool ends between a poll's read
    // and its look at the tool's status.
    const int count = 600000;
    for (int run = 0; run < 20; ++run)
    {
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        ASSERT_TRUE (process.start (command ({script ("flood.sh"), juce::String (count), "0"}), 1));

        const auto until = Clock::now() + deadline;
        while (process.isRunning() && Clock::now() < until)
        {
        }
        ASSERT_FALSE (process.isRunning());
        ASSERT_EQ (process.getExitCode(), 0u);

        const auto bytes = readAll (process);
        ASSERT_EQ (bytes.size(), (size_t) count + 3);
        ASSERT_EQ (bytes.substr (bytes.size() - 3), "END");
    }
}

TEST (ToolProcess, ReadOutputCopiesAtMostMaxBytes)
{
    const std::string text = "ID 7d4f:0e36 and some more text";
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", text, "0"}), 1));
    ASSERT_TRUE (waitForEnd (process));

    EXPECT_EQ (process.readOutput (nullptr, 10), 0);
    char unused = '#';
    EXPECT_EQ (process.readOutput (&unused, 0), 0);
    EXPECT_EQ (unused, '#');

    std::string collected;
    for (;;)
    {
        char chunk[16];
        std::fill (std::begin (chunk), std::end (chunk), '#');
        const auto got = process.readOutput (chunk, 7);
        ASSERT_LE (got, 7);
        ASSERT_TRUE (std::all_of (chunk + 7, std::end (chunk), [] (char c) { return c == '#'; }));
        if (got == 0)
            break;
        collected.append (chunk, (size_t) got);
    }
    EXPECT_EQ (collected, text + "\n");

    // A partial read leaves the rest for the next.
    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", text, "0"}), 1));
    ASSERT_TRUE (waitForEnd (process));
    char head[3];
    ASSERT_EQ (process.readOutput (head, 3), 3);
    EXPECT_EQ (readAll (process), text.substr (3) + "\n");
}

TEST (ToolProcess, NonTextBytesArriveUnchanged)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (command ({script ("raw_bytes.sh")}), 1));
    ASSERT_TRUE (waitForEnd (process));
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
    ASSERT_TRUE (process.start (command ({script ("hang_with_child.sh")}), 1));
    const auto childPid = std::stoi (waitForLine (process));
    const auto firstPid = pidOf (process);

    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "second", "0"}), 1));
    EXPECT_TRUE (isReaped (firstPid));
    EXPECT_TRUE (becomesDead (childPid));
    EXPECT_NE (pidOf (process), firstPid);

    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (readAll (process), "second\n");
    EXPECT_EQ (process.getExitCode(), 0u);
}

TEST (ToolProcess, DestructorKillsAndReaps)
{
    int pid = 0;
    {
        const auto tool = createSystemToolProcess();
        ASSERT_TRUE (tool->start (command ({sleepTool, "30"}), 3));
        pid = pidOf (*tool);
    }
    EXPECT_TRUE (isReaped (pid));
}
// Runs the message loop until condition holds or the time is up.
bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return condition();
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
            endSeenInCall = !process.isRunning() && process.getExitCode() == 3;
        });

    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "done", "3"}), 1));
    ASSERT_TRUE (dispatchUntil ([&] { return calls > 0; }, 10000)) << "no call after the tool ended";
    EXPECT_TRUE (endSeenInCall);
    EXPECT_EQ (readAll (process), "done\n");

    // Once only, and again for the next run.
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 1);
    ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "again", "3"}), 1));
    EXPECT_TRUE (dispatchUntil ([&] { return calls == 2; }, 10000));
}

TEST (ToolProcess, EndedCallbackIsNotRunForAKilledOrGoneTool)
{
    int calls = 0;
    {
        const auto tool = createSystemToolProcess();
        auto& process = *tool;
        process.setEndedCallback ([&] { ++calls; });
        ASSERT_TRUE (process.start (command ({sleepTool, "30"}), 1));
        process.kill();
        dispatchUntil ([] { return false; }, 200);
        EXPECT_EQ (calls, 0) << "called after kill()";

        // Ends on its own, but the object is gone before the loop runs.
        ASSERT_TRUE (process.start (command ({script ("emit.sh"), "out", "x", "0"}), 1));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (calls, 0) << "called after the object was destroyed";
}
} // namespace Oskra::Hardware::KivUpdater
