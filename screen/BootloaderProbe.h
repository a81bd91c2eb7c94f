#pragma once

#include "platform/ToolProcess.h"

#include <functional>
#include <memory>
#include <string>

namespace Oskra::Hardware::KivUpdater
{
// Looks for a fixed text in a byte stream that arrives in chunks of any size,
// also when the text straddles two or more chunks. Only the last
// (text length - 1) bytes are kept between chunks.
class IdentifierScanner
{
public:
    explicit IdentifierScanner (std::string textToFind);

    void scan (const char* data, size_t size);
    bool hasSeen() const { return seen; }
    void reset();

private:
    std::string text;
    std::string tail;
    bool seen = false;
};

// The bootloader probe: one run of the probe tool at a time, watched from the
// message thread without ever waiting on it.
//
// A run is started, its output scanned as it arrives, and it is judged once
// it is over: when its output has shown the identifier (the tool is then
// stopped), when the tool has ended and every byte it wrote has been
// scanned, when it has run past the time bound, or when it is stopped. A run
// whose output held the identifier finds the bootloader however it ended.
//
// The tool's output stays in its pipe until the probe reads it, so nothing is
// dropped: a talkative tool waits for the probe instead. Each poll() reads
// and scans a bounded amount, so no single call holds the message thread
// for long.
//
// A stopped tool is killed but not waited for; it counts as still going
// until it is reaped by a later call, so a new run (or the installation)
// never overlaps it.
class BootloaderProbe
{
public:
    BootloaderProbe (juce::String identifier, std::unique_ptr<ToolProcess> process);
    ~BootloaderProbe();

    // A run longer than this is stopped and judged on what it printed.
    static constexpr double timeLimitSeconds = 5.0;

    // Most output read and scanned in one poll(), in bytes and in time.
    static constexpr int maxBytesPerPoll = 1 << 20;
    static constexpr double maxSecondsPerPoll = 0.004;

    // Starts a run with the whole argument list, capturing both streams.
    // Does nothing and returns false while an earlier run is still going or
    // when the tool cannot be started.
    bool start (const juce::StringArray& arguments);

    // Reads and scans what output has arrived (within the per-poll bound),
    // stops the run once it has shown the identifier or past the time bound,
    // and judges it once it is over; reaps a stopped tool that has ended
    // since. Never waits.
    void poll();

    // Ends the run now: kills the tool, scans what it wrote before it died
    // and judges the run. Does not wait for the tool to end.
    void stop();

    // Waits at most the given time for a stopped tool to end and be reaped;
    // true when no tool is left.
    bool waitForToolEnd (int milliseconds);

    // True while a run is going: started and not yet judged, or stopped but
    // its tool not yet reaped.
    bool isBusy();

    // True while a started run has not been judged yet.
    bool isRunPending() const { return runPending; }

    // True once a judged run's output held the identifier; stays true.
    bool hasFoundBootloader() const { return foundBootloader; }

    // Runs the given function on the message thread as soon as a run's tool
    // ends by itself (see ToolProcess::setEndedCallback).
    void onToolEnded (std::function<void()> callback) { process->setEndedCallback (std::move (callback)); }

    // Shows output to a watcher as it is read (every byte of each run, in
    // order) and tells it when each run has been judged.
    void watchRuns (std::function<void (const char*, size_t)> output, std::function<void()> judged)
    {
        watchOutput = std::move (output);
        watchJudged = std::move (judged);
    }

    // The tool of the latest run, for tests that look at the process.
    ToolProcess& getProcess() { return *process; }

private:
    void readAndScan (int maxBytes, double maxSeconds);
    void judge();

    std::unique_ptr<ToolProcess> process;
    IdentifierScanner scanner;
    bool runPending = false;
    bool foundBootloader = false;
    std::function<void (const char*, size_t)> watchOutput;
    std::function<void()> watchJudged;
};
} // namespace Oskra::Hardware::KivUpdater
