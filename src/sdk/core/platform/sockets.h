#pragma once

namespace Zyl::Net {

// POSIX sockets need no process-wide start-up or clean-up; these keep the started flag that
// start-up and shut-down expect.
void StartSockets();
void StopSockets();
bool SocketsStarted();

}  // namespace Zyl::Net
