#include "folder_database.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace quarlo_local {
namespace {

constexpr const char* kFileLayerName = "quarlo-held-folder";
constexpr std::string_view kThroughDescriptor = "/proc/self/fd/";

// Names through a held descriptor stay as they are; nothing else is opened by this layer.
int KeepName(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (std::string_view(name).substr(0, kThroughDescriptor.size()) != kThroughDescriptor ||
      length + 1 > static_cast<std::size_t>(size)) {
    return SQLITE_CANTOPEN;
  }
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The unix file layer with names kept; registered once, never the default.
const char* FileLayer() {
  static std::once_flag registered;
  static sqlite3_vfs layer;
  std::call_once(registered, [] {
    const sqlite3_vfs* unix_layer = sqlite3_vfs_find("unix");
    if (unix_layer == nullptr) return;
    layer = *unix_layer;
    layer.pNext = nullptr;
    layer.zName = kFileLayerName;
    layer.xFullPathname = KeepName;
    sqlite3_vfs_register(&layer, 0);
  });
  return kFileLayerName;
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteConnection OpenInFolder(const HeldFolder& folder, const std::string& file, int flags,
                              int* result) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(folder.ThroughDescriptor(file).c_str(), &raw, flags, FileLayer());
  if (result != nullptr) *result = opened;
  return SqliteConnection(raw);
}

}  // namespace quarlo_local
