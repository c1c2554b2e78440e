// The columns every catalog result set declares, for ODBC 3 and ODBC 2 applications, and the IRD
// records they get.
#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"
#include "driver/metadata_fetcher/metadata_columns.h"

namespace {

// One expected layout: the kind to build, the ODBC version to set first, and the column names
// joined by "," as ColumnNames gives them.
struct LayoutCase {
  MetadataFetcherKind kind;
  int64_t odbcVersion;
  const char* names;
};

// ODBC 2 renames columns without moving them: TABLE_CAT becomes TABLE_QUALIFIER, TABLE_SCHEM
// becomes TABLE_OWNER, and in Statistics ORDINAL_POSITION becomes SEQ_IN_INDEX. SQL_OV_ODBC3_80
// expects the ODBC 3 names. Some kinds are listed for one version only.
const std::vector<LayoutCase> kLayoutCases = {
    {MetadataFetcherKind::PrimaryKeys, SQL_OV_ODBC3,
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME"},
    {MetadataFetcherKind::PrimaryKeys, SQL_OV_ODBC2,
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME"},
    {MetadataFetcherKind::Statistics, SQL_OV_ODBC3_80,
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,"
     "ORDINAL_POSITION,COLUMN_NAME,ASC_OR_DESC,CARDINALITY,PAGES,FILTER_CONDITION"},
    {MetadataFetcherKind::Statistics, SQL_OV_ODBC2,
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,"
     "SEQ_IN_INDEX,COLUMN_NAME,COLLATION,CARDINALITY,PAGES,FILTER_CONDITION"},
    {MetadataFetcherKind::ForeignKeys, SQL_OV_ODBC2,
     "PKTABLE_QUALIFIER,PKTABLE_OWNER,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_QUALIFIER,FKTABLE_OWNER,"
     "FKTABLE_NAME,FKCOLUMN_NAME,KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,DEFERRABILITY"},
    {MetadataFetcherKind::ColumnPrivileges, SQL_OV_ODBC3,
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE"},
    {MetadataFetcherKind::TablePrivileges, SQL_OV_ODBC2,
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE"},
    {MetadataFetcherKind::SpecialColumns, SQL_OV_ODBC2,
     "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,LENGTH,SCALE,PSEUDO_COLUMN"},
    {MetadataFetcherKind::ProcedureColumns, SQL_OV_ODBC2,
     "PROCEDURE_QUALIFIER,PROCEDURE_OWNER,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,"
     "TYPE_NAME,PRECISION,LENGTH,SCALE,RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,"
     "SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE"},
    {MetadataFetcherKind::Procedures, SQL_OV_ODBC3,
     "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,"
     "NUM_RESULT_SETS,REMARKS,PROCEDURE_TYPE"},
};

}  // namespace

// Walks the ids from 0 to kMetadataColumnCount - 1, so the ids have to be contiguous and each
// needs an entry. A new id without a name or a type fails here with its number or name.
TEST(MetadataColumnsTest, EveryColumnOfTheCatalogueHasItsNameAndAType) {
  for (size_t i = 0; i < kMetadataColumnCount; ++i) {
    const MetadataColumnInfo* column = FindMetadataColumn(static_cast<MetadataColumnId>(i));
    // Fatal, unlike the checks after it, because they dereference the pointer.
    ASSERT_NE(column, nullptr);
    EXPECT_FALSE(column->name.empty()) << i;
    EXPECT_NE(column->sqlType, 0) << column->name;
  }
  // Ties one id to its own name, which the checks for non-empty names cannot do.
  EXPECT_EQ(FindMetadataColumn(MetadataColumnId::PROCEDURE_TYPE)->name, "PROCEDURE_TYPE");
  // The count itself is the first id past the end and has to give null, not a read beyond the
  // entries.
  EXPECT_EQ(FindMetadataColumn(static_cast<MetadataColumnId>(kMetadataColumnCount)), nullptr);
}

// The functions without rows: their columns by ODBC version, and SQL_NO_DATA at once.
TEST_F(CatalogFetcherTest, EmptyResultSetsDeclareTheirLayoutAndServeNoRow) {
  for (const LayoutCase& c : kLayoutCases) {
    // Set before Build, since the column names are settled when the fetcher is built and
    // described. All cases share one statement, so each Build has to replace the whole IRD: the 14
    // columns of ForeignKeys are followed by the 8 of ColumnPrivileges, and a record left over
    // would appear in the names.
    settings_.SetOdbcVersion(c.odbcVersion);
    auto fetcher = Build(c.kind, MetadataSearchPatterns());
    EXPECT_EQ(ColumnNames(), c.names) << MetadataFetcherKindName(c.kind);
    // An empty result set still counts as a result set, so an application can describe its
    // columns.
    EXPECT_TRUE(fetcher->HasResultSet());
    EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
    // Fetching again after the end has to give the same answer.
    EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
  }
  // Checked once after the loop: none of these layouts may cost a listing call to the service.
  EXPECT_TRUE(client_.calls.empty());
}

// What SQLDescribeCol and SQLColAttribute read of a text, a name and a SMALLINT column.
TEST_F(CatalogFetcherTest, IrdRecordsCarryTheCatalogueTypesAndSizes) {
  auto fetcher = Build(MetadataFetcherKind::PrimaryKeys, MetadataSearchPatterns());
  Descriptor& ird = *stmt_->GetDescriptor(kDescriptorKindIrd);
  EXPECT_TRUE(ird.IsStatementPrepared());
  // Some members are checked against two fields: type against the concise and the verbose type,
  // length also against the precision, and prefix also against the literal suffix.
  struct Expected {
    // Counts from 1 in the order of the PrimaryKeys layout, so 2 is TABLE_SCHEM, 3 is TABLE_NAME
    // and 5 is KEY_SEQ.
    int record;
    SQLSMALLINT type;
    SQLULEN length;
    // For SMALLINT the display size is one more than its 5 digits, to leave room for the sign, and
    // the octet length is the 2 bytes of the C type.
    SQLLEN displaySize, octetLength;
    SQLSMALLINT nullable;
    SQLINTEGER radix;
    // SQL_TRUE for the text columns as well, because ODBC reports non-numeric types as unsigned.
    SQLSMALLINT isUnsigned;
    const char* prefix;
    const char* typeName;
  };
  // Octet lengths count bytes: four a character of narrow (UTF-8) text.
  for (const Expected& e : std::vector<Expected>{
           {2, SQL_VARCHAR, 256, 256, 1024, SQL_NULLABLE, 0, SQL_TRUE, "'", "VARCHAR"},
           {3, SQL_VARCHAR, 1024, 1024, 4096, SQL_NO_NULLS, 0, SQL_TRUE, "'", "VARCHAR"},
           {5, SQL_SMALLINT, 5, 6, 2, SQL_NO_NULLS, 10, SQL_FALSE, "", "SMALLINT"},
       }) {
    const AttributeMap& f = ird.GetRecord(static_cast<uint64_t>(e.record)).Fields();
    // Adds the record number to any failure in this round, as the checks below do not print it.
    SCOPED_TRACE(e.record);
    EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE), e.type);
    // Equal to the concise type here; the two differ only for datetime and interval types.
    EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_TYPE), e.type);
    EXPECT_EQ(f.GetAttribute<SQLULEN>(SQL_DESC_LENGTH), e.length);
    // The precision field is a SQLSMALLINT while the length is a SQLULEN, hence the cast. The
    // largest length used, 1024, fits.
    EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_PRECISION), static_cast<SQLSMALLINT>(e.length));
    EXPECT_EQ(f.GetAttribute<SQLLEN>(SQL_DESC_DISPLAY_SIZE), e.displaySize);
    EXPECT_EQ(f.GetAttribute<SQLLEN>(SQL_DESC_OCTET_LENGTH), e.octetLength);
    EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_NULLABLE), e.nullable);
    EXPECT_EQ(f.GetAttribute<SQLINTEGER>(SQL_DESC_NUM_PREC_RADIX), e.radix);
    EXPECT_EQ(f.GetAttribute<SQLSMALLINT>(SQL_DESC_UNSIGNED), e.isUnsigned);
    EXPECT_EQ(f.GetAttribute<std::string>(SQL_DESC_LITERAL_PREFIX), e.prefix);
    EXPECT_EQ(f.GetAttribute<std::string>(SQL_DESC_LITERAL_SUFFIX), e.prefix);
    EXPECT_EQ(f.GetAttribute<std::string>(SQL_DESC_TYPE_NAME), e.typeName);
  }
}
