#pragma once
// Every live service client, so that shut-down can end them all before the layers under them go.

#include <cstdint>

namespace Zyl::Utils::ComponentRegistry {

using ComponentTerminateFn = void (*)(void* client, int64_t timeoutMs);

void InitComponentRegistry();
void ShutdownComponentRegistry();

// A client registered twice keeps one entry with the later name and function.
void RegisterComponent(const char* serviceName, void* client, ComponentTerminateFn terminate);
// Logs, and does nothing else, when the registry is not there (a client outliving shut-down).
void DeRegisterComponent(void* client);
// Calls each terminate function once with the wait -1, under the registry mutex (they must not
// register or de-register), then empties the registry.
void TerminateAllComponents();

}  // namespace Zyl::Utils::ComponentRegistry
