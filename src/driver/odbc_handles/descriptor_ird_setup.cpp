// Filling an implementation row descriptor from the column metadata of a query result.

#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_columns.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo/model/column_info.h"

namespace {

// The precision an unbounded variable-length character column reports.
constexpr int32_t kUnboundedPrecision = 2147483647;
constexpr int32_t kMaxFieldValue = 32767;

// The names under which the dictionary knows the service's spellings.
std::string DictionaryTypeName(const Zyl::Quarlo::Model::ColumnInfo& column) {
  const std::string& type = column.GetType();
  if (type == kQuarloTypeVarchar && column.GetPrecision() == kUnboundedPrecision) {
    return std::string(kQuarloTypeString);
  }
  if (type == kQuarloTypeInt) return std::string(kQuarloTypeInteger);
  if (type == kQuarloTypeRow) return std::string(kQuarloTypeStruct);
  return type;
}

struct IrdLengths {
  bool wide = false;
  int32_t stringLength = 0;
  int32_t complexLength = 0;
};

// The fields a record takes from its type's row alone: literal prefix and suffix, radix and sign.
void SetTypeRowFields(AttributeMap& fields, SQLSMALLINT type) {
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(type);
  fields.SetAttribute(SQL_DESC_LITERAL_PREFIX,
                      std::string(row != nullptr ? row->literalPrefix : EmptyText));
  fields.SetAttribute(SQL_DESC_LITERAL_SUFFIX,
                      std::string(row != nullptr ? row->literalSuffix : EmptyText));
  fields.SetAttribute(SQL_DESC_NUM_PREC_RADIX, row != nullptr ? row->radix : SQLINTEGER{0});
  fields.SetAttribute(
      SQL_DESC_UNSIGNED,
      static_cast<SQLSMALLINT>(sql_types::IsSignedNumericSqlType(type) ? SQL_FALSE : SQL_TRUE));
}

int32_t ColumnPrecision(SQLSMALLINT type, const std::string& name,
                        const Zyl::Quarlo::Model::ColumnInfo& column, const IrdLengths& lengths) {
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(type);
  if (sql_types::IsSqlTypeOfClass(type, sql_types::TypeClass::kBoolean) ||
      sql_types::IsSqlTypeOfClass(type, sql_types::TypeClass::kApproximateNumeric)) {
    return GetIntegralPrecision(type);
  }
  if (name.rfind(kQuarloTypeString, 0) == 0) return lengths.stringLength;
  if (sql_types::IsVariableBinarySqlType(type)) return kMaxFieldValue;
  const bool varyingCharacter = row != nullptr &&
                                row->typeClass == sql_types::TypeClass::kCharacter &&
                                row->width == sql_types::Width::kVarying;
  if (varyingCharacter && column.GetPrecision() == 0 && !IsComplexType(name)) {
    return kMaxFieldValue;
  }
  return column.GetPrecision();
}

void FillRecord(AttributeMap& fields, const Zyl::Quarlo::Model::ColumnInfo& column,
                const IrdLengths& lengths) {
  const std::string name = DictionaryTypeName(column);
  SQLSMALLINT type = MapQuarloTypeToSqlType(name);
  if (lengths.wide) {
    if (const sql_types::SqlTypeRow* row = sql_types::FindSqlType(type)) type = row->wideType;
  }

  fields.SetAttribute(SQL_DESC_TYPE_NAME, name);
  fields.SetAttribute(SQL_DESC_CONCISE_TYPE, type);
  fields.SetAttribute(SQL_DESC_TYPE, sql_types::VerboseSqlType(type));
  fields.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(type));
  fields.SetAttribute(SQL_DESC_NAME, column.GetName());
  fields.SetAttribute(SQL_DESC_LABEL, column.GetLabel());
  fields.SetAttribute(SQL_DESC_TABLE_NAME, column.GetTableName());
  fields.SetAttribute(SQL_DESC_CATALOG_NAME, column.GetCatalogName());
  fields.SetAttribute(SQL_DESC_SCHEMA_NAME, column.GetSchemaName());

  SetTypeRowFields(fields, type);

  const int32_t precision = ColumnPrecision(type, name, column, lengths);
  // The service's timestamps carry milliseconds, whatever scale it reports.
  const int32_t scale = sql_types::IsTimestampSqlType(type) ? 3 : column.GetScale();

  fields.SetAttribute(SQL_DESC_CASE_SENSITIVE,
                      static_cast<SQLINTEGER>(column.GetCaseSensitive() ? 1 : 0));
  fields.SetAttribute(SQL_DESC_PRECISION, GetIrdPrecision(type, precision));
  fields.SetAttribute(SQL_DESC_SCALE, static_cast<SQLSMALLINT>(std::min(scale, kMaxFieldValue)));
  fields.SetAttribute(SQL_DESC_LENGTH, static_cast<SQLULEN>(GetColumnSize(type, name, precision,
                                                                          lengths.complexLength)));
  fields.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<SQLLEN>(GetOctetLength(
                                                 type, name, precision, lengths.complexLength)));
  fields.SetAttribute(SQL_DESC_DISPLAY_SIZE, static_cast<SQLLEN>(GetDisplaySize(
                                                 type, name, precision, lengths.complexLength)));
  fields.SetAttribute(SQL_DESC_SEARCHABLE, SQLSMALLINT{SQL_PRED_BASIC});
  fields.SetAttribute(SQL_DESC_UPDATABLE, SQLSMALLINT{SQL_ATTR_READWRITE_UNKNOWN});
  fields.SetAttribute(SQL_DESC_UNNAMED, SQLSMALLINT{SQL_NAMED});
  fields.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, SQLINTEGER{SQL_FALSE});
  // The service does not say reliably whether a result column may be NULL.
  fields.SetAttribute(SQL_DESC_NULLABLE, SQLSMALLINT{SQL_NULLABLE});
  fields.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, SQLSMALLINT{SQL_FALSE});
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
  fields.SetAttribute(SQL_DESC_OCTET_LENGTH,
                      static_cast<SQLLEN>(OctetsOfCharacters(column.sqlType, column.octetLength)));
  fields.SetAttribute(SQL_DESC_CONCISE_TYPE, column.sqlType);
  // No catalog column is of a date or time type, so the verbose type is the concise one.
  fields.SetAttribute(SQL_DESC_TYPE, column.sqlType);
  fields.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(column.sqlType));
  fields.SetAttribute(SQL_DESC_NULLABLE, column.nullable);
  SetTypeRowFields(fields, column.sqlType);
  fields.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(column.sqlType));
  fields.SetAttribute(SQL_DESC_SCALE, SQLSMALLINT{0});
  fields.SetAttribute(SQL_DESC_CASE_SENSITIVE, SQLINTEGER{SQL_FALSE});
  fields.SetAttribute(SQL_DESC_SEARCHABLE, SQLSMALLINT{SQL_UNSEARCHABLE});
  fields.SetAttribute(SQL_DESC_UPDATABLE, SQLSMALLINT{SQL_ATTR_READONLY});
  fields.SetAttribute(SQL_DESC_UNNAMED, SQLSMALLINT{SQL_NAMED});
  fields.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, SQLINTEGER{SQL_FALSE});
  fields.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, SQLSMALLINT{SQL_FALSE});
}

}  // namespace

void Descriptor::SetupIrdResultSetInformation(
    const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns) {
  LOG_MSG("Log enter.");
  // Read before anything changes, so a setting that is not a number leaves the IRD as it was.
  IrdLengths lengths;
  lengths.wide = settings_->GetValue("UseWCharForStringTypes") == "1";
  lengths.stringLength = settings_->GetAsInteger("StringColumnLength");
  lengths.complexLength = settings_->GetAsInteger("ComplexTypeColumnLength");

  // Taken although the owning statement serialises its fetchers: an application thread may read
  // this IRD's fields at the same time, and the record list must not grow under it.
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateDescCount(static_cast<int64_t>(columns.size()));
  statementPrepared_ = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    DescriptorRecord& record = GetRecordUnlocked(i + 1);
    // What an earlier result (or a catalog function) left in the record does not carry over.
    ResetDescriptorRecord(record);
    FillRecord(record.Fields(), columns[i], lengths);
    record.SetBound(true);
  }
}

void Descriptor::SetupIrdCatalogInformation(const std::vector<const MetadataColumnInfo*>& columns) {
  SetRecordCount(static_cast<int64_t>(columns.size()));
  SetStatementPrepared(true);
  for (size_t i = 0; i < columns.size(); ++i) {
    DescriptorRecord& record = GetRecord(i + 1);
    // What an earlier result left in the record does not carry over.
    ResetDescriptorRecord(record);
    if (columns[i] == nullptr) {
      LOG_ERROR("Couldn't find a metadata column id.");
      continue;
    }
    SetupCatalogMetadataColumn(record.Fields(), *columns[i]);
    record.SetBound(true);
  }
}
