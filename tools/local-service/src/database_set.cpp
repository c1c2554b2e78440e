/*
 * Finds the SQLite files of each catalog once, at construction, and answers later lookups from two
 * maps filled there. The constructor walks the catalogs in order, tests each candidate file by
 * opening it, and records its folder and its catalog under the database name. Open and AttachName
 * turn a name back into a file through that folder, and Tables opens a new connection on each
 * call, so schema changes show up while files added later do not. The maps are not changed after
 * construction.
 */
#include "database_set.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace quarlo_local {
namespace {

// Copies the text, since SQLite's pointer lasts only until the next step or finalize; a NULL
// column becomes an empty string, because building a std::string from a null pointer is undefined.
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// SQLite reads a file's header at its first statement: a file that is no database fails here
// rather than in every query. Opened as queries open it, so a journal a killed run left is rolled
// back rather than refused (a file the user may not write is opened read-only).
void CheckReadable(const HeldFolder& folder, const std::string& name) {
  const std::string shown = (folder.Shown() / name).string();
  int opened = SQLITE_OK;
  const SqliteConnection db = OpenInFolder(folder, name, SQLITE_OPEN_READWRITE, &opened);
  // The message has to be taken while the connection is open, even after a failed open; a null
  // connection means SQLite could not allocate one.
  std::string failure = db ? sqlite3_errmsg(db.get()) : "out of memory";
  if (opened == SQLITE_OK) {
    // Waits up to 5 seconds for a lock held by another process before the file is reported as
    // unreadable.
    sqlite3_busy_timeout(db.get(), 5000);
    const int checked =
        sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (checked == SQLITE_OK) return;
    failure = sqlite3_errmsg(db.get());
  }
  throw std::runtime_error("the data file " + shown + " cannot be read as a database (" + failure +
                           "); move it out of the data folder, or give --data a " +
                           "folder of databases");
}

}  // namespace

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 128) {
    return false;
  }
  // The unsigned type matters: std::isalnum is undefined for a negative char, which a non-ASCII
  // byte may be.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') {
      return false;
    }
  }
  return true;
}

DatabaseSet::DatabaseSet(std::shared_ptr<const HeldFolder> folder,
                         std::vector<std::string> catalogs) {
  // With no catalogs given, one with an empty name stands in, so the loop below still reads the
  // data folder itself.
  if (catalogs.empty()) catalogs.emplace_back();
  // SQLite reaches the files through /proc/self/fd: without it nothing would be served.
  struct stat held {};
  struct stat named {};
  // Equal device and inode numbers prove that the /proc path and the held descriptor lead to the
  // same folder.
  if (::fstat(folder->Fd(), &held) != 0 ||
      ::stat(folder->ThroughDescriptor(".").c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    throw std::runtime_error("the service opens its databases through /proc/self/fd, which does " +
                             std::string("not lead to the data folder ") +
                             folder->Shown().string() + " (is /proc mounted?)");
  }
  for (std::size_t i = 0; i < catalogs.size(); ++i) {
    std::shared_ptr<const HeldFolder> place = folder;
    if (i > 0) {
      // A catalog name becomes one folder level, so a name with a slash, "." or ".." is passed
      // over instead of leading elsewhere.
      if (catalogs[i].find('/') != std::string::npos || catalogs[i] == "." || catalogs[i] == "..") {
        continue;
      }
      std::optional<HeldFolder> inner = folder->Subfolder(catalogs[i], false);
      if (!inner) continue;
      place = std::make_shared<const HeldFolder>(std::move(*inner));
    }
    for (const std::string& file : place->Names()) {
      const std::size_t dot = file.rfind('.');
      // The last dot decides: "sales.db-journal" has the ending ".db-journal" and is skipped,
      // while "a.b.db" gets through here but fails IsPlainName because of its inner dot.
      if (dot == std::string::npos || file.substr(dot) != ".db") continue;
      const std::string name = file.substr(0, dot);
      const std::optional<struct stat> entry = place->Entry(file);
      // An entry that is gone since the listing, a directory or an unsuitable name is skipped
      // quietly; a link or other special file under a valid name stops the start instead.
      if (!IsPlainName(name) || !entry || S_ISDIR(entry->st_mode)) continue;
      if (!S_ISREG(entry->st_mode)) {
        throw std::runtime_error("the data file " + (place->Shown() / file).string() +
                                 " is a link or not a file (the service follows no link in its " +
                                 "folders); put the database itself there");
      }
      // The earlier catalog keeps a name that occurs twice, and the later file is not even opened.
      // Both maps are filled together, so they hold the same names.
      if (files_.count(name) != 0) continue;
      CheckReadable(*place, file);
      files_.emplace(name, File{place, file});
      catalogs_[name] = catalogs[i];
    }
  }
}

std::vector<std::string> DatabaseSet::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) {
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> DatabaseSet::NamesIn(const std::string& catalog) const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) {
    if (InCatalog(name, catalog)) names.push_back(name);
  }
  return names;
}

// An unknown database is in no catalog, not even the one with the empty name.
bool DatabaseSet::InCatalog(const std::string& database, const std::string& catalog) const {
  const auto found = catalogs_.find(database);
  return found != catalogs_.end() && found->second == catalog;
}

SqliteConnection DatabaseSet::Open(const std::string& database, int flags) const {
  const auto found = files_.find(database);
  if (found == files_.end()) return nullptr;
  int opened = SQLITE_OK;
  SqliteConnection db = OpenInFolder(*found->second.folder, found->second.name, flags, &opened);
  // SQLite can hand back a connection even when the open fails; it is closed here rather than
  // returned.
  return opened == SQLITE_OK ? std::move(db) : nullptr;
}

std::string DatabaseSet::AttachName(const std::string& database) const {
  const auto found = files_.find(database);
  if (found == files_.end()) return "";
  return found->second.folder->ThroughDescriptor(found->second.name);
}

std::vector<TableInfo> DatabaseSet::Tables(const std::string& database) const {
  std::vector<TableInfo> tables;
  const SqliteConnection db = Open(database, SQLITE_OPEN_READONLY);
  if (!db) {
    return tables;
  }
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* list = nullptr;
  // The escape makes the underscore literal: "sqlite_sequence" is left out, but a table named
  // "sqlitex" is kept. If the prepare fails, list stays null, the loop is skipped and finalizing
  // null does nothing.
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
    // The table stays in the result, just without columns.
    if (columns == nullptr) {
      continue;
    }
    sqlite3_bind_text(columns, 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(columns) == SQLITE_ROW) {
      TableColumn column;
      column.name = ColumnText(columns, 0);
      // A declared type that TypeFromDeclaration does not recognise falls back to a default
      // ServiceType, so the column is still listed.
      column.type = TypeFromDeclaration(ColumnText(columns, 1)).value_or(ServiceType{});
      table.columns.push_back(std::move(column));
    }
    sqlite3_finalize(columns);
  }
  return tables;
}

std::optional<TableInfo> DatabaseSet::Table(const std::string& database,
                                            const std::string& table) const {
  // Reads the whole schema and compares names case-sensitively, unlike SQLite itself. The
  // temporary vector lives until the loop ends, so its element can be moved out.
  for (TableInfo& info : Tables(database)) {
    if (info.name == table) {
      return std::move(info);
    }
  }
  return std::nullopt;
}

}  // namespace quarlo_local
