// The system's part of a tool run on Windows: the tool is started with
// CreateProcessW in the tools' working directory, in a job object of its own,
// with exactly its three standard handles passed on. Its output comes through
// an anonymous pipe that the caller's thread reads only as far as it is
// filled, and its end is seen by a look at the process without waiting, so
// nothing here waits on the tool. A wait registered with the system's thread
// pool posts the ended call. The run's life around these is in
// platform/ToolProcess.cpp.
#include "platform/ToolChild.h"
#include "platform/ToolProcessTestAccess.h"
#include "platform/ToolWorkingDirectory.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <memory>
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

// A handle closed with its owner; none is nullptr.
struct HandleCloser
{
    void operator() (HANDLE handle) const { CloseHandle (handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A pipe whose read end stays here and whose write end the tool gets
// (inheritable, so it can be put in the tool's list of handles to inherit).
// It holds about as much as Linux's, so a talkative tool writes on between
// two polls.
bool createOutputPipe (Handle& readEnd, Handle& writeEnd)
{
    SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readHandle = nullptr, writeHandle = nullptr;
    if (!CreatePipe (&readHandle, &writeHandle, &inheritable, pipeBufferBytes))
        return false;

    readEnd.reset (readHandle);
    writeEnd.reset (writeHandle);
    return SetHandleInformation (readEnd.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

Handle openNulDevice (DWORD access)
{
    SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto nul =
        CreateFileW (L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    return Handle (nul == INVALID_HANDLE_VALUE ? nullptr : nul);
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
    if (!SetInformationJobObject (job.get(), JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
        job.reset();

    return job;
}

// A failed call of a start with Windows' error; it may pass unless no retry
// mends it: a program that is not there or cannot run, a bad working folder,
// a bad argument.
ToolStartFailure describeFailure (const char* call, DWORD error)
{
    bool mayPass = true;
    if (juce::String (call) == "CreateProcessW")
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
                mayPass = false;
        }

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
    return {juce::String (call) + " failed with error " + juce::String ((juce::int64) error)
                + (message.isEmpty() ? juce::String() : " (" + message + ")"),
            mayPass};
}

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

class WindowsToolChild final : public ToolChild
{
public:
    WindowsToolChild (Handle newProcess, DWORD newProcessId, Handle newJob, Handle outputPipe)
        : process (std::move (newProcess))
        , job (std::move (newJob))
        , pipe (std::move (outputPipe))
        , id (newProcessId)
    {
    }

    // Closing the job's last handle ends whatever of the run is left.
    ~WindowsToolChild() override { stopWatch(); }

    // Reads no more than the pipe holds now, so that ReadFile never waits.
    // A broken pipe means that every writer has gone: the output is over.
    size_t read (char* destination, size_t maxBytes) override
    {
        DWORD available = 0, got = 0;
        if (pipe && !PeekNamedPipe (pipe.get(), nullptr, 0, nullptr, &available, nullptr))
            pipe.reset();
        if (available > 0
            && !ReadFile (pipe.get(), destination, (DWORD) std::min<size_t> (maxBytes, available), &got, nullptr))
            pipe.reset();
        return got;
    }

    size_t bytesWaiting() override
    {
        DWORD waiting = 0;
        return pipe && PeekNamedPipe (pipe.get(), nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
    }

    size_t capacity() const override { return pipeBufferBytes; }

    bool outputDone() override { return !pipe; }

    void closeOutput() override { pipe.reset(); }

    // Once the tool has ended, whatever it left running is ended too, so that
    // nothing else writes to its pipe. A code that could not be taken is
    // none; a killed tool reports the code its job was ended with.
    Status tryReap() override
    {
        if (WaitForSingleObject (process.get(), 0) != WAIT_OBJECT_0)
            return {};

        stopWatch();
        TerminateJobObject (job.get(), killedExitCode);

        DWORD code = 0;
        if (!GetExitCodeProcess (process.get(), &code))
            return {Status::lost};
        return {Status::exited, (int) code};
    }

    // Asks Windows to end the tool and whatever it started, and returns at
    // once: a tool held in a driver call ends only when that call returns,
    // and the message thread must not wait for it. After the reap the job is
    // empty already.
    void kill() override
    {
        stopWatch();
        TerminateJobObject (job.get(), killedExitCode);
    }

    int processId() const override { return (int) id; }

    // A thread of the system's pool waits on the process and posts the call.
    void watch (std::function<void()> onExit) override
    {
        onEnded = std::make_unique<std::function<void()>> (std::move (onExit));
        const auto post = [] (void* context, BOOLEAN)
        { juce::MessageManager::callAsync (*static_cast<std::function<void()>*> (context)); };
        if (!RegisterWaitForSingleObject (&wait, process.get(), post, onEnded.get(), INFINITE, WT_EXECUTEONLYONCE))
            wait = nullptr;
    }

private:
    // Waits for a post already under way, so that it never outlives onEnded.
    void stopWatch()
    {
        if (wait != nullptr)
            UnregisterWaitEx (std::exchange (wait, nullptr), INVALID_HANDLE_VALUE);
    }

    Handle process, job, pipe;
    const DWORD id;
    HANDLE wait = nullptr;
    std::unique_ptr<std::function<void()>> onEnded;
};
} // namespace

std::unique_ptr<ToolChild>
startToolChild (const juce::StringArray& arguments, int streamFlags, ToolStartFailure& failure)
{
    const auto fail = [&failure] (const char* call)
    {
        failure = describeFailure (call, GetLastError());
        return nullptr;
    };

    Handle readEnd, writeEnd;
    if (!createOutputPipe (readEnd, writeEnd))
        return fail ("CreatePipe (output pipe)");

    auto nulIn = openNulDevice (GENERIC_READ);
    auto nulOut = openNulDevice (GENERIC_WRITE);
    if (!nulIn || !nulOut)
        return fail ("CreateFileW (NUL)");

    auto job = createKillOnCloseJob();
    if (!job)
        return fail ("CreateJobObjectW/SetInformationJobObject");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nulIn.get();
    startup.StartupInfo.hStdOutput = (streamFlags & ToolProcess::wantStdOut) != 0 ? writeEnd.get() : nulOut.get();
    startup.StartupInfo.hStdError = (streamFlags & ToolProcess::wantStdErr) != 0 ? writeEnd.get() : nulOut.get();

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
    // A tool never runs in the user's own folder, where it may leave files:
    // without a private one it does not run.
    const auto& workingDirectory = toolWorkingDirectory();
    if (workingDirectory == juce::File())
    {
        failure = describeFailure ("no private working directory", ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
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
                         workingDirectoryPath.c_str(),
                         &startup.StartupInfo,
                         &info))
        return fail ("CreateProcessW");

    Handle process (info.hProcess);
    Handle thread (info.hThread);

    if (!AssignProcessToJobObject (job.get(), info.hProcess) || takeInjectedAssignFailure())
    {
        fail ("AssignProcessToJobObject");
        // Never ran a line of its own; it is gone before a next try starts.
        TerminateProcess (info.hProcess, killedExitCode);
        WaitForSingleObject (info.hProcess, 1000);
        return nullptr;
    }

    if (ResumeThread (thread.get()) == (DWORD) -1)
    {
        fail ("ResumeThread");
        TerminateJobObject (job.get(), killedExitCode);
        WaitForSingleObject (info.hProcess, 1000);
        return nullptr;
    }

    // Only the tool holds the write end now, so its pipe breaks when it ends.
    writeEnd.reset();
    return std::make_unique<WindowsToolChild> (std::move (process),
                                               info.dwProcessId,
                                               std::move (job),
                                               std::move (readEnd));
}

void ToolProcessTestAccess::failNextStartTries (int count) { injectedAssignFailures = count; }

} // namespace Oskra::Hardware::KivUpdater
