#pragma once
// How the container provider's acceptance test resolves a host name: through the runtime's
// process-wide default resolver, or a replacement that tests install.

#include <functional>
#include <string>
#include <vector>

namespace Zyl::Auth {

// Called once, on any thread, possibly after the asker has stopped waiting.
using OnContainerHostResolved =
    std::function<void(const std::vector<std::string>& addresses, int errorCode)>;
// False when no resolution could be started (the callback then never runs).
using ContainerHostResolver =
    std::function<bool(const std::string& host, const OnContainerHostResolved& onResolved)>;

// An empty function puts the runtime's resolver back.
void SetContainerHostResolver(ContainerHostResolver resolver);
bool ResolveContainerHost(const std::string& host, const OnContainerHostResolved& onResolved);

}  // namespace Zyl::Auth
