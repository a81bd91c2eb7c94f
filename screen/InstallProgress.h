#pragma once

#include "screen/DfuProgressParser.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace Oskra::Hardware::KivUpdater
{
// What the progress band shows.
struct InstallProgressView
{
    bool shown = false;
    float fraction = 0.0f; // filled part of the bar, 0 to 1
    std::string percentText;
    std::string timeLeftText; // empty until there is an estimate

    bool operator== (const InstallProgressView& other) const
    {
        return shown == other.shown && fraction == other.fraction && percentText == other.percentText
               && timeLeftText == other.timeLeftText;
    }
    bool operator!= (const InstallProgressView& other) const { return !(*this == other); }
};

// How far one installation is, from the install tool's output: the phase,
// the percentage and bytes dfu-util reports, and an estimate of the time
// left. Times are seconds on any steady clock, passed in by the caller.
class InstallProgress
{
public:
    // A new installation: everything from 0, and from now on it is shown.
    void start (double now);

    // Takes the next piece of the tool's output, read at the time now.
    // Output that is not a progress line changes nothing.
    void take (const char* data, std::size_t size, double now);

    // The installation has ended: a completed one shows 100 %, a failed one
    // stays where it stopped. Neither shows a time left any more.
    void finish (bool completed);

    bool isShown() const { return started; }
    DfuProgressReport::Phase getPhase() const { return phase; }
    int getPercent() const { return percent; }
    std::uint64_t getBytes() const { return bytes; }

    // Seconds left in the download as estimated at the time now; empty
    // before enough of the download has been seen.
    std::optional<double> getSecondsLeft (double now) const;

    InstallProgressView getView (double now) const;

    // "about 2 min left", "about 40 s left".
    static std::string describeTimeLeft (double seconds);

    // The download must have run this long before a time left is shown.
    static constexpr double estimateAfterSeconds = 3.0;

    // The rate is measured over this much of the latest download history.
    static constexpr double rateWindowSeconds = 20.0;

    // Time constant of the smoothing of the estimate.
    static constexpr double smoothingSeconds = 4.0;

private:
    void takeReport (const DfuProgressReport& report, double now);
    void restartDownload (double now);
    void updateEstimate (double now);

    struct Sample
    {
        double time;
        std::uint64_t bytes;
    };

    DfuProgressParser parser;
    bool started = false;
    bool ended = false;
    DfuProgressReport::Phase phase = DfuProgressReport::download;
    int percent = 0;
    std::uint64_t bytes = 0;

    // The download seen so far: when it began, its recent samples, and the
    // range its total size must lie in, narrowed by each percentage.
    bool downloadSeen = false;
    double downloadStart = 0.0;
    std::deque<Sample> samples;
    double totalAtLeast = 0.0;
    double totalAtMost = 0.0; // 0: not known yet

    // The smoothed estimate and when it was made.
    std::optional<double> estimate;
    double estimateTime = 0.0;
};
} // namespace Oskra::Hardware::KivUpdater
