#pragma once
// The bundled sample: two small databases covering every type the service reports, the second
// catalog's own small database, and a table of any size made on demand for benchmarks. Their
// content is listed in the README.

#include <cstdint>
#include <filesystem>

namespace quarlo_local {

// Creates "default.db" and "shop.db" in the folder (which must not hold them yet).
void CreateSampleDatabases(const std::filesystem::path& folder);

// Creates the folder with "inventory.db" (the table "parts") in it.
void CreateSecondCatalogSample(const std::filesystem::path& folder);

// (Re)creates the table "bench_rows" with `rows` rows of ten columns in the database file.
void GenerateBenchTable(const std::filesystem::path& database_file, int64_t rows);

}  // namespace quarlo_local
