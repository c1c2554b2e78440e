/*
 * Holds the fixed descriptions of the columns that catalog result sets can have, and the column
 * order of each such result set. The descriptions form one table indexed by MetadataColumnId,
 * filled on first use from the name list and from groups of columns that share type and sizes. The
 * layout functions each return a static pair of id lists, ODBC 3 names first and ODBC 2 names
 * second, and For picks one by the application's version. FindMetadataColumn then turns an id from
 * such a list into its name, type and sizes.
 */
#include "driver/metadata_fetcher/metadata_columns.h"

#include <sqlext.h>

#include <initializer_list>

namespace {

using Id = MetadataColumnId;

// One set of attributes and the ids it applies to. The initializer_list does not own its elements,
// so a group must not outlive the braces it was written with; in kGroups both last for the whole
// program.
struct ColumnGroup {
  SQLSMALLINT sqlType;
  SQLSMALLINT nullable;
  // Digits for the numeric groups and characters for the text ones: 10 for SQL_INTEGER, 5 for
  // SQL_SMALLINT.
  int32_t length;
  // Numeric groups have one more than length, for the sign: -2147483648 takes 11 characters and
  // -32768 takes 6.
  int32_t displaySize;
  // Bytes: 4 for SQL_INTEGER and 2 for SQL_SMALLINT, while the text groups repeat their length.
  int32_t octetLength;
  std::initializer_list<Id> ids;
};

// Columns that share type, nullability and sizes. Every id appears in exactly one group (the
// unit tests check that each has a name and a type).
const std::initializer_list<ColumnGroup> kGroups = {
    {SQL_VARCHAR, SQL_NULLABLE, 1024, 1024, 1024, {Id::TABLE_CAT,         Id::TABLE_QUALIFIER,
                                                   Id::INDEX_NAME,        Id::FILTER_CONDITION,
                                                   Id::PK_NAME,           Id::PKTABLE_CAT,
                                                   Id::PKTABLE_SCHEM,     Id::FKTABLE_CAT,
                                                   Id::FKTABLE_SCHEM,     Id::FK_NAME,
                                                   Id::PKTABLE_QUALIFIER, Id::PKTABLE_OWNER,
                                                   Id::FKTABLE_QUALIFIER, Id::FKTABLE_OWNER,
                                                   Id::GRANTOR,           Id::IS_GRANTABLE,
                                                   Id::PROCEDURE_CAT,     Id::PROCEDURE_QUALIFIER,
                                                   Id::PROCEDURE_SCHEM,   Id::PROCEDURE_OWNER}},
    {SQL_VARCHAR,
     SQL_NO_NULLS,
     1024,
     1024,
     1024,
     {Id::TABLE_NAME, Id::COLUMN_NAME, Id::PKTABLE_NAME, Id::PKCOLUMN_NAME, Id::FKTABLE_NAME,
      Id::FKCOLUMN_NAME, Id::GRANTEE, Id::PRIVILEGE, Id::PROCEDURE_NAME}},
    {SQL_VARCHAR, SQL_NULLABLE, 4000, 4000, 4000, {Id::COLUMN_DEF}},
    {SQL_VARCHAR, SQL_NULLABLE, 256, 256, 256, {Id::TABLE_SCHEM, Id::TABLE_OWNER}},
    {SQL_VARCHAR, SQL_NULLABLE, 255, 255, 255, {Id::INDEX_QUALIFIER}},
    {SQL_VARCHAR, SQL_NULLABLE, 254, 254, 254, {Id::REMARKS, Id::IS_NULLABLE}},
    {SQL_VARCHAR, SQL_NULLABLE, 128, 128, 128, {Id::LOCAL_TYPE_NAME}},
    {SQL_VARCHAR, SQL_NO_NULLS, 128, 128, 128, {Id::TYPE_NAME}},
    {SQL_VARCHAR,
     SQL_NULLABLE,
     32,
     32,
     32,
     {Id::TABLE_TYPE, Id::LITERAL_PREFIX, Id::LITERAL_SUFFIX, Id::CREATE_PARAMS}},
    {SQL_CHAR, SQL_NULLABLE, 1, 1, 1, {Id::ASC_OR_DESC, Id::COLLATION}},
    {SQL_INTEGER,
     SQL_NULLABLE,
     10,
     11,
     4,
     {Id::COLUMN_SIZE, Id::BUFFER_LENGTH, Id::NUM_PREC_RADIX, Id::CHAR_OCTET_LENGTH, Id::PRECISION,
      Id::LENGTH, Id::RADIX, Id::CARDINALITY, Id::PAGES, Id::NUM_INPUT_PARAMS,
      Id::NUM_OUTPUT_PARAMS, Id::NUM_RESULT_SETS}},
    {SQL_INTEGER, SQL_NO_NULLS, 10, 11, 4, {Id::ORDINAL_POSITION, Id::SEQ_IN_INDEX}},
    {SQL_SMALLINT,
     SQL_NULLABLE,
     5,
     6,
     2,
     {Id::DECIMAL_DIGITS, Id::SQL_DATETIME_SUB, Id::UNSIGNED_ATTRIBUTE, Id::AUTO_UNIQUE_VALUE,
      Id::MINIMUM_SCALE, Id::MAXIMUM_SCALE, Id::INTERVAL_PRECISION, Id::SCALE, Id::AUTO_INCREMENT,
      Id::NON_UNIQUE, Id::UPDATE_RULE, Id::DELETE_RULE, Id::DEFERRABILITY, Id::SCOPE,
      Id::PSEUDO_COLUMN, Id::PROCEDURE_TYPE}},
    {SQL_SMALLINT,
     SQL_NO_NULLS,
     5,
     6,
     2,
     {Id::DATA_TYPE, Id::NULLABLE, Id::SQL_DATA_TYPE, Id::CASE_SENSITIVE, Id::SEARCHABLE,
      Id::FIXED_PREC_SCALE, Id::MONEY, Id::TYPE, Id::KEY_SEQ, Id::COLUMN_TYPE}},
};

// Works in two passes: names go in by list position, then the attributes by id. Both reach the
// same entry only while the enum's values run from zero in the order of QUARLO_METADATA_COLUMNS.
std::array<MetadataColumnInfo, kMetadataColumnCount> BuildCatalogue() {
  std::array<MetadataColumnInfo, kMetadataColumnCount> catalogue{};
  size_t i = 0;
// The column name an application sees is the id's own spelling, so renaming an id renames the
// column. The index is not checked, so the list may not be longer than kMetadataColumnCount.
#define QUARLO_METADATA_COLUMN_NAME(id) catalogue[i++].name = #id;
  QUARLO_METADATA_COLUMNS(QUARLO_METADATA_COLUMN_NAME)
#undef QUARLO_METADATA_COLUMN_NAME
  for (const ColumnGroup& group : kGroups) {
    for (Id id : group.ids) {
      // An id missing from the groups would keep the zeros of the initialisation above, and one
      // listed twice would silently take the later group's values.
      MetadataColumnInfo& info = catalogue[static_cast<size_t>(id)];
      info.sqlType = group.sqlType;
      info.nullable = group.nullable;
      info.length = group.length;
      info.displaySize = group.displaySize;
      info.octetLength = group.octetLength;
    }
  }
  return catalogue;
}

const std::array<MetadataColumnInfo, kMetadataColumnCount>& Catalogue() {
  // Built at the first call; the language guarantees a single initialisation even when several
  // threads arrive together. Pointers into it stay valid until the program's statics are
  // destroyed.
  static const std::array<MetadataColumnInfo, kMetadataColumnCount> catalogue = BuildCatalogue();
  return catalogue;
}

}  // namespace

// Null for an id outside the table; a negative value becomes a huge index and is refused by the
// same test. The caller does not own the result.
const MetadataColumnInfo* FindMetadataColumn(MetadataColumnId id) {
  const size_t index = static_cast<size_t>(id);
  return index < kMetadataColumnCount ? &Catalogue()[index] : nullptr;
}

// Only an exact SQL_OV_ODBC2 selects the old names; any other value, an unset version included,
// gets the ODBC 3 list.
const MetadataLayout& MetadataLayouts::For(int64_t odbcVersion) const {
  return odbcVersion == SQL_OV_ODBC2 ? odbc2 : odbc3;
}

// Both lists have five columns in the same places and differ just in the first two names, so code
// that fills a row by position serves either version. Like the functions below, it returns a
// static, so callers may keep the reference.
const MetadataLayouts& TablesLayouts() {
  static const MetadataLayouts layouts{
      {Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::TABLE_TYPE, Id::REMARKS},
      {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME, Id::TABLE_TYPE, Id::REMARKS}};
  return layouts;
}

// The first twelve columns correspond by position, for example COLUMN_SIZE with PRECISION and
// DECIMAL_DIGITS with SCALE. The last six exist only for ODBC 3. The Cell positions in
// columns_fetcher.cpp follow this order.
const MetadataLayouts& ColumnsLayouts() {
  static const MetadataLayouts layouts{
      {Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::COLUMN_NAME, Id::DATA_TYPE,
       Id::TYPE_NAME, Id::COLUMN_SIZE, Id::BUFFER_LENGTH, Id::DECIMAL_DIGITS, Id::NUM_PREC_RADIX,
       Id::NULLABLE, Id::REMARKS, Id::COLUMN_DEF, Id::SQL_DATA_TYPE, Id::SQL_DATETIME_SUB,
       Id::CHAR_OCTET_LENGTH, Id::ORDINAL_POSITION, Id::IS_NULLABLE},
      {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME, Id::COLUMN_NAME, Id::DATA_TYPE,
       Id::TYPE_NAME, Id::PRECISION, Id::LENGTH, Id::SCALE, Id::RADIX, Id::NULLABLE, Id::REMARKS}};
  return layouts;
}

// Nineteen columns for ODBC 3 and fifteen for ODBC 2, which stops at MAXIMUM_SCALE. Within the
// shared fifteen, the third, eleventh and twelfth have other names.
const MetadataLayouts& TypeInfoLayouts() {
  static const MetadataLayouts layouts{
      {Id::TYPE_NAME, Id::DATA_TYPE, Id::COLUMN_SIZE, Id::LITERAL_PREFIX, Id::LITERAL_SUFFIX,
       Id::CREATE_PARAMS, Id::NULLABLE, Id::CASE_SENSITIVE, Id::SEARCHABLE, Id::UNSIGNED_ATTRIBUTE,
       Id::FIXED_PREC_SCALE, Id::AUTO_UNIQUE_VALUE, Id::LOCAL_TYPE_NAME, Id::MINIMUM_SCALE,
       Id::MAXIMUM_SCALE, Id::SQL_DATA_TYPE, Id::SQL_DATETIME_SUB, Id::NUM_PREC_RADIX,
       Id::INTERVAL_PRECISION},
      {Id::TYPE_NAME, Id::DATA_TYPE, Id::PRECISION, Id::LITERAL_PREFIX, Id::LITERAL_SUFFIX,
       Id::CREATE_PARAMS, Id::NULLABLE, Id::CASE_SENSITIVE, Id::SEARCHABLE, Id::UNSIGNED_ATTRIBUTE,
       Id::MONEY, Id::AUTO_INCREMENT, Id::LOCAL_TYPE_NAME, Id::MINIMUM_SCALE, Id::MAXIMUM_SCALE}};
  return layouts;
}

// Besides the qualifier and owner, ODBC 2 renames the eighth column (SEQ_IN_INDEX) and the tenth
// (COLLATION). Each old name sits in the same group of kGroups as its new one, so type and sizes
// do not depend on the version.
const MetadataLayouts& StatisticsLayouts() {
  static const MetadataLayouts layouts{
      {Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::NON_UNIQUE, Id::INDEX_QUALIFIER,
       Id::INDEX_NAME, Id::TYPE, Id::ORDINAL_POSITION, Id::COLUMN_NAME, Id::ASC_OR_DESC,
       Id::CARDINALITY, Id::PAGES, Id::FILTER_CONDITION},
      {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME, Id::NON_UNIQUE, Id::INDEX_QUALIFIER,
       Id::INDEX_NAME, Id::TYPE, Id::SEQ_IN_INDEX, Id::COLUMN_NAME, Id::COLLATION, Id::CARDINALITY,
       Id::PAGES, Id::FILTER_CONDITION}};
  return layouts;
}

// KEY_SEQ is described as not nullable while PK_NAME is nullable, so a key without a name can be
// expressed.
const MetadataLayouts& PrimaryKeysLayouts() {
  static const MetadataLayouts layouts{
      {Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::COLUMN_NAME, Id::KEY_SEQ, Id::PK_NAME},
      {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME, Id::COLUMN_NAME, Id::KEY_SEQ,
       Id::PK_NAME}};
  return layouts;
}

// The two versions differ in columns 1, 2, 5 and 6, the catalog and schema of each side. These
// schema columns are described with length 1024, unlike TABLE_SCHEM, which has 256.
const MetadataLayouts& ForeignKeysLayouts() {
  static const MetadataLayouts layouts{
      {Id::PKTABLE_CAT, Id::PKTABLE_SCHEM, Id::PKTABLE_NAME, Id::PKCOLUMN_NAME, Id::FKTABLE_CAT,
       Id::FKTABLE_SCHEM, Id::FKTABLE_NAME, Id::FKCOLUMN_NAME, Id::KEY_SEQ, Id::UPDATE_RULE,
       Id::DELETE_RULE, Id::FK_NAME, Id::PK_NAME, Id::DEFERRABILITY},
      {Id::PKTABLE_QUALIFIER, Id::PKTABLE_OWNER, Id::PKTABLE_NAME, Id::PKCOLUMN_NAME,
       Id::FKTABLE_QUALIFIER, Id::FKTABLE_OWNER, Id::FKTABLE_NAME, Id::FKCOLUMN_NAME, Id::KEY_SEQ,
       Id::UPDATE_RULE, Id::DELETE_RULE, Id::FK_NAME, Id::PK_NAME, Id::DEFERRABILITY}};
  return layouts;
}

// Only the first two names depend on the version.
const MetadataLayouts& ColumnPrivilegesLayouts() {
  static const MetadataLayouts layouts{
      {Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::COLUMN_NAME, Id::GRANTOR, Id::GRANTEE,
       Id::PRIVILEGE, Id::IS_GRANTABLE},
      {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME, Id::COLUMN_NAME, Id::GRANTOR,
       Id::GRANTEE, Id::PRIVILEGE, Id::IS_GRANTABLE}};
  return layouts;
}

// The column privileges without COLUMN_NAME, so GRANTOR is the fourth column here and the fifth
// there; positions cannot be shared between the two.
const MetadataLayouts& TablePrivilegesLayouts() {
  static const MetadataLayouts layouts{{Id::TABLE_CAT, Id::TABLE_SCHEM, Id::TABLE_NAME, Id::GRANTOR,
                                        Id::GRANTEE, Id::PRIVILEGE, Id::IS_GRANTABLE},
                                       {Id::TABLE_QUALIFIER, Id::TABLE_OWNER, Id::TABLE_NAME,
                                        Id::GRANTOR, Id::GRANTEE, Id::PRIVILEGE, Id::IS_GRANTABLE}};
  return layouts;
}

// There are no catalog, schema or table columns to rename here; the versions differ in columns 5
// to 7, the size, length and scale.
const MetadataLayouts& SpecialColumnsLayouts() {
  static const MetadataLayouts layouts{
      {Id::SCOPE, Id::COLUMN_NAME, Id::DATA_TYPE, Id::TYPE_NAME, Id::COLUMN_SIZE, Id::BUFFER_LENGTH,
       Id::DECIMAL_DIGITS, Id::PSEUDO_COLUMN},
      {Id::SCOPE, Id::COLUMN_NAME, Id::DATA_TYPE, Id::TYPE_NAME, Id::PRECISION, Id::LENGTH,
       Id::SCALE, Id::PSEUDO_COLUMN}};
  return layouts;
}

// Unlike ColumnsLayouts, the ODBC 2 list keeps the columns after REMARKS, so both versions have
// nineteen and correspond position by position.
const MetadataLayouts& ProcedureColumnsLayouts() {
  static const MetadataLayouts layouts{
      {Id::PROCEDURE_CAT, Id::PROCEDURE_SCHEM, Id::PROCEDURE_NAME, Id::COLUMN_NAME, Id::COLUMN_TYPE,
       Id::DATA_TYPE, Id::TYPE_NAME, Id::COLUMN_SIZE, Id::BUFFER_LENGTH, Id::DECIMAL_DIGITS,
       Id::NUM_PREC_RADIX, Id::NULLABLE, Id::REMARKS, Id::COLUMN_DEF, Id::SQL_DATA_TYPE,
       Id::SQL_DATETIME_SUB, Id::CHAR_OCTET_LENGTH, Id::ORDINAL_POSITION, Id::IS_NULLABLE},
      {Id::PROCEDURE_QUALIFIER, Id::PROCEDURE_OWNER, Id::PROCEDURE_NAME, Id::COLUMN_NAME,
       Id::COLUMN_TYPE, Id::DATA_TYPE, Id::TYPE_NAME, Id::PRECISION, Id::LENGTH, Id::SCALE,
       Id::RADIX, Id::NULLABLE, Id::REMARKS, Id::COLUMN_DEF, Id::SQL_DATA_TYPE,
       Id::SQL_DATETIME_SUB, Id::CHAR_OCTET_LENGTH, Id::ORDINAL_POSITION, Id::IS_NULLABLE}};
  return layouts;
}

// Eight columns in both versions, with only the first two renamed. The three NUM_ columns are
// nullable integers, so an unknown count can be given as null.
const MetadataLayouts& ProceduresLayouts() {
  static const MetadataLayouts layouts{
      {Id::PROCEDURE_CAT, Id::PROCEDURE_SCHEM, Id::PROCEDURE_NAME, Id::NUM_INPUT_PARAMS,
       Id::NUM_OUTPUT_PARAMS, Id::NUM_RESULT_SETS, Id::REMARKS, Id::PROCEDURE_TYPE},
      {Id::PROCEDURE_QUALIFIER, Id::PROCEDURE_OWNER, Id::PROCEDURE_NAME, Id::NUM_INPUT_PARAMS,
       Id::NUM_OUTPUT_PARAMS, Id::NUM_RESULT_SETS, Id::REMARKS, Id::PROCEDURE_TYPE}};
  return layouts;
}
