#pragma once

#include <cstddef>
#include <vector>

namespace Oskra::Hardware::KivUpdater
{
// The captured output of one tool run, the same on every platform: bytes are
// appended as they arrive and taken by the reader. At most maxUnreadBytes
// unread bytes are kept; what arrives beyond that is dropped, so a tool that
// writes without pause never makes it grow. Not thread-safe: a caller that
// fills it from another thread holds a lock around every call.
class ToolOutputBuffer
{
public:
    explicit ToolOutputBuffer (size_t maxUnreadBytes);

    // Keeps as many of the count bytes as the limit leaves room for.
    void append (const char* data, size_t count);

    // Copies up to maxBytes of unread output into destination; returns the
    // count, 0 when nothing is there.
    size_t take (void* destination, size_t maxBytes);

    size_t unreadBytes() const { return bytes.size() - readPosition; }

    void clear();

private:
    const size_t limit;
    std::vector<char> bytes;
    size_t readPosition = 0;
};
} // namespace Oskra::Hardware::KivUpdater
