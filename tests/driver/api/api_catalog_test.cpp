// The catalog functions of the API layer: the NULL-name rules under SQL_ATTR_METADATA_ID, the
// texts that reach the statement from narrow and wide callers, and the result they leave.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/catalog_test_support.h"

namespace {

using Kind = MetadataFetcherKind;

// ODBC declares its text arguments without const, so a literal has to shed it before a call. The
// overload chosen here, by the literal's character type, also decides whether the narrow or the
// wide form of the API function runs.
SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }
// The cast leaves the bytes as they are, so it holds only where SQLWCHAR is a 16-bit unit like
// char16_t.
SQLWCHAR* Text(const char16_t* text) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text));
}

class ApiCatalogTest : public CatalogTest {
 protected:
  SQLHSTMT handle() const { return stmt_->GetHandle(); }
};

// Each case runs one catalog call on the same statement and compares the outcome, "ok" or an
// SQLSTATE. Accepted calls also have the recorded CatalogCall checked for the patterns built from
// their arguments.
TEST_F(ApiCatalogTest, NullNamesArePatternsUnlessNamesAreIdentifiers) {
  Connect();
  SQLCHAR* const kName = Text("t");
  SQLCHAR* const kNull = nullptr;
  const struct {
    const char* label;
    // SQL_TRUE makes the name arguments identifiers, for which NULL can be refused; SQL_FALSE
    // leaves them as patterns or ordinary arguments.
    SQLULEN metadataId;
    std::function<SQLRETURN(SQLHSTMT)> call;
    const char* outcome;
    // Null in the refused cases, which is how the loop tells them from accepted ones.
    std::function<void(const CatalogCall&)> check;
  } cases[] = {
      {"tables, all NULL", SQL_FALSE,
       [kNull](SQLHSTMT h) { return DriverTables(h, kNull, 0, kNull, 0, kNull, 0, kNull, 0); },
       "ok",
       [](const CatalogCall& c) {
         EXPECT_EQ(c.kind, Kind::Tables);
         // A NULL table name becomes the match-everything text, just as the schema and type
         // patterns below accept arbitrary names.
         EXPECT_EQ(c.patterns.tablePatternText, ".*");
         EXPECT_TRUE(c.patterns.schemaPattern.Matches("any"));
         EXPECT_TRUE(c.patterns.tableTypePattern.Matches("VIEW"));
       }},
      {"tables, all NULL, identifiers", SQL_TRUE,
       [kNull](SQLHSTMT h) { return DriverTables(h, kNull, 0, kNull, 0, kNull, 0, kNull, 0); },
       "HY009", nullptr},
      {"tables, catalog list", SQL_FALSE,
       [](SQLHSTMT h) {
         // The length 0 makes the table name empty although the buffer holds "x". With "%" as
         // catalog and an empty schema, that is the form ODBC reserves for listing catalogs.
         return DriverTables(h, Text("%"), SQL_NTS, Text(""), SQL_NTS, Text("x"), 0, nullptr, 0);
       },
       "ok", [](const CatalogCall& c) { EXPECT_EQ(c.kind, Kind::Catalog); }},
      {"columns, NULL column, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         // Only the column is NULL, so the refusal can't come from one of the other three names.
         return DriverColumns(h, kName, SQL_NTS, kName, SQL_NTS, kName, SQL_NTS, nullptr, 0);
       },
       "HY009", nullptr},
      {"primary keys, NULL catalog", SQL_FALSE,
       [kName](SQLHSTMT h) {
         return DriverPrimaryKeys(h, nullptr, 0, kName, SQL_NTS, kName, SQL_NTS);
       },
       "ok",
       [](const CatalogCall& c) {
         EXPECT_EQ(c.kind, Kind::PrimaryKeys);
         EXPECT_TRUE(c.patterns.catalogPattern.Matches("%"));
         // Matching "%" but not "c" shows that NULL is no wildcard here, unlike the NULL names of
         // the tables case.
         EXPECT_FALSE(c.patterns.catalogPattern.Matches("c"));
       }},
      {"primary keys, NULL catalog, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         return DriverPrimaryKeys(h, nullptr, 0, kName, SQL_NTS, kName, SQL_NTS);
       },
       "HY009", nullptr},
      {"procedure columns, NULL procedure, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         return DriverProcedureColumns(h, kName, SQL_NTS, kName, SQL_NTS, nullptr, 0, kName,
                                       SQL_NTS);
       },
       "ok",
       [](const CatalogCall& c) {
         EXPECT_EQ(c.kind, Kind::ProcedureColumns);
         // A NULL procedure is accepted even when names are identifiers, while the next case shows
         // a NULL column of the same function refused.
         EXPECT_TRUE(c.patterns.procedurePattern.Matches("%"));
       }},
      {"procedure columns, NULL column, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         return DriverProcedureColumns(h, kName, SQL_NTS, kName, SQL_NTS, kName, SQL_NTS, nullptr,
                                       0);
       },
       "HY009", nullptr},
      {"foreign keys, NULL foreign-key table, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         return DriverForeignKeys(h, kName, SQL_NTS, kName, SQL_NTS, kName, SQL_NTS, kName, SQL_NTS,
                                  kName, SQL_NTS, nullptr, 0);
       },
       "HY009", nullptr},
      {"statistics, NULL schema", SQL_FALSE,
       [kName](SQLHSTMT h) {
         return DriverStatistics(h, kName, SQL_NTS, nullptr, 0, kName, SQL_NTS, SQL_INDEX_ALL,
                                 SQL_QUICK);
       },
       "ok", [](const CatalogCall& c) { EXPECT_TRUE(c.patterns.schemaPattern.Matches("%")); }},
      {"special columns, NULL table, identifiers", SQL_TRUE,
       [kName](SQLHSTMT h) {
         return DriverSpecialColumns(h, SQL_BEST_ROWID, kName, SQL_NTS, kName, SQL_NTS, nullptr, 0,
                                     SQL_SCOPE_CURROW, SQL_NULLABLE);
       },
       "HY009", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The attribute stays on the shared statement, so each case sets it afresh instead of
    // inheriting the last one's value.
    ASSERT_EQ(SetAttr(SQL_ATTR_METADATA_ID, c.metadataId), SQL_SUCCESS);
    EXPECT_EQ(Outcome(c.call(handle())), c.outcome) << Message();
    if (c.check) {
      c.check(LastCall());
    } else {
      EXPECT_EQ(Message(), "Invalid use of null pointer");
      EXPECT_TRUE(calls_.empty()) << "a refused call builds nothing";
      // EXPECT doesn't stop the loop, so a call recorded by mistake is dropped here and can't be
      // taken for the next case's.
      calls_.clear();
    }
    // An open result would get in the way of the next catalog call. The close has to succeed after
    // a refused call too, when there is none.
    ASSERT_EQ(DriverCloseStatementResult(handle()), SQL_SUCCESS);
  }
}

TEST_F(ApiCatalogTest, WideNamesArriveAsUtf8) {
  Connect();
  // The table name mixes a character of two UTF-8 bytes, one that is a surrogate pair in UTF-16
  // and four bytes in UTF-8, and a trailing % that turns into ".*". The column passes length 2,
  // which cuts "col" to "co".
  ASSERT_EQ(Outcome(DriverColumns(handle(), Text(u"c"), SQL_NTS, Text(u"s"), SQL_NTS,
                                  Text(u"t\u00e4\U0001F600%"), SQL_NTS, Text(u"col"), 2)),
            "ok");
  CatalogCall call = LastCall();
  EXPECT_EQ(call.patterns.tablePatternText, "t\xC3\xA4\xF0\x9F\x98\x80.*");
  // Counted as bytes, the 2 would cover a single unit and leave only "c".
  EXPECT_TRUE(call.patterns.columnPattern.Matches("co")) << "the length counts characters";
  // The comma drops whatever CloseResult returns, so the lambda yields SQL_SUCCESS.
  Call([](Statement& s) { return s.CloseResult(), SQL_SUCCESS; });

  ASSERT_EQ(Outcome(DriverTablePrivileges(handle(), Text(u"%"), SQL_NTS, Text(u"\u00df"), SQL_NTS,
                                          Text(u"T"), SQL_NTS)),
            "ok");
  call = LastCall();
  EXPECT_EQ(call.kind, Kind::TablePrivileges);
  EXPECT_TRUE(call.patterns.schemaPattern.Matches("\xC3\x9F"));

  // A high surrogate with no low one after it has no valid UTF-8 form.
  const char16_t lone[] = {u't', 0xD800, 0};
  EXPECT_EQ(Outcome(DriverProcedures(handle(), Text(u"c"), SQL_NTS, Text(u"s"), SQL_NTS, Text(lone),
                                     SQL_NTS)),
            "HY000")
      << "malformed text is refused, not passed on";
  // Holds only because LastCall has already taken the two earlier calls out of the record.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ApiCatalogTest, TypeInfoLeavesAResultThatCountsAndFetches) {
  Connect();
  ASSERT_EQ(Outcome(DriverGetTypeInfo(handle(), SQL_VARCHAR)), "ok");
  EXPECT_EQ(LastCall().patterns.dataType, SQL_VARCHAR);
  SQLLEN count = 0;
  EXPECT_EQ(Outcome(DriverRowCount(handle(), &count)), "ok");
  // ODBC's value for a row count that isn't known.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(DriverFetch(handle()), SQL_SUCCESS);
  // One row and then the end: the result is a real one that can be read to its finish.
  EXPECT_EQ(DriverFetch(handle()), SQL_NO_DATA);
}

}  // namespace
