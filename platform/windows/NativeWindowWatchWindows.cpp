#include "platform/NativeWindowWatch.h"

namespace Oskra::Hardware::KivUpdater
{
// On Windows only the thread that made a window can destroy it; a close
// from outside arrives as WM_CLOSE, which JUCE turns into the close button's
// call, and "End task" ends the process. Nothing to watch.
struct NativeWindowWatch::Impl
{
};

NativeWindowWatch::NativeWindowWatch (std::function<void (void*)>) {}

NativeWindowWatch::~NativeWindowWatch() = default;

void NativeWindowWatch::watch (void*) {}
} // namespace Oskra::Hardware::KivUpdater
