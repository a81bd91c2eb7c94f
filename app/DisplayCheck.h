#pragma once

namespace Oskra::Hardware::KivUpdater
{
// True when the framework found a display to put windows on.
bool hasUsableDisplay();
} // namespace Oskra::Hardware::KivUpdater
