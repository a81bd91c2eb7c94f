#include "screen/BootloaderProbe.h"

#include <algorithm>
#include <chrono>

namespace Oskra::Hardware::KivUpdater
{
IdentifierScanner::IdentifierScanner (std::string textToFind)
    : text (std::move (textToFind))
{
}

void IdentifierScanner::scan (const char* data, size_t size)
{
    if (seen || size == 0 || text.empty())
        return;

    const auto keep = text.size() - 1;

    // Where the text may straddle the end of what came before and the start
    // of this chunk: the kept tail followed by this chunk's first bytes.
    if (!tail.empty())
    {
        auto joint = tail;
        joint.append (data, std::min (size, keep));
        if (joint.find (text) != std::string::npos)
        {
            seen = true;
            return;
        }
    }

    if (std::search (data, data + size, text.begin(), text.end()) != data + size)
    {
        seen = true;
        return;
    }

    if (size >= keep)
    {
        tail.assign (data + size - keep, keep);
    }
    else
    {
        tail.append (data, size);
        if (tail.size() > keep)
            tail.erase (0, tail.size() - keep);
    }
}

void IdentifierScanner::reset()
{
    tail.clear();
    seen = false;
}

BootloaderProbe::BootloaderProbe (juce::String identifier, std::unique_ptr<ToolProcess> processToUse)
    : process (std::move (processToUse))
    , scanner (identifier.toStdString())
{
}

BootloaderProbe::~BootloaderProbe() = default;

bool BootloaderProbe::start (const juce::StringArray& arguments)
{
    if (isBusy())
        return false;

    scanner.reset();

    // Both streams: dfu-util prints the device on its standard output and
    // its complaints on standard error. The output is left in the pipe until
    // it is read, so none of it is ever dropped.
    if (!process->start (arguments,
                         ToolProcess::wantStdOut | ToolProcess::wantStdErr,
                         ToolProcess::OutputMode::waitForReader))
        return false;

    runPending = true;
    return true;
}

void BootloaderProbe::poll()
{
    if (!runPending)
    {
        // A stopped tool is reaped here once it has ended.
        process->isRunning();
        return;
    }

    readAndScan (maxBytesPerPoll, maxSecondsPerPoll);

    // The identifier is printed before the upload of alternate setting 0,
    // which the probe has no use for: a run that has shown it is over.
    if (scanner.hasSeen())
        stop();
    else if (process->isOutputComplete())
        judge();
    else if (process->getSecondsRunning() > timeLimitSeconds)
        stop();
}

void BootloaderProbe::stop()
{
    if (!runPending)
        return;

    process->kill();

    // What the tool wrote before it died is still in the pipe, at most the
    // pipe's size: it is scanned before the run is judged, unless the
    // identifier has been seen already.
    if (!scanner.hasSeen())
        readAndScan (ToolProcess::maxPipeBytes, 1.0);
    judge();
}

bool BootloaderProbe::waitForToolEnd (int milliseconds) { return process->waitForEnd (milliseconds); }

bool BootloaderProbe::isBusy() { return runPending || process->isRunning(); }

void BootloaderProbe::readAndScan (int maxBytes, double maxSeconds)
{
    char chunk[64 * 1024];
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (maxSeconds);
    int total = 0;

    while (total < maxBytes)
    {
        const auto count = process->readOutput (chunk, std::min ((int) sizeof (chunk), maxBytes - total));
        if (count <= 0)
            break;

        scanner.scan (chunk, (size_t) count);
        if (watchOutput)
            watchOutput (chunk, (size_t) count);
        total += count;

        if (std::chrono::steady_clock::now() > until)
            break;
    }
}

void BootloaderProbe::judge()
{
    runPending = false;
    if (scanner.hasSeen())
        foundBootloader = true;
    if (watchJudged)
        watchJudged();
}
} // namespace Oskra::Hardware::KivUpdater
