#pragma once
// The databases the service offers: one SQLite file per database, named after the file
// ("default.db" is the database "default"). The first catalog's are in the data folder, each
// other catalog's in a folder of its name inside it; a database name belongs to one catalog only.
// Every file is reached through the folders' descriptors. The catalog calls read their tables here.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folder_database.h"
#include "service_types.h"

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
  // Throws a runtime_error naming the file or folder when one cannot be served: a catalog's
  // folder refused as `folder` would be, a link, or a file SQLite cannot read as a database.
  explicit DatabaseSet(std::shared_ptr<const HeldFolder> folder,
                       std::vector<std::string> catalogs = {});

  std::vector<std::string> Names() const;  // of every catalog
  std::vector<std::string> NamesIn(const std::string& catalog) const;
  bool InCatalog(const std::string& database, const std::string& catalog) const;
  bool Has(const std::string& database) const { return files_.count(database) != 0; }
  // The database's file, opened with sqlite3_open_v2's `flags`; nullptr for an unknown one or
  // one that cannot be opened.
  SqliteConnection Open(const std::string& database, int flags) const;
  // The name an ATTACH on a connection from Open gives for the database; empty for an unknown one.
  std::string AttachName(const std::string& database) const;
  // Tables and views in name order; nothing for an unknown database.
  std::vector<TableInfo> Tables(const std::string& database) const;
  std::optional<TableInfo> Table(const std::string& database, const std::string& table) const;

 private:
  struct File {
    std::shared_ptr<const HeldFolder> folder;
    std::string name;  // "<database>.db"
  };

  std::map<std::string, File> files_;
  std::map<std::string, std::string> catalogs_;  // database -> its catalog
};

bool IsPlainName(const std::string& name);

}  // namespace quarlo_local
