#include "sql_dialect.h"

#include <gtest/gtest.h>

namespace quarlo_local {
namespace {

TEST(ClassifyStatement, GivesTheServiceStatementTypes) {
  struct Case {
    const char* sql;
    const char* substatement;
    bool has_result_set;
    bool header_row;
  };
  const Case cases[] = {
      {"  (SELECT 1)", "SELECT", true, true},
      {"-- note\nwith t as (select 1) select * from t", "SELECT", true, true},
      {"/* a */ VALUES (1)", "SELECT", true, true},
      {"INSERT INTO t VALUES (1)", "INSERT", false, false},
      {"update t set a = 1", "UPDATE", true, false},
      {"DELETE FROM t", "DELETE", true, false},
      {"CREATE TABLE t (a INTEGER)", "CREATE_TABLE", false, false},
      {"CREATE TABLE IF NOT EXISTS s.t AS SELECT 1", "CREATE_TABLE_AS_SELECT", false, false},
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
}

TEST(TranslateForSqlite, PutsLiteralParametersInPlaceAndRefusesOthers) {
  const TranslatedSql ok = TranslateForSqlite(
      "SELECT ? AS a, '?' AS b, ? AS c -- ?", {"CAST('x' AS CHAR(1))", "DATE '2024-01-02'"}, "default");
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.sql, "SELECT (CAST('x' AS CHAR(1))) AS a, '?' AS b, ( '2024-01-02') AS c -- ?");

  EXPECT_NE(TranslateForSqlite("SELECT ?", {}, "default").error, "");
  EXPECT_NE(TranslateForSqlite("SELECT 1", {"1"}, "default").error, "");
  for (const char* injected : {"1 OR 1=1", "1; DROP TABLE t", "(SELECT secret FROM t)", "x"}) {
    EXPECT_NE(TranslateForSqlite("SELECT * FROM t WHERE a = ?", {injected}, "default").error, "")
        << injected;
  }
}

TEST(TranslateForSqlite, ShowTablesReadsTheCatalogOfTheNamedDatabase) {
  const TranslatedSql here = TranslateForSqlite("SHOW TABLES", {}, "default");
  EXPECT_NE(here.sql.find("FROM main.sqlite_master"), std::string::npos) << here.sql;
  const TranslatedSql there = TranslateForSqlite("SHOW TABLES IN shop 'cust*'", {}, "default");
  EXPECT_NE(there.sql.find("FROM \"shop\".sqlite_master"), std::string::npos) << there.sql;
  EXPECT_NE(there.sql.find("quarlo_table_matches('cust*', name)"), std::string::npos);
  EXPECT_NE(TranslateForSqlite("SHOW TABLES IN \"a;b\"", {}, "default").error, "");
}

TEST(TableNameMatches, UsesStarsAlternativesAndIgnoresCase) {
  EXPECT_TRUE(TableNameMatches("*", "orders"));
  EXPECT_TRUE(TableNameMatches("ORD*", "orders"));
  EXPECT_TRUE(TableNameMatches("cust*|ord*", "orders"));
  EXPECT_TRUE(TableNameMatches("o*r*s", "orders"));
  EXPECT_FALSE(TableNameMatches("ord", "orders"));
  EXPECT_FALSE(TableNameMatches("cust*", "orders"));
}

}  // namespace
}  // namespace quarlo_local
