#pragma once

#include "profiles/DfuFailure.h"

#include <string>
#include <utility>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
// Recognises why a dfu-util run failed from the text it printed (both
// streams in one), fed in chunks of any size. Lines end at '\n' or '\r'
// (dfu-util redraws its progress bar with '\r' and may print an error right
// after it). Each cause is recorded once, in the order first seen.
class DfuFailureClassifier
{
public:
    // The same text means another cause on each system: dfu-util's
    // LIBUSB_ERROR_ACCESS is a missing permission on Linux, but on Windows
    // a device held by another program.
    enum class System
    {
        onLinux,
        onWindows
    };

#ifdef _WIN32
    static constexpr System thisSystem = System::onWindows;
#else
    static constexpr System thisSystem = System::onLinux;
#endif

    explicit DfuFailureClassifier (System system = thisSystem);

    // Counts a device that cannot be opened only when it is this one
    // ("7d4f:0e36", as dfu-util names it); any device when empty. Another
    // maker's device that cannot be opened is no trouble of the drum's.
    void setDeviceId (std::string id) { deviceId = std::move (id); }

    void take (const char* data, size_t size);

    // Judges a last line that has no line end.
    void finish();

    // Forgets every cause and any unfinished line.
    void reset();

    const std::vector<DfuFailure>& getCauses() const { return causes; }

    // True when the download was done and the only thing that went wrong
    // after it was the status read after completion: a device that is not
    // manifestation tolerant may reset itself (leave the bus) once the whole
    // image is in, so dfu-util loses that read and exits 74. Judges the
    // lines seen so far; finish() first for the last one.
    bool endedWithOnlyStatusLostAfterDownload() const { return ending == Ending::statusLostAfterCompletion; }
    bool has (DfuFailure cause) const;

    // Longest line kept; the rest of a longer line is not looked at.
    static constexpr size_t maxLineLength = 1024;

private:
    void judgeLine();
    void followEnding();
    void add (DfuFailure cause);

    enum class Ending
    {
        beforeDownloadDone,
        downloadDone,              // only the byte count and good statuses since
        statusLostAfterCompletion, // then the last status read failed, and nothing since
        otherwise
    };

    System system;
    std::string deviceId;
    std::string line;
    std::vector<DfuFailure> causes;
    Ending ending = Ending::beforeDownloadDone;
};
} // namespace Oskra::Hardware::KivUpdater
