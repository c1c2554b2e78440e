/*
 * Adapts Malloc and Free to the callback record that the C runtime libraries take. The record has
 * static storage, so the pointer handed out stays valid while those libraries hold it.
 */
#include "sdk/core/sdk_runtime_allocator.h"

#include <zyl/common/allocator.h>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl {

namespace {
constexpr const char* kSdkRuntimeAllocatorTag = "CrtAllocator";

void* Acquire(zyl_allocator*, size_t size) { return Malloc(kSdkRuntimeAllocatorTag, size); }
void Release(zyl_allocator*, void* block) { Free(block); }

zyl_allocator sdkRuntimeAllocator = {Acquire, Release, nullptr, nullptr, nullptr};
}  // namespace

zyl_allocator* GetSdkRuntimeAllocator() { return &sdkRuntimeAllocator; }

}  // namespace Zyl
