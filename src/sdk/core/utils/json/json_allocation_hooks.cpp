#include "sdk/core/utils/json/json_allocation_hooks.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstddef>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Json {
namespace {

constexpr char kJsonAllocationTag[] = "JsonDocument";

std::atomic<bool> g_sdkHooksInstalled{false};

void* AllocateNode(size_t size) { return Zyl::Malloc(kJsonAllocationTag, size); }
void ReleaseNode(void* pointer) { Zyl::Free(pointer); }

// Runs when the library is unloaded or the process ends, after a start-up without shut-down.
struct RestoreAtUnload {
  ~RestoreAtUnload() { RestoreLibraryAllocationHooks(); }
} g_restoreAtUnload;

}  // namespace

void InstallSdkAllocationHooks() {
  cJSON_Hooks hooks{&AllocateNode, &ReleaseNode};
  cJSON_InitHooks(&hooks);
  g_sdkHooksInstalled.store(true);
}

void RestoreLibraryAllocationHooks() {
  if (!g_sdkHooksInstalled.exchange(false)) return;
  cJSON_InitHooks(nullptr);
}

}  // namespace Zyl::Utils::Json
