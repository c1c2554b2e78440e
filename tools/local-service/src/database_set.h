#pragma once
// The databases the service offers: one SQLite file per database, named after the file
// ("default.db" is the database "default"). The first catalog's are in the data folder, each
// other catalog's in a folder of its name inside it; a database name belongs to one catalog only.
// The catalog calls read their tables here.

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
  // Every "<name>.db" whose name is letters, digits and "_"; `catalogs` in the service's order.
  explicit DatabaseSet(std::filesystem::path folder, std::vector<std::string> catalogs = {});

  const std::filesystem::path& Folder() const { return folder_; }
  std::vector<std::string> Names() const;  // of every catalog
  std::vector<std::string> NamesIn(const std::string& catalog) const;
  bool InCatalog(const std::string& database, const std::string& catalog) const;
  std::optional<std::filesystem::path> PathOf(const std::string& database) const;
  // Tables and views in name order; nothing for an unknown database.
  std::vector<TableInfo> Tables(const std::string& database) const;
  std::optional<TableInfo> Table(const std::string& database, const std::string& table) const;

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> files_;
  std::map<std::string, std::string> catalogs_;  // database -> its catalog
};

bool IsPlainName(const std::string& name);

// Owns an open SQLite connection.
struct SqliteCloser {
  void operator()(sqlite3* db) const;
};

}  // namespace quarlo_local
