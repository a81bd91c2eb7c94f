/*
 * Keeps unread bytes in one vector: appends go to the back, and reads only advance an index,
 * leaving the bytes already read for a later append or clear to remove.
 */
#include "platform/ToolOutputBuffer.h"

#include <algorithm>

namespace Oskra::Hardware::KivUpdater
{
ToolOutputBuffer::ToolOutputBuffer (size_t maxUnreadBytes)
    : limit (maxUnreadBytes)
{
}

void ToolOutputBuffer::append (const char* data, size_t count)
{
    // With a limit of 10 and 7 unread, room is 3: of 5 new bytes the first 3 stay.
    const auto room = limit - std::min (limit, unreadBytes());
    const auto kept = std::min (count, room);

    if (kept == 0)
        return;

    // What was read already goes before the buffer grows.
    if (readPosition > 0)
    {
        bytes.erase (bytes.begin(), bytes.begin() + (std::ptrdiff_t) readPosition);
        readPosition = 0;
    }

    bytes.insert (bytes.end(), data, data + kept);
}

size_t ToolOutputBuffer::take (void* destination, size_t maxBytes)
{
    if (destination == nullptr || maxBytes == 0)
        return 0;

    const auto count = std::min (maxBytes, unreadBytes());
    std::copy_n (bytes.data() + readPosition, count, static_cast<char*> (destination));
    readPosition += count;

    if (readPosition == bytes.size())
        clear();

    return count;
}

void ToolOutputBuffer::clear()
{
    // The vector's capacity stays, so later appends can reuse it.
    bytes.clear();
    readPosition = 0;
}
} // namespace Oskra::Hardware::KivUpdater
