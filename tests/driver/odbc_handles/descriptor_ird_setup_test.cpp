/*
 * Checks how the columns of a result become the records of an implementation row descriptor (IRD).
 * Each test builds column descriptions, passes them to SetupIrdResultSetInformation, directly or
 * through MakeIrd, and reads the stored fields back, with records numbered from 1 in column order.
 * The setup also reads the connection's settings, so a test that changes them does so before the
 * descriptor is filled. Running the setup again on the same descriptor replaces the earlier
 * columns.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

#include "driver/odbc_handles/descriptor_test_support.h"

namespace {

using IrdSetupTest = DescriptorTest;

TEST_F(IrdSetupTest, ColumnsAreDescribedFromTheirServiceTypes) {
  const struct {
    Zyl::Quarlo::Model::ColumnInfo column;
    const char* typeName;
    // Concise and verbose types differ just for the date and time rows: a timestamp has concise
    // type 93, verbose type 9 and interval code 3. The other rows repeat the concise type and have
    // code 0.
    SQLSMALLINT concise, verbose, code, precision;
    // Lengths follow from the type and the column's precision. The varchar of 2147483647 falls
    // back to 255 characters, so 255 * 4 = 1020 octets; decimal(10, 2) needs 10 digits plus sign
    // and point, so 12; varbinary shows two hex digits a byte, so 2 * 32767 = 65534.
    SQLULEN length;
    SQLLEN octetLength, displaySize;
    SQLSMALLINT scale;
    SQLINTEGER radix;
    SQLSMALLINT isUnsigned;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      // Octet lengths count bytes: four a character of narrow (UTF-8) text.
      {Column("s", "varchar", 2147483647), "string", 12, 12, 0, 0, 255, 1020, 255, 0, 0, 1, "'",
       "'"},
      {Column("v", "varchar", 0), "varchar", 12, 12, 0, 0, 32767, 131068, 32767, 0, 0, 1, "'", "'"},
      {Column("i", "int", 10), "integer", 4, 4, 0, 10, 10, 4, 11, 0, 10, 0, "", ""},
      {Column("t", "timestamp", 3, 0), "timestamp", 93, 9, 3, 3, 32, 16, 32, 3, 0, 1, "'", "'"},
      {Column("d", "date"), "date", 91, 9, 1, 0, 10, 6, 10, 0, 0, 1, "'", "'"},
      {Column("b", "varbinary"), "varbinary", -3, -3, 0, 0, 32767, 32767, 65534, 0, 0, 1, "0x'",
       ""},
      {Column("n", "decimal", 10, 2), "decimal", 3, 3, 0, 10, 10, 12, 12, 2, 10, 0, "", ""},
      {Column("f", "double", 17), "double", 8, 8, 0, 53, 53, 8, 24, 0, 2, 0, "", ""},
      {Column("x", "boolean"), "boolean", -7, -7, 0, 1, 1, 1, 1, 0, 0, 1, "", ""},
      {Column("a", "array"), "array", 12, 12, 0, 0, 65535, 262140, 65535, 0, 0, 1, "'", "'"},
      {Column("r", "row"), "struct", 12, 12, 0, 0, 65535, 262140, 65535, 0, 0, 1, "'", "'"},
  };
  std::vector<Zyl::Quarlo::Model::ColumnInfo> columns;
  for (const auto& c : cases) columns.push_back(c.column);
  // Column "v" is also a varchar but stays unflagged, so the check in the loop proves that case
  // sensitivity comes from the column and not from its type.
  columns[0].SetCaseSensitive(true);
  std::shared_ptr<Descriptor> ird = MakeIrd(columns);
  // This must stop the test on a mismatch: GetRecord creates a record that lies past the count, so
  // the loop would go on to compare freshly reset records.
  ASSERT_EQ(ird->GetRecordCount(), static_cast<SQLSMALLINT>(columns.size()));
  EXPECT_TRUE(ird->IsStatementPrepared());

  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Record 0 is reserved for bookmarks, so column i is described by record i + 1.
    const uint64_t n = i + 1;
    SCOPED_TRACE(c.column.GetType());
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_TYPE_NAME), c.typeName);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_TYPE), c.verbose);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_PRECISION), c.precision);
    EXPECT_EQ(Field<SQLULEN>(*ird, n, SQL_DESC_LENGTH), c.length);
    EXPECT_EQ(Field<SQLLEN>(*ird, n, SQL_DESC_OCTET_LENGTH), c.octetLength);
    EXPECT_EQ(Field<SQLLEN>(*ird, n, SQL_DESC_DISPLAY_SIZE), c.displaySize);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_SCALE), c.scale);
    EXPECT_EQ(Field<SQLINTEGER>(*ird, n, SQL_DESC_NUM_PREC_RADIX), c.radix);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_UNSIGNED), c.isUnsigned);
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_LITERAL_PREFIX), c.prefix);
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_LITERAL_SUFFIX), c.suffix);
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_NAME), c.column.GetName());
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_LABEL), c.column.GetName() + "_label");
    EXPECT_EQ(Field<SQLINTEGER>(*ird, n, SQL_DESC_CASE_SENSITIVE), i == 0 ? 1 : 0);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_NULLABLE), SQL_NULLABLE);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_SEARCHABLE), 2);
    EXPECT_EQ(Small(*ird, n, SQL_DESC_UPDATABLE), 2);
    // Records of an IRD count as bound once the setup has described them, although no application
    // buffer is involved.
    EXPECT_TRUE(ird->GetRecord(n).IsBound());
  }
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_TABLE_NAME), "t");
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_SCHEMA_NAME), "s");
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_CATALOG_NAME), "c");
}

TEST_F(IrdSetupTest, ConnectionSettingsShapeCharacterColumns) {
  ConnectionSettings& settings = connection_->GetSettings();
  settings.Set("UseWCharForStringTypes", "1");
  settings.Set("StringColumnLength", "4000");
  // The varchar of 2147483647 takes its length from StringColumnLength, giving 4000 where the
  // default is 255. The wide setting turns varchar and char into their wide types and leaves the
  // integer alone.
  std::shared_ptr<Descriptor> ird =
      MakeIrd({Column("v", "varchar", 2147483647), Column("c", "char", 3), Column("i", "int")});
  EXPECT_EQ(Small(*ird, 1, SQL_DESC_CONCISE_TYPE), SQL_WVARCHAR);
  EXPECT_EQ(Field<SQLULEN>(*ird, 1, SQL_DESC_LENGTH), 4000u);
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_LITERAL_PREFIX), "'");
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_LITERAL_SUFFIX), "'");
  EXPECT_EQ(Small(*ird, 2, SQL_DESC_CONCISE_TYPE), SQL_WCHAR);
  EXPECT_EQ(Small(*ird, 3, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);

  // A length that is not a number fails before the IRD changes.
  settings.Set("StringColumnLength", "abc");
  // The setting is parsed even though the one new column is an integer. The call bypasses the
  // dispatch, so the parser's own exception type arrives here, and the three old records are still
  // counted.
  EXPECT_THROW(ird->SetupIrdResultSetInformation({Column("only", "int")}), std::invalid_argument);
  EXPECT_EQ(ird->GetRecordCount(), 3);
}

TEST_F(IrdSetupTest, ANewResultReplacesTheOldOne) {
  std::shared_ptr<Descriptor> ird =
      MakeIrd({Column("a", "int"), Column("b", "int"), Column("c", "int"),
               Column("d", "varchar", 9), Column("e", "varchar", 9)});
  ird->SetupIrdResultSetInformation(
      {Column("x", "double"), Column("y", "date"), Column("z", "varchar", 4)});
  EXPECT_EQ(ird->GetRecordCount(), 3);
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_NAME), "x");
  EXPECT_EQ(Field<SQLULEN>(*ird, 3, SQL_DESC_LENGTH), 4u);
  // The dropped records stay allocated, reset; nothing of the old columns shows again.
  ird->SetRecordCount(5);
  // Records 4 and 5 held varchar columns of the first result. Raising the count again makes them
  // reachable, so leftovers would show here.
  for (uint64_t n = 4; n <= 5; ++n) {
    EXPECT_EQ(Field<std::string>(*ird, n, SQL_DESC_NAME), "") << n;
    // A reset record has an empty name but no label entry at all, hence the test for presence
    // instead of a read.
    EXPECT_FALSE(ird->GetRecord(n).Fields().Contains(SQL_DESC_LABEL)) << n;
    EXPECT_FALSE(ird->GetRecord(n).IsBound()) << n;
  }
  // The statement closing its result empties the IRD.
  ird->SetRecordCount(0);
  // Setting the count to 0 leaves the prepared flag as it is. Clearing the flag is what makes a
  // field read answer HY007, even for the count in the header.
  ird->SetStatementPrepared(false);
  EXPECT_EQ(GetOutcome(*ird, 0, SQL_DESC_COUNT), "HY007");
}

TEST_F(IrdSetupTest, AnUnknownServiceTypeFails) {
  std::shared_ptr<Descriptor> ird = Make(kDescriptorKindIrd);
  try {
    ird->SetupIrdResultSetInformation({Column("a", "int"), Column("b", "hyperloglog")});
    ADD_FAILURE() << "no failure";
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
    EXPECT_STREQ(error.what(), "Invalid data type");
  }
  // Columns are described in order and nothing is rolled back, so the column before the failing
  // one is already in place. Compare the bad length setting, which fails before the first record
  // is touched.
  EXPECT_EQ(Field<std::string>(*ird, 1, SQL_DESC_TYPE_NAME), "integer");
}

}  // namespace
