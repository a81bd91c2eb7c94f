#include "screen/DfuProgressParser.h"

#include <limits>
#include <string_view>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// A cursor over one line; every step either consumes what it expects or
// leaves the position where it was and fails.
class LineReader
{
public:
    explicit LineReader (const std::string& textToRead)
        : text (textToRead)
    {
    }

    bool atEnd() const { return position == text.size(); }

    bool skip (const char* expected)
    {
        const auto start = position;
        for (; *expected != 0; ++expected, ++position)
        {
            if (position == text.size() || text[position] != *expected)
            {
                position = start;
                return false;
            }
        }
        return true;
    }

    // Skips characters from the set; returns how many.
    std::size_t skipAll (const char* set)
    {
        const auto start = position;
        while (position < text.size() && std::string_view (set).find (text[position]) != std::string_view::npos)
            ++position;
        return position - start;
    }

    // A decimal number of at most maxDigits digits that fits in 64 bits.
    bool number (std::size_t maxDigits, std::uint64_t& value)
    {
        const auto start = position;
        value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9')
        {
            const auto digit = (std::uint64_t) (text[position] - '0');
            if (position - start == maxDigits || value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            {
                position = start;
                return false;
            }
            value = value * 10 + digit;
            ++position;
        }
        return position > start;
    }

private:
    const std::string& text;
    std::size_t position = 0;
};

bool readPhase (LineReader& reader, DfuProgressReport::Phase& phase)
{
    if (reader.skip ("Download"))
        phase = DfuProgressReport::download;
    else if (reader.skip ("Erase"))
        phase = DfuProgressReport::erase;
    else
        return false;
    return true;
}
} // namespace

bool DfuProgressParser::parseLine (const std::string& text, DfuProgressReport& report)
{
    LineReader reader (text);
    DfuProgressReport parsed;
    if (!readPhase (reader, parsed.phase))
        return false;

    // The word is padded to eight characters ("Erase   "), then a tab.
    reader.skipAll (" ");
    if (reader.skip ("done.") && reader.atEnd())
    {
        parsed.percent = 100;
        parsed.hasBytes = false;
        report = parsed;
        return true;
    }

    // "\t[=====     ]  20%        26624 bytes"
    if (!reader.skip ("\t["))
        return false;
    reader.skipAll ("= ");
    if (!reader.skip ("]") || reader.skipAll (" ") == 0)
        return false;

    std::uint64_t percent = 0;
    if (!reader.number (3, percent) || percent > 100 || !reader.skip ("%") || reader.skipAll (" ") == 0)
        return false;

    // The bar has no line end of its own, so whatever is written next (an
    // error message on the other stream) runs on after " bytes".
    if (!reader.number (20, parsed.bytes) || !reader.skip (" bytes"))
        return false;

    parsed.percent = (int) percent;
    report = parsed;
    return true;
}

std::vector<DfuProgressReport> DfuProgressParser::feed (const char* data, std::size_t size)
{
    std::vector<DfuProgressReport> reports;
    DfuProgressReport report;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto c = data[i];
        if (c == '\r' || c == '\n')
        {
            if (!lineReported && parseLine (line, report))
                reports.push_back (report);
            line.clear();
            lineReported = false;
        }
        else if (line.size() < maxLineLength)
            line += c;
    }

    // The bar line now being drawn has no line end yet; once it is whole it
    // is taken, and not again when its line end arrives.
    if (!lineReported && parseLine (line, report) && report.hasBytes)
    {
        reports.push_back (report);
        lineReported = true;
    }

    return reports;
}
} // namespace Oskra::Hardware::KivUpdater
