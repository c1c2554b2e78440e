/*
 * Loads a shared library for its object's lifetime and looks up exports by name; addresses it
 * returned must not be used after the destructor.
 */
#include "support/driver_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace quarlo::testing {

DriverLibrary::DriverLibrary(const std::string& path) : path_(path) {
  // RTLD_NOW binds undefined functions here, so a missing one fails the constructor instead of a
  // later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (error != nullptr ? error : "?"));
  }
}

DriverLibrary::~DriverLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string DriverLibrary::DefaultPath() { return QUARLO_DRIVER_LIBRARY_PATH; }

void* DriverLibrary::Find(const char* name) const { return dlsym(handle_, name); }

void* DriverLibrary::Require(const char* name) const {
  void* symbol = Find(name);
  if (symbol == nullptr) throw std::runtime_error(std::string("not exported: ") + name);
  return symbol;
}

}  // namespace quarlo::testing
