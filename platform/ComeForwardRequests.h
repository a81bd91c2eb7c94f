#pragma once

#include <functional>
#include <memory>

namespace Oskra::Hardware::KivUpdater
{
// A start of the program that is refused because a copy already runs asks
// that copy to bring its window forward, so the user sees an answer to the
// start. Only the same user's starts can ask (Linux: on the same lock file;
// Windows: in the same session); nothing is written anywhere.
class ComeForwardRequests
{
public:
    // Listens from now on; onRequest runs on the message thread, once for
    // each request.
    explicit ComeForwardRequests (std::function<void()> onRequest);
    ~ComeForwardRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// For a start that was refused: asks the running copy, when it is this
// user's, to come forward, and lets it take the foreground from this start.
// Returns at once; does nothing when there is no copy to ask.
void askRunningCopyToComeForward();
} // namespace Oskra::Hardware::KivUpdater
