// The system's part of a tool run on Windows: the tool is started with
// CreateProcessW in the tools' working directory, in a job object of its own,
// with exactly its three standard handles passed on. A reader thread per run
// waits on the tool's output pipe and on the tool itself, so the message
// thread never waits on the tool; it also posts the ended call. The run's
// life around these is in platform/ToolProcess.cpp.
#include "platform/ToolChild.h"
#include "platform/ToolOutputBuffer.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// Windows has no signals; a tool that kill() ended reports what a tool ended
// by SIGKILL reports elsewhere, so it never reads as a success.
constexpr int killSignal = 9;
constexpr juce::uint32 killedExitCode = 128 + killSignal;

constexpr DWORD pipeBufferBytes = 256 * 1024;
constexpr DWORD readChunkBytes = 64 * 1024;

// Windows hands a program one command line, which its C runtime splits into
// argv. Inside quotes, 2n backslashes before a quote are n backslashes and end
// the quoting, 2n + 1 are n and a literal quote; other backslashes are kept.
// Empty arguments are kept as "".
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

std::wstring toWide (const juce::String& text) { return std::wstring (text.toWideCharPointer()); }

struct Handle
{
    HANDLE h = nullptr;

    Handle() = default;
    explicit Handle (HANDLE handle)
        : h (handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    Handle (Handle&& other) noexcept
        : h (std::exchange (other.h, nullptr))
    {
    }
    Handle& operator= (Handle&& other) noexcept
    {
        reset (std::exchange (other.h, nullptr));
        return *this;
    }
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
    ~Handle() { reset(); }

    void reset (HANDLE handle = nullptr)
    {
        if (h != nullptr)
            CloseHandle (h);
        h = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

    explicit operator bool() const { return h != nullptr; }
};

// A pipe whose read end the reader thread waits on (overlapped, kept here)
// and whose write end the tool gets (inheritable, so it can be put in the
// tool's list of handles to inherit). Anonymous pipes cannot be waited on,
// hence a named one with a name no one else uses.
bool createOutputPipe (Handle& readEnd, Handle& writeEnd)
{
    static std::atomic<unsigned> counter{0};
    const auto name = L"\\\\.\\pipe\\kiv-tool-output-" + std::to_wstring (GetCurrentProcessId()) + L"-"
                      + std::to_wstring (++counter) + L"-" + std::to_wstring (GetTickCount64());

    readEnd.reset (CreateNamedPipeW (name.c_str(),
                                     PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     1,
                                     0,
                                     pipeBufferBytes,
                                     0,
                                     nullptr));
    if (!readEnd)
        return false;

    SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    writeEnd.reset (CreateFileW (name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    return (bool) writeEnd;
}

Handle openNulDevice (DWORD access)
{
    SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle (
        CreateFileW (L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

// A job that ends every process in it once its last handle is closed: when the
// run is over, and when the program ends in any way, since Windows closes the
// handles of a process that ends.
Handle createKillOnCloseJob()
{
    Handle job (CreateJobObjectW (nullptr, nullptr));
    if (!job)
        return job;

    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject (job.h, JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
        job.reset();

    return job;
}

// One run of a tool. Shared by its owner and its reader thread, so that
// neither a kill nor a new start has to wait for the tool to be gone.
struct ToolRun
{
    Handle process, job, pipe;
    DWORD processId = 0;
    ToolProcess::OutputMode mode = ToolProcess::OutputMode::dropWhenFull;

    std::mutex lock;
    std::condition_variable outputTaken;
    // What the reader thread has taken from the pipe and the owner not yet.
    ToolOutputBuffer output{(size_t) ToolProcess::maxBufferedBytes};
    bool readerDone = false; // all the tool wrote is in output (or dropped)
    bool processEnded = false;
    bool killed = false;
    bool closed = false; // the owner reads no more: what comes is dropped
    std::optional<juce::uint32> exitCode;

    // Run on the message thread when the tool ends by itself.
    std::function<void()> onEnded;

    // Hands a chunk on. A reader that wants every byte (waitForReader) makes
    // the tool wait instead, while a full pipe's worth is unread and the run
    // has not been killed; otherwise what does not fit is dropped.
    void append (const char* data, size_t count)
    {
        std::unique_lock<std::mutex> guard (lock);

        if (mode == ToolProcess::OutputMode::waitForReader)
            outputTaken.wait (
                guard,
                [&] { return killed || closed || output.unreadBytes() + count <= (size_t) ToolProcess::maxPipeBytes; });

        if (!closed)
            output.append (data, count);
    }

    // Notices the tool's end; called with the lock held.
    bool seeEnd()
    {
        if (!processEnded && WaitForSingleObject (process.h, 0) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            if (GetExitCodeProcess (process.h, &code))
                exitCode = (juce::uint32) code;
            processEnded = true;
        }

        return processEnded;
    }

    // The reader thread. Reads whatever arrives while the tool runs. Once the
    // tool has ended, everything it wrote is in the pipe: that is read to the
    // last byte before the reader is done. (Taking the end of the process as
    // the end of its output, as juce::ChildProcess's read does, loses what
    // the tool wrote between a look at the empty pipe and its exit.) A
    // process the tool left behind may hold the pipe open, so the pipe's end
    // is not waited for.
    void readUntilEnd()
    {
        Handle readDone (CreateEventW (nullptr, TRUE, FALSE, nullptr));
        std::vector<char> chunk (readChunkBytes);
        bool toolEnded = false;

        while (readDone)
        {
            OVERLAPPED request{};
            request.hEvent = readDone.h;
            DWORD count = 0;

            if (ReadFile (pipe.h, chunk.data(), readChunkBytes, &count, &request))
            {
                append (chunk.data(), count);
                continue;
            }

            if (GetLastError() != ERROR_IO_PENDING)
                break; // every writer has closed the pipe

            if (!toolEnded)
            {
                const HANDLE waits[] = {readDone.h, process.h};
                toolEnded = WaitForMultipleObjects (2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;

                // Whatever the tool left running ends with it, so that nothing
                // else writes to the pipe from now on.
                if (toolEnded)
                    TerminateJobObject (job.h, killedExitCode);
            }

            // With the tool gone and the pipe empty, nothing of the tool's is
            // left to read; the request is taken back. It may still complete
            // with bytes that came meanwhile.
            DWORD available = 0;
            if (toolEnded && PeekNamedPipe (pipe.h, nullptr, 0, nullptr, &available, nullptr) && available == 0)
                CancelIoEx (pipe.h, &request);

            if (GetOverlappedResult (pipe.h, &request, &count, TRUE))
                append (chunk.data(), count);
            else if (GetLastError() != ERROR_MORE_DATA)
                break;
        }

        WaitForSingleObject (process.h, INFINITE);
        pipe.reset();

        bool wasKilled = false;
        {
            const std::lock_guard<std::mutex> guard (lock);
            seeEnd();
            readerDone = true;
            job.reset();
            wasKilled = killed;
        }

        // The owner hears of the end on the message thread, where it is also
        // destroyed; the function it gave finds out whether it is still there.
        if (!wasKilled && onEnded)
            juce::MessageManager::callAsync (onEnded);
    }
};

// Why one try at starting a tool failed: the call and Windows' error.
struct StartFailure
{
    const char* call = "";
    DWORD error = 0;

    // False for what no retry mends: a program that is not there or cannot
    // run, a bad working folder, a bad argument.
    bool mayPass() const
    {
        if (juce::String (call) != "CreateProcessW")
            return true;

        switch (error)
        {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_ACCESS_DENIED:
            case ERROR_INVALID_NAME:
            case ERROR_BAD_PATHNAME:
            case ERROR_DIRECTORY:
            case ERROR_FILENAME_EXCED_RANGE:
            case ERROR_BAD_EXE_FORMAT:
            case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            case ERROR_INVALID_PARAMETER:
                return false;
            default:
                return true;
        }
    }

    juce::String describe() const
    {
        wchar_t* text = nullptr;
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr,
                        error,
                        0,
                        reinterpret_cast<wchar_t*> (&text),
                        0,
                        nullptr);
        const juce::String message = text != nullptr ? juce::String (text).trim() : juce::String();
        LocalFree (text);
        return juce::String (call) + " failed with error " + juce::String ((juce::int64) error)
               + (message.isEmpty() ? juce::String() : " (" + message + ")");
    }
};

constexpr int maxStartAttempts = 4;
constexpr DWORD retryDelayMilliseconds[maxStartAttempts - 1] = {10, 50, 250};

// Every failed try at starting a tool in this program, also the ones a retry
// made good, for diagnosis: in the debugger's output (JUCE's log) and for the
// tests. Only the newest are kept.
std::mutex startFailuresLock;
juce::StringArray startFailures;
int startFailureCount = 0;

// Tests make the next tries fail where a passing failure was seen, so that
// the retry is shown on real processes.
std::atomic<int> injectedAssignFailures{0};

bool takeInjectedAssignFailure()
{
    for (auto left = injectedAssignFailures.load(); left > 0;)
        if (injectedAssignFailures.compare_exchange_weak (left, left - 1))
        {
            // What Windows reports for a process that ended before it was put
            // in its job (STATUS_PROCESS_IS_TERMINATING).
            SetLastError (ERROR_ACCESS_DENIED);
            return true;
        }
    return false;
}

void recordStartFailure (const juce::String& program, const StartFailure& failure, int attempt)
{
    const std::lock_guard<std::mutex> guard (startFailuresLock);
    const auto line = "#" + juce::String (++startFailureCount) + " starting " + program + ", try "
                      + juce::String (attempt) + ": " + failure.describe();
    juce::Logger::writeToLog (line);

    startFailures.add (line);
    if (startFailures.size() > 100)
        startFailures.remove (0);
}

class WindowsToolChild final : public ToolChild
{
public:
    explicit WindowsToolChild (std::shared_ptr<ToolRun> newRun)
        : run (std::move (newRun))
    {
    }

    size_t read (char* destination, size_t maxBytes) override
    {
        size_t taken = 0;
        {
            const std::lock_guard<std::mutex> guard (run->lock);
            taken = run->output.take (destination, maxBytes);
        }

        if (taken > 0)
            run->outputTaken.notify_all();

        return taken;
    }

    size_t capacity() const override { return (size_t) ToolProcess::maxBufferedBytes; }

    bool outputDone() override
    {
        const std::lock_guard<std::mutex> guard (run->lock);
        return run->readerDone && run->output.unreadBytes() == 0;
    }

    void closeOutput() override
    {
        {
            const std::lock_guard<std::mutex> guard (run->lock);
            run->closed = true;
            run->output.clear();
        }
        run->outputTaken.notify_all();
    }

    // Output dropped when full is all taken in before the end is reported,
    // as a reader of it expects; a reader that wants every byte reads on
    // after the end. A killed tool reports what a tool ended by SIGKILL
    // reports elsewhere (its job ends it with that code); a code that could
    // not be taken is none.
    Status tryReap() override
    {
        const std::lock_guard<std::mutex> guard (run->lock);
        const bool ended =
            run->mode == ToolProcess::OutputMode::waitForReader ? run->seeEnd() : run->readerDone && run->seeEnd();
        if (!ended)
            return {};
        if (!run->exitCode)
            return {Status::lost};
        return {Status::exited, (int) *run->exitCode};
    }

    // Asks Windows to end the tool and whatever it started, and returns at
    // once: a tool held in a driver call ends only when that call returns,
    // and the message thread must not wait for it. The run's reader notices
    // the end, and no longer makes the tool wait for a reader of its output.
    void kill() override
    {
        {
            const std::lock_guard<std::mutex> guard (run->lock);
            if (run->readerDone)
                return;

            run->killed = true;
            if (!run->processEnded)
                TerminateJobObject (run->job.h, killedExitCode);
        }

        run->outputTaken.notify_all();
    }

    int processId() const override { return (int) run->processId; }

private:
    std::shared_ptr<ToolRun> run;
};

// One try at starting the tool: the run, or nothing with the call that
// failed and its error in failure.
std::shared_ptr<ToolRun> startOnce (const juce::StringArray& arguments,
                                    int streamFlags,
                                    ToolProcess::OutputMode mode,
                                    const std::function<void()>& onEnded,
                                    StartFailure& failure)
{
    const auto fail = [&failure] (const char* call)
    {
        failure = {call, GetLastError()};
        return nullptr;
    };

    auto newRun = std::make_shared<ToolRun>();
    newRun->mode = mode;
    newRun->onEnded = onEnded;
    Handle writeEnd;
    if (!createOutputPipe (newRun->pipe, writeEnd))
        return fail ("CreateNamedPipeW/CreateFileW (output pipe)");

    auto nulIn = openNulDevice (GENERIC_READ);
    auto nulOut = openNulDevice (GENERIC_WRITE);
    if (!nulIn || !nulOut)
        return fail ("CreateFileW (NUL)");

    newRun->job = createKillOnCloseJob();
    if (!newRun->job)
        return fail ("CreateJobObjectW/SetInformationJobObject");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nulIn.h;
    startup.StartupInfo.hStdOutput = (streamFlags & ToolProcess::wantStdOut) != 0 ? writeEnd.h : nulOut.h;
    startup.StartupInfo.hStdError = (streamFlags & ToolProcess::wantStdErr) != 0 ? writeEnd.h : nulOut.h;

    // The child inherits these and nothing else, whatever else of the
    // program's is inheritable at the moment.
    HANDLE inherited[3];
    DWORD inheritedCount = 0;
    for (auto h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError})
        if (std::find (inherited, inherited + inheritedCount, h) == inherited + inheritedCount)
            inherited[inheritedCount++] = h;

    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList (nullptr, 1, 0, &attributeBytes);
    std::vector<char> attributeStorage (attributeBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributeStorage.data());
    if (!InitializeProcThreadAttributeList (attributes, 1, 0, &attributeBytes))
        return fail ("InitializeProcThreadAttributeList");

    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype (&DeleteProcThreadAttributeList)>
        attributeList (attributes, &DeleteProcThreadAttributeList);

    if (!UpdateProcThreadAttribute (attributes,
                                    0,
                                    PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    inherited,
                                    inheritedCount * sizeof (HANDLE),
                                    nullptr,
                                    nullptr))
        return fail ("UpdateProcThreadAttribute (handle list)");

    startup.lpAttributeList = attributes;

    // Started suspended, so that it is in its job before it can start anything
    // of its own.
    auto commandLine = toWide (buildCommandLine (arguments));
    const auto& workingDirectory = toolWorkingDirectory();
    const auto workingDirectoryPath = toWide (workingDirectory.getFullPathName());
    PROCESS_INFORMATION info{};
    if (!CreateProcessW (nullptr,
                         commandLine.data(),
                         nullptr,
                         nullptr,
                         TRUE,
                         EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW
                             | CREATE_UNICODE_ENVIRONMENT,
                         nullptr,
                         workingDirectory == juce::File() ? nullptr : workingDirectoryPath.c_str(),
                         &startup.StartupInfo,
                         &info))
        return fail ("CreateProcessW");

    newRun->process.reset (info.hProcess);
    newRun->processId = info.dwProcessId;
    Handle thread (info.hThread);

    if (!AssignProcessToJobObject (newRun->job.h, info.hProcess) || takeInjectedAssignFailure())
    {
        fail ("AssignProcessToJobObject");
        // Never ran a line of its own; it is gone before a next try starts.
        TerminateProcess (info.hProcess, killedExitCode);
        WaitForSingleObject (info.hProcess, 1000);
        return nullptr;
    }

    if (ResumeThread (thread.h) == (DWORD) -1)
    {
        fail ("ResumeThread");
        TerminateJobObject (newRun->job.h, killedExitCode);
        WaitForSingleObject (info.hProcess, 1000);
        return nullptr;
    }

    // Only the tool holds the write end now, so its pipe breaks when it ends.
    writeEnd.reset();
    return newRun;
}

} // namespace

std::unique_ptr<ToolChild> startToolChild (const juce::StringArray& arguments,
                                           int streamFlags,
                                           ToolProcess::OutputMode mode,
                                           std::function<void()> onEnded)
{
    // A start can fail passingly (a system short of something for a moment,
    // a starting process that dies in its own start-up): a few more tries,
    // close together, so that it costs the user nothing. A tool that is not
    // there or is no program fails at once.
    for (int attempt = 1;; ++attempt)
    {
        StartFailure failure;
        if (auto newRun = startOnce (arguments, streamFlags, mode, onEnded, failure))
        {
            std::thread ([newRun] { newRun->readUntilEnd(); }).detach();
            return std::make_unique<WindowsToolChild> (newRun);
        }

        recordStartFailure (arguments[0], failure, attempt);

        if (attempt >= maxStartAttempts || !failure.mayPass())
            return nullptr;

        Sleep (retryDelayMilliseconds[attempt - 1]);
    }
}

void ToolProcessTestAccess::failNextStartTries (int count) { injectedAssignFailures = count; }

juce::StringArray ToolProcessTestAccess::getStartFailures()
{
    const std::lock_guard<std::mutex> guard (startFailuresLock);
    return startFailures;
}
} // namespace Oskra::Hardware::KivUpdater
