// Windows: juce::ChildProcess starts the tool, and a reader thread of our own
// drains its output pipe into a locked buffer, so the message thread never
// waits on the tool.
//
// Not yet done here (juce::ChildProcess offers none of them): running the
// tool in toolWorkingDirectory() (CreateProcess's lpCurrentDirectory), a job
// object that ends the tool with the program, and a kill that does not wait
// for the reader thread.
#include "platform/ToolOutputBuffer.h"
#include "platform/ToolProcess.h"
#include "platform/ToolProcessTestAccess.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Windows has no signals; a tool that kill() ended reports what a tool ended
// by SIGKILL reports elsewhere. (juce::ChildProcess::kill would leave exit
// code 0, which reads as success.)
constexpr int killSignal = 9;
constexpr juce::uint32 killedExitCode = 128 + killSignal;

// Windows hands a program one command line, which its C runtime splits into
// argv. JUCE's own joining drops empty arguments and does not double the
// backslashes in front of a quote, so the line is built here instead,
// following the runtime's rules: inside quotes, 2n backslashes before a quote
// are n backslashes and end the quoting, 2n + 1 are n and a literal quote.
juce::String quoteArgument (const juce::String& argument)
{
    if (argument.isNotEmpty() && !argument.containsAnyOf (" \t\n\v\""))
        return argument;

    juce::String quoted ("\"");
    int backslashes = 0;

    for (auto p = argument.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '\\')
        {
            ++backslashes;
            continue;
        }

        if (c == '"')
            quoted << juce::String::repeatedString ("\\", backslashes * 2 + 1);
        else
            quoted << juce::String::repeatedString ("\\", backslashes);

        quoted << juce::String::charToString (c);
        backslashes = 0;
    }

    return quoted + juce::String::repeatedString ("\\", backslashes * 2) + "\"";
}

// The program's own name is read differently: up to the next quote when it
// starts with one, otherwise up to the first blank, with no escapes at all.
// A Windows file name cannot hold a quote.
juce::String quoteProgram (const juce::String& program)
{
    return program.isEmpty() || program.containsAnyOf (" \t") ? program.quoted() : program;
}

juce::String buildCommandLine (const juce::StringArray& arguments)
{
    juce::String line = quoteProgram (arguments[0]);

    for (int i = 1; i < arguments.size(); ++i)
        line << ' ' << quoteArgument (arguments[i]);

    return line;
}

struct Impl
{
    // Touched only by the owner's thread.
    std::unique_ptr<juce::ChildProcess> child;
    std::thread reader;
    double startMs = 0;
    ToolProcess::OutputMode mode = ToolProcess::OutputMode::dropWhenFull;

    // Shared with the reader thread.
    std::mutex lock;
    ToolOutputBuffer output{(size_t) ToolProcess::maxBufferedBytes};
    bool ended = false;
    bool killed = false;
    juce::uint32 exitCode = 0;
    std::shared_ptr<std::function<void()>> onEnded;

    // The reader thread: hands each byte on as it arrives, then takes the
    // exit code once the tool has ended and its pipe is empty. JUCE's read
    // returns only when it has all the bytes asked for or the tool has ended,
    // so asking for more would hold back what has arrived; one byte at a time
    // costs two system calls a byte, which is plenty for what dfu-util prints.
    void readUntilEnd()
    {
        char byte = 0;

        while (child->readProcessOutput (&byte, 1) == 1)
        {
            std::unique_lock<std::mutex> guard (lock);

            // A reader that wants every byte makes the tool wait instead.
            while (mode == ToolProcess::OutputMode::waitForReader && !killed
                   && output.unreadBytes() >= (size_t) ToolProcess::maxBufferedBytes)
            {
                guard.unlock();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                guard.lock();
            }

            output.append (&byte, 1);
        }

        const auto code = child->getExitCode();
        std::weak_ptr<std::function<void()>> callback;
        {
            const std::lock_guard<std::mutex> guard (lock);
            exitCode = killed ? killedExitCode : code;
            ended = true;
            if (!killed)
                callback = onEnded;
        }

        // The owner hears of the end on its own thread; a call that arrives
        // after the object is gone finds nothing to run.
        if (!callback.expired())
            juce::MessageManager::callAsync (
                [callback]
                {
                    if (auto function = callback.lock())
                        (*function)();
                });
    }

    void joinReader()
    {
        if (reader.joinable())
            reader.join();
    }
};

class SystemToolProcess final : public ToolProcess
{
public:
    ~SystemToolProcess() override
    {
        kill();
        impl->joinReader();
    }

    bool start (const juce::StringArray& arguments, int streamFlags, OutputMode mode) override
    {
        kill();
        impl->joinReader();
        impl->child.reset();

        {
            const std::lock_guard<std::mutex> guard (impl->lock);
            impl->output.clear();
            impl->ended = false;
            impl->killed = false;
            impl->exitCode = 0;
            impl->mode = mode;
        }

        if (arguments.isEmpty())
            return false;

        int childFlags = 0;

        if ((streamFlags & wantStdOut) != 0)
            childFlags |= juce::ChildProcess::wantStdOut;

        if ((streamFlags & wantStdErr) != 0)
            childFlags |= juce::ChildProcess::wantStdErr;

        auto child = std::make_unique<juce::ChildProcess>();

        if (!child->start (buildCommandLine (arguments), childFlags))
            return false;

        impl->child = std::move (child);
        impl->startMs = juce::Time::getMillisecondCounterHiRes();
        impl->reader = std::thread ([state = impl.get()] { state->readUntilEnd(); });
        return true;
    }

    bool isRunning() override
    {
        if (impl->child == nullptr)
            return false;

        const std::lock_guard<std::mutex> guard (impl->lock);
        return !impl->ended;
    }

    int readOutput (void* buffer, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;

        const std::lock_guard<std::mutex> guard (impl->lock);
        return (int) impl->output.take (buffer, (size_t) maxBytes);
    }

    std::optional<juce::uint32> getExitCode() override
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        return impl->ended ? std::optional<juce::uint32> (impl->exitCode) : std::nullopt;
    }

    bool isOutputComplete() override
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        return impl->ended && impl->output.unreadBytes() == 0;
    }

    bool waitForEnd (int milliseconds) override
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (isRunning())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    double getSecondsRunning() const override
    {
        if (impl->child == nullptr)
            return 0;

        return (juce::Time::getMillisecondCounterHiRes() - impl->startMs) / 1000.0;
    }

    void kill() override
    {
        if (impl->child == nullptr)
            return;

        {
            const std::lock_guard<std::mutex> guard (impl->lock);

            if (impl->ended)
                return;

            impl->killed = true;
        }

        // Once the tool is gone the reader finds its pipe empty and ends.
        impl->child->kill();
        impl->joinReader();
    }

    void setEndedCallback (std::function<void()> callback) override
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->onEnded = callback ? std::make_shared<std::function<void()>> (std::move (callback)) : nullptr;
    }

private:
    std::unique_ptr<Impl> impl = std::make_unique<Impl>();
};
} // namespace

std::unique_ptr<ToolProcess> createSystemToolProcess() { return std::make_unique<SystemToolProcess>(); }

// juce::ChildProcess keeps the Windows process id to itself.
int ToolProcessTestAccess::getProcessId (const ToolProcess&) { return 0; }
} // namespace Oskra::Hardware::KivUpdater
