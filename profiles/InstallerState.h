#pragma once

namespace Oskra::Hardware::KivUpdater
{
// The installer screen's state. The values are fixed: the profiles' message
// tables are keyed by them.
enum InstallerState : int
{
    waitingForConnection = 0,
    enteringBootloader = 1,
    connectionFailed = 2,
    bootloaderReady = 3,
    bootloaderFailed = 4,
    installing = 5,
    installCompleted = 6,
    installFailed = 7,
    idle = 8
};
} // namespace Oskra::Hardware::KivUpdater
