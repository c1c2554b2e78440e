#include "platform/odbc_installer.h"

#include <dlfcn.h>

namespace quarlo::platform {
namespace {

using ProfileReader = int (*)(const char*, const char*, const char*, char*, int, const char*);

ProfileReader BoundReader() {
  // The handle is kept for the life of the process: the bound function must stay valid.
  static const ProfileReader reader = []() -> ProfileReader {
    void* library = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = dlopen("libodbcinst.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<ProfileReader>(dlsym(library, "SQLGetPrivateProfileString"));
  }();
  return reader;
}

}  // namespace

int ReadOdbcProfileString(const char* section, const char* key, const char* default_text,
                          char* buffer, int buffer_size, const char* file) {
  if (buffer == nullptr || buffer_size <= 0) return 0;
  const ProfileReader reader = BoundReader();
  if (reader == nullptr) return 0;
  const int copied = reader(section, key, default_text, buffer, buffer_size, file);
  // Never trust a count past what the buffer holds.
  if (copied >= buffer_size) return buffer_size - 1;
  return copied;
}

bool OdbcInstallerAvailable() { return BoundReader() != nullptr; }

}  // namespace quarlo::platform
