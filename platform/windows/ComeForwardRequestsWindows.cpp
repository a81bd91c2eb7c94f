#include "platform/ComeForwardRequests.h"

#include <juce_events/juce_events.h>

#include <windows.h>

namespace Oskra::Hardware::KivUpdater
{
namespace
{
// A named auto-reset event in the session's own namespace, with the default
// security of the running copy's user: only that user's starts in this
// session, whose desktop shows the window, can set it.
constexpr wchar_t eventName[] = L"Local\\KIV Rivu Sound Content Installer come forward";
} // namespace

struct ComeForwardRequests::Impl
{
    HANDLE event = nullptr;
    HANDLE wait = nullptr;
    // Shared with the calls posted to the message thread, which run only
    // while the listener lives.
    std::shared_ptr<std::function<void()>> onRequest;
};

ComeForwardRequests::ComeForwardRequests (std::function<void()> onRequest)
    : impl (std::make_unique<Impl>())
{
    impl->onRequest = std::make_shared<std::function<void()>> (std::move (onRequest));
    impl->event = CreateEventW (nullptr, FALSE, FALSE, eventName);
    if (impl->event == nullptr)
        return;

    // A thread-pool wait that posts each request to the message thread.
    const auto post = [] (void* context, BOOLEAN)
    {
        std::weak_ptr<std::function<void()>> call = static_cast<Impl*> (context)->onRequest;
        juce::MessageManager::callAsync (
            [call]
            {
                if (auto onRequestNow = call.lock(); onRequestNow && *onRequestNow)
                    (*onRequestNow)();
            });
    };
    if (!RegisterWaitForSingleObject (&impl->wait, impl->event, post, impl.get(), INFINITE, WT_EXECUTEDEFAULT))
        impl->wait = nullptr;
}

ComeForwardRequests::~ComeForwardRequests()
{
    // Waits for a post already under way, so that it never outlives impl.
    if (impl->wait != nullptr)
        UnregisterWaitEx (impl->wait, INVALID_HANDLE_VALUE);
    if (impl->event != nullptr)
        CloseHandle (impl->event);
}

void askRunningCopyToComeForward()
{
    const HANDLE event = OpenEventW (EVENT_MODIFY_STATE, FALSE, eventName);
    if (event == nullptr)
        return;
    // This start was the user's; Windows lets the running copy take the
    // foreground only when this process hands it on.
    AllowSetForegroundWindow (ASFW_ANY);
    SetEvent (event);
    CloseHandle (event);
}
} // namespace Oskra::Hardware::KivUpdater
