#pragma once
// What a fetcher found out about its result once its first block was in. The fetcher only
// reports it; the statement that owns the fetcher applies it to its own IRD and row counts.

#include <cstdint>
#include <vector>

#include "sdk/clients/quarlo/model/column_info.h"

struct MetadataColumnInfo;

struct ResultDescription {
  enum class Kind {
    // Not described yet.
    kNone,
    // A query result: a cursor opens over these columns.
    kColumns,
    // A catalog result set: a cursor opens over the catalog's own columns (a null entry is a
    // column of the layout that the catalogue does not know, left blank).
    kCatalogColumns,
    // A statement without a result set: the service's update count.
    kUpdateCount,
  };

  Kind kind = Kind::kNone;
  std::vector<Zyl::Quarlo::Model::ColumnInfo> columns;
  std::vector<const MetadataColumnInfo*> catalogColumns;
  int64_t updateCount = -1;
};
