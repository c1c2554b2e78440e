/*
 * Keeps one atomic flag and no count, so a single stop undoes any number of starts.
 */
#include "sdk/core/platform/sockets.h"

#include <atomic>

namespace Zyl::Net {

namespace {
std::atomic<bool> started{false};
}

void StartSockets() { started.store(true); }
void StopSockets() { started.store(false); }
bool SocketsStarted() { return started.load(); }

}  // namespace Zyl::Net
