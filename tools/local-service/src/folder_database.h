#pragma once
// SQLite databases of a held folder, opened through its descriptor. SQLite opens files by name,
// and its own file layer turns every link in a name (/proc/self/fd/N too) into the path it points
// at and walks that again, so a folder renamed or swapped for a link would be followed. The
// service's file layer keeps the name /proc/self/fd/N/<file> as it is: the database and its
// journal, WAL and shared-memory files ("<file>-journal", ...) are then all opened through the
// held descriptor, their last part never followed.

#include <memory>
#include <string>

#include "held_folder.h"

struct sqlite3;

namespace quarlo_local {

// Owns an open SQLite connection.
struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// `file` in `folder` with the sqlite3_open_v2 `flags`; the connection (holding SQLite's message
// when the open failed) or nullptr when SQLite had no memory for one. An ATTACH on the
// connection opens the names that ThroughDescriptor gives the same way.
SqliteConnection OpenInFolder(const HeldFolder& folder, const std::string& file, int flags,
                              int* result);

}  // namespace quarlo_local
