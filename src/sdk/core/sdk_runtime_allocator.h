#pragma once

struct zyl_allocator;

namespace Zyl {

// The runtime libraries' allocator while the SDK runs: acquire and release through Zyl::Malloc
// and Zyl::Free, no reallocate and no zeroed acquire. One record for the whole process.
zyl_allocator* GetSdkRuntimeAllocator();

}  // namespace Zyl
