// Placeholder until the POSIX implementation lands: every start fails.
#include "profiles/ToolProcess.h"

namespace Oskra::Hardware::KivUpdater
{
// Holds no state, but must be a complete type before the destructor below, where the owning
// pointer deletes it.
struct ToolProcess::Impl
{
};

ToolProcess::ToolProcess()
    : impl (std::make_unique<Impl>())
{
}
ToolProcess::~ToolProcess() = default;
bool ToolProcess::start (const juce::StringArray&, int) { return false; }
bool ToolProcess::isRunning() { return false; }
bool ToolProcess::hasEnded() { return false; }
int ToolProcess::readOutput (void*, int) { return 0; }
juce::String ToolProcess::readAvailableOutput() { return {}; }
// Zero says nothing about success here: start() has already returned false, so no tool ran to give
// an exit code.
juce::uint32 ToolProcess::getExitCode() { return 0; }
bool ToolProcess::wasEndedBySignal() { return false; }
double ToolProcess::getSecondsRunning() const { return 0; }
void ToolProcess::kill() {}
} // namespace Oskra::Hardware::KivUpdater
