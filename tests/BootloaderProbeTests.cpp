// The bootloader probe on its own: the search across chunks, and runs of
// small tools that flood, run past the bound or are stopped.

#include "FakeToolLauncher.h"
#include "TestSupport.h"
#include "platform/ToolProcessTestAccess.h"
#include "screen/BootloaderProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
const char* const identifier = "ID 7d4f:0e36";

// The tools these runs start: tool behaviours of the dfu-util simulator.
// BYTES 'x', the identifier on a line, then SECONDS asleep.
juce::StringArray idAfter (int bytes, int seconds)
{
    return KivTests::toolBehaviour ("id-after", {juce::String (bytes), juce::String (seconds)});
}
juce::StringArray flood (int bytes) { return KivTests::toolBehaviour ("flood", {juce::String (bytes), "0"}); }
juce::StringArray hang() { return KivTests::toolBehaviour ("hang", {"60"}); }
#ifdef _WIN32
const char* const missingTool = "C:\\nonexistent\\dfu-util.exe";
#else
const char* const missingTool = "/nonexistent/dfu-util";
#endif

bool scanChunks (const std::vector<std::string>& chunks)
{
    IdentifierScanner scanner (identifier);
    for (const auto& chunk : chunks)
        scanner.scan (chunk.data(), chunk.size());
    return scanner.hasSeen();
}

// Polls until the run is judged, as the screen's ticks do; false when it is
// not judged within the deadline. Counts the polls.
bool pollUntilJudged (BootloaderProbe& probe, int& polls, int timeoutMs = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (probe.isRunPending())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        probe.poll();
        ++polls;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool processExists (int pid) { return pid > 0 && KivTests::processExists (pid); }
} // namespace

TEST (IdentifierScanner, FindsTheTextHoweverItIsCut)
{
    const std::string id (identifier);

    // Cut in two at every place.
    for (size_t cut = 0; cut <= id.size(); ++cut)
    {
        SCOPED_TRACE (cut);
        EXPECT_TRUE (scanChunks ({"Device " + id.substr (0, cut), id.substr (cut) + "\n"}));
        EXPECT_TRUE (scanChunks ({"xx" + id.substr (0, cut), id.substr (cut)}));
    }

    // One byte at a time, and cut in three with a one-byte middle chunk.
    std::vector<std::string> bytes;
    for (const auto c : "Found: Device " + id + " ok")
        bytes.emplace_back (1, c);
    EXPECT_TRUE (scanChunks (bytes));
    EXPECT_TRUE (scanChunks ({"ID 7d4", "f", ":0e36"}));

    // A false start just before the real one, across the cut.
    EXPECT_TRUE (scanChunks ({"ID 7d4f:0e3ID 7d", "4f:0e36"}));
}

TEST (IdentifierScanner, DoesNotFindWhatIsNotThere)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"", ""},
        {"ID 7d4f:0e3", "7x"},     // one byte off, across the cut
        {"ID 7d4f:0e3", "", "x6"}, // an empty chunk does not join
        {"ID 7d4f:0e3\n6"},        // broken by a line feed
        {"id 7D4F:0E36"},          // another letter case
        {"ID 7d4f:", std::string (100, 'x'), "0e36"},
    };
    for (const auto& chunks : cases)
        EXPECT_FALSE (scanChunks (chunks));
}

TEST (BootloaderProbe, IdentifierAfterAFloodIsFoundAndEachPollReadsABoundedAmount)
{
    struct Case
    {
        int floodBytes;
        int minPolls; // each poll reads at most maxBytesPerPoll
    };
    const Case cases[] = {
        {0, 1},
        {2 << 20, 2},
        {9 << 20, 9},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.floodBytes);
        BootloaderProbe probe (identifier, createSystemToolProcess());
        ASSERT_TRUE (probe.start (idAfter (c.floodBytes, 0)));
        int polls = 0;
        ASSERT_TRUE (pollUntilJudged (probe, polls));
        EXPECT_TRUE (probe.hasFoundBootloader());
        EXPECT_GE (polls, c.minPolls);
        EXPECT_TRUE (probe.waitForToolEnd (2000));
    }
}

TEST (BootloaderProbe, RunThatShowsTheIdentifierIsStoppedAtOnce)
{
    // The identifier, then a minute of silence, as dfu-util uploading a large
    // alternate setting 0: the run ends well before the time bound.
    BootloaderProbe probe (identifier, createSystemToolProcess());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE (probe.start (idAfter (0, 60)));
    int polls = 0;
    ASSERT_TRUE (pollUntilJudged (probe, polls));
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (4000));
    EXPECT_TRUE (probe.hasFoundBootloader());

    EXPECT_TRUE (probe.waitForToolEnd (2000));
    EXPECT_FALSE (probe.isBusy());
    EXPECT_FALSE (processExists (ToolProcessTestAccess::getProcessId (probe.getProcess())));
}

TEST (BootloaderProbe, RunWithoutTheIdentifierFindsNothing)
{
    BootloaderProbe probe (identifier, createSystemToolProcess());
    ASSERT_TRUE (probe.start (flood (3 << 20)));
    int polls = 0;
    ASSERT_TRUE (pollUntilJudged (probe, polls));
    EXPECT_FALSE (probe.hasFoundBootloader());
    EXPECT_FALSE (probe.isBusy());
}

TEST (BootloaderProbe, RunIsStoppedOnceItShowsTheIdentifierOrPastTheBound)
{
    struct Case
    {
        const char* name;
        std::string output;
        bool found;
    };
    const Case cases[] = {
        {"identifier, then runs on", "Device ID 7d4f:0e36\n", true},
        {"identifier after a flood, then runs on", std::string (3 << 20, 'x') + "Device ID 7d4f:0e36\n", true},
        {"runs on silently", "", false},
        {"runs on after other output", "dfu-util: No DFU capable USB device available\n", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tool = std::make_shared<KivTests::FakeToolState>();
        tool->next.stdOut = c.output;
        tool->next.seconds = KivTests::FakeToolRun::untilKilled;
        BootloaderProbe probe (identifier, KivTests::makeFakeToolLauncher (tool)());
        ASSERT_TRUE (probe.start ({"dfu-util"}));

        // No time passes: a run that has shown the identifier is stopped and
        // judged as soon as it has been read; any other goes on.
        for (int i = 0; i < 10; ++i)
            probe.poll();
        EXPECT_EQ (probe.isRunPending(), !c.found);
        EXPECT_EQ (probe.hasFoundBootloader(), c.found);
        EXPECT_EQ (tool->killed, c.found ? 1 : 0);
        if (c.found)
        {
            EXPECT_FALSE (probe.isBusy());
            continue;
        }

        // Up to the bound the run goes on; past it, it is stopped.
        tool->advance (BootloaderProbe::timeLimitSeconds);
        probe.poll();
        EXPECT_TRUE (probe.isRunPending());
        EXPECT_EQ (tool->killed, 0);

        tool->advance (0.125);
        probe.poll();
        EXPECT_FALSE (probe.isRunPending());
        EXPECT_FALSE (probe.hasFoundBootloader());
        EXPECT_EQ (tool->killed, 1);
        EXPECT_FALSE (probe.isBusy());
    }
}

TEST (BootloaderProbe, KilledToolThatTakesTimeToEndKeepsTheProbeBusy)
{
    auto tool = std::make_shared<KivTests::FakeToolState>();
    tool->next.seconds = KivTests::FakeToolRun::untilKilled;
    tool->next.secondsToDie = 1;
    BootloaderProbe probe (identifier, KivTests::makeFakeToolLauncher (tool)());
    ASSERT_TRUE (probe.start ({"dfu-util"}));

    probe.stop();
    EXPECT_FALSE (probe.isRunPending());
    EXPECT_TRUE (probe.isBusy());
    EXPECT_FALSE (probe.start ({"dfu-util"})) << "a second run while the first still ends";

    tool->advance (1);
    probe.poll();
    EXPECT_FALSE (probe.isBusy());
    EXPECT_TRUE (probe.start ({"dfu-util"}));
    EXPECT_EQ (tool->mostRunning, 1);
}

TEST (BootloaderProbe, StopJudgesWhatTheToolWroteBeforeItDied)
{
    // Nothing was polled yet: the identifier is still in the pipe.
    BootloaderProbe probe (identifier, createSystemToolProcess());
    ASSERT_TRUE (probe.start (idAfter (100000, 60)));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const auto before = std::chrono::steady_clock::now();
    probe.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (500));
    EXPECT_FALSE (probe.isRunPending());
    EXPECT_TRUE (probe.hasFoundBootloader());

    EXPECT_TRUE (probe.waitForToolEnd (2000));
    EXPECT_FALSE (probe.isBusy());
    EXPECT_FALSE (processExists (ToolProcessTestAccess::getProcessId (probe.getProcess())));
}

TEST (BootloaderProbe, NoSecondRunWhileOneIsGoing)
{
    BootloaderProbe probe (identifier, createSystemToolProcess());
    ASSERT_TRUE (probe.start (hang()));
    const auto pid = ToolProcessTestAccess::getProcessId (probe.getProcess());
    EXPECT_FALSE (probe.start (hang()));
    EXPECT_EQ (ToolProcessTestAccess::getProcessId (probe.getProcess()), pid);
    EXPECT_TRUE (processExists (pid));
    probe.stop();
}

TEST (BootloaderProbe, ToolThatCannotStartIsNoRun)
{
    BootloaderProbe probe (identifier, createSystemToolProcess());
    EXPECT_FALSE (probe.start ({missingTool, "-l"}));
    EXPECT_FALSE (probe.isBusy());
    EXPECT_FALSE (probe.hasFoundBootloader());
}
} // namespace Oskra::Hardware::KivUpdater
