#include "platform/ComeForwardRequests.h"
#include "platform/linux/InstanceLockFileLinux.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// An abstract socket, so no file is made anywhere, named after the user and
// the lock file the running copy holds: the starts that meet the same lock
// meet the same socket (a test's private /var/tmp has a lock, and so a
// socket, of its own). Any user could bind the name first; that only keeps
// the window from coming forward, as the listener and the asker both check
// that the other end is their own user.
bool requestAddress (sockaddr_un& address, socklen_t& length)
{
    struct stat st
    {
    };
    if (::lstat (instanceLockPath().c_str(), &st) != 0 || !S_ISREG (st.st_mode))
        return false;

    const auto name = "kiv-rivu-installer-come-forward-" + std::to_string (::geteuid()) + "-"
                      + std::to_string (st.st_dev) + "-" + std::to_string (st.st_ino);
    address = {};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
    length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

bool otherEndIsThisUser (int socket)
{
    ucred credentials{};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}
} // namespace

struct ComeForwardRequests::Impl
{
    int listener = -1;
    std::function<void()> onRequest;

    void acceptRequests()
    {
        for (;;)
        {
            const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                return;
            const bool fromThisUser = otherEndIsThisUser (connection);
            ::close (connection);
            if (fromThisUser && onRequest)
                onRequest();
        }
    }
};

ComeForwardRequests::ComeForwardRequests (std::function<void()> onRequest)
    : impl (std::make_unique<Impl>())
{
    impl->onRequest = std::move (onRequest);
    sockaddr_un address{};
    socklen_t length = 0;
    if (!requestAddress (address, length))
        return;

    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return;
    if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), length) != 0 || ::listen (listener, 4) != 0)
    {
        ::close (listener);
        return;
    }
    impl->listener = listener;
    juce::LinuxEventLoop::registerFdCallback (listener, [impl = impl.get()] (int) { impl->acceptRequests(); });
}

ComeForwardRequests::~ComeForwardRequests()
{
    if (impl->listener >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (impl->listener);
        ::close (impl->listener);
    }
}

void askRunningCopyToComeForward()
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (!requestAddress (address, length))
        return;

    // Non-blocking: a listener whose queue is full is not waited for. The
    // request is the connection itself; nothing is sent.
    const int asker = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (asker < 0)
        return;
    ::connect (asker, reinterpret_cast<const sockaddr*> (&address), length);
    ::close (asker);
}
} // namespace Oskra::Hardware::KivUpdater
