#pragma once

#include <string>

namespace Oskra::Hardware::KivUpdater
{
// The machine-wide lock file's path: /var/tmp/kiv-rivu-installer.lock, or in
// /tmp where there is no /var/tmp.
std::string instanceLockPath();
} // namespace Oskra::Hardware::KivUpdater
