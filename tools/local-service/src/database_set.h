#pragma once
// The databases the service offers: one SQLite file per database in the data folder, named after
// the file ("default.db" is the database "default"). The catalog calls read their tables here.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service_types.h"

struct sqlite3;

namespace quarlo_local {

struct TableColumn {
  std::string name;
  ServiceType type;
};

struct TableInfo {
  std::string name;
  bool is_view = false;
  std::vector<TableColumn> columns;
};

class DatabaseSet {
 public:
  // Every "<name>.db" whose name is letters, digits and "_".
  explicit DatabaseSet(std::filesystem::path folder);

  const std::filesystem::path& Folder() const { return folder_; }
  std::vector<std::string> Names() const;
  std::optional<std::filesystem::path> PathOf(const std::string& database) const;
  // Tables and views in name order; nothing for an unknown database.
  std::vector<TableInfo> Tables(const std::string& database) const;
  std::optional<TableInfo> Table(const std::string& database, const std::string& table) const;

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> files_;
};

bool IsPlainName(const std::string& name);

// Owns an open SQLite connection.
struct SqliteCloser {
  void operator()(sqlite3* db) const;
};

}  // namespace quarlo_local
