#pragma once
#include <cstdint>

namespace quarlo::platform {

// The kernel's id of the calling thread (what the log prints as "tid(...)").
uint64_t CurrentThreadId();

}  // namespace quarlo::platform
