#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
// What one of dfu-util's progress lines says.
struct DfuProgressReport
{
    enum Phase
    {
        erase,
        download
    };

    Phase phase = download;
    int percent = 0;
    std::uint64_t bytes = 0;

    // "Download done." and "Erase    done." carry no byte count.
    bool hasBytes = true;

    bool operator== (const DfuProgressReport& other) const
    {
        return phase == other.phase && percent == other.percent && bytes == other.bytes && hasBytes == other.hasBytes;
    }
};

// Picks dfu-util's progress lines out of the tool's output, fed in pieces of
// any size as they are read.
//
// dfu-util redraws its bar in place: every update is
//   "\rDownload\t[=====                    ]  20%        26624 bytes"
// (the word is "Erase   " while a DfuSe device erases), and a phase that
// reaches its end adds "\nDownload done.\n". Lines end at '\r' or '\n'. A
// bar line is taken as soon as it is complete, before the next update ends
// it, since its closing " bytes" tells that nothing of it is missing; what
// follows it on the same line (an error message written straight after it)
// does not undo it. Anything else (other messages, upload bars, garbage, NUL
// bytes, overlong lines) is skipped.
class DfuProgressParser
{
public:
    // Takes the next piece of output; returns the reports it completed, in
    // order.
    std::vector<DfuProgressReport> feed (const char* data, std::size_t size);

    // Reads one line (without its line end); false when it does not start
    // with a download or erase progress bar, or is not a "done." line.
    static bool parseLine (const std::string& line, DfuProgressReport& report);

    // How much of a line is kept: a progress line has about 60 characters,
    // and all that counts is at its start.
    static constexpr std::size_t maxLineLength = 200;

private:
    // The start of the line being read, and whether its bar was taken.
    std::string line;
    bool lineReported = false;
};
} // namespace Oskra::Hardware::KivUpdater
