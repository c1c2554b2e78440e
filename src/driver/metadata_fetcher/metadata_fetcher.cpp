#include "driver/metadata_fetcher/metadata_fetcher.h"

#include <sqlext.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/zyl_logger.h"

namespace {

[[noreturn]] void ThrowMismatch() {
  throw std::runtime_error("Failed to assign data, data types do not match!");
}

bool IsCharacterColumn(SQLSMALLINT sqlType) {
  return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
}

// The IRD record of one catalog column. Field types are those the query results' records use,
// so descriptor reads treat both alike.
void SetupCatalogMetadataColumn(AttributeMap& fields, const MetadataColumnInfo& column) {
  const std::string empty(EmptyText);
  fields.SetAttribute(SQL_DESC_CATALOG_NAME, empty);
  fields.SetAttribute(SQL_DESC_TABLE_NAME, empty);
  fields.SetAttribute(SQL_DESC_SCHEMA_NAME, empty);
  LOG_MSG("Column name:", column.name);
  fields.SetAttribute(SQL_DESC_NAME, std::string(column.name));
  fields.SetAttribute(SQL_DESC_LABEL, std::string(column.name));
  fields.SetAttribute(SQL_DESC_PRECISION, static_cast<SQLSMALLINT>(column.length));
  fields.SetAttribute(SQL_DESC_LENGTH, static_cast<SQLULEN>(column.length));
  fields.SetAttribute(SQL_DESC_DISPLAY_SIZE, static_cast<SQLLEN>(column.displaySize));
  fields.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<SQLLEN>(column.octetLength));
  fields.SetAttribute(SQL_DESC_CONCISE_TYPE, column.sqlType);
  // No catalog column is of a date or time type, so the verbose type is the concise one.
  fields.SetAttribute(SQL_DESC_TYPE, column.sqlType);
  fields.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(column.sqlType));
  fields.SetAttribute(SQL_DESC_NULLABLE, column.nullable);
  const bool character = IsCharacterColumn(column.sqlType);
  fields.SetAttribute(SQL_DESC_LITERAL_PREFIX,
                      std::string(character ? CharLiteralPrefix : EmptyText));
  fields.SetAttribute(SQL_DESC_LITERAL_SUFFIX,
                      std::string(character ? CharLiteralSuffix : EmptyText));
  fields.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(column.sqlType));
  fields.SetAttribute(SQL_DESC_SCALE, SQLSMALLINT{0});
  fields.SetAttribute(SQL_DESC_NUM_PREC_RADIX, static_cast<SQLINTEGER>(character ? 0 : 10));
  fields.SetAttribute(SQL_DESC_UNSIGNED,
                      static_cast<SQLSMALLINT>(character ? SQL_TRUE : SQL_FALSE));
  fields.SetAttribute(SQL_DESC_CASE_SENSITIVE, SQLINTEGER{SQL_FALSE});
  fields.SetAttribute(SQL_DESC_SEARCHABLE, SQLSMALLINT{SQL_UNSEARCHABLE});
  fields.SetAttribute(SQL_DESC_UPDATABLE, SQLSMALLINT{SQL_ATTR_READONLY});
  fields.SetAttribute(SQL_DESC_UNNAMED, SQLSMALLINT{SQL_NAMED});
  fields.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, SQLINTEGER{SQL_FALSE});
  fields.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, SQLSMALLINT{SQL_FALSE});
}

}  // namespace

void SetCellValue(DataColumn& cell, std::string_view text) {
  std::string* held = std::get_if<std::string>(&cell.value);
  if (held == nullptr) ThrowMismatch();
  held->assign(text);
  cell.hasValue = true;
}

void SetCellValue(DataColumn& cell, int32_t number) {
  std::visit(
      [number](auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_arithmetic_v<T>) {
          held = static_cast<T>(number);
        } else {
          ThrowMismatch();
        }
      },
      cell.value);
  cell.hasValue = true;
}

MetadataFetcher::MetadataFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext&,
                                 const MetadataSearchPatterns& patterns, Statement& statement)
    : client_(client),
      settings_(settings),
      patterns_(patterns),
      statement_(statement),
      odbcVersion_(settings.GetOdbcVersion()) {}

MetadataFetcher::~MetadataFetcher() = default;

void MetadataFetcher::Build() {
  LOG_MSG("Log enter.");
  PrepareDataSourceResultSet();
  current_ = 0;
  started_ = false;
  InitializeDataSourceMetadata();
}

bool MetadataFetcher::IsOdbc2() const { return odbcVersion_ == SQL_OV_ODBC2; }

MetadataRow MetadataFetcher::MakeTemplateRow(const MetadataLayouts& layouts) {
  MetadataRow row(layouts.odbc3.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const MetadataColumnInfo* column = FindMetadataColumn(layouts.odbc3[i]);
    BuildDataColumn(row[i], column != nullptr ? column->sqlType : SQL_VARCHAR, false);
    row[i].hasValue = false;
  }
  return row;
}

void MetadataFetcher::InitializeMetadata(const MetadataLayouts& layouts) {
  LOG_MSG("Log enter.");
  const MetadataLayout& layout = layouts.For(odbcVersion_);
  Descriptor& ird = *statement_.GetDescriptor(kDescriptorKindIrd);
  ird.SetRecordCount(static_cast<int64_t>(layout.size()));
  ird.SetStatementPrepared(true);
  for (size_t i = 0; i < layout.size(); ++i) {
    DescriptorRecord& record = ird.GetRecord(i + 1);
    // What an earlier result left in the record does not carry over.
    ResetDescriptorRecord(record);
    const MetadataColumnInfo* column = FindMetadataColumn(layout[i]);
    if (column == nullptr) {
      LOG_ERROR("Couldn't find a metadata column id.");
      continue;
    }
    SetupCatalogMetadataColumn(record.Fields(), *column);
    record.SetBound(true);
  }
  statement_.SetRowCount(-1);
  statement_.SetCursorRowCount(-1);
  dataColumns_.resize(layout.size());
  hasResultSet_ = true;
}

void MetadataFetcher::InitializeTablesMetadata() { InitializeMetadata(TablesLayouts()); }

bool MetadataFetcher::MoveToNextRow() {
  if (!started_) {
    started_ = true;
  } else if (current_ < rows_.size()) {
    ++current_;
  }
  return current_ < rows_.size();
}

// The stored row moves into the cells; an ODBC 2 layout may be shorter than the row, whose
// extra cells are not part of the result.
void MetadataFetcher::ProccessCurrentLine() {
  const size_t columns = dataColumns_.size();
  dataColumns_ = std::move(rows_[current_]);
  dataColumns_.resize(columns);
}
