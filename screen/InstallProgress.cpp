#include "screen/InstallProgress.h"

#include <algorithm>
#include <cmath>

namespace Oskra::Hardware::KivUpdater
{
void InstallProgress::start (double now)
{
    *this = InstallProgress();
    started = true;
    downloadStart = now;
}

void InstallProgress::take (const char* data, std::size_t size, double now)
{
    if (!started || ended)
        return;

    for (const auto& report : parser.feed (data, size))
        takeReport (report, now);
}

void InstallProgress::finish (bool completed)
{
    if (!started)
        return;

    ended = true;
    if (completed)
    {
        phase = DfuProgressReport::download;
        percent = 100;
    }
}

void InstallProgress::takeReport (const DfuProgressReport& report, double now)
{
    if (report.phase == DfuProgressReport::erase)
    {
        // A DfuSe device erases before each part of the image it writes.
        phase = DfuProgressReport::erase;
        percent = report.percent;
        if (report.hasBytes)
            bytes = report.bytes;
        return;
    }

    if (!report.hasBytes)
    {
        // "Download done."
        phase = DfuProgressReport::download;
        percent = 100;
        return;
    }

    // A download that follows an erase, or whose count goes back, is a new
    // one.
    if (!downloadSeen || phase != DfuProgressReport::download || report.bytes < bytes)
        restartDownload (now);

    phase = DfuProgressReport::download;
    percent = report.percent;
    bytes = report.bytes;

    // dfu-util prints floor (100 * bytes / total), which bounds the total.
    const auto done = (double) bytes;
    const auto atLeast = std::max (done, std::floor (100.0 * done / (percent + 1)) + 1.0);
    const auto atMost = percent > 0 ? std::floor (100.0 * done / percent) : 0.0;
    if ((totalAtMost > 0.0 && atLeast > totalAtMost) || (atMost > 0.0 && atMost < totalAtLeast))
    {
        // Not the same total as before: only this report counts.
        totalAtLeast = atLeast;
        totalAtMost = atMost;
    }
    else
    {
        totalAtLeast = std::max (totalAtLeast, atLeast);
        if (atMost > 0.0)
            totalAtMost = totalAtMost > 0.0 ? std::min (totalAtMost, atMost) : atMost;
    }

    samples.push_back ({now, bytes});
    while (samples.size() > 2 && samples[1].time <= now - rateWindowSeconds)
        samples.pop_front();

    updateEstimate (now);
}

void InstallProgress::restartDownload (double now)
{
    downloadSeen = true;
    downloadStart = now;
    samples.clear();
    totalAtLeast = 0.0;
    totalAtMost = 0.0;
    estimate.reset();
}

// No estimate before the download has run a while: the first seconds say
// little about its speed.
void InstallProgress::updateEstimate (double now)
{
    if (now - downloadStart < estimateAfterSeconds || totalAtMost <= 0.0 || samples.size() < 2)
        return;

    const auto& first = samples.front();
    const auto& last = samples.back();
    const auto span = last.time - first.time;
    if (span < 1.0 || last.bytes <= first.bytes)
        return;

    const auto rate = (double) (last.bytes - first.bytes) / span;
    const auto total = (totalAtLeast + totalAtMost) / 2.0;
    const auto raw = std::max (0.0, total - (double) bytes) / rate;

    if (!estimate)
        estimate = raw;
    else
    {
        // The old estimate has counted down since it was made; move it
        // towards the new one by how much time has passed.
        const auto elapsed = now - estimateTime;
        const auto aged = std::max (0.0, *estimate - elapsed);
        const auto weight = 1.0 - std::exp (-elapsed / smoothingSeconds);
        estimate = aged + weight * (raw - aged);
    }
    estimateTime = now;
}

std::optional<double> InstallProgress::getSecondsLeft (double now) const
{
    if (!started || ended || phase != DfuProgressReport::download || percent >= 100 || !estimate)
        return std::nullopt;

    return std::max (0.0, *estimate - (now - estimateTime));
}

std::string InstallProgress::describeTimeLeft (double seconds)
{
    const auto fives = std::max (1.0, std::ceil (seconds / 5.0));
    if (fives < 12.0)
        return "about " + std::to_string ((int) fives * 5) + " s left";

    const auto minutes = std::max (1.0, std::round (seconds / 60.0));
    return "about " + std::to_string ((long long) minutes) + " min left";
}

InstallProgressView InstallProgress::getView (double now) const
{
    InstallProgressView view;
    if (!started)
        return view;

    view.shown = true;
    view.fraction = (float) percent / 100.0f;
    view.percentText = (phase == DfuProgressReport::erase ? "Erasing " : "") + std::to_string (percent) + " %";
    if (const auto secondsLeft = getSecondsLeft (now))
        view.timeLeftText = describeTimeLeft (*secondsLeft);
    return view;
}
} // namespace Oskra::Hardware::KivUpdater
