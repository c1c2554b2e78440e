#include "driver/query/query_type.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "driver/sql_exception.h"

namespace {

TEST(QueryType, LeadingKeyword) {
  const struct {
    const char* query;
    const char* keyword;
  } cases[] = {
      {"  (SELECT 1)", "SELECT"},
      {"-- note\nselect 1", "select"},
      {"/* a */ /* b */ WITH t AS (SELECT 1) SELECT * FROM t", "WITH"},
      {"/*/ x */ SHOW TABLES", "SHOW"},
      {"-x", "-x"},
      {"SELECT*FROM t", "SELECT*FROM"},
      {"SELECT 1 -", "SELECT"},
      {"", ""},
      {" \t\r\n ", ""},
      {"/* only a comment */", ""},
      {"-- unterminated", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetQueryType(c.query), c.keyword) << c.query;
  }
  for (const char* broken : {"-", "/", "  -", "( /"}) {
    try {
      GetQueryType(broken);
      ADD_FAILURE() << broken;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_STREQ(e.what(), "Failed to parse query string.");
    }
  }
}

TEST(QueryType, ResultSetAndSelectKeywords) {
  const struct {
    const char* keyword;
    bool resultSet;
    bool select;
  } cases[] = {
      {"select", true, true},   {"With", true, true},          {"VALUES", true, true},
      {"SHOW", true, false},    {"explain", true, false},      {"describe", true, false},
      {"INSERT", false, false}, {"SELECT*FROM", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsQueryReturnResultSet(c.keyword), c.resultSet) << c.keyword;
    EXPECT_EQ(IsSelectTypeQuery(c.keyword), c.select) << c.keyword;
  }
}

TEST(QueryType, WrappingKeepsTheColumnsAndReturnsNoRows) {
  const struct {
    const char* query;
    const char* wrapped;
  } cases[] = {
      {"SELECT 1;; \n", "SELECT * FROM (SELECT 1\n) LIMIT 0;"},
      {"SELECT 1 ;", "SELECT * FROM (SELECT 1 \n) LIMIT 0;"},
      {"SELECT 1; ;", "SELECT * FROM (SELECT 1; \n) LIMIT 0;"},
      // A trailing comment ends at the line break, before the closing parenthesis.
      {"SELECT a FROM t -- newest first",
       "SELECT * FROM (SELECT a FROM t -- newest first\n) LIMIT 0;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapQueryWithLimitClause(c.query), c.wrapped) << c.query;
  }
}

TEST(QueryType, ServiceStatementTypes) {
  EXPECT_EQ(ConvertStringToQueryType("select"), QueryType::SELECT);
  EXPECT_EQ(ConvertStringToQueryType("Create_Table_As_Select"), QueryType::CREATE_TABLE_AS_SELECT);
  EXPECT_EQ(ConvertStringToQueryType("VACUUM_TABLE"), QueryType::VACUUM_TABLE);
  for (const char* unknown : {"", "SELECTED", "NEW_KIND"}) {
    EXPECT_THROW(ConvertStringToQueryType(unknown), std::runtime_error) << unknown;
  }
  for (const char* without : {"INSERT", "PREPARE", "unload", "ALTER_TABLE_CHANGE_COLUMN",
                              "DEALLOCATE", "CREATE_TABLE_AS_SELECT"}) {
    EXPECT_TRUE(IsStatementTypeWithoutResultSet(without)) << without;
  }
  for (const char* with : {"SELECT", "DELETE", "UPDATE", "MERGE", "CREATE_DATABASE",
                           "ALTER_VIEW_QUERY", "VACUUM_TABLE"}) {
    EXPECT_FALSE(IsStatementTypeWithoutResultSet(with)) << with;
  }
}

}  // namespace
