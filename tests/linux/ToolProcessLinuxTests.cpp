// What only Linux can show of the process layer, beside the contract suite
// (ToolProcessTests.cpp): the descriptors a tool gets, raw signals, the tools'
// folder's mode and owner, a status lost to SIGCHLD ignored, a tool whose
// program dies by SIGKILL, and zombies.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using namespace KivTests;
using Clock = std::chrono::steady_clock;

int pidOf (const ToolProcess& process) { return ToolProcessTestAccess::getProcessId (process); }

// True when pid is no child of ours any more, i.e. it was reaped.
bool isReaped (int pid) { return ::waitpid (pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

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
        ASSERT_TRUE (process.start (toolBehaviour ("hang"), flags));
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
    ASSERT_TRUE (tool->start (toolBehaviour ("signal", {GetParam().name}), 3));
    ASSERT_TRUE (waitForEnd (*tool));
    EXPECT_EQ (readAll (*tool), "before\n");

    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (tool->getExitCode(), (juce::uint32) (128 + GetParam().number));
}

INSTANTIATE_TEST_SUITE_P (ToolProcess,
                          ToolProcessSignal,
                          ::testing::Values (SignalCase{"KILL", SIGKILL}, SignalCase{"SEGV", SIGSEGV}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ToolProcessLifetime, ToolsRunInThePrivateWorkingDirectory)
{
    const auto dir = toolWorkingDirectory();
    ASSERT_TRUE (dir.isDirectory());
    EXPECT_NE (dir, juce::File::getCurrentWorkingDirectory());

    struct stat info
    {
    };
    ASSERT_EQ (::stat (dir.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::getuid());

    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start ({"/bin/sh", "-c", "pwd; echo made > ./-v"}, ToolProcess::wantStdOut));
    ASSERT_TRUE (waitForEnd (process));
    EXPECT_EQ (readAll (process), (dir.getFullPathName() + "\n").toStdString());
    EXPECT_TRUE (dir.getChildFile ("-v").existsAsFile());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("-v").exists());

    // Removed with what the tools left there; the next use makes a new one.
    removeToolWorkingDirectory();
    EXPECT_FALSE (dir.exists());
    const auto next = toolWorkingDirectory();
    EXPECT_TRUE (next.isDirectory());
    EXPECT_NE (next, dir);
}

TEST (ToolProcessLifetime, LostStatusIsNoExitCode)
{
    // With SIGCHLD ignored the kernel reaps children itself, as under a
    // launcher that passes that setting on.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ASSERT_EQ (::sigaction (SIGCHLD, &ignore, &previous), 0);

    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    const bool started = process.start (toolBehaviour ("emit", {"out", "done", "0"}), ToolProcess::wantStdOut);
    const bool ended = started && waitForEnd (process);
    const auto code = process.getExitCode();
    ::sigaction (SIGCHLD, &previous, nullptr);

    ASSERT_TRUE (started);
    ASSERT_TRUE (ended);
    EXPECT_FALSE (process.isRunning());
    EXPECT_FALSE (code.has_value());
    EXPECT_FALSE (code == 0u);
}

TEST (ToolProcessLifetime, ToolDiesWithItsProgram)
{
    // A stand-in for the program: it starts a tool and dies without any
    // shutdown of its own.
    int pidPipe[2];
    ASSERT_EQ (::pipe (pidPipe), 0);
    const auto hang = toolBehaviour ("hang");
    const auto program = ::fork();
    ASSERT_GE (program, 0);
    if (program == 0)
    {
        ::close (pidPipe[0]);
        auto* process = createSystemToolProcess().release(); // never destroyed
        int toolPid = 0;
        if (process->start (hang, 0))
            toolPid = ToolProcessTestAccess::getProcessId (*process);
        [[maybe_unused]] const auto written = ::write (pidPipe[1], &toolPid, sizeof (toolPid));
        ::raise (SIGKILL);
        ::_exit (1);
    }

    ::close (pidPipe[1]);
    int toolPid = 0;
    const auto got = ::read (pidPipe[0], &toolPid, sizeof (toolPid));
    ::close (pidPipe[0]);
    int status = 0;
    ::waitpid (program, &status, 0);

    ASSERT_EQ (got, (ssize_t) sizeof (toolPid));
    ASSERT_GT (toolPid, 0);
    const bool gone = processEnds (toolPid, 5000);
    if (!gone)
        ::kill (toolPid, SIGKILL);
    EXPECT_TRUE (gone) << "the tool outlived its program";
}

TEST (ToolProcessLifetime, KilledToolIsReapedByALaterCallAndLeavesNoZombie)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start (toolBehaviour ("hang"), ToolProcess::wantStdOut));
    const auto pid = pidOf (process);

    process.kill();
    const auto until = Clock::now() + std::chrono::seconds (5);
    while (process.isRunning() && Clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (process.isRunning());
    EXPECT_EQ (process.getExitCode(), 137u);
    EXPECT_TRUE (isReaped (pid)) << "not reaped";
}
} // namespace Oskra::Hardware::KivUpdater
