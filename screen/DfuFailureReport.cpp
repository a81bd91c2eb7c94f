/*
 * Passes probe and installation output through two separate classifiers and returns the causes to
 * report now. A probe run goes through takeProbeOutput() and probeRunJudged(); an installation
 * through installStarted(), takeInstallOutput() and installFailed(), then
 * takeFailedInstallOutput() for the rest. Both record what they return in one shared set, but only
 * probe causes and a tool that cannot start are filtered by it.
 */
#include "screen/DfuFailureReport.h"

namespace Oskra::Hardware::KivUpdater
{
namespace
{
bool needsTwoRuns (DfuFailure cause)
{
    return cause == DfuFailure::noPermission || cause == DfuFailure::noDriver || cause == DfuFailure::usbUnsupported;
}

bool belongsToProbe (DfuFailure cause)
{
    return needsTwoRuns (cause) || cause == DfuFailure::severalDevices || cause == DfuFailure::deviceBusy;
}
} // namespace

DfuFailureReport::DfuFailureReport (DfuFailureClassifier::System system)
    : probeRun (system)
    , install (system)
{
}

void DfuFailureReport::takeProbeOutput (const char* data, size_t size) { probeRun.take (data, size); }

std::vector<DfuFailure> DfuFailureReport::probeRunJudged()
{
    probeRun.finish();

    std::vector<DfuFailure> now;
    std::set<DfuFailure> thisRun;
    for (const auto cause : probeRun.getCauses())
    {
        if (!belongsToProbe (cause))
            continue;
        thisRun.insert (cause);
        // A noPermission seen on run 1 is held back; if run 2 shows it too, previousProbeRun
        // contains it and it is said. A run without it in between starts the count again.
        if (!needsTwoRuns (cause) || previousProbeRun.count (cause) != 0)
            now.push_back (cause);
    }

    previousProbeRun = thisRun;
    probeRun.reset();
    const auto toSay = sayNew (now);

    probeCauseUnsaid = false;
    // Must come after sayNew(), which updates the said set: only causes still held back count
    // here.
    for (const auto cause : thisRun)
        probeCauseUnsaid = probeCauseUnsaid || said.count (cause) == 0;
    return toSay;
}

void DfuFailureReport::installStarted()
{
    install.reset();
    saidOfInstall.clear();
    readingFailedInstall = false;
}

void DfuFailureReport::takeInstallOutput (const char* data, size_t size) { install.take (data, size); }

bool DfuFailureReport::installEndedWithOnlyStatusLost()
{
    // Judges a last line without a line end first, since it may decide the ending. Repeating this
    // is harmless, as an empty line changes nothing.
    install.finish();
    return install.endedWithOnlyStatusLostAfterDownload();
}

std::vector<DfuFailure> DfuFailureReport::installFailed (std::optional<DfuFailure> refusal)
{
    // The tool never ran, so there is no output left to read and readingFailedInstall stays false.
    if (refusal)
        return sayOfInstall ({*refusal});

    readingFailedInstall = true;
    return sayOfInstall (install.getCauses());
}

std::vector<DfuFailure> DfuFailureReport::toolCannotStart() { return sayNew ({DfuFailure::toolMissing}); }

std::vector<DfuFailure> DfuFailureReport::takeFailedInstallOutput (const char* data, size_t size, bool outputComplete)
{
    if (!readingFailedInstall)
        return {};

    install.take (data, size);
    if (outputComplete)
    {
        install.finish();
        readingFailedInstall = false;
    }
    // The classifier returns its whole list each time; saidOfInstall reduces it to the new causes.
    return sayOfInstall (install.getCauses());
}

std::vector<DfuFailure> DfuFailureReport::sayOfInstall (const std::vector<DfuFailure>& causes)
{
    std::vector<DfuFailure> now;
    for (const auto cause : causes)
        if (saidOfInstall.insert (cause).second)
            now.push_back (cause);
    // Recorded so that a later probe stays silent about them.
    said.insert (now.begin(), now.end());
    return now;
}

std::vector<DfuFailure> DfuFailureReport::sayNew (const std::vector<DfuFailure>& causes)
{
    std::vector<DfuFailure> now;
    for (const auto cause : causes)
        if (said.insert (cause).second)
            now.push_back (cause);
    return now;
}
} // namespace Oskra::Hardware::KivUpdater
