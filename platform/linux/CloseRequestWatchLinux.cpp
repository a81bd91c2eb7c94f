#include "platform/CloseRequestWatch.h"

namespace Oskra::Hardware::KivUpdater
{
// JUCE calls the window's close handler on WM_DELETE_WINDOW even while a
// menu is open: nothing to do.
struct CloseRequestWatch::Impl
{
};

CloseRequestWatch::CloseRequestWatch (std::function<void()>) {}

CloseRequestWatch::~CloseRequestWatch() = default;

void CloseRequestWatch::watch (void*) {}
} // namespace Oskra::Hardware::KivUpdater
