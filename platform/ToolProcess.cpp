// The life of one tool run, the same on every system, over the few calls of
// ToolChild.h that each system makes in its own way.
//
// Nothing here waits on the tool, except waitForEnd() and the destructor, and
// those for a bounded time only: kill() ends the tool and leaves noticing its
// end to a later call, since a tool inside an uninterruptible kernel call,
// such as a USB transfer, ends only when that call returns.

#include "platform/ToolProcess.h"
#include "platform/ToolChild.h"
#include "platform/ToolOutputBuffer.h"
#include "platform/ToolProcessTestAccess.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
constexpr size_t readChunkBytes = 64 * 1024;

constexpr int maxStartAttempts = 4;
constexpr int retryDelayMilliseconds[maxStartAttempts - 1] = {10, 50, 250};

// Every failed try at starting a tool in this program that the system
// described, also the ones a retry made good, for diagnosis: in JUCE's log
// (the debugger's output on Windows) and for the tests. Only the newest are
// kept.
std::mutex startFailuresLock;
juce::StringArray startFailures;
int startFailureCount = 0;

void recordStartFailure (const juce::String& program, const juce::String& description, int attempt)
{
    const std::lock_guard<std::mutex> guard (startFailuresLock);
    const auto line = "#" + juce::String (++startFailureCount) + " starting " + program + ", try "
                      + juce::String (attempt) + ": " + description;
    juce::Logger::writeToLog (line);

    startFailures.add (line);
    if (startFailures.size() > 100)
        startFailures.remove (0);
}

// A start can fail passingly (a system short of something for a moment, a
// starting process that dies in its own start-up): a few more tries, close
// together, so that it costs the user nothing. A tool that is not there or is
// no program fails at once.
std::unique_ptr<ToolChild> startWithRetries (const juce::StringArray& arguments, int streamFlags)
{
    for (int attempt = 1;; ++attempt)
    {
        ToolStartFailure failure;
        if (auto child = startToolChild (arguments, streamFlags, failure))
            return child;

        if (failure.description.isNotEmpty())
            recordStartFailure (arguments[0], failure.description, attempt);

        if (attempt >= maxStartAttempts || !failure.mayPass)
            return nullptr;

        std::this_thread::sleep_for (std::chrono::milliseconds (retryDelayMilliseconds[attempt - 1]));
    }
}

class SystemToolProcess final : public ToolProcess
{
public:
    // At the end the tool is given a short while to be gone, so that nothing
    // of the run outlives its owner in the normal case; one that takes longer
    // has been sent its end all the same.
    ~SystemToolProcess() override
    {
        kill();
        waitForEnd (endWaitMilliseconds);
    }

    bool start (const juce::StringArray& arguments, int streamFlags, OutputMode outputMode) override
    {
        kill();
        waitForEnd (endWaitMilliseconds);

        child.reset();
        output.clear();
        exitCode.reset();
        bytesOwedAfterEnd.reset();
        ended = killed = outputClosed = false;
        startTime.reset();
        mode = outputMode;

        if (arguments.isEmpty() || arguments[0].isEmpty())
            return false;

        // The owner's function as it is when the tool ends: a call that comes
        // after the owner has gone, has set another function or has killed
        // the tool (a call the system had posted before the kill) runs
        // nothing.
        std::function<void()> endedCall;
        if (onEnded != nullptr)
        {
            notKilled = std::make_shared<bool> (true);
            endedCall =
                [function = std::weak_ptr<std::function<void()>> (onEnded), run = std::weak_ptr<bool> (notKilled)]
            {
                if (auto f = function.lock(); f != nullptr && !run.expired())
                    (*f)();
            };
        }

        child = startWithRetries (arguments, streamFlags);
        if (child == nullptr)
            return false;

        if (endedCall)
            child->watch (std::move (endedCall));

        startTime = std::chrono::steady_clock::now();
        return true;
    }

    bool isRunning() override
    {
        pump();
        return child != nullptr && !ended;
    }

    bool isOutputComplete() override
    {
        pump();
        if (!ended)
            return false;
        return mode == OutputMode::dropWhenFull ? output.unreadBytes() == 0 : child->outputDone();
    }

    int readOutput (void* destination, int maxBytes) override
    {
        pump();
        if (destination == nullptr || maxBytes <= 0 || child == nullptr)
            return 0;

        if (mode == OutputMode::waitForReader)
            return (int) readFromChild (static_cast<char*> (destination), (size_t) maxBytes);

        return (int) output.take (destination, (size_t) maxBytes);
    }

    std::optional<juce::uint32> getExitCode() override
    {
        pump();
        return exitCode;
    }

    double getSecondsRunning() const override
    {
        if (!startTime)
            return 0;
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - *startTime).count();
    }

    void kill() override
    {
        if (child == nullptr)
            return;

        if (!killed)
        {
            child->kill();
            killed = true;
            notKilled.reset();
        }

        noticeEnd();

        // Output of a killed tool is of no more use, except to a reader that
        // wants every byte, which may still take what the tool wrote before
        // it died.
        if (mode == OutputMode::dropWhenFull)
            closeOutput();
    }

    bool waitForEnd (int milliseconds) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        for (;;)
        {
            pump();
            if (child == nullptr || ended)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    void setEndedCallback (std::function<void()> callback) override
    {
        onEnded = callback ? std::make_shared<std::function<void()>> (std::move (callback)) : nullptr;
    }

    int getProcessId() const { return child != nullptr ? child->processId() : 0; }

private:
    void pump()
    {
        if (child == nullptr || ended)
            return;

        if (mode == OutputMode::dropWhenFull)
            drain();

        noticeEnd();
    }

    // Takes the tool's status if it has ended, once, and settles what is
    // left of its output.
    void noticeEnd()
    {
        if (child == nullptr || ended)
            return;

        const auto status = child->tryReap();
        if (status.kind == ToolChild::Status::running)
            return;

        ended = true;

        // A tool ended by a signal reads as a shell reports it, never as a
        // success; a lost status is no exit code at all.
        if (status.kind == ToolChild::Status::exited)
            exitCode = (juce::uint32) status.value;
        else if (status.kind == ToolChild::Status::signalled)
            exitCode = 128 + (juce::uint32) status.value;

        // All the tool wrote before it ended can be read now. For a reader
        // that wants every byte, exactly what is waiting now is the rest of
        // the tool's output; anything later comes from what it left running.
        if (mode == OutputMode::dropWhenFull)
        {
            drain();
            closeOutput();
        }
        else if (const auto waiting = child->bytesWaiting(); waiting > 0)
            bytesOwedAfterEnd = waiting;
        else
            closeOutput();
    }

    // Reads what has arrived without waiting, after the end in waitForReader
    // mode no more than was owed then.
    size_t readFromChild (char* destination, size_t maxBytes)
    {
        size_t total = 0;
        while (total < maxBytes)
        {
            const auto wanted = std::min (maxBytes - total, bytesOwedAfterEnd.value_or (maxBytes));
            const auto got = wanted > 0 ? child->read (destination + total, wanted) : 0;
            if (got == 0)
                break;

            total += got;
            if (bytesOwedAfterEnd && (*bytesOwedAfterEnd -= got) == 0)
                closeOutput();
        }
        return total;
    }

    // Takes in what has arrived, without waiting. Bytes beyond the buffer's
    // limit are read and dropped, so the tool never waits on a full buffer
    // for long. One call reads at most about twice what can wait unread, so
    // a tool (or a leftover child) writing without pause cannot hold the
    // caller here.
    void drain()
    {
        if (outputClosed)
            return;

        scratch.resize (readChunkBytes);
        for (auto budget = 2 * child->capacity() + readChunkBytes; budget > 0;)
        {
            const auto got = readFromChild (scratch.data(), std::min (scratch.size(), budget));
            if (got == 0)
                return;
            budget -= got;
            output.append (scratch.data(), got);
        }
    }

    void closeOutput()
    {
        if (!outputClosed)
            child->closeOutput();
        outputClosed = true;
    }

    std::unique_ptr<ToolChild> child; // the last started run, kept after its end
    OutputMode mode = OutputMode::dropWhenFull;
    ToolOutputBuffer output{(size_t) ToolProcess::maxBufferedBytes};
    std::vector<char> scratch;
    std::optional<juce::uint32> exitCode;
    std::optional<size_t> bytesOwedAfterEnd;
    bool ended = false;
    bool killed = false;
    bool outputClosed = false;
    std::optional<std::chrono::steady_clock::time_point> startTime;
    std::shared_ptr<std::function<void()>> onEnded;
    std::shared_ptr<bool> notKilled; // held while the run's ended call may run
};
} // namespace

std::unique_ptr<ToolProcess> createSystemToolProcess() { return std::make_unique<SystemToolProcess>(); }

int ToolProcessTestAccess::getProcessId (const ToolProcess& process)
{
    const auto* system = dynamic_cast<const SystemToolProcess*> (&process);
    return system != nullptr ? system->getProcessId() : 0;
}

juce::StringArray ToolProcessTestAccess::getStartFailures()
{
    const std::lock_guard<std::mutex> guard (startFailuresLock);
    return startFailures;
}
} // namespace Oskra::Hardware::KivUpdater
