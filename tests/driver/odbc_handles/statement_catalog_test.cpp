// The catalog functions of a statement: which result set each builds, from which patterns, and
// how the new result replaces the current one.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <mutex>
#include <string>

#include "driver/odbc_handles/catalog_test_support.h"
#include "driver/odbc_handles/handle_test_support.h"

namespace {

using Kind = MetadataFetcherKind;

TEST_F(CatalogTest, TablesChoosesItsResultSetByTheSpecialArguments) {
  Connect();
  // A lone "%" is special only when the other names are empty. As catalog it lists catalogs, as
  // schema it lists schemas, and in both cases the type argument is ignored. As type it lists
  // table types only if all three names are empty. "%%" is not the special value, so as a catalog
  // it gives an ordinary table search, and so does "%" together with table "t".
  const struct {
    const char* catalog;
    const char* schema;
    const char* table;
    const char* types;
    Kind kind;
  } cases[] = {
      {"%", "", "", "", Kind::Catalog},    {"%", "", "", "'VIEW'", Kind::Catalog},
      {"%", "%", "", "", Kind::Tables},    {"", "%", "", "", Kind::Schema},
      {"", "%", "", "%", Kind::Schema},    {"", "", "", "%", Kind::TableTypes},
      {"", "", "", "TABLE", Kind::Tables}, {"", "", "", "", Kind::Tables},
      {"%", "%", "%", "%", Kind::Tables},  {"%", "", "t", "", Kind::Tables},
      {"%%", "", "", "", Kind::Tables},    {"", "%", "", "%%", Kind::Schema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.catalog) + "|" + c.schema + "|" + c.table + "|" + c.types);
    ASSERT_EQ(Outcome(Call([&](Statement& s) {
                return s.RetrieveTables(c.catalog, c.schema, c.table, c.types);
              })),
              "ok");
    // The recorded call shows which kind was asked of the builder; the fetched name shows that the
    // result of that build is the one installed on the statement.
    EXPECT_EQ(LastCall().kind, c.kind);
    EXPECT_EQ(FetchName(), MetadataFetcherKindName(c.kind));
    // RetrieveTables refuses to run over an open result, so each pass must close its own. The
    // comma expression gives the lambda its SQL_SUCCESS return value.
    Call([](Statement& s) { return s.CloseResult(), SQL_SUCCESS; });
  }
}

TEST_F(CatalogTest, TablesAndColumnsCompileSearchPatternsOrIdentifiers) {
  Connect();
  // By default the arguments are search patterns: "%" stands for any run of characters and "_" for
  // exactly one, so "s_les" matches "sales". A backslash makes the next character literal: the
  // table argument ord\_% compiles to "ord_.*", keeping the underscore and turning only "%" into
  // ".*".
  ASSERT_EQ(Outcome(Call(
                [](Statement& s) { return s.RetrieveColumns("Cat%", "s_les", "ord\\_%", "a(b"); })),
            "ok");
  CatalogCall call = LastCall();
  EXPECT_EQ(call.kind, Kind::Columns);
  EXPECT_TRUE(call.patterns.catalogPattern.Matches("Catalog"));
  EXPECT_TRUE(call.patterns.schemaPattern.Matches("sales"));
  EXPECT_EQ(call.patterns.tablePatternText, "ord_.*");
  // The unbalanced parenthesis must be escaped when the pattern is compiled, or it would be read
  // as the start of a group.
  EXPECT_TRUE(call.patterns.columnPattern.Matches("a(b"));
  EXPECT_FALSE(call.patterns.metadataId);
  // Closes the columns result, since RetrieveTables below would otherwise be refused with 24000.
  Call([](Statement& s) { return s.CloseResult(), SQL_SUCCESS; });

  // From here the names are identifiers: quotes are stripped, case is ignored and "%" is an
  // ordinary character. So "ORD%" matches "ord%" but not "orders", and the quoted "Cat" matches
  // "cat".
  ASSERT_EQ(SetAttr(SQL_ATTR_METADATA_ID, SQL_TRUE), SQL_SUCCESS);
  ASSERT_EQ(Outcome(Call([](Statement& s) {
              return s.RetrieveTables("\"Cat\"", "sales", "ORD%", "'TABLE'");
            })),
            "ok");
  call = LastCall();
  EXPECT_EQ(call.kind, Kind::Tables);
  EXPECT_TRUE(call.patterns.metadataId);
  EXPECT_TRUE(call.patterns.catalogPattern.Matches("cat"));
  EXPECT_TRUE(call.patterns.tablePattern.Matches("ord%"));
  EXPECT_FALSE(call.patterns.tablePattern.Matches("orders"));
  // The single quotes around the type are stripped as well, and its case is ignored.
  EXPECT_TRUE(call.patterns.tableTypePattern.Matches("table"));
}

// The functions with fixed result sets take their names as text, case respected: nothing in them
// is pattern or expression syntax, so an unbalanced parenthesis is just a character.
TEST_F(CatalogTest, EveryOtherFunctionBuildsItsResultFromLiteralNames) {
  Connect();
  const struct {
    Kind kind;
    std::function<SQLRETURN(Statement&)> call;
    // Looks at the patterns the builder received, choosing inputs that would match differently if
    // they were read as wildcards or expressions.
    std::function<void(const MetadataSearchPatterns&)> check;
  } cases[] = {
      {Kind::PrimaryKeys, [](Statement& s) { return s.RetrievePrimaryKeys("C", "s%", "a(b"); },
       [](const MetadataSearchPatterns& p) {
         EXPECT_TRUE(p.tablePattern.Matches("a(b"));
         // Were the parenthesis dropped instead of kept, "ab" would match.
         EXPECT_FALSE(p.tablePattern.Matches("ab"));
         EXPECT_TRUE(p.schemaPattern.Matches("s%"));
         EXPECT_FALSE(p.schemaPattern.Matches("sales"));
         // The catalog was given as "C", so lower case must not match.
         EXPECT_FALSE(p.catalogPattern.Matches("c"));
       }},
      {Kind::ForeignKeys,
       [](Statement& s) { return s.RetrieveForeignKeys("c", "s", "t", "[fc", "fs*", "ft)"); },
       [](const MetadataSearchPatterns& p) {
         EXPECT_TRUE(p.tablePattern.Matches("t"));
         EXPECT_TRUE(p.foreignKeyCatalogPattern.Matches("[fc"));
         EXPECT_TRUE(p.foreignKeySchemaPattern.Matches("fs*"));
         // Read as an expression, "fs*" would match "fss"; as text it matches only itself.
         EXPECT_FALSE(p.foreignKeySchemaPattern.Matches("fss"));
         EXPECT_TRUE(p.foreignKeyTablePattern.Matches("ft)"));
       }},
      {Kind::ColumnPrivileges,
       [](Statement& s) { return s.RetrieveColumnPrivileges("c", "s", "t", "col.*"); },
       [](const MetadataSearchPatterns& p) {
         EXPECT_TRUE(p.columnPattern.Matches("col.*"));
         // Here "col.*" would cover "column" if it were compiled without escaping.
         EXPECT_FALSE(p.columnPattern.Matches("column"));
       }},
      {Kind::TablePrivileges, [](Statement& s) { return s.RetrieveTablePrivileges("c", "s", "T"); },
       [](const MetadataSearchPatterns& p) { EXPECT_FALSE(p.tablePattern.Matches("t")); }},
      {Kind::Procedures, [](Statement& s) { return s.RetrieveProcedures("c", "s", "p(("); },
       [](const MetadataSearchPatterns& p) { EXPECT_TRUE(p.procedurePattern.Matches("p((")); }},
      {Kind::ProcedureColumns,
       [](Statement& s) { return s.RetrieveProcedureColumns("c", "s", "p", "%"); },
       [](const MetadataSearchPatterns& p) {
         EXPECT_TRUE(p.procedurePattern.Matches("p"));
         EXPECT_TRUE(p.columnPattern.Matches("%"));
         // Even a lone "%" is just a name here: it matches a column called "%" and not "x".
         EXPECT_FALSE(p.columnPattern.Matches("x"));
       }},
      {Kind::SpecialColumns,
       [](Statement& s) {
         return s.RetrieveSpecialColumns(SQL_BEST_ROWID, "c", "s", "t", SQL_SCOPE_SESSION,
                                         SQL_NULLABLE);
       },
       [](const MetadataSearchPatterns& p) { EXPECT_TRUE(p.tablePattern.Matches("t")); }},
      {Kind::Statistics,
       [](Statement& s) { return s.RetrieveStatistics("c", "s", "t", SQL_INDEX_UNIQUE, 1); },
       [](const MetadataSearchPatterns& p) {
         // The two index options are no names; they travel beside the patterns and must arrive
         // unchanged.
         EXPECT_EQ(p.unique, SQL_INDEX_UNIQUE);
         EXPECT_EQ(p.reserved, 1);
       }},
      {Kind::TypeInfo, [](Statement& s) { return s.RetrieveTypeInfo(SQL_TYPE_TIMESTAMP); },
       [](const MetadataSearchPatterns& p) { EXPECT_EQ(p.dataType, SQL_TYPE_TIMESTAMP); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(MetadataFetcherKindName(c.kind));
    // No result is closed between the passes: unlike tables and columns, these functions replace
    // an open result, so every pass after the first also exercises that.
    ASSERT_EQ(Outcome(Call(c.call)), "ok") << Message();
    const CatalogCall call = LastCall();
    EXPECT_EQ(call.kind, c.kind);
    c.check(call.patterns);
  }
}

TEST_F(CatalogTest, OnlyTablesAndColumnsRefuseAnOpenResult) {
  Connect();
  // Kept by reference so that its address shows whether the statement still has this result or a
  // new one.
  MemoryFetcher& open = Install({ResultColumn("a", "integer")}, {{Cell("1")}});
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the list needs a single one.
  for (auto* call : {+[](Statement& s) { return s.RetrieveColumns("%", "%", "%", "%"); },
                     +[](Statement& s) { return s.RetrieveTables("%", "", "", ""); }}) {
    EXPECT_EQ(Outcome(Call(call)), "24000");
    EXPECT_EQ(Message(), "Invalid cursor state");
    EXPECT_EQ(stmt_->GetFetcher(), &open) << "the open result stays";
  }
  // The refusal comes before the builder is asked, so no build was recorded.
  EXPECT_TRUE(calls_.empty());

  // The same open result does not stop primary keys, which take its place.
  ASSERT_EQ(Outcome(Call([](Statement& s) { return s.RetrievePrimaryKeys("c", "s", "t"); })), "ok");
  EXPECT_NE(stmt_->GetFetcher(), &open);
  SQLLEN count = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "ok");
  // The number of rows in a catalog result is not known in advance, so the count reads -1.
  EXPECT_EQ(count, -1);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&columns); })), "ok");
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(FetchName(), "primary keys");
  EXPECT_EQ(Fetch(), SQL_NO_DATA);
}

// A cancel that arrived while another call held the statement was meant for that call; a catalog
// build, which may run queries of its own, must not find it and stop.
TEST_F(CatalogTest, ACancelMeantForAnEarlierCallDoesNotStopTheNextBuild) {
  Connect();
  {
    // Holds the statement for the length of this block only; it must be released before the next
    // call can use the statement. The cancel arrives in between and still reports success.
    const StatementHeldElsewhere busy(*stmt_);
    EXPECT_EQ(stmt_->CancelProcessing(), SQL_SUCCESS);
  }

  ASSERT_EQ(Outcome(Call([](Statement& s) { return s.RetrieveTypeInfo(SQL_ALL_TYPES); })), "ok");
  // The builder records whether a cancel was pending when it ran. False shows that the earlier
  // request was cleared before the build began.
  EXPECT_FALSE(LastCall().cancelRequested);
}

TEST_F(CatalogTest, AFailedBuildKeepsThePreviousResultAndPreparedFlag) {
  Connect();
  // Makes the build fail with this text, which must reach the application as the message of an
  // HY000 error.
  buildError_ = "service unavailable";
  const auto primaryKeys = [](Statement& s) { return s.RetrievePrimaryKeys("c", "s", "t"); };
  EXPECT_EQ(Outcome(Call(primaryKeys)), "HY000");
  EXPECT_EQ(Message(), "service unavailable");
  SQLLEN count = 0;
  // HY010 shows that the failed build did not mark the statement as prepared or executed.
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "HY010")
      << "still nothing prepared";
  Descriptor& ird = *stmt_->GetDescriptor(kDescriptorKindIrd);
  EXPECT_EQ(ird.GetRecordCount(), 0) << "the failed build's description is gone";
  EXPECT_FALSE(ird.IsStatementPrepared());

  // The second half repeats the failure with a result open. Its fetcher, its column description
  // and its position must all survive.
  MemoryFetcher& open = Install({ResultColumn("a", "integer")}, {{Cell("7")}});
  EXPECT_EQ(Outcome(Call(primaryKeys)), "HY000");
  EXPECT_EQ(stmt_->GetFetcher(), &open);
  // The result that stays is described as before, not by the failed build's columns.
  SQLSMALLINT columns = 0, type = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&columns); })), "ok");
  EXPECT_EQ(columns, 1);
  SQLCHAR name[8] = {};
  EXPECT_EQ(Outcome(Call([&](Statement& s) {
              return s.DescribeColumn(1, name, sizeof name, nullptr, &type, nullptr, nullptr,
                                      nullptr);
            })),
            "ok");
  EXPECT_STREQ(reinterpret_cast<char*>(name), "a");
  EXPECT_EQ(type, SQL_INTEGER);
  char value[8] = {};
  SQLLEN indicator = 0;
  // The first fetch still delivers the first row, so the failed build did not advance the cursor
  // either.
  ASSERT_EQ(Fetch(), SQL_SUCCESS);
  ASSERT_EQ(GetData(1, SQL_C_CHAR, value, sizeof value, &indicator), SQL_SUCCESS);
  EXPECT_STREQ(value, "7");
}

TEST_F(CatalogTest, WithoutAConnectionTheCallFailsAndTheOwnBuilderAnswers) {
  const auto typeInfo = [](Statement& s) { return s.RetrieveTypeInfo(SQL_ALL_TYPES); };
  EXPECT_EQ(Outcome(Call(typeInfo)), "08003");
  // The missing connection is noticed before any builder is asked.
  EXPECT_TRUE(calls_.empty());

  Connect();
  // With no replacement services installed, the real builder answers. It is told apart from the
  // fake by its 19 columns, where the fake has 2, and by a first row named "boolean".
  SetMetadataFetcherServices({});  // the subsystem's own builder
  EXPECT_EQ(Outcome(Call(typeInfo)), "ok");
  SQLSMALLINT columns = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&columns); })), "ok");
  EXPECT_EQ(columns, 19);
  EXPECT_EQ(FetchName(), "boolean");
}

// The log settings must be in place before the Driver reads them, so before the statement exists.
struct CatalogLogSettings {
  ProcessLog log;
};

// Base classes are constructed in the order listed, so the log member exists before CatalogTest's
// constructor runs. Swapping the two bases would undo that.
class CatalogLogTest : protected CatalogLogSettings, public CatalogTest {
 protected:
  void SetUp() override { QUARLO_BEGIN_PROCESS_LOG(log); }
  std::string Log() { return log.Written(); }
};

TEST_F(CatalogLogTest, TypeInfoLogsTheDataTypeAndLeavesAResultToFetch) {
  Connect();
  ASSERT_EQ(Outcome(Call([](Statement& s) { return s.RetrieveTypeInfo(SQL_INTEGER); })), "ok");
  // The type is logged as its number; SQL_INTEGER is 4.
  EXPECT_NE(Log().find(": RetrieveTypeInfo: DATA_TYPE: 4\n"), std::string::npos) << Log();
  EXPECT_EQ(FetchName(), "type information");
  // Runs over the still open type information, which it may replace. The line break in the
  // procedure name must be logged as a backslash and an n, so that one call stays on one log line.
  ASSERT_EQ(
      Outcome(Call([](Statement& s) { return s.RetrieveProcedureColumns("c", "s", "p\n", "%"); })),
      "ok");
  EXPECT_NE(
      Log().find(": RetrieveProcedureColumns: CAT: c SCHEM: s PROC_NAME: p\\n COLUMN_NAME: %\n"),
      std::string::npos)
      << Log();
}

}  // namespace
