#pragma once

#include "platform/ToolProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace KivTests
{
using namespace Oskra::Hardware::KivUpdater;

// What one run of the fake tool does. All its output can be read at once
// after the start; it ends once the fake clock has moved on by `seconds`.
struct FakeToolRun
{
    std::string stdOut;
    std::string stdErr;
    juce::uint32 exitCode = 0; // 128 + N stands for a tool ended by signal N
    double seconds = 0.125;    // negative: runs until it is killed

    static constexpr double untilKilled = -1;
};

// The script and the records shared by every process the fake launcher
// makes. Nothing runs: a test sets what the next start does, moves the clock
// and reads what was started.
struct FakeToolState
{
    // The fake clock, in seconds. Moved by binary fractions (such as the
    // runs' 0.125 s) it adds up exactly.
    double now = 0;

    bool canStart = true; // false: every start fails, as for a missing tool
    FakeToolRun next;     // what each start does from now on

    std::vector<juce::StringArray> starts; // argument list of every successful start
    int running = 0;                       // runs neither ended nor killed
    int killed = 0;                        // runs ended by kill()

    void advance (double seconds) { now += seconds; }
};

// The fake tool's runs that stand for what dfu-util prints with and without
// the bootloader attached, and for its other endings.
namespace ToolRuns
{
FakeToolRun present();   // the identifier on standard output, exit 0
FakeToolRun onStdErr();  // the identifier on standard error, exit 73
FakeToolRun lowercase(); // the identifier in other letter case, exit 0
FakeToolRun absent();    // "No DFU capable USB device available", exit 74
FakeToolRun hang();      // runs until it is killed
FakeToolRun exitWith (juce::uint32 code);
FakeToolRun killedBySignal(); // ended by SIGKILL
FakeToolRun flood();          // the identifier, then 3 MB of text, exit 0
} // namespace ToolRuns

// A ToolLauncher whose processes follow state instead of running anything.
ToolLauncher makeFakeToolLauncher (std::shared_ptr<FakeToolState> state);
} // namespace KivTests
