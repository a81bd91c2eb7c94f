#include "TestSupport.h"
#include "screen/DfuProgressParser.h"
#include "screen/InstallProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>

using namespace Oskra::Hardware::KivUpdater;
using namespace std::string_literals;

namespace Oskra::Hardware::KivUpdater
{
void PrintTo (const DfuProgressReport& r, std::ostream* out)
{
    *out << (r.phase == DfuProgressReport::erase ? "erase " : "download ") << r.percent << "% " << r.bytes
         << (r.hasBytes ? "" : " done");
}
} // namespace Oskra::Hardware::KivUpdater

namespace
{
using Phase = DfuProgressReport::Phase;
constexpr auto erase = DfuProgressReport::erase;
constexpr auto download = DfuProgressReport::download;

// Output captured from the tools (see data/dfu-util/README.md).
std::string readCapture (const std::string& name) { return KivTests::readTestData ("dfu-util/" + juce::String (name)); }

std::vector<DfuProgressReport> feedWhole (const std::string& text)
{
    DfuProgressParser parser;
    return parser.feed (text.data(), text.size());
}

void append (std::vector<DfuProgressReport>& to, const std::vector<DfuProgressReport>& more)
{
    to.insert (to.end(), more.begin(), more.end());
}

DfuProgressReport bar (Phase phase, int percent, std::uint64_t bytes) { return {phase, percent, bytes, true}; }
DfuProgressReport done (Phase phase) { return {phase, 100, 0, false}; }

// One redraw of the bar as dfu-util prints it.
std::string barLine (const char* word, std::uint64_t current, std::uint64_t total)
{
    const auto filled = (int) (25 * current / total);
    char text[128];
    std::snprintf (text,
                   sizeof (text),
                   "\r%s\t[%s] %3llu%% %12llu bytes",
                   word,
                   (std::string ((size_t) filled, '=') + std::string ((size_t) (25 - filled), ' ')).c_str(),
                   (unsigned long long) (100 * current / total),
                   (unsigned long long) current);
    return text;
}

std::string describe (const std::vector<DfuProgressReport>& reports)
{
    std::ostringstream out;
    for (const auto& r : reports)
    {
        PrintTo (r, &out);
        out << "; ";
    }
    return out.str();
}

const char* const captures[] = {
    "emulator-download-completes.out",
    "emulator-download-unplugged.out",
    "sim-download-completes.out",
    "sim-download-fails.out",
    "dfuse-erase-then-download.out",
};
} // namespace

TEST (DfuProgressParser, CapturedOutputGivesEveryReportOfTheTool)
{
    struct Case
    {
        const char* capture;
        size_t count;
        std::vector<DfuProgressReport> first, last;
    };
    const Case cases[] = {
        {"emulator-download-completes.out",
         35,
         {bar (download, 0, 0), bar (download, 4, 6144)},
         {bar (download, 100, 131072), done (download)}},
        // Unplugged in the middle: the error follows the last bar on its line.
        {"emulator-download-unplugged.out",
         17,
         {bar (download, 0, 0)},
         {bar (download, 43, 57344), bar (download, 44, 58368)}},
        {"sim-download-completes.out",
         29,
         {bar (download, 0, 0), bar (download, 4, 3072)},
         {bar (download, 100, 65536), done (download)}},
        {"sim-download-fails.out", 13, {bar (download, 0, 0)}, {bar (download, 45, 29696), bar (download, 48, 31744)}},
        {"dfuse-erase-then-download.out",
         24,
         {bar (erase, 0, 0)},
         {bar (erase, 100, 20000), done (erase), bar (download, 0, 0)}},
    };

    for (const auto& c : cases)
    {
        const auto reports = feedWhole (readCapture (c.capture));
        SCOPED_TRACE (c.capture);
        ASSERT_EQ (reports.size(), c.count) << describe (reports);
        EXPECT_TRUE (std::equal (c.first.begin(), c.first.end(), reports.begin())) << describe (reports);

        if (c.capture == std::string ("dfuse-erase-then-download.out"))
        {
            // The erase ends before the download starts.
            const auto downloadStart =
                std::find (reports.begin(), reports.end(), bar (download, 0, 0)) - reports.begin();
            EXPECT_TRUE (std::equal (c.last.begin(), c.last.end(), reports.begin() + downloadStart - 2))
                << describe (reports);
            EXPECT_EQ (reports.back(), done (download));
        }
        else
            EXPECT_TRUE (std::equal (c.last.rbegin(), c.last.rend(), reports.rbegin())) << describe (reports);

        // Within a phase the figures only grow.
        for (size_t i = 1; i < reports.size(); ++i)
        {
            const auto samePhase = reports[i].phase == reports[i - 1].phase && reports[i].hasBytes;
            EXPECT_TRUE (!samePhase || reports[i].bytes >= reports[i - 1].bytes) << "report " << i;
        }
    }
}

TEST (DfuProgressParser, OutputCutAnywhereGivesTheSameReports)
{
    for (const auto* name : captures)
    {
        SCOPED_TRACE (name);
        const auto text = readCapture (name);
        const auto whole = feedWhole (text);

        for (size_t cut = 0; cut <= text.size(); ++cut)
        {
            DfuProgressParser parser;
            auto reports = parser.feed (text.data(), cut);
            append (reports, parser.feed (text.data() + cut, text.size() - cut));
            ASSERT_EQ (reports, whole) << "cut at byte " << cut;
        }

        DfuProgressParser parser;
        std::vector<DfuProgressReport> byteByByte;
        for (const auto c : text)
            append (byteByByte, parser.feed (&c, 1));
        EXPECT_EQ (byteByByte, whole);

        // On Windows the tool's text-mode output turns each "\n" into "\r\n".
        std::string windowsText;
        for (const auto c : text)
            windowsText += c == '\n' ? std::string ("\r\n") : std::string (1, c);
        EXPECT_EQ (feedWhole (windowsText), whole);
    }
}

TEST (DfuProgressParser, TakesABarLineBeforeItsLineEndButOnlyOnce)
{
    DfuProgressParser parser;
    EXPECT_EQ (parser.feed ("\rDownload\t[=====", 16), std::vector<DfuProgressReport>{});

    const std::string rest = "                    ]  20%        26624 bytes";
    EXPECT_EQ (parser.feed (rest.data(), rest.size()), std::vector<DfuProgressReport>{bar (download, 20, 26624)});

    // An error message written straight after it, then the line end.
    const std::string error = "dfu-util: Error during download get_status (LIBUSB_ERROR_PIPE)\n";
    EXPECT_EQ (parser.feed (error.data(), error.size()), std::vector<DfuProgressReport>{});

    // Read in one piece with the message, the bar still counts.
    const auto together = "\rDownload\t[=====" + rest + error;
    EXPECT_EQ (feedWhole (together), std::vector<DfuProgressReport>{bar (download, 20, 26624)});
}

TEST (DfuProgressParser, LinesThatAreNotProgressAreSkipped)
{
    const std::string notProgress[] = {
        "Upload\t[=====                    ]  20%         3276 bytes",
        "Download\t[=====                    ] 101%         3276 bytes",
        "Download\t[=====                    ]  20%         3276 byte",
        "Download\t[=====                    ]  20%",
        "Download\t[==x==                    ]  20%         3276 bytes",
        "Download [=====                    ]  20%         3276 bytes",
        "Download\t[=====                    ]  20%  99999999999999999999999 bytes",
        "Download\t[=====                    ] -20%         3276 bytes",
        std::string ("Download\t[==\0==                    ]  20%         3276 bytes", 58),
        std::string ("\0Download\t[=====                    ]  20%         3276 bytes", 58),
        " Download from image offset 00000000 to memory 08000000-080007ff, size 2048",
        "dfu-util: Error during download get_status (LIBUSB_ERROR_PIPE)",
        "Download done. Really.",
        "Downloading done.",
        "Sent a total of 65536 bytes",
        "",
    };
    for (const auto& line : notProgress)
    {
        const auto text = "\r" + line + "\n";
        EXPECT_EQ (feedWhole (text), std::vector<DfuProgressReport>{}) << '"' << line << '"';
    }

    // A line far longer than any progress line is dropped up to its end,
    // even when it ends like one; the next line is read again.
    const auto longLine = std::string (10000, '=') + barLine ("Download", 1, 2).substr (1) + "\n";
    const auto next = barLine ("Download", 3, 4);
    EXPECT_EQ (feedWhole (longLine + next), std::vector<DfuProgressReport>{bar (download, 75, 3)});
}

TEST (DfuProgressParser, GarbageBeforeAndWithinRealOutputLosesNoReport)
{
    std::mt19937 random (20261215);
    std::uniform_int_distribution<int> byte (0, 255);
    const auto text = readCapture ("sim-download-completes.out");
    const auto whole = feedWhole (text);

    // Random bytes (NUL, line ends and all) before the output, and in
    // between lines, where another stream could write.
    std::string garbled;
    for (int i = 0; i < 5000; ++i)
        garbled += (char) byte (random);
    garbled += "\n";
    for (const auto c : text)
    {
        if (c == '\r')
            garbled += "\n\x01\x02\xff\0garbage"s + "\r";
        else
            garbled += c;
    }
    EXPECT_EQ (feedWhole (garbled), whole);
}

TEST (InstallProgress, ShownFromTheFirstInstallationAndStartedAgainByEachOne)
{
    InstallProgress progress;
    const auto text = readCapture ("sim-download-completes.out");

    EXPECT_FALSE (progress.getView (0.0).shown);
    progress.take (text.data(), text.size(), 0.0);
    progress.finish (true);
    EXPECT_FALSE (progress.getView (0.0).shown) << "output before any installation shows nothing";

    progress.start (1.0);
    auto view = progress.getView (1.0);
    EXPECT_TRUE (view.shown);
    EXPECT_EQ (view.percentText, "0 %");
    EXPECT_EQ (view.fraction, 0.0f);
    EXPECT_EQ (view.timeLeftText, "");

    const auto half = text.find ("  48%");
    ASSERT_NE (half, std::string::npos);
    progress.take (text.data(), half + 40, 2.0);
    EXPECT_EQ (progress.getView (2.0).percentText, "48 %");
    EXPECT_EQ (progress.getView (2.0).fraction, 0.48f);
    EXPECT_EQ (progress.getBytes(), 31744u);

    progress.start (3.0);
    EXPECT_EQ (progress.getView (3.0).percentText, "0 %");
    EXPECT_EQ (progress.getBytes(), 0u);

    // The parser starts afresh too: the rest of the old run's line is not
    // taken as the start of a new one.
    progress.take (text.data() + half + 40, 20, 3.0);
    EXPECT_EQ (progress.getPercent(), 0);
}

TEST (InstallProgress, AfterTheEndItStaysAtItsFinalValue)
{
    struct Case
    {
        const char* capture;
        size_t bytesRead; // of the capture, before the tool ended
        bool completed;
        const char* expected;
    };
    const Case cases[] = {
        {"sim-download-fails.out", std::string::npos, false, "48 %"},
        {"emulator-download-unplugged.out", std::string::npos, false, "44 %"},
        // The end of the output was never read: "completed" still means all of it.
        {"sim-download-completes.out", 1400, true, "100 %"},
        {"dfuse-erase-then-download.out", 200, false, "Erasing 20 %"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.capture);
        const auto text = readCapture (c.capture);
        InstallProgress progress;
        progress.start (0.0);
        progress.take (text.data(), std::min (c.bytesRead, text.size()), 5.0);
        progress.finish (c.completed);
        EXPECT_EQ (progress.getView (9.0).percentText, c.expected);

        // What is read after the end changes nothing.
        progress.take (text.data(), text.size(), 10.0);
        const auto view = progress.getView (10.0);
        EXPECT_EQ (view.percentText, c.expected);
        EXPECT_EQ (view.timeLeftText, "");
    }
}

TEST (InstallProgress, ErasePhaseIsShownApartAndTheDownloadCountsFromZero)
{
    const auto text = readCapture ("dfuse-erase-then-download.out");
    const auto downloadStart = text.find ("\rDownload");
    ASSERT_NE (downloadStart, std::string::npos);

    InstallProgress progress;
    progress.start (0.0);
    progress.take (text.data(), downloadStart, 10.0);
    EXPECT_EQ (progress.getPhase(), erase);
    EXPECT_EQ (progress.getView (10.0).percentText, "Erasing 100 %");

    const auto firstDownloadLine = text.find ('\r', downloadStart + 1) - downloadStart;
    progress.take (text.data() + downloadStart, firstDownloadLine, 10.0);
    EXPECT_EQ (progress.getPhase(), download);
    EXPECT_EQ (progress.getView (10.0).percentText, "0 %");
    EXPECT_EQ (progress.getView (10.0).fraction, 0.0f);

    progress.take (text.data() + downloadStart + firstDownloadLine,
                   text.size() - downloadStart - firstDownloadLine,
                   14.0);
    EXPECT_EQ (progress.getView (14.0).percentText, "100 %");
    EXPECT_EQ (progress.getView (14.0).timeLeftText, "");
}

namespace
{
// Feeds a download of total bytes at the given rate (bytes per second, by
// the second from the download's start), one bar redraw a second as
// dfu-util does, from startTime; reads the estimate every second.
struct SimulatedDownload
{
    InstallProgress progress;
    std::uint64_t total = 1 << 20;
    std::uint64_t done = 0;
    double time = 0.0;

    explicit SimulatedDownload (double startTime)
        : time (startTime)
    {
        progress.start (startTime);
    }

    void second (double rate)
    {
        done = std::min (total, done + (std::uint64_t) rate);
        time += 1.0;
        const auto line = barLine ("Download", done, total);
        progress.take (line.data(), line.size(), time);
    }

    double trueSecondsLeft (double rate) const { return (double) (total - done) / rate; }
};
} // namespace

TEST (InstallProgress, TimeLeftOnceThreeSecondsOfDownloadHavePassed)
{
    const double rate = 10240.0;

    // An erase of 10 s comes first: it does not count as download time.
    SimulatedDownload d (100.0);
    for (int i = 1; i <= 10; ++i)
    {
        const auto line = barLine ("Erase   ", (std::uint64_t) i, 10);
        d.progress.take (line.data(), line.size(), 100.0 + i);
    }
    d.time = 110.0;

    const auto line = barLine ("Download", 0, d.total);
    d.progress.take (line.data(), line.size(), d.time);
    d.second (rate);
    d.second (rate);
    EXPECT_FALSE (d.progress.getSecondsLeft (d.time + 0.9));
    EXPECT_EQ (d.progress.getView (d.time + 0.9).timeLeftText, "");

    d.second (rate);
    const auto estimate = d.progress.getSecondsLeft (d.time);
    ASSERT_TRUE (estimate);
    // So early the total is known only as far as "2 %" of it is 30720
    // bytes: more than 100/3, at most 100/2 times that.
    ASSERT_EQ (d.progress.getPercent(), 2);
    EXPECT_GT (*estimate, (30720.0 * 100 / 3 - 30720) / rate);
    EXPECT_LE (*estimate, (30720.0 * 100 / 2 - 30720) / rate);
    EXPECT_EQ (d.progress.getView (d.time).timeLeftText, "about 2 min left"); // truly 99 s

    // Between redraws it counts down with the clock.
    EXPECT_NEAR (*d.progress.getSecondsLeft (d.time + 0.5), *estimate - 0.5, 1e-9);

    for (int i = 0; i < 50; ++i)
        d.second (rate);
    EXPECT_NEAR (*d.progress.getSecondsLeft (d.time), d.trueSecondsLeft (rate), 2.0);
    EXPECT_EQ (d.progress.getView (d.time).timeLeftText, "about 50 s left"); // 49.4 s
}

TEST (InstallProgress, EachPartOfAnImageAfterAnEraseIsANewDownload)
{
    // A DfuSe image in two parts: erase and download each.
    InstallProgress progress;
    progress.start (0.0);
    auto feed = [&progress] (const std::string& line, double time) { progress.take (line.data(), line.size(), time); };

    feed (barLine ("Erase   ", 1, 1), 0.0);
    for (int second = 0; second <= 6; ++second)
        feed (barLine ("Download", (std::uint64_t) second * 10000, 100000), 1.0 + second);
    ASSERT_NE (progress.getView (7.0).timeLeftText, "");

    feed (barLine ("Erase   ", 1, 1), 8.0);
    feed (barLine ("Download", 0, 50000), 9.0);
    feed (barLine ("Download", 10000, 50000), 10.0);
    const auto view = progress.getView (10.5);
    EXPECT_EQ (view.percentText, "20 %");
    EXPECT_EQ (view.timeLeftText, "") << "the second part has run for only 1.5 s";
}

TEST (InstallProgress, TimeLeftIsSmoothedButFollowsARealChangeOfSpeed)
{
    // A 4 MiB image, whose percentage moves only every few seconds; the
    // speed swings between half and one and a half times its mean from one
    // second to the next, then falls to a third for good.
    SimulatedDownload d (0.0);
    d.total = 4 << 20;
    const auto line = barLine ("Download", 0, d.total);
    d.progress.take (line.data(), line.size(), 0.0);

    std::optional<double> previous;
    for (int i = 0; i < 60; ++i)
    {
        d.second (i % 2 == 0 ? 5000.0 : 15000.0);
        const auto now = d.progress.getSecondsLeft (d.time);
        if (previous && now)
        {
            // From one second to the next it moves by little more than the
            // second that passed.
            EXPECT_LT (std::abs (*now - (*previous - 1.0)), 0.05 * *previous) << "second " << i;
        }
        previous = now;
    }
    ASSERT_TRUE (previous);
    EXPECT_NEAR (*previous, d.trueSecondsLeft (10000.0), 0.05 * d.trueSecondsLeft (10000.0));

    for (int i = 0; i < 40; ++i)
        d.second (3333.0);
    EXPECT_NEAR (*d.progress.getSecondsLeft (d.time), d.trueSecondsLeft (3333.0), 0.1 * d.trueSecondsLeft (3333.0));
}

TEST (InstallProgress, DescribesTheTimeLeftRoughly)
{
    const std::pair<double, const char*> cases[] = {
        {0.0, "about 5 s left"},
        {4.2, "about 5 s left"},
        {36.1, "about 40 s left"},
        {40.0, "about 40 s left"},
        {55.0, "about 55 s left"},
        {55.1, "about 1 min left"},
        {89.0, "about 1 min left"},
        {91.0, "about 2 min left"},
        {150.0, "about 3 min left"},
        {3600.0, "about 60 min left"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (InstallProgress::describeTimeLeft (seconds), text) << seconds;
}
