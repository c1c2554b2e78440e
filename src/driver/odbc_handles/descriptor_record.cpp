/*
 * Gives a descriptor record its default fields, sets its type together with the fields that follow
 * from it, and judges whether the type fields agree. A record's values sit in an attribute map
 * whose mutex also guards the bound flag. That mutex is not recursive, so code holding it must not
 * call IsBound or SetBound on the same record. Setting a type overwrites length, precision, scale
 * and the data pointer, so a caller's own values for those have to be stored after the type, and
 * consistency is judged once they are in place.
 */
#include "driver/odbc_handles/descriptor_record.h"

#include <sqlext.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>

#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/types/sql_type_table.h"

namespace {

bool IsIn(SQLSMALLINT value, std::initializer_list<SQLSMALLINT> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool IsIntervalType(SQLSMALLINT type) {
  // The interval codes are contiguous, 101 (year) to 113 (minute to second), so a range test
  // covers the single-field and the combined intervals.
  return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The SQL types a parameter may have: every type but the datetime ones, which a record holds as
// SQL_DATETIME with a subcode.
bool IsBindableSqlType(SQLSMALLINT type) {
  return sql_types::FindSqlType(type) != nullptr && !sql_types::IsDatetimeSqlType(type);
}

// The C types a column or parameter buffer may have.
bool IsBindableCType(SQLSMALLINT type) {
  // SQL_C_DEFAULT and the date and time C types are absent from this list, because
  // CheckRecordConsistency accepts them through cases of their own.
  return IsIntervalType(type) ||
         IsIn(type, {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SHORT, SQL_C_SSHORT, SQL_C_USHORT, SQL_C_LONG,
                     SQL_C_SLONG, SQL_C_ULONG, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_BIT, SQL_C_TINYINT,
                     SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_BINARY,
                     SQL_C_NUMERIC, SQL_C_GUID});
}

// Decimal digits count for SQL_C_NUMERIC and bits for the floating types; 0 means that no radix
// applies.
SQLINTEGER CTypeRadix(SQLSMALLINT type) {
  if (type == SQL_C_NUMERIC) return 10;
  if (type == SQL_C_FLOAT || type == SQL_C_DOUBLE) return 2;
  return 0;
}

const AttributeMap& DefaultRecord() {
  struct Defaults {
    Defaults() {
      // The map's lock is held because SetRecordDefaults writes through the internal accessors and
      // takes no lock itself.
      std::lock_guard<std::mutex> lock(map.Mutex());
      SetRecordDefaults(map);
    }
    AttributeMap map;
  };
  // Built once, on the first call, even when several threads arrive together. Later resets copy
  // from it, so it must stay unchanged.
  static const Defaults defaults;
  return defaults.map;
}

}  // namespace

bool DescriptorRecord::IsBound() const {
  std::lock_guard<std::mutex> lock(fields_.Mutex());
  return bound_;
}

void DescriptorRecord::SetBound(bool bound) {
  std::lock_guard<std::mutex> lock(fields_.Mutex());
  bound_ = bound;
}

void DescriptorRecord::CopyFrom(const DescriptorRecord& source) {
  if (&source == this) return;
  fields_.CopyFrom(source.fields_);
  // IsBound releases the source's lock before SetBound takes this record's, so this step never
  // holds both.
  SetBound(source.IsBound());
}

bool IsRecordCType(SQLSMALLINT type) {
  // SQL_C_DEFAULT is accepted before the size lookup. For other codes a negative size means
  // refusal, while a size of 0 still passes.
  return type == SQL_C_DEFAULT || CTypeElementSize(type, 0) >= 0;
}

bool IsRecordSqlType(SQLSMALLINT type) { return sql_types::FindSqlType(type) != nullptr; }

// The caller holds the map's lock. Entries without a default here, such as the label, are left
// alone; ResetDescriptorRecord clears them by copying a whole map.
void SetRecordDefaults(AttributeMap& fields) {
  fields.SetInternalAttribute(SQL_DESC_CONCISE_TYPE, SQLSMALLINT{SQL_C_DEFAULT});
  fields.SetInternalAttribute(SQL_DESC_DISPLAY_SIZE, SQLLEN{0});
  fields.SetInternalAttribute(SQL_DESC_UNSIGNED, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_FIXED_PREC_SCALE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_UPDATABLE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, SQLINTEGER{0});
  fields.SetInternalAttribute(SQL_DESC_CASE_SENSITIVE, SQLINTEGER{0});
  fields.SetInternalAttribute(SQL_DESC_SEARCHABLE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_TYPE_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_TABLE_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_SCHEMA_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_CATALOG_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_BASE_TABLE_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_PRECISION, SQLINTEGER{2});
  fields.SetInternalAttribute(SQL_DESC_LITERAL_PREFIX, std::string());
  fields.SetInternalAttribute(SQL_DESC_LITERAL_SUFFIX, std::string());
  fields.SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, SQLINTEGER{0});
  fields.SetInternalAttribute(SQL_DESC_PARAMETER_TYPE, SQLSMALLINT{SQL_PARAM_INPUT});
  fields.SetInternalAttribute(SQL_DESC_TYPE, SQLSMALLINT{SQL_C_DEFAULT});
  fields.SetInternalAttribute(SQL_DESC_LENGTH, SQLULEN{0});
  fields.SetInternalAttribute(SQL_DESC_OCTET_LENGTH_PTR, SQLPOINTER{nullptr});
  fields.SetInternalAttribute(SQL_DESC_PRECISION, SQLSMALLINT{38});
  fields.SetInternalAttribute(SQL_DESC_SCALE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_NULLABLE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_INDICATOR_PTR, SQLPOINTER{nullptr});
  fields.SetInternalAttribute(SQL_DESC_DATA_PTR, SQLPOINTER{nullptr});
  fields.SetInternalAttribute(SQL_DESC_NAME, std::string());
  fields.SetInternalAttribute(SQL_DESC_UNNAMED, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_OCTET_LENGTH, SQLLEN{0});
  // No column of the service changes with a row's version.
  fields.SetInternalAttribute(SQL_DESC_ROWVER, SQLSMALLINT{SQL_FALSE});
}

void ResetDescriptorRecord(DescriptorRecord& record) {
  record.Fields().CopyFrom(DefaultRecord());
  // The flag lies outside the map, so the copy does not touch it. A set-up that fills the record
  // must therefore mark it bound after the reset.
  record.SetBound(false);
}

void MarkApplicationRecordBound(DescriptorRecord& record) {
  const AttributeMap& fields = record.Fields();
  // The flag is stored, not worked out on reading, so this has to run again after either pointer
  // changes. An octet length pointer alone does not bind a record.
  record.SetBound(fields.GetAttribute<SQLPOINTER>(SQL_DESC_DATA_PTR) != nullptr ||
                  fields.GetAttribute<SQLPOINTER>(SQL_DESC_INDICATOR_PTR) != nullptr);
}

// Any code is stored and reported as success, so IsRecordCType has to be asked beforehand.
SQLRETURN SetRecordCType(AttributeMap& fields, SQLSMALLINT cType) {
  std::lock_guard<std::mutex> lock(fields.Mutex());
  fields.SetInternalAttribute(SQL_DESC_TYPE, sql_types::VerboseSqlType(cType));
  fields.SetInternalAttribute(SQL_DESC_CONCISE_TYPE, cType);
  fields.SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(cType));
  fields.SetInternalAttribute(SQL_DESC_LENGTH,
                              static_cast<SQLULEN>(GetDefaultAppDescLength(cType)));
  fields.SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, CTypeRadix(cType));
  fields.SetInternalAttribute(SQL_DESC_OCTET_LENGTH, SQLLEN{0});
  fields.SetInternalAttribute(SQL_DESC_PRECISION, GetDefaultAppDescPrecision(cType));
  fields.SetInternalAttribute(SQL_DESC_SCALE, SQLSMALLINT{0});
  // A buffer bound for the old type must not be used with the new one. The indicator and octet
  // length pointers stay, and so does the bound flag.
  fields.SetInternalAttribute(SQL_DESC_DATA_PTR, SQLPOINTER{nullptr});
  return SQL_SUCCESS;
}

SQLRETURN SetRecordSqlType(AttributeMap& fields, SQLSMALLINT sqlType) {
  SQLSMALLINT concise = sqlType;
  // The ODBC 2 codes stand for the ODBC 3 types.
  if (sqlType == SQL_DATE) concise = SQL_TYPE_DATE;
  // For example, SQL_TIME (10) is stored as the concise type SQL_TYPE_TIME (92). The other fields
  // are worked out from the code as passed.
  if (sqlType == SQL_TIME) concise = SQL_TYPE_TIME;
  if (sqlType == SQL_TIMESTAMP) concise = SQL_TYPE_TIMESTAMP;
  std::lock_guard<std::mutex> lock(fields.Mutex());
  fields.SetInternalAttribute(SQL_DESC_TYPE, sql_types::VerboseSqlType(sqlType));
  fields.SetInternalAttribute(SQL_DESC_CONCISE_TYPE, concise);
  fields.SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, GetDatetimeSubcode(sqlType));
  fields.SetInternalAttribute(SQL_DESC_LENGTH, static_cast<SQLULEN>(GetDefaultIpdLength(sqlType)));
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(sqlType);
  // A type without a row in the type table gets radix 0.
  fields.SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, row != nullptr ? row->radix : SQLINTEGER{0});
  fields.SetInternalAttribute(SQL_DESC_OCTET_LENGTH, GetDefaultIpdOctetLength(sqlType));
  fields.SetInternalAttribute(SQL_DESC_PRECISION, GetDefaultIpdPrecision(sqlType));
  fields.SetInternalAttribute(SQL_DESC_SCALE, SQLSMALLINT{0});
  fields.SetInternalAttribute(SQL_DESC_DATA_PTR, SQLPOINTER{nullptr});
  return SQL_SUCCESS;
}

SQLRETURN CheckRecordConsistency(const AttributeMap& fields) {
  std::lock_guard<std::mutex> lock(fields.Mutex());
  const auto type = fields.GetInternalAttribute<SQLSMALLINT>(SQL_DESC_TYPE);
  const auto concise = fields.GetInternalAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
  const auto code = fields.GetInternalAttribute<SQLSMALLINT>(SQL_DESC_DATETIME_INTERVAL_CODE);
  // Both codes must belong to the same family, SQL here or C below; they need not be equal.
  if (IsBindableSqlType(type) && IsBindableSqlType(concise)) return SQL_SUCCESS;
  if (IsBindableCType(type) && IsBindableCType(concise)) return SQL_SUCCESS;
  // A timestamp has type SQL_DATETIME (9), concise type 93 and subcode 3, and passes here. With
  // subcode 0 the same pair ends in SQL_ERROR.
  if (type == SQL_DATETIME && sql_types::IsDatetimeSqlType(concise) && code >= SQL_CODE_DATE &&
      code <= SQL_CODE_TIMESTAMP) {
    return SQL_SUCCESS;
  }
  // This is the state of a freshly reset record, whose type has not been chosen yet.
  if (type == SQL_C_DEFAULT && concise == SQL_C_DEFAULT) return SQL_SUCCESS;
  return SQL_ERROR;
}
