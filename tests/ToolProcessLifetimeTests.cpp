// How a tool's run begins and ends around the program: its working
// directory, output left in the pipe for its reader, a status lost to
// someone else's reaping, and a tool whose program dies.

#include "TestSupport.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
using Clock = std::chrono::steady_clock;
using KivTests::processState;

juce::String script (const char* name) { return juce::String (KIV_TEST_SCRIPTS_DIR) + "/" + name; }

bool waitForEnd (ToolProcess& process) { return process.waitForEnd (30000); }

// Gone, or dead and waiting for whoever adopted it to reap it.
bool processGone (int pid, int timeoutMs = 5000)
{
    const auto until = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (Clock::now() < until)
    {
        const auto state = processState (pid);
        if (state == 0 || state == 'Z')
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

std::string readAll (ToolProcess& process)
{
    std::string bytes;
    char chunk[65536];
    while (const auto count = process.readOutput (chunk, (int) sizeof (chunk)))
        bytes.append (chunk, (size_t) count);
    return bytes;
}
} // namespace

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

TEST (ToolProcessLifetime, OutputLeftForItsReaderIsNeverDropped)
{
    const int count = 4 << 20; // four times what the buffer of the other mode keeps
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start ({script ("flood.sh"), juce::String (count), "0"},
                                ToolProcess::wantStdOut,
                                ToolProcess::OutputMode::waitForReader));

    // Nobody reads: the tool waits on its full pipe.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_TRUE (process.isRunning());
    EXPECT_FALSE (process.isOutputComplete());

    std::string bytes;
    const auto until = Clock::now() + std::chrono::seconds (30);
    while (!process.isOutputComplete() && Clock::now() < until)
        bytes += readAll (process);

    EXPECT_TRUE (process.isOutputComplete());
    EXPECT_EQ (process.getExitCode(), 0u);
    ASSERT_EQ (bytes.size(), (size_t) count + 3);
    EXPECT_EQ (bytes.substr (bytes.size() - 3), "END");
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
    const bool started = process.start ({script ("emit.sh"), "out", "done", "0"}, ToolProcess::wantStdOut);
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
    const auto program = ::fork();
    ASSERT_GE (program, 0);
    if (program == 0)
    {
        ::close (pidPipe[0]);
        auto* process = createSystemToolProcess().release(); // never destroyed
        int toolPid = 0;
        if (process->start ({"/bin/sleep", "60"}, 0))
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
    const bool gone = processGone (toolPid);
    if (!gone)
        ::kill (toolPid, SIGKILL);
    EXPECT_TRUE (gone) << "the tool outlived its program";
}

TEST (ToolProcessLifetime, KilledToolIsReapedByALaterCallAndLeavesNoZombie)
{
    const auto tool = createSystemToolProcess();
    auto& process = *tool;
    ASSERT_TRUE (process.start ({"/bin/sleep", "60"}, ToolProcess::wantStdOut));
    const auto pid = ToolProcessTestAccess::getProcessId (process);

    process.kill();
    const auto until = Clock::now() + std::chrono::seconds (5);
    while (process.isRunning() && Clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (process.isRunning());
    EXPECT_EQ (process.getExitCode(), 137u);
    EXPECT_TRUE (::waitpid (pid, nullptr, WNOHANG) < 0 && errno == ECHILD) << "not reaped";
}
} // namespace Oskra::Hardware::KivUpdater
