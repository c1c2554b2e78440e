/*
 * Serves a catalog result set from rows held in memory. Build() has the derived class fill the
 * rows and then declare its columns, and each fetch copies one stored row into the result set's
 * cells. A position counter is the only fetch state, so giving rows back is just moving it
 * backwards. The cell writers at the top check a cell's type before they mark it as filled.
 */
#include "driver/metadata_fetcher/metadata_fetcher.h"

#include <sqlext.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

[[noreturn]] void ThrowMismatch() {
  throw SqlException("Failed to assign data, data types do not match!", "HY000");
}

}  // namespace

void SetCellValue(DataColumn& cell, std::string_view text) {
  std::string* held = std::get_if<std::string>(&cell.value);
  // Thrown before anything is written, so a mismatch leaves the cell's value and its NULL state as
  // they were.
  if (held == nullptr) ThrowMismatch();
  held->assign(text);
  cell.hasValue = true;
}

void SetCellValue(DataColumn& cell, int32_t number) {
  std::visit(
      [number](auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_arithmetic_v<T>) {
          // The number is narrowed to the cell's own type, so the caller must keep it within that
          // type's range.
          held = static_cast<T>(number);
        } else {
          ThrowMismatch();
        }
      },
      cell.value);
  cell.hasValue = true;
}

MetadataFetcher::MetadataFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext&,
                                 const MetadataSearchPatterns& patterns)
    : client_(client),
      settings_(settings),
      patterns_(patterns),
      odbcVersion_(settings.GetOdbcVersion()) {}

MetadataFetcher::~MetadataFetcher() = default;

void MetadataFetcher::Build() {
  LOG_MSG("Log enter.");
  PrepareDataSourceResultSet();
  next_ = 0;
  InitializeDataSourceMetadata();
}

bool MetadataFetcher::IsOdbc2() const { return odbcVersion_ == SQL_OV_ODBC2; }

MetadataRow MetadataFetcher::MakeTemplateRow(const MetadataLayouts& layouts) {
  // Sized by the ODBC 3 layout for both versions, so a derived class fills the same cells whatever
  // the application declared.
  MetadataRow row(layouts.odbc3.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const MetadataColumnInfo* column = FindMetadataColumn(layouts.odbc3[i]);
    BuildDataColumn(row[i], column != nullptr ? column->sqlType : SQL_VARCHAR, false);
    // AppendRow copies this flag too: a cell that is never written reaches the application as
    // NULL.
    row[i].hasValue = false;
  }
  return row;
}

void MetadataFetcher::InitializeMetadata(const MetadataLayouts& layouts) {
  LOG_MSG("Log enter.");
  const MetadataLayout& layout = layouts.For(odbcVersion_);
  std::vector<const MetadataColumnInfo*> columns;
  columns.reserve(layout.size());
  for (const MetadataColumnId id : layout) columns.push_back(FindMetadataColumn(id));
  OpenCatalogResultSet(std::move(columns));
}

void MetadataFetcher::InitializeTablesMetadata() { InitializeMetadata(TablesLayouts()); }

bool MetadataFetcher::MoveToNextRow() {
  if (next_ >= rows_.size()) return false;
  current_ = next_++;
  return true;
}

void MetadataFetcher::KeepTakenRows(uint64_t) {}

// Capped at next_ because the counter is unsigned: with next_ at 10, returning 3 serves row 7
// next, and returning 12 goes to row 0 instead of wrapping.
void MetadataFetcher::ReturnTakenRows(uint64_t rows) { next_ -= std::min<uint64_t>(rows, next_); }

// The stored row's values are copied into the cells, which stay where they are (a fetch holds
// them across rows): a fetch that fails gives its rows again. An ODBC 2 layout may be shorter
// than the row, whose extra cells are not part of the result, and a row shorter than the layout
// leaves the cells after it NULL.
void MetadataFetcher::ProccessCurrentLine() {
  const MetadataRow& row = rows_[current_];
  const size_t count = std::min(dataColumns_.size(), row.size());
  for (size_t i = 0; i < count; ++i) dataColumns_[i] = row[i];
  if (count < dataColumns_.size()) SetMissingCellsNull(count);
}
