/*
 * Plays the runs of a tool from a script, without starting a process. Every process made by one
 * launcher shares a FakeToolState: start() copies its next run and puts the requested output in a
 * buffer for readOutput(). No timer ends a run; isRunning(), getExitCode() and kill() first
 * compare the shared clock with the start time. The shared counts of running and killed runs
 * change along the way.
 */
#include "FakeToolLauncher.h"

#include <algorithm>
#include <cstring>

namespace KivTests
{
namespace
{
constexpr juce::uint32 killedExitCode = 128 + 9;

class FakeToolProcess final : public ToolProcess
{
public:
    explicit FakeToolProcess (std::shared_ptr<FakeToolState> stateToUse)
        : state (std::move (stateToUse))
    {
    }

    ~FakeToolProcess() override { kill(); }

    bool start (const juce::StringArray& arguments, int streamFlags) override
    {
        // Comes before the resets, as it needs the old run's start time and length; an unfinished
        // run counts as killed.
        kill();
        started = false;
        ended = false;
        exitCode = 0;
        output.clear();
        readPosition = 0;

        if (arguments.isEmpty() || !state->canStart)
            return false;

        state->starts.push_back (arguments);
        ++state->running;
        // A copy, so changing next later affects only later starts.
        run = state->next;
        startTime = state->now;
        started = true;

        if ((streamFlags & wantStdOut) != 0)
            output += run.stdOut;
        if ((streamFlags & wantStdErr) != 0)
            output += run.stdErr;
        return true;
    }

    bool isRunning() override
    {
        update();
        return started && !ended;
    }

    int readOutput (void* buffer, int maxBytes) override
    {
        if (buffer == nullptr || maxBytes <= 0)
            return 0;

        // readPosition never passes the size, so the subtraction cannot wrap; once all is read,
        // count is 0.
        const auto count = std::min ((size_t) maxBytes, output.size() - readPosition);
        std::memcpy (buffer, output.data() + readPosition, count);
        readPosition += count;
        return (int) count;
    }

    juce::uint32 getExitCode() override
    {
        update();
        return ended ? exitCode : 0;
    }

    double getSecondsRunning() const override { return started ? state->now - startTime : 0; }

    void kill() override
    {
        // A run whose time is already up ends with its own exit code here and is not counted as
        // killed.
        update();
        if (!started || ended)
            return;

        end (killedExitCode);
        ++state->killed;
    }

private:
    void update()
    {
        // Started at 2.0 with 0.125 s, a run ends once the clock reads 2.125; a negative length
        // never ends here.
        if (started && !ended && run.seconds >= 0 && state->now - startTime >= run.seconds)
            end (run.exitCode);
    }

    // Callers check that the run is started and not ended, so running drops once per start.
    void end (juce::uint32 code)
    {
        ended = true;
        exitCode = code;
        --state->running;
    }

    std::shared_ptr<FakeToolState> state;
    FakeToolRun run;
    std::string output;
    size_t readPosition = 0;
    double startTime = 0;
    juce::uint32 exitCode = 0;
    bool started = false;
    bool ended = false;
};
} // namespace

ToolLauncher makeFakeToolLauncher (std::shared_ptr<FakeToolState> state)
{
    return [state] { return std::make_unique<FakeToolProcess> (state); };
}
} // namespace KivTests

namespace KivTests::ToolRuns
{
namespace
{
FakeToolRun withOutput (std::string stdOut, std::string stdErr, juce::uint32 exitCode)
{
    FakeToolRun run;
    run.stdOut = std::move (stdOut);
    run.stdErr = std::move (stdErr);
    run.exitCode = exitCode;
    return run;
}
} // namespace

FakeToolRun present()
{
    return withOutput ("Found DFU: [7d4f:0e36] ver=0200, devnum=5, cfg=1, intf=0, alt=0, name=\"@Flash\"\n"
                       "Device ID 7d4f:0e36\n",
                       {},
                       0);
}

FakeToolRun onStdErr() { return withOutput ({}, "Device ID 7d4f:0e36\n", 73); }

FakeToolRun lowercase() { return withOutput ("device id 7D4F:0E36\n", {}, 0); }

FakeToolRun absent() { return withOutput ({}, "dfu-util: No DFU capable USB device available\n", 74); }

FakeToolRun hang()
{
    FakeToolRun run;
    run.seconds = FakeToolRun::untilKilled;
    return run;
}

FakeToolRun exitWith (juce::uint32 code) { return withOutput ("exiting\n", {}, code); }

// Exit code 137 as after kill(), but the run ends by the clock and leaves killed unchanged.
FakeToolRun killedBySignal() { return withOutput ({}, {}, 128 + 9); }

// 3000021 bytes in all, so a reader with a 4096-byte buffer needs 733 reads.
FakeToolRun flood() { return withOutput ("Device ID 7d4f:0e36\n" + std::string (3000000, 'x') + "\n", {}, 0); }
} // namespace KivTests::ToolRuns
