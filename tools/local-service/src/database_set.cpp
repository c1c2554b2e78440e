#include "database_set.h"

#include <sqlite3.h>

#include <cctype>
#include <memory>

namespace quarlo_local {
namespace {

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 128) {
    return false;
  }
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') {
      return false;
    }
  }
  return true;
}

DatabaseSet::DatabaseSet(std::filesystem::path folder, std::vector<std::string> catalogs)
    : folder_(std::move(folder)) {
  if (catalogs.empty()) catalogs.emplace_back();
  for (std::size_t i = 0; i < catalogs.size(); ++i) {
    const std::filesystem::path place = i == 0 ? folder_ : folder_ / catalogs[i];
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(place, missing)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".db") {
        continue;
      }
      const std::string name = entry.path().stem().string();
      if (IsPlainName(name) && files_.emplace(name, entry.path()).second) {
        catalogs_[name] = catalogs[i];
      }
    }
  }
}

std::vector<std::string> DatabaseSet::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, path] : files_) {
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> DatabaseSet::NamesIn(const std::string& catalog) const {
  std::vector<std::string> names;
  for (const auto& [name, path] : files_) {
    if (InCatalog(name, catalog)) names.push_back(name);
  }
  return names;
}

bool DatabaseSet::InCatalog(const std::string& database, const std::string& catalog) const {
  const auto found = catalogs_.find(database);
  return found != catalogs_.end() && found->second == catalog;
}

std::optional<std::filesystem::path> DatabaseSet::PathOf(const std::string& database) const {
  const auto found = files_.find(database);
  if (found == files_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<TableInfo> DatabaseSet::Tables(const std::string& database) const {
  std::vector<TableInfo> tables;
  const auto path = PathOf(database);
  if (!path) {
    return tables;
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  if (opened != SQLITE_OK) {
    return tables;
  }
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db.get(),
                     "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND "
                     "name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name",
                     -1, &list, nullptr);
  while (list != nullptr && sqlite3_step(list) == SQLITE_ROW) {
    TableInfo table;
    table.name = ColumnText(list, 0);
    table.is_view = ColumnText(list, 1) == "view";
    tables.push_back(std::move(table));
  }
  sqlite3_finalize(list);
  for (TableInfo& table : tables) {
    sqlite3_stmt* columns = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT name, type FROM pragma_table_info(?)", -1, &columns,
                       nullptr);
    if (columns == nullptr) {
      continue;
    }
    sqlite3_bind_text(columns, 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(columns) == SQLITE_ROW) {
      TableColumn column;
      column.name = ColumnText(columns, 0);
      column.type = TypeFromDeclaration(ColumnText(columns, 1)).value_or(ServiceType{});
      table.columns.push_back(std::move(column));
    }
    sqlite3_finalize(columns);
  }
  return tables;
}

std::optional<TableInfo> DatabaseSet::Table(const std::string& database,
                                            const std::string& table) const {
  for (TableInfo& info : Tables(database)) {
    if (info.name == table) {
      return std::move(info);
    }
  }
  return std::nullopt;
}

}  // namespace quarlo_local
