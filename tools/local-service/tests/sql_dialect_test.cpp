/*
 * Checks, as plain text and without opening a database, how the service's SQL is classified and
 * rewritten for SQLite and how typed literals are read. A translation takes the statement, its
 * parameters, the default database and the known catalogs, and reports a refusal in its `error`
 * field, which is empty on success. The rewritten SQL uses the function quarlo_table_matches and
 * the collation quarlo_instant, which SQLite does not have built in, so the connection that runs
 * it must have them registered. Most cases are table rows that pair an input with its expected
 * output.
 */
#include "sql_dialect.h"

#include <gtest/gtest.h>

#include "typed_literals.h"

namespace quarlo_local {
namespace {

// The type comes from the first keywords, after any blanks, opening parenthesis and comments and
// without regard to letter case.
TEST(ClassifyStatement, GivesTheServiceStatementTypes) {
  struct Case {
    const char* sql;
    const char* substatement;
    bool has_result_set;
    bool header_row;
  };
  // CREATE TABLE has to be read past IF NOT EXISTS and a name of up to three parts, because only
  // the AS after them makes it CREATE_TABLE_AS_SELECT. UPDATE and DELETE have a result set but no
  // header row, while INSERT has neither.
  const Case cases[] = {
      {"  (SELECT 1)", "SELECT", true, true},
      {"-- note\nwith t as (select 1) select * from t", "SELECT", true, true},
      {"/* a */ VALUES (1)", "SELECT", true, true},
      {"INSERT INTO t VALUES (1)", "INSERT", false, false},
      {"update t set a = 1", "UPDATE", true, false},
      {"DELETE FROM t", "DELETE", true, false},
      {"CREATE TABLE t (a INTEGER)", "CREATE_TABLE", false, false},
      {"CREATE TABLE IF NOT EXISTS s.t AS SELECT 1", "CREATE_TABLE_AS_SELECT", false, false},
      {"CREATE TABLE ZylDataCatalog.s.t AS SELECT 1", "CREATE_TABLE_AS_SELECT", false, false},
      {"create or replace view v as select 1", "CREATE_VIEW", false, false},
      {"DROP TABLE t", "DROP_TABLE", false, false},
      {"ALTER TABLE t RENAME TO u", "ALTER_TABLE_RENAME", false, false},
      {"ALTER TABLE t ADD COLUMN c INTEGER", "ALTER_TABLE_ADD_COLUMN", false, false},
      {"EXPLAIN SELECT 1", "EXPLAIN", true, true},
      {"SHOW TABLES IN shop", "SHOW_TABLES", true, false},
  };
  for (const Case& c : cases) {
    const StatementKind kind = ClassifyStatement(c.sql);
    EXPECT_TRUE(kind.supported) << c.sql;
    EXPECT_EQ(kind.substatement_type, c.substatement) << c.sql;
    EXPECT_EQ(kind.has_result_set, c.has_result_set) << c.sql;
    EXPECT_EQ(kind.header_row, c.header_row) << c.sql;
  }
  for (const char* refused : {"ATTACH DATABASE 'x' AS y", "PRAGMA table_info(t)", "VACUUM", ""}) {
    EXPECT_FALSE(ClassifyStatement(refused).supported) << refused;
  }
  // The listings, whose rows are one tab-delimited value each.
  const Case listings[] = {
      {"SHOW TABLES", "SHOW_TABLES", true, false},
      {"show columns from t", "SHOW_COLUMNS", true, false},
      {"DESCRIBE shop.orders", "DESCRIBE_TABLE", true, false},
      {"desc t", "DESCRIBE_TABLE", true, false},
      {"SHOW CREATE TABLE t", "SHOW_CREATE_TABLE", true, false},
  };
  for (const Case& c : listings) {
    const StatementKind kind = ClassifyStatement(c.sql);
    EXPECT_TRUE(kind.supported && kind.listing) << c.sql;
    EXPECT_EQ(kind.substatement_type, c.substatement) << c.sql;
    EXPECT_EQ(kind.has_result_set, c.has_result_set) << c.sql;
    // The listings have no header row, so their first row is already data; a reader that skips one
    // row, as for SELECT, would lose it.
    EXPECT_EQ(kind.header_row, c.header_row) << c.sql;
  }
  EXPECT_FALSE(ClassifyStatement("SELECT 1").listing);
}

TEST(TranslateForSqlite, ListingsReadTheColumnsOfTheNamedTable) {
  const std::vector<std::string> catalogs = {"ZylDataCatalog"};
  const struct {
    const char* sql;
    const char* columns_of;  // the table and schema whose columns are read
    const char* named;       // the table as the statement names it to SQLite
  } cases[] = {
      {"DESCRIBE orders", "pragma_table_info('orders', 'main')", "main.\"orders\""},
      {"DESC shop.orders;", "pragma_table_info('orders', 'shop')", "\"shop\".\"orders\""},
      {"DESCRIBE zyldatacatalog.shop.orders", "pragma_table_info('orders', 'shop')",
       "\"shop\".\"orders\""},
      {"SHOW COLUMNS IN orders FROM shop", "pragma_table_info('orders', 'shop')",
       "\"shop\".\"orders\""},
      {"SHOW CREATE TABLE \"a\"\"'b\"", "pragma_table_info('a\"''b', 'main')", "main.\"a\"\"'b\""},
      {"DESCRIBE `x``y`", "pragma_table_info('x`y', 'main')", "main.\"x`y\""},
  };
  for (const auto& c : cases) {
    const TranslatedSql translated = TranslateForSqlite(c.sql, {}, "default", catalogs);
    EXPECT_EQ(translated.error, "") << c.sql;
    EXPECT_NE(translated.sql.find(c.columns_of), std::string::npos) << translated.sql;
    EXPECT_NE(translated.sql.find(std::string("FROM ") + c.named), std::string::npos)
        << translated.sql;
  }
  // The refused forms are no name, a word too many, a missing IN or FROM, four name parts, an
  // unknown catalog, and a database name with a semicolon, which quotes do not make acceptable.
  for (const char* refused :
       {"DESCRIBE", "DESCRIBE t u", "SHOW COLUMNS t", "DESCRIBE a.b.c.d", "DESCRIBE other.shop.t",
        "SHOW COLUMNS IN t IN \"a;b\"", "DESCRIBE \"a;b\".t"}) {
    EXPECT_NE(TranslateForSqlite(refused, {}, "default", catalogs).error, "") << refused;
  }
  // DESCRIBE has no placeholder, so a parameter given with it is left over and refused.
  EXPECT_NE(TranslateForSqlite("DESCRIBE t", {"1"}, "default").error, "");
}

TEST(TranslateForSqlite, PutsLiteralParametersInPlaceAndRefusesOthers) {
  // Only a question mark outside quotes and comments is a placeholder. Of the four here the first
  // and the third take the two parameters, in order; the one in '?' and the one after -- stay.
  const TranslatedSql ok = TranslateForSqlite(
      "SELECT ? AS a, '?' AS b, ? AS c -- ?", {"CAST('x' AS CHAR(1))", "DATE '2024-01-02'"}, "default");
  EXPECT_EQ(ok.error, "");
  // Each parameter is put in parentheses, so it stays one operand whatever stands around it. The
  // DATE literal becomes its text with the collation that compares instants.
  EXPECT_EQ(ok.sql,
            "SELECT (CAST('x' AS CHAR(1))) AS a, '?' AS b, ( ('2024-01-02' COLLATE "
            "quarlo_instant)) AS c -- ?");

  // The number of parameters must equal the number of placeholders: one too few and one too many
  // are both errors.
  EXPECT_NE(TranslateForSqlite("SELECT ?", {}, "default").error, "");
  EXPECT_NE(TranslateForSqlite("SELECT 1", {"1"}, "default").error, "");
  // Parameters become part of the SQL text and are not bound, so only literals may pass. Even the
  // bare name x is refused, because in the statement it would be read as a column.
  for (const char* injected : {"1 OR 1=1", "1; DROP TABLE t", "(SELECT secret FROM t)", "x"}) {
    EXPECT_NE(TranslateForSqlite("SELECT * FROM t WHERE a = ?", {injected}, "default").error, "")
        << injected;
  }
}

// The default database is read from main and a named one from its own quoted schema. The pattern
// goes to quarlo_table_matches unchanged, because its star is not a wildcard of SQL's LIKE.
TEST(TranslateForSqlite, ShowTablesReadsTheCatalogOfTheNamedDatabase) {
  const TranslatedSql here = TranslateForSqlite("SHOW TABLES", {}, "default");
  EXPECT_NE(here.sql.find("FROM main.sqlite_master"), std::string::npos) << here.sql;
  const TranslatedSql there = TranslateForSqlite("SHOW TABLES IN shop 'cust*'", {}, "default");
  EXPECT_NE(there.sql.find("FROM \"shop\".sqlite_master"), std::string::npos) << there.sql;
  EXPECT_NE(there.sql.find("quarlo_table_matches('cust*', name)"), std::string::npos);
  EXPECT_NE(TranslateForSqlite("SHOW TABLES IN \"a;b\"", {}, "default").error, "");
}

TEST(TranslateForSqlite, DropsTheCatalogPartOfNamesAndRefusesAnUnknownCatalog) {
  const std::vector<std::string> catalogs = {"ZylDataCatalog", "runlet_catalog"};
  // Only the catalog and its dot are removed; spacing, quotes and letter case of the rest stay, so
  // "zyldatacatalog . shop . orders" leaves "shop . orders". The catalog matches in any letter
  // case, quoted or not.
  const struct {
    const char* sql;
    const char* translated;
  } cases[] = {
      {R"(SELECT * FROM "ZylDataCatalog"."default"."all_types" WHERE 0 = 1)",
       R"(SELECT * FROM "default"."all_types" WHERE 0 = 1)"},
      {"SELECT x FROM zyldatacatalog . shop . orders", "SELECT x FROM shop . orders"},
      {"SELECT RUNLET_CATALOG.shop.orders.id FROM `runlet_catalog`.shop.orders",
       "SELECT shop.orders.id FROM shop.orders"},
      // Two parts are a database and a table; texts and comments are not names.
      {"SELECT ZylDataCatalog.x FROM ZylDataCatalog",
       "SELECT ZylDataCatalog.x FROM ZylDataCatalog"},
      {"SELECT 'ZylDataCatalog.default.t' -- ZylDataCatalog.default.t",
       "SELECT 'ZylDataCatalog.default.t' -- ZylDataCatalog.default.t"},
      // In an expression three parts may be a database, a table and a column; a part that is
      // SQLite's keyword but not the service's is quoted.
      {"SELECT default.numbers.n FROM default.numbers",
       R"(SELECT "default".numbers.n FROM "default".numbers)"},
  };
  for (const auto& c : cases) {
    const TranslatedSql translated = TranslateForSqlite(c.sql, {}, "default", catalogs);
    EXPECT_EQ(translated.error, "") << c.sql;
    EXPECT_EQ(translated.sql, c.translated) << c.sql;
  }
  // After FROM, JOIN or INTO three parts are a catalog, a database and a table, so in
  // default.shop.orders the word default is taken as a catalog and refused. In the expression
  // default.numbers.n above, the same word is a database.
  for (const char* unknown : {R"(SELECT * FROM "Other"."default"."all_types")",
                              "SELECT * FROM a JOIN default.shop.orders ON 1 = 1",
                              "INSERT INTO other.default.t VALUES (1)"}) {
    // rfind with position 0 returns 0 only when the error begins with this prefix; the text after
    // it is left open.
    EXPECT_EQ(
        TranslateForSqlite(unknown, {}, "default", catalogs).error.rfind("CATALOG_NOT_FOUND: ", 0),
        0u)
        << unknown;
  }
}

// Dates and timestamps get one text per value, but decimals keep the scale they were written with:
// "+0012.50" gives "12.50", not "12.5". Equal decimals can therefore differ as texts and need
// CompareDecimalTexts.
TEST(TypedLiterals, ReadTheServiceFormsIntoOneTextPerValue) {
  // 1900 is no leap year and 2000 is, so 29 February passes only for 2000. A timestamp has at
  // least three digits of fraction and loses zeros only after the third: .1 becomes .100, .123000
  // becomes .123 and .1234560 becomes .123456. A decimal may have 38 digits, here 29 before the
  // point and 9 after; the case with 39 is refused.
  const struct {
    std::optional<std::string> (*read)(std::string_view);
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {CanonicalDate, "2000-02-29", "2000-02-29"},
      {CanonicalDate, " 2000-2-9 ", "2000-02-09"},
      {CanonicalDate, "1900-02-29", nullptr},
      {CanonicalDate, "2024-13-01", nullptr},
      {CanonicalDate, "24-01-01", nullptr},
      {CanonicalDate, "2024-01-01 00:00:00", nullptr},
      {CanonicalTimestamp, "2000-02-29 12:00:00", "2000-02-29 12:00:00.000"},
      {CanonicalTimestamp, "2000-02-29", "2000-02-29 00:00:00.000"},
      {CanonicalTimestamp, "2000-02-29 1:2", "2000-02-29 01:02:00.000"},
      {CanonicalTimestamp, "2024-01-31 23:59:59.1", "2024-01-31 23:59:59.100"},
      {CanonicalTimestamp, "2024-01-31 23:59:59.123000", "2024-01-31 23:59:59.123"},
      {CanonicalTimestamp, "2024-01-31 23:59:59.1234560", "2024-01-31 23:59:59.123456"},
      {CanonicalTimestamp, "2024-01-31 24:00:00", nullptr},
      {CanonicalTimestamp, "2024-01-31T10:00:00", nullptr},
      {CanonicalTimestamp, "2024-01-31 10:00:00.", nullptr},
      {CanonicalTimestamp, "2024-01-31 10:00:00 UTC", nullptr},
      {CanonicalDecimal, "+0012.50", "12.50"},
      {CanonicalDecimal, "-.5", "-0.5"},
      {CanonicalDecimal, "-0.00", "0.00"},
      {CanonicalDecimal, "7.", "7"},
      {CanonicalDecimal, "12345678901234567890123456789.123456789",
       "12345678901234567890123456789.123456789"},
      {CanonicalDecimal, "123456789012345678901234567890.123456789", nullptr},  // 39 digits
      {CanonicalDecimal, "1e3", nullptr},
      {CanonicalDecimal, "12abc", nullptr},
      {CanonicalDecimal, ".", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> read = c.read(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(read) << c.text << " gave " << read.value_or("");
    } else {
      // The fallback makes a wrongly refused text show up as such in the failure message; it
      // equals none of the expected values.
      EXPECT_EQ(read.value_or("<refused>"), c.canonical) << c.text;
    }
  }
  // A double keeps 15 significant decimal digits. The first text has one and the second has 15
  // before its zeros, so both fit; 1234567890.123456 has 16 and needs exact handling.
  EXPECT_FALSE(NeedsExactDecimal("0.000000000000000001"));
  EXPECT_FALSE(NeedsExactDecimal("123456789012345000"));
  EXPECT_TRUE(NeedsExactDecimal("1234567890.123456"));
}

TEST(TypedLiterals, DecimalTextsOrderByValue) {
  // Listed from low to high, with two pairs of equal values: 0 and -0.000, 0.5 and 0.50. The large
  // neighbours differ only in the last of 38 digits, which a double could not tell apart. A text
  // that is no number comes after the numbers.
  const char* ascending[] = {"-99999999999999999999999999999.999999999",
                             "-12345678901234567890123456789.123456789",
                             "-0.5",
                             "0",
                             "-0.000",
                             "0.000000001",
                             "0.5",
                             "0.50",
                             "12345678901234567890123456789.123456788",
                             "12345678901234567890123456789.123456789",
                             "not a number"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const int order = CompareDecimalTexts(ascending[i], ascending[i + 1]);
    // True when this entry equals the next one. It goes by the texts "0" and "0.5", so a new pair
    // of equal values has to be added here as well.
    const bool same = (std::string(ascending[i]) == "0" || std::string(ascending[i]) == "0.5");
    EXPECT_EQ(order, same ? 0 : -1) << ascending[i] << " vs " << ascending[i + 1];
    // Swapping the arguments must turn the sign round, since sorting relies on both directions
    // agreeing.
    EXPECT_EQ(CompareDecimalTexts(ascending[i + 1], ascending[i]), same ? 0 : 1) << ascending[i];
  }
}

TEST(TableNameMatches, UsesStarsAlternativesAndIgnoresCase) {
  // A star stands for any run of characters, even none, and a bar separates alternatives, one of
  // which is enough. The whole name has to match, so "ord" fails where "ord*" passes. In "o*r*s"
  // the first star can be empty and the second take "der".
  EXPECT_TRUE(TableNameMatches("*", "orders"));
  EXPECT_TRUE(TableNameMatches("ORD*", "orders"));
  EXPECT_TRUE(TableNameMatches("cust*|ord*", "orders"));
  EXPECT_TRUE(TableNameMatches("o*r*s", "orders"));
  EXPECT_FALSE(TableNameMatches("ord", "orders"));
  EXPECT_FALSE(TableNameMatches("cust*", "orders"));
}

}  // namespace
}  // namespace quarlo_local
