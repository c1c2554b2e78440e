/*
 * Finds the folder of the binary that holds this code and takes a symbol from another library in
 * that folder. LoadSymbolBesideOwnLibrary checks the file name, asks OwnLibraryFolder for the
 * folder, then opens the library and looks the symbol up; each step that fails ends in null with
 * its reason in the error text. The display check stands apart and reads only the environment.
 */
#include "platform/setup_library.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quarlo::platform {

namespace {

bool EnvironmentNamesDisplay(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
  return EnvironmentNamesDisplay("DISPLAY") || EnvironmentNamesDisplay("WAYLAND_DISPLAY");
}

std::string OwnLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnLibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return "";
  // realpath allocates its result with malloc, so the pointer carries free as its deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                             &std::free);
  if (!resolved) return "";
  const std::string path = resolved.get();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || path[0] != '/') return "";
  // "/opt/q/a.so" gives "/opt/q"; "/a.so" has its last slash at 0 and gives "/", not an empty
  // text, which would mean unknown.
  return slash == 0 ? "/" : path.substr(0, slash);
}

void* LoadSymbolBesideOwnLibrary(const std::string& file_name, const char* symbol,
                                 std::string& error) {
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." ||
      file_name == "..") {
    error = "not a plain file name";
    return nullptr;
  }
  const std::string folder = OwnLibraryFolder();
  if (folder.empty()) {
    error = "the driver's folder is unknown";
    return nullptr;
  }
  const std::string path = (folder == "/" ? "" : folder) + "/" + file_name;
  // Kept loaded for the process: what it hands out lives as long.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Reading dlerror clears it, so its text is fetched once and kept.
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown");
    return nullptr;
  }
  void* found = dlsym(library, symbol);
  if (found == nullptr) {
    error = path + " has no " + symbol;
    dlclose(library);
  }
  return found;
}

}  // namespace quarlo::platform
