// Filling an implementation row descriptor from the column metadata of a query result.

#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "sdk/clients/quarlo/model/column_info.h"

namespace {

// The precision an unbounded variable-length character column reports.
constexpr int32_t kUnboundedPrecision = 2147483647;
constexpr int32_t kMaxFieldValue = 32767;

bool IsCharacterType(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool IsDateOrTimestamp(SQLSMALLINT type) {
  return type == SQL_DATE || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE ||
         type == SQL_TYPE_TIMESTAMP;
}

SQLSMALLINT WideFormOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
      return SQL_WCHAR;
    case SQL_VARCHAR:
      return SQL_WVARCHAR;
    case SQL_LONGVARCHAR:
      return SQL_WLONGVARCHAR;
    default:
      return type;
  }
}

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

bool IsFloatingType(SQLSMALLINT type) {
  return type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE;
}

bool IsExactNumericType(SQLSMALLINT type) {
  return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_INTEGER ||
         type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT;
}

struct IrdLengths {
  bool wide = false;
  int32_t stringLength = 0;
  int32_t complexLength = 0;
};

int32_t ColumnPrecision(SQLSMALLINT type, const std::string& name,
                        const Zyl::Quarlo::Model::ColumnInfo& column, const IrdLengths& lengths) {
  if (type == SQL_BIT || IsFloatingType(type)) return GetIntegralPrecision(type);
  if (name.rfind(kQuarloTypeString, 0) == 0) return lengths.stringLength;
  if (type == SQL_LONGVARBINARY || type == SQL_VARBINARY) return kMaxFieldValue;
  if ((type == SQL_VARCHAR || type == SQL_WVARCHAR) && column.GetPrecision() == 0 &&
      !IsComplexType(name)) {
    return kMaxFieldValue;
  }
  return column.GetPrecision();
}

void FillRecord(AttributeMap& fields, const Zyl::Quarlo::Model::ColumnInfo& column,
                const IrdLengths& lengths) {
  const std::string name = DictionaryTypeName(column);
  SQLSMALLINT type = MapQuarloTypeToSqlType(name);
  if (lengths.wide) type = WideFormOf(type);

  fields.SetAttribute(SQL_DESC_TYPE_NAME, name);
  fields.SetAttribute(SQL_DESC_CONCISE_TYPE, type);
  fields.SetAttribute(SQL_DESC_TYPE, VerboseTypeOf(type));
  fields.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(type));
  fields.SetAttribute(SQL_DESC_NAME, column.GetName());
  fields.SetAttribute(SQL_DESC_LABEL, column.GetLabel());
  fields.SetAttribute(SQL_DESC_TABLE_NAME, column.GetTableName());
  fields.SetAttribute(SQL_DESC_CATALOG_NAME, column.GetCatalogName());
  fields.SetAttribute(SQL_DESC_SCHEMA_NAME, column.GetSchemaName());

  const bool quoted = IsDateOrTimestamp(type) || IsCharacterType(type);
  const bool hexadecimal = type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
  fields.SetAttribute(SQL_DESC_LITERAL_PREFIX, std::string(quoted        ? CharLiteralPrefix
                                                           : hexadecimal ? BinaryLiteralPrefix
                                                                         : EmptyText));
  fields.SetAttribute(SQL_DESC_LITERAL_SUFFIX, std::string(quoted ? CharLiteralSuffix : EmptyText));

  const SQLINTEGER radix = IsFloatingType(type) ? 2 : IsExactNumericType(type) ? 10 : 0;
  const bool isSigned = IsFloatingType(type) || IsExactNumericType(type);
  const int32_t precision = ColumnPrecision(type, name, column, lengths);
  const int32_t scale = type == SQL_TIMESTAMP || type == SQL_TYPE_TIMESTAMP ? 3 : column.GetScale();

  fields.SetAttribute(SQL_DESC_NUM_PREC_RADIX, radix);
  fields.SetAttribute(SQL_DESC_CASE_SENSITIVE,
                      static_cast<SQLINTEGER>(column.GetCaseSensitive() ? 1 : 0));
  fields.SetAttribute(SQL_DESC_UNSIGNED, static_cast<SQLSMALLINT>(isSigned ? SQL_FALSE : SQL_TRUE));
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
