#include "sdk/core/utils/memory/zyl_memory.h"

#include <cstdlib>

namespace Zyl {

void* Malloc(const char* /*allocationTag*/, size_t allocationSize) {
  // malloc(0) may give null or a unique block; callers expect a usable block either way.
  return std::malloc(allocationSize == 0 ? 1 : allocationSize);
}

void Free(void* memoryPtr) { std::free(memoryPtr); }

}  // namespace Zyl
