/*
 * Asks the kernel once per thread and keeps the answer.
 */
#include "platform/thread_id.h"

#include <unistd.h>

namespace quarlo::platform {

uint64_t CurrentThreadId() {
  thread_local const uint64_t id = static_cast<uint64_t>(gettid());
  return id;
}

}  // namespace quarlo::platform
