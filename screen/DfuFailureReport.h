#pragma once

#include "screen/DfuFailureClassifier.h"

#include <optional>
#include <set>

namespace Oskra::Hardware::KivUpdater
{
// Decides which failure causes the status log gets, from the probe runs'
// and the installation's output. Each cause is said once for the life of
// the screen.
//
// Probe: a run's causes are said when the run is judged. What dfu-util
// reports about reaching the device (another DFU device, a busy device) is
// said at once; a missing permission or driver only once it has been seen
// on two runs in a row, since right after the device appears it can pass
// (udev applies its rule a moment after the device is added). What belongs
// to a download is never said from a probe.
//
// Installation: its output is classified while it runs; its causes are said
// once it has failed (the exit code stays the judge), then every cause that
// the rest of its output still shows. A failed installation ends with its
// causes even when they were said before (by the probe, or by an earlier
// installation): each once for each installation.
//
// A tool that cannot be started is said once.
class DfuFailureReport
{
public:
    explicit DfuFailureReport (DfuFailureClassifier::System system = DfuFailureClassifier::thisSystem);

    // The device whose open failures count (see DfuFailureClassifier).
    void setDeviceId (const std::string& id)
    {
        probeRun.setDeviceId (id);
        install.setDeviceId (id);
    }

    void takeProbeOutput (const char* data, size_t size);

    // The end of a probe run: the causes to say now.
    std::vector<DfuFailure> probeRunJudged();

    // True when the latest judged probe run showed a cause that has not been
    // said yet (one that needs a second run in a row): another run says it.
    bool isProbeCauseUnsaid() const { return probeCauseUnsaid; }

    // A new installation: its output so far is forgotten.
    void installStarted();
    void takeInstallOutput (const char* data, size_t size);

    // True when the installation's whole output shows a complete download
    // whose only fault was the status read after completion (see
    // DfuFailureClassifier).
    bool installEndedWithOnlyStatusLost();

    // The installation has failed, for the given reason when the profile
    // refused it before the tool ran: the causes to say now.
    std::vector<DfuFailure> installFailed (std::optional<DfuFailure> refusal);

    // True from a failure until the install output has been read to its end.
    bool isReadingFailedInstall() const { return readingFailedInstall; }

    // More output of a failed installation (or its end, with no data):
    // the causes to say now.
    std::vector<DfuFailure> takeFailedInstallOutput (const char* data, size_t size, bool outputComplete);

    // The program's own dfu-util could not be started: the cause to say now.
    std::vector<DfuFailure> toolCannotStart();

private:
    std::vector<DfuFailure> sayNew (const std::vector<DfuFailure>& causes);
    std::vector<DfuFailure> sayOfInstall (const std::vector<DfuFailure>& causes);

    DfuFailureClassifier probeRun, install;
    std::set<DfuFailure> previousProbeRun;
    std::set<DfuFailure> said;
    std::set<DfuFailure> saidOfInstall;
    bool readingFailedInstall = false;
    bool probeCauseUnsaid = false;
};
} // namespace Oskra::Hardware::KivUpdater
