#pragma once
// Every column that a catalog result set can have, with the SQL type, nullability and sizes its
// IRD record gets, and the column layouts of the catalog functions for ODBC 3 and ODBC 2
// applications.

#include <sqltypes.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// The columns in catalogue order; each name is the column's name.
#define QUARLO_METADATA_COLUMNS(X) \
  X(TABLE_CAT)                     \
  X(TABLE_SCHEM)                   \
  X(TABLE_NAME)                    \
  X(COLUMN_NAME)                   \
  X(DATA_TYPE)                     \
  X(TYPE_NAME)                     \
  X(COLUMN_SIZE)                   \
  X(BUFFER_LENGTH)                 \
  X(DECIMAL_DIGITS)                \
  X(NUM_PREC_RADIX)                \
  X(NULLABLE)                      \
  X(REMARKS)                       \
  X(COLUMN_DEF)                    \
  X(SQL_DATA_TYPE)                 \
  X(SQL_DATETIME_SUB)              \
  X(CHAR_OCTET_LENGTH)             \
  X(ORDINAL_POSITION)              \
  X(IS_NULLABLE)                   \
  X(TABLE_TYPE)                    \
  X(LITERAL_PREFIX)                \
  X(LITERAL_SUFFIX)                \
  X(CREATE_PARAMS)                 \
  X(CASE_SENSITIVE)                \
  X(SEARCHABLE)                    \
  X(UNSIGNED_ATTRIBUTE)            \
  X(FIXED_PREC_SCALE)              \
  X(AUTO_UNIQUE_VALUE)             \
  X(LOCAL_TYPE_NAME)               \
  X(MINIMUM_SCALE)                 \
  X(MAXIMUM_SCALE)                 \
  X(INTERVAL_PRECISION)            \
  X(TABLE_QUALIFIER)               \
  X(TABLE_OWNER)                   \
  X(PRECISION)                     \
  X(LENGTH)                        \
  X(SCALE)                         \
  X(RADIX)                         \
  X(MONEY)                         \
  X(AUTO_INCREMENT)                \
  X(NON_UNIQUE)                    \
  X(INDEX_QUALIFIER)               \
  X(INDEX_NAME)                    \
  X(TYPE)                          \
  X(ASC_OR_DESC)                   \
  X(CARDINALITY)                   \
  X(PAGES)                         \
  X(FILTER_CONDITION)              \
  X(SEQ_IN_INDEX)                  \
  X(COLLATION)                     \
  X(KEY_SEQ)                       \
  X(PK_NAME)                       \
  X(PKTABLE_CAT)                   \
  X(PKTABLE_SCHEM)                 \
  X(PKTABLE_NAME)                  \
  X(PKCOLUMN_NAME)                 \
  X(FKTABLE_CAT)                   \
  X(FKTABLE_SCHEM)                 \
  X(FKTABLE_NAME)                  \
  X(FKCOLUMN_NAME)                 \
  X(UPDATE_RULE)                   \
  X(DELETE_RULE)                   \
  X(FK_NAME)                       \
  X(DEFERRABILITY)                 \
  X(PKTABLE_QUALIFIER)             \
  X(PKTABLE_OWNER)                 \
  X(FKTABLE_QUALIFIER)             \
  X(FKTABLE_OWNER)                 \
  X(GRANTOR)                       \
  X(GRANTEE)                       \
  X(PRIVILEGE)                     \
  X(IS_GRANTABLE)                  \
  X(SCOPE)                         \
  X(PSEUDO_COLUMN)                 \
  X(PROCEDURE_CAT)                 \
  X(PROCEDURE_QUALIFIER)           \
  X(PROCEDURE_SCHEM)               \
  X(PROCEDURE_OWNER)               \
  X(PROCEDURE_NAME)                \
  X(COLUMN_TYPE)                   \
  X(NUM_INPUT_PARAMS)              \
  X(NUM_OUTPUT_PARAMS)             \
  X(NUM_RESULT_SETS)               \
  X(PROCEDURE_TYPE)

enum class MetadataColumnId : uint8_t {
#define QUARLO_METADATA_COLUMN_ID(name) name,
  QUARLO_METADATA_COLUMNS(QUARLO_METADATA_COLUMN_ID)
#undef QUARLO_METADATA_COLUMN_ID
};

inline constexpr size_t kMetadataColumnCount = 83;

struct MetadataColumnInfo {
  std::string_view name;
  SQLSMALLINT sqlType;
  SQLSMALLINT nullable;  // SQL_NULLABLE or SQL_NO_NULLS
  // SQL_DESC_LENGTH and SQL_DESC_PRECISION.
  int32_t length;
  int32_t displaySize;
  int32_t octetLength;
};

// The catalogue entry of an id; null for a value outside the enumeration.
const MetadataColumnInfo* FindMetadataColumn(MetadataColumnId id);

// Column i of a result set (from 0) is element i.
using MetadataLayout = std::vector<MetadataColumnId>;

// The layouts of one catalog function. Both have the same length except for SQLColumns and
// SQLGetTypeInfo, whose ODBC 2 columns are the first cells of the ODBC 3 row.
struct MetadataLayouts {
  MetadataLayout odbc3;
  MetadataLayout odbc2;
  // The one for an application that declared `odbcVersion` (SQL_OV_ODBC2 picks the old names).
  const MetadataLayout& For(int64_t odbcVersion) const;
};

const MetadataLayouts& TablesLayouts();
const MetadataLayouts& ColumnsLayouts();
const MetadataLayouts& TypeInfoLayouts();
const MetadataLayouts& StatisticsLayouts();
const MetadataLayouts& PrimaryKeysLayouts();
const MetadataLayouts& ForeignKeysLayouts();
const MetadataLayouts& ColumnPrivilegesLayouts();
const MetadataLayouts& TablePrivilegesLayouts();
const MetadataLayouts& SpecialColumnsLayouts();
const MetadataLayouts& ProcedureColumnsLayouts();
const MetadataLayouts& ProceduresLayouts();
