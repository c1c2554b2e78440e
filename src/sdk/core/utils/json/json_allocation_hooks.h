#pragma once
// The JSON library's allocation hooks. They are process-wide and the library may be shared with
// the host application, so the SDK's hooks are set at start-up and the library's own defaults are
// put back at shut-down, and in any case when this library is unloaded: the library never keeps
// pointing at functions that have gone away.
//
// Restoring while documents are still alive is safe: the SDK allocator hands out C heap blocks,
// which the library's defaults release correctly.

namespace Zyl::Utils::Json {

// Nodes and texts through Zyl::Malloc and Zyl::Free (no reallocation).
void InstallSdkAllocationHooks();

// The library's own allocator again; nothing happens when the SDK's hooks are not installed.
void RestoreLibraryAllocationHooks();

}  // namespace Zyl::Utils::Json
