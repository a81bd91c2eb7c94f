#include "profiles/DfuImageCheck.h"

#include <array>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
constexpr int suffixLength = 16;

const std::array<juce::uint32, 256>& crcTable()
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t{};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The running CRC of the DFU suffix: CRC-32 started at 0xffffffff and never
// inverted at the end.
juce::uint32 updateCrc (juce::uint32 crc, const juce::uint8* data, size_t size)
{
    const auto& table = crcTable();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

juce::uint16 read16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }

juce::uint32 read32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// Judges the suffix alone; the CRC is compared by the caller.
DfuImageVerdict
judgeSuffix (const juce::uint8* suffix, juce::int64 fileSize, juce::uint16 vendorId, juce::uint16 productId)
{
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D')
        return DfuImageVerdict::damaged;

    // A suffix with no payload before it is no image either.
    const auto length = suffix[11];
    if (length < suffixLength || length >= fileSize)
        return DfuImageVerdict::damaged;

    const auto product = read16 (suffix + 2);
    const auto vendor = read16 (suffix + 4);
    if ((vendor != 0xffff && vendor != vendorId) || (product != 0xffff && product != productId))
        return DfuImageVerdict::foreign;

    return DfuImageVerdict::good;
}
} // namespace

DfuImageVerdict checkDfuImage (const void* data, size_t size, juce::uint16 vendorId, juce::uint16 productId)
{
    if (size < (size_t) suffixLength)
        return DfuImageVerdict::damaged;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto* suffix = bytes + size - suffixLength;

    // A damaged file is damaged whatever its suffix names.
    if (updateCrc (0xffffffffu, bytes, size - 4) != read32 (suffix + 12))
        return DfuImageVerdict::damaged;

    return judgeSuffix (suffix, (juce::int64) size, vendorId, productId);
}

namespace
{
// Reads the image once, in pieces, so a large image never sits in memory
// whole; the suffix is the last piece. Each piece read is written to copy
// (when there is one) before the next is read.
DfuImageVerdict readAndJudge (const juce::File& image,
                              juce::OutputStream* copy,
                              juce::uint16 vendorId,
                              juce::uint16 productId,
                              const std::function<bool()>& shouldStop)
{
    if (image.isDirectory())
        return DfuImageVerdict::notAFile;
    if (!image.exists())
        return DfuImageVerdict::missing;

    juce::FileInputStream stream (image);
    if (!stream.openedOk())
        return DfuImageVerdict::cannotOpen;

    // The length when opened: a file that grows meanwhile is judged on
    // these bytes, one that shrinks ends the read early.
    const auto size = stream.getTotalLength();
    if (size < suffixLength)
        return DfuImageVerdict::damaged;

    constexpr int pieceBytes = 1024 * 1024;
    juce::uint8 suffix[suffixLength];
    juce::HeapBlock<juce::uint8> buffer (pieceBytes);
    auto crc = 0xffffffffu;
    juce::int64 done = 0;

    while (done < size)
    {
        if (shouldStop && shouldStop())
            return DfuImageVerdict::copyFailed;

        const auto count = stream.read (buffer, (int) juce::jmin ((juce::int64) pieceBytes, size - done));
        if (count < 0)
            return DfuImageVerdict::cannotOpen;
        if (count == 0)
            return DfuImageVerdict::damaged; // cut short while being read

        const auto crcEnd = juce::jlimit ((juce::int64) 0, (juce::int64) count, size - 4 - done);
        crc = updateCrc (crc, buffer, (size_t) crcEnd);

        const auto suffixStart = size - suffixLength;
        for (auto position = juce::jmax (done, suffixStart); position < done + count; ++position)
            suffix[position - suffixStart] = buffer[position - done];

        if (copy != nullptr && !copy->write (buffer, (size_t) count))
            return DfuImageVerdict::copyFailed;
        done += count;
    }

    if (crc != read32 (suffix + 12))
        return DfuImageVerdict::damaged;

    return judgeSuffix (suffix, size, vendorId, productId);
}
} // namespace

DfuImageVerdict checkDfuImage (const juce::File& image, juce::uint16 vendorId, juce::uint16 productId)
{
    return readAndJudge (image, nullptr, vendorId, productId, {});
}

DfuImageVerdict checkAndCopyDfuImage (const juce::File& image,
                                      const juce::File& copy,
                                      juce::uint16 vendorId,
                                      juce::uint16 productId,
                                      const std::function<bool()>& shouldStop)
{
    auto verdict = DfuImageVerdict::copyFailed;
    if (copy.deleteFile())
    {
        juce::FileOutputStream output (copy);
        if (output.openedOk())
        {
            verdict = readAndJudge (image, &output, vendorId, productId, shouldStop);
            output.flush();
            if (verdict == DfuImageVerdict::good && output.getStatus().failed())
                verdict = DfuImageVerdict::copyFailed;
        }
    }

    if (verdict != DfuImageVerdict::good)
        copy.deleteFile();
    return verdict;
}
} // namespace Oskra::Hardware::KivUpdater
