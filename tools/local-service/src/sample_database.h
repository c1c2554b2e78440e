#pragma once
// The bundled sample: two small databases covering every type the service reports, the second
// catalog's own small database, and a table of any size made on demand for benchmarks. Their
// content is listed in the README.

#include <atomic>
#include <cstdint>
#include <string>

#include "database_set.h"
#include "held_folder.h"

namespace quarlo_local {

// Creates "default.db" and "shop.db" in the folder (which must not hold them yet).
void CreateSampleDatabases(const HeldFolder& folder);

// Creates "inventory.db" (the table "parts") in the second catalog's folder.
void CreateSecondCatalogSample(const HeldFolder& folder);

// (Re)creates the table "bench_rows" with `rows` rows of ten columns in the database. Once `stop`
// is set the making ends, leaving the database as it was, and this throws.
void GenerateBenchTable(const DatabaseSet& databases, const std::string& database, int64_t rows,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace quarlo_local
