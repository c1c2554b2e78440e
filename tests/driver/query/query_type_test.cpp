/*
 * Checks, with tables of inputs and expected answers, how the driver classifies SQL text and
 * statement types. GetQueryType cuts the leading keyword out of a query, and
 * IsQueryReturnResultSet and IsSelectTypeQuery then judge that keyword. WrapQueryWithLimitClause
 * turns a query into one that returns its columns but no rows. The last test works on the
 * statement type names that the service reports, not on query text.
 */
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
      {"SELECT 1 -", "SELECT"},
      // The keyword ends where a name cannot go on, as SQL reads its first token.
      {"SELECT*FROM t", "SELECT"},
      {"SELECT(id) FROM t", "SELECT"},
      {"SELECT/*c*/id FROM t", "SELECT"},
      {"SELECT--c\nid FROM t", "SELECT"},
      {"VALUES(1, 2)", "VALUES"},
      {"select\nid FROM t", "select"},
      {"SELECT\"id\" FROM t", "SELECT"},
      {"SELECT'a'", "SELECT"},
      {"SELECT{fn UCASE('a')}", "SELECT"},
      {"WITH(x)", "WITH"},
      {"SELECT;", "SELECT"},
      {"select_1 FROM t", "select_1"},
      {"Sel3ct x", "Sel3ct"},
      // A first character that starts no name is a token of its own.
      {"-x", "-"},
      {"*", "*"},
      {"", ""},
      {" \t\r\n ", ""},
      {"/* only a comment */", ""},
      {"-- unterminated", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetQueryType(c.query), c.keyword) << c.query;
  }
  // A "-" or "/" as the very last character might have opened a comment, but the text ends before
  // that is settled, so parsing fails. With one more character, as in "-x" above, the "-" is
  // returned as the keyword.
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
  // Letter case is ignored, but the whole keyword must match: "SELECT*FROM" counts as neither
  // kind, so these functions rely on GetQueryType having cut the keyword cleanly. WITH and VALUES
  // count as select queries too.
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
  // Trailing semicolons, blanks and comments have to go, because a ";" left inside would end the
  // statement before the closing parenthesis, and a "--" comment would swallow ") LIMIT 0;". They
  // may alternate, as in "; -- done", and a last comment may lack its end. A doubled quote, as in
  // 'it''s ', does not close the text.
  const struct {
    const char* query;
    const char* inner;
  } cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT 1;; \n", "SELECT 1"},
      {"SELECT 1 ;", "SELECT 1"},
      {"SELECT 1; ;", "SELECT 1"},
      {"SELECT a FROM t -- newest first", "SELECT a FROM t"},
      {"SELECT a FROM t; -- done\n  ", "SELECT a FROM t"},
      {"SELECT a FROM t /* x */ ; /* y", "SELECT a FROM t"},
      // Comments inside the query stay; a "-" that opens no comment is SQL.
      {"SELECT a -- first\nFROM t", "SELECT a -- first\nFROM t"},
      {"SELECT 1 - 2", "SELECT 1 - 2"},
      // Quoted text is kept whole, also when it ends in blanks, ";" or "--".
      {"SELECT ';' ", "SELECT ';'"},
      {"SELECT 'a -- b;' ;", "SELECT 'a -- b;'"},
      {"SELECT 'it''s ' ;", "SELECT 'it''s '"},
      {"SELECT \"c;\" FROM t;", "SELECT \"c;\" FROM t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapQueryWithLimitClause(c.query),
              std::string("SELECT * FROM (") + c.inner + ") LIMIT 0;")
        << c.query;
  }
}

TEST(QueryType, ServiceStatementTypes) {
  EXPECT_EQ(ConvertStringToQueryType("select"), QueryType::SELECT);
  EXPECT_EQ(ConvertStringToQueryType("Create_Table_As_Select"), QueryType::CREATE_TABLE_AS_SELECT);
  EXPECT_EQ(ConvertStringToQueryType("VACUUM_TABLE"), QueryType::VACUUM_TABLE);
  // "SELECTED" shows that the whole name must match, not just its beginning.
  for (const char* unknown : {"", "SELECTED", "NEW_KIND"}) {
    EXPECT_THROW(ConvertStringToQueryType(unknown), std::runtime_error) << unknown;
  }
  // CREATE_TABLE_AS_SELECT belongs here, while CREATE_DATABASE in the next list does not.
  for (const char* without : {"INSERT", "PREPARE", "unload", "ALTER_TABLE_CHANGE_COLUMN",
                              "DEALLOCATE", "CREATE_TABLE_AS_SELECT"}) {
    EXPECT_TRUE(IsStatementTypeWithoutResultSet(without)) << without;
  }
  // DELETE, UPDATE and MERGE change data like INSERT, yet they are not counted as lacking a result
  // set.
  for (const char* with : {"SELECT", "DELETE", "UPDATE", "MERGE", "CREATE_DATABASE",
                           "ALTER_VIEW_QUERY", "VACUUM_TABLE"}) {
    EXPECT_FALSE(IsStatementTypeWithoutResultSet(with)) << with;
  }
  for (const char* header : {"SELECT", "explain", "EXECUTE"}) {
    EXPECT_TRUE(IsStatementTypeWithHeaderRow(header)) << header;
  }
  for (const char* plain : {"INSERT", "SHOW_TABLES", "DESCRIBE_TABLE", "CREATE_TABLE_AS_SELECT"}) {
    EXPECT_FALSE(IsStatementTypeWithHeaderRow(plain)) << plain;
  }
  // An unknown type throws instead of answering false, so callers must be ready for
  // std::runtime_error when the service reports a new name.
  EXPECT_THROW(IsStatementTypeWithHeaderRow("NEW_KIND"), std::runtime_error);
  // A query's file is CSV; the database statements that list or describe write lines of
  // tab-separated texts.
  for (const char* tabs : {"SHOW_TABLES", "show_databases", "DESCRIBE_TABLE", "DESC_VIEW",
                           "SHOW_COLUMNS", "SHOW_CREATE_TABLE", "SHOW_CREATE_VIEW",
                           "SHOW_CREATE_MATERIALIZED_VIEW", "SHOW_PARTITIONS",
                           "SHOW_TABLE_PROPERTIES", "SHOW_VIEWS", "CREATE_DATABASE",
                           "DROP_DATABASE"}) {
    EXPECT_TRUE(IsStatementTypeWithTabSeparatedResult(tabs)) << tabs;
  }
  // SHOW_FUNCTIONS is the exception among the SHOW types, so testing for the prefix "SHOW_" would
  // not be enough.
  for (const char* csv : {"SELECT", "EXPLAIN", "EXECUTE", "UPDATE", "DELETE", "MERGE",
                          "SHOW_FUNCTIONS", "ALTER_VIEW_QUERY"}) {
    EXPECT_FALSE(IsStatementTypeWithTabSeparatedResult(csv)) << csv;
  }
  EXPECT_THROW(IsStatementTypeWithTabSeparatedResult("NEW_KIND"), std::runtime_error);
}

}  // namespace
