/*
 * Runs the driver's prepare, execute, data-at-execution and cancel entry points against a test
 * client that records each query context in client_->sent and answers with result_ or through the
 * onExecute hook. The tests read client_->sent to see what was sent, fetchers_ to see how a result
 * would be read, and Outcome and Message to see what the application is told. Connect comes before
 * the statement is used, and a cursor left open has to be closed before the next ExecDirect. The
 * data-at-execution tests build on the same fixture with a prepared two-marker INSERT. The last
 * cancel tests add a second thread and depend on strict ordering between the hook, the cancel and
 * the join.
 */
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/connection_settings.h"
#include "driver/odbc_handles/executing_statement_support.h"
#include "driver/odbc_handles/statement_test_points.h"
#include "driver/sql_exception.h"
#include "sdk/core/http/request_stop.h"

namespace {

using Texts = std::vector<std::string>;

// Each wrapper goes through a Driver* entry point with the statement's handle, as an application's
// call would, so the return code and the diagnostics are those a caller sees. Tests touch the
// Statement object directly only to look at its state or to play another thread's part.
class StatementExecutionTest : public ExecutingStatementTest {
 protected:
  SQLHSTMT Handle() const { return stmt_->GetHandle(); }
  // The cast only satisfies ODBC's non-const parameter type. The pointer is good only while the
  // string lives, which holds for a temporary passed to Prepare or ExecDirect because it lasts
  // until the call returns.
  static SQLCHAR* Text(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
  }
  SQLRETURN Prepare(const std::string& query) {
    return DriverPrepare(Handle(), Text(query), SQL_NTS);
  }
  SQLRETURN ExecDirect(const std::string& query) {
    return DriverExecDirect(Handle(), Text(query), SQL_NTS);
  }
  SQLRETURN Execute() { return DriverExecute(Handle()); }
  // Column size is fixed at 10, decimal digits at 0 and buffer length at 0. Binding keeps the
  // addresses and reads them at execution, so value and indicator must still be alive when Execute
  // runs.
  SQLRETURN BindParam(SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, void* value,
                      SQLLEN* indicator) {
    return DriverBindParameter(Handle(), number, SQL_PARAM_INPUT, cType, sqlType, 10, 0, value, 0,
                               indicator);
  }
  // Drops the bindings but leaves the query prepared, so a test can bind afresh and call Execute
  // without another Prepare.
  SQLRETURN ResetParams() { return DriverFreeStmt(Handle(), SQL_RESET_PARAMS); }
  // Returns text so that one comparison covers both results: the count on success, the outcome on
  // failure. The start value of -1 shows up in the comparison if the call succeeds without writing
  // a count.
  std::string ColumnCount() {
    SQLSMALLINT count = -1;
    const SQLRETURN rc = DriverNumResultCols(Handle(), &count);
    return rc == SQL_SUCCESS ? std::to_string(count) : Outcome(rc);
  }
  // The service reports this statement type and update count for every query.
  void ReportsUpdate(const std::string& statementType, int64_t rows) {
    result_ = Result{{}, {}, false, rows};
    // The type is captured by copy because the hook runs later, during an execution, when the
    // reference parameter may no longer be valid.
    client_->onExecute = [statementType](QueryContext& context) {
      context.statementType = statementType;
    };
  }
  // Lists the queries in the order they were sent. Describing queries sent by Prepare are
  // included, so tests that care only about executions clear client_->sent after preparing.
  Texts SentQueries() const {
    Texts queries;
    for (const QueryContext& context : client_->sent) queries.push_back(context.query);
    return queries;
  }
};

// Preparing a SELECT sends it wrapped as a subquery with LIMIT 0, the inner semicolon removed, so
// the columns are learned without reading rows. SHOW is sent as written, leading spaces included.
// An INSERT is not sent at all, since running it would change data, and it reports 0 columns.
TEST_F(StatementExecutionTest, PrepareDescribesRowReturningQueriesOnly) {
  const struct {
    const char* query;
    Texts sent;
    const char* columns;
  } cases[] = {
      {"SELECT a, b FROM t WHERE c = ?;",
       {"SELECT * FROM (SELECT a, b FROM t WHERE c = ?) LIMIT 0;"},
       "2"},
      {"INSERT INTO t VALUES (1)", {}, "0"},
      {"  SHOW TABLES", {"  SHOW TABLES"}, "2"},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The whole list is compared for each case, so what the previous case sent has to go first.
    client_->sent.clear();
    fetchers_.clear();
    ASSERT_EQ("ok", Outcome(Prepare(c.query)));
    EXPECT_EQ(c.sent, SentQueries());
    EXPECT_EQ(c.columns, ColumnCount());
    EXPECT_EQ("HY010", Outcome(Fetch())) << "preparing keeps no result";
  }
  client_->sent.clear();
  fetchers_.clear();
  ASSERT_EQ("ok", Outcome(Prepare("SELECT a, b FROM t WHERE c = ?;")));
  ASSERT_EQ(1u, client_->sent.size());
  // Nothing is bound yet, but the query still has its one marker. The describing query therefore
  // carries the text NULL for it.
  EXPECT_EQ(Texts{"NULL"}, client_->sent[0].executionParameters);
  EXPECT_TRUE(client_->sent[0].metadataQuery);
  ASSERT_EQ(1u, fetchers_.size());
  EXPECT_EQ("auto", fetchers_[0].kind);
  EXPECT_TRUE(fetchers_[0].metadataQuery);
  // The statement's own query is left as prepared.
  EXPECT_EQ("SELECT a, b FROM t WHERE c = ?;", stmt_->Context().query);
  // The metadata flag belongs to the context that was sent, not to the statement's own, so a later
  // Execute is not taken for a describing query.
  EXPECT_FALSE(stmt_->Context().metadataQuery);
}

// The two ways to run a query treat an open cursor differently: ExecDirect refuses with 24000 and
// sends nothing, while Execute drops the open result and runs again.
TEST_F(StatementExecutionTest, OpenCursorRefusesExecDirectButNotExecute) {
  Connect();
  ASSERT_EQ("ok", Outcome(ExecDirect("SELECT a, b FROM t")));
  EXPECT_EQ("24000", Outcome(ExecDirect("SELECT a, b FROM t")));
  EXPECT_EQ("Invalid cursor state", Message());
  // Still one query, the first: the refused call stopped before reaching the client.
  EXPECT_EQ(1u, client_->sent.size());
  EXPECT_EQ("ok", Outcome(Fetch())) << "the open result stays";
  ASSERT_EQ(SQL_SUCCESS, DriverCloseCursor(Handle()));
  EXPECT_EQ("ok", Outcome(ExecDirect("SELECT a, b FROM t")));
  EXPECT_FALSE(client_->sent.back().metadataQuery);
  EXPECT_EQ("SELECT a, b FROM t", client_->sent.back().query) << "sent as written";

  ASSERT_EQ("ok", Outcome(Prepare("SELECT a FROM t")));
  // Removes the describing query that Prepare just sent, so the list compared below holds the two
  // executions alone.
  client_->sent.clear();
  EXPECT_EQ("ok", Outcome(Execute()));
  EXPECT_EQ("ok", Outcome(Execute())) << "the second result replaces the first";
  EXPECT_EQ("ok", Outcome(Fetch()));
  EXPECT_EQ((Texts{"SELECT a FROM t", "SELECT a FROM t"}), SentQueries());

  // A failure on the service leaves the statement prepared.
  client_->onExecute = [](QueryContext&) { THROW_SQL_EXCEPTION("Query failed", "HY000"); };
  EXPECT_EQ("HY000", Outcome(Execute()));
  // With the hook gone the client answers normally again, and Execute succeeds without a new
  // Prepare. Contrast this with a failure during Prepare, after which nothing can be executed.
  client_->onExecute = nullptr;
  EXPECT_EQ("ok", Outcome(Execute()));
}

TEST_F(StatementExecutionTest, ExecuteNeedsAPreparedQuery) {
  Connect();
  // HY010 is the function sequence error: the connection is open, but no query was ever given to
  // this statement.
  EXPECT_EQ("HY010", Outcome(Execute()));
  EXPECT_TRUE(client_->sent.empty());
}

TEST_F(StatementExecutionTest, EscapeTranslationFollowsNoScan) {
  Connect();
  // UCASE is rewritten to UPPER. The second '{fn x}' looks like an escape clause but sits inside a
  // string literal, so it has to arrive unchanged.
  EXPECT_EQ("ok", Outcome(ExecDirect("SELECT {fn UCASE('a')}, '{fn x}'")));
  EXPECT_EQ(Texts{"SELECT UPPER('a'), '{fn x}'"}, SentQueries());
  // A clause that cannot be translated fails the call, and nothing is sent.
  ASSERT_EQ(SQL_SUCCESS, DriverCloseCursor(Handle()));
  client_->sent.clear();
  EXPECT_EQ("HY000", Outcome(ExecDirect("SELECT {fn SOUNDEX(s)}")));
  EXPECT_EQ("Unsupported function: SOUNDEX", Message());
  EXPECT_TRUE(client_->sent.empty());
  // With scanning switched off the text is passed on untouched, so the function that was refused
  // above now reaches the service inside its braces.
  ASSERT_EQ(SQL_SUCCESS, DriverSetStmtAttr(Handle(), SQL_ATTR_NOSCAN,
                                           reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0));
  EXPECT_EQ("ok", Outcome(ExecDirect("SELECT {fn SOUNDEX('a')}")));
  EXPECT_EQ(Texts{"SELECT {fn SOUNDEX('a')}"}, SentQueries());
}

// The setting is changed on a live connection and counts from the next query, so it is read when a
// result is opened and not once at connect time.
TEST_F(StatementExecutionTest, ResultFetcherSettingChoosesTheFetcher) {
  const struct {
    const char* setting;
    const char* kind;
  } cases[] = {
      {"auto", "auto"},
      {"Brelk", "Brelk"},
      {"GetQueryResultsStream", "GetQueryResultsStream"},
      {"GetQueryResults", "GetQueryResults"},
  };
  Connect();
  for (const auto& c : cases) {
    connection_->GetSettings().Set("ResultFetcher", c.setting);
    fetchers_.clear();
    // The previous round left its cursor open, and ExecDirect would refuse with 24000 if it were
    // not closed here.
    ASSERT_EQ(SQL_SUCCESS, DriverCloseStatementResult(Handle()));
    EXPECT_EQ("ok", Outcome(ExecDirect("SELECT 1")));
    ASSERT_EQ(1u, fetchers_.size());
    EXPECT_EQ(c.kind, fetchers_[0].kind);
    EXPECT_FALSE(fetchers_[0].metadataQuery);
  }
  // Compared exactly: the query runs, then no fetcher can be made for it.
  for (const char* refused : {"Auto", ""}) {
    SCOPED_TRACE(refused);
    connection_->GetSettings().Set("ResultFetcher", refused);
    ASSERT_EQ(SQL_SUCCESS, DriverCloseStatementResult(Handle()));
    client_->sent.clear();
    fetchers_.clear();
    EXPECT_EQ("HY000", Outcome(ExecDirect("SELECT 1")));
    EXPECT_EQ(std::string("Invalid result fetcher type: ") + refused, Message());
    EXPECT_EQ(1u, client_->sent.size());
    EXPECT_TRUE(fetchers_.empty());
    // Preparing a SELECT opens a result to describe the columns, so it needs a fetcher as well and
    // fails on the same setting.
    EXPECT_EQ("HY000", Outcome(Prepare("SELECT 1")));
    EXPECT_EQ("HY010", Outcome(Execute())) << "the failed prepare left nothing to execute";
  }
}

// Both flags are on in the connection string, and the Brelk one wins over result set streaming.
TEST_F(StatementExecutionTest, DeprecatedFlagChoosesObjectStorage) {
  Connect("ZylRegion=r1;EnableBrelkFetcher=1;UseResultsetStreaming=1");
  ASSERT_EQ("ok", Outcome(ExecDirect("SELECT 1")));
  ASSERT_EQ(1u, fetchers_.size());
  EXPECT_EQ("Brelk", fetchers_[0].kind);
}

// The statement type reported by the service decides the return code, not the query text, which is
// the same INSERT in each case. An INSERT that touched 0 rows returns SQL_NO_DATA, one that
// touched 3 returns SQL_SUCCESS. The first three cases leave no cursor open, so the next
// ExecDirect is accepted without a close.
TEST_F(StatementExecutionTest, StatementsWithoutRowsReportTheirUpdateCount) {
  const struct {
    const char* statementType;
    int64_t rows;
    SQLRETURN rc;
  } cases[] = {
      {"INSERT", 0, SQL_NO_DATA},
      {"INSERT", 3, SQL_SUCCESS},
      {"create_table", 0, SQL_NO_DATA},
      // Read as a result set: no row count.
      {"UPDATE", 0, SQL_SUCCESS},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statementType + std::string(" ") + std::to_string(c.rows));
    ReportsUpdate(c.statementType, c.rows);
    EXPECT_EQ(c.rc, ExecDirect("INSERT INTO t VALUES (1)"));
    // SQL_NO_DATA is a plain return code here and comes without a diagnostic record.
    EXPECT_EQ(0, stmt_->GetRecordCount());
    // None of the cases expects -7, so a count that was not written is noticed.
    SQLLEN count = -7;
    ASSERT_EQ(SQL_SUCCESS, DriverRowCount(Handle(), &count));
    EXPECT_EQ(c.rows, count);
  }
}

// Parameters are checked before the query leaves the driver. With only parameter 2 bound there is
// a gap at 1, and with nothing bound there is no record at all; both give 07002 but with different
// messages. Preparing an INSERT sends nothing, so client_->sent can be expected empty throughout
// without being cleared.
TEST_F(StatementExecutionTest, ParameterErrorsAreRaisedBeforeAnythingIsSent) {
  const struct {
    const char* name;
    bool bindFirst;
    bool bindSecond;
    bool nullBuffer;
    SQLLEN indicator;
    const char* state;
    const char* message;
  } cases[] = {
      {"only 2 bound", false, true, false, 0, "07002", "COUNT field incorrect."},
      {"nothing bound", false, false, false, 0, "07002",
       "Expected descriptor record does not exist during query execution."},
      {"length with a null buffer", true, true, true, 4, "HY009", "Invalid use of null pointer"},
  };
  Connect();
  ASSERT_EQ("ok", Outcome(Prepare("INSERT INTO t VALUES (?, ?)")));
  SQLINTEGER value = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bindings outlive an execution. Without the reset, parameter 1 or 2 of an earlier case could
    // fill the gap this case is about.
    ASSERT_EQ(SQL_SUCCESS, ResetParams());
    // A local copy, because binding wants a non-const pointer and the case table is const. It
    // stays in scope until after Execute, which is when it is read.
    SQLLEN indicator = c.indicator;
    void* buffer = c.nullBuffer ? nullptr : &value;
    if (c.bindFirst) {
      ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, buffer, &indicator));
    }
    if (c.bindSecond) {
      ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_LONG, SQL_INTEGER, buffer, &indicator));
    }
    EXPECT_EQ(c.state, Outcome(Execute()));
    EXPECT_EQ(c.message, Message());
    EXPECT_TRUE(client_->sent.empty());
  }
}

// Binding stores addresses and each Execute reads through them. The first run sends 7, and after
// the variable changes to 8 the second run sends 8 with no new bind in between.
TEST_F(StatementExecutionTest, ParametersAreCollectedAtEachExecution) {
  Connect();
  ASSERT_EQ("ok", Outcome(Prepare("INSERT INTO t VALUES (?, ?)")));
  SQLSMALLINT markers = 0;
  ASSERT_EQ(SQL_SUCCESS, DriverNumParams(Handle(), &markers));
  EXPECT_EQ(2, markers) << "the IPD grows to the marker count";
  SQLINTEGER value = 7;
  SQLLEN nullIndicator = SQL_NULL_DATA;
  // SQL_C_DEFAULT becomes the C type of the SQL type (a 32-bit integer here).
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_DEFAULT, SQL_INTEGER, &value, nullptr));
  // A null buffer is accepted here because the indicator says SQL_NULL_DATA, so there is no value
  // to read. The same null buffer with a length of 4 is refused with HY009.
  ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_LONG, SQL_INTEGER, nullptr, &nullIndicator));
  ASSERT_EQ("ok", Outcome(Execute()));
  value = 8;
  ASSERT_EQ("ok", Outcome(Execute()));
  ASSERT_EQ(2u, client_->sent.size());
  EXPECT_EQ((Texts{"7", "NULL"}), client_->sent[0].executionParameters);
  EXPECT_EQ((Texts{"8", "NULL"}), client_->sent[1].executionParameters);

  // Bound again after SQL_RESET_PARAMS, the prepared statement runs without a new prepare.
  ASSERT_EQ(SQL_SUCCESS, ResetParams());
  // The query is still prepared but has no parameters bound, so the failure is 07002 and not the
  // sequence error HY010.
  EXPECT_EQ("07002", Outcome(Execute()));
  SQLINTEGER second = 9;
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, &value, nullptr));
  ASSERT_EQ(SQL_SUCCESS, BindParam(2, SQL_C_LONG, SQL_INTEGER, &second, nullptr));
  ASSERT_EQ("ok", Outcome(Execute()));
  // The first parameter is bound to the same variable as before, which still holds 8.
  EXPECT_EQ((Texts{"8", "9"}), client_->sent.back().executionParameters);
}

// Arrays of parameters are turned down in two places: when the attribute is set to 3, and again at
// Execute if the size reached the descriptor's header by another path. Without the second check,
// the first element alone might be sent and the other two silently dropped.
TEST_F(StatementExecutionTest, ParameterArraysAreRefused) {
  Connect();
  EXPECT_EQ("HYC00", Outcome(DriverSetStmtAttr(Handle(), SQL_ATTR_PARAMSET_SIZE,
                                               reinterpret_cast<SQLPOINTER>(3), 0)));
  EXPECT_EQ("Optional feature not implemented", Message());
  ASSERT_EQ("ok", Outcome(Prepare("INSERT INTO t VALUES (?)")));
  SQLINTEGER values[3] = {1, 2, 3};
  ASSERT_EQ(SQL_SUCCESS, BindParam(1, SQL_C_LONG, SQL_INTEGER, values, nullptr));
  {
    // Through the descriptor, which the attribute only stands for.
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    // The header is written directly here, without a driver call around it, so the statement's
    // mutex is held by hand. The scope ends before Execute, which works on the same statement.
    stmt_->GetDescriptor(kDescriptorKindApd)
        ->GetHeader()
        .SetAttribute(SQL_DESC_ARRAY_SIZE, SQLULEN{3});
  }
  EXPECT_EQ("HYC00", Outcome(Execute()));
  EXPECT_TRUE(client_->sent.empty());
}

// Covers parameters whose values arrive after Execute. Execute returns SQL_NEED_DATA and sends
// nothing; ParamData then names the first parameter, PutData supplies its pieces, and the next
// ParamData moves to the second. The ParamData after the last parameter runs the query and returns
// its outcome. SetUp connects and prepares, but each test has to bind for itself.
class DataAtExecutionTest : public StatementExecutionTest {
 protected:
  void SetUp() override {
    Connect();
    ASSERT_EQ("ok", Outcome(Prepare("INSERT INTO t VALUES (?, ?)")));
  }
  // The token pointer may be left out by tests that only care about the return code.
  SQLRETURN ParamData(SQLPOINTER* value = nullptr) { return DriverParamData(Handle(), value); }
  SQLRETURN PutData(const void* data, SQLLEN length) {
    return DriverPutData(Handle(), const_cast<void*>(data), length);
  }
  // Both parameters sent at execution time: text first, then a 32-bit integer.
  void BindBoth(SQLSMALLINT firstType = SQL_C_CHAR) {
    ASSERT_EQ(SQL_SUCCESS, BindParam(1, firstType, SQL_VARCHAR, &firstToken_, &atExecution_));
    ASSERT_EQ(SQL_SUCCESS,
              BindParam(2, SQL_C_LONG, SQL_INTEGER, &secondToken_, &lengthAtExecution_));
  }

  // Only the addresses of these two fields matter. They are bound in place of value buffers and
  // come back from ParamData as tokens, which is how a test tells the parameters apart; the
  // numbers in them are not used as data.
  int firstToken_ = 1;
  int secondToken_ = 2;
  SQLLEN atExecution_ = SQL_DATA_AT_EXEC;
  // The macro works out to -104, that is -100 minus the length of 4: a second way to ask for data
  // at execution, which also announces the size. Both indicators are fields because they are read
  // at each Execute and must outlive the binding.
  SQLLEN lengthAtExecution_ = SQL_LEN_DATA_AT_EXEC(4);
};

// Round one joins "ab" and "cd" into 'abcd'. Round two asks for both parameters again and must
// give 'abef'; pieces kept from the first round would show up as 'abcdabef'.
TEST_F(DataAtExecutionTest, PiecesAreJoinedAndEachExecutionAsksAgain) {
  BindBoth();
  const SQLINTEGER number = 42;
  for (const char* second : {"cd", "ef"}) {
    SCOPED_TRACE(second);
    client_->sent.clear();
    ASSERT_EQ(SQL_NEED_DATA, Execute());
    // Execute only opened the exchange; the query must not leave before both values are there.
    EXPECT_TRUE(client_->sent.empty());
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, ParamData(&token));
    EXPECT_EQ(&firstToken_, token);
    ASSERT_EQ("ok", Outcome(PutData("ab", 2)));
    ASSERT_EQ("ok", Outcome(PutData(second, 2)));
    ASSERT_EQ(SQL_NEED_DATA, ParamData(&token));
    EXPECT_EQ(&secondToken_, token);
    // The integer is passed in one piece of 4 raw bytes. Only text and binary values may be split.
    ASSERT_EQ("ok", Outcome(PutData(&number, sizeof number)));
    // No parameter is left to ask for, so this call runs the query and returns its result instead
    // of SQL_NEED_DATA.
    ASSERT_EQ("ok", Outcome(ParamData(&token)));
    ASSERT_EQ(1u, client_->sent.size());
    EXPECT_EQ((Texts{std::string("'ab") + second + "'", "42"}),
              client_->sent[0].executionParameters);
    EXPECT_EQ("HY010", Outcome(ParamData())) << "the query has run";
  }
}

// Each case starts a new exchange and breaks one rule. HY010 is a call out of order, HY019 a
// number sent in pieces, HY020 a NULL joined with other pieces, HY009 a null pointer with a
// length, and HY090 a negative length that has no meaning.
TEST_F(DataAtExecutionTest, SequenceAndPieceErrors) {
  const struct {
    const char* name;
    SQLSMALLINT firstType;
    // The calls after SQLExecute returned SQL_NEED_DATA; the last one's outcome is checked.
    std::vector<std::pair<const void*, SQLLEN>> pieces;
    // Whether ParamData is called once before the pieces, which is what selects the first
    // parameter.
    bool paramDataFirst;
    // Whether ParamData is called after the pieces, in which case its outcome is the one compared.
    bool paramDataAgain;
    const char* state;
  } cases[] = {
      {"ParamData twice", SQL_C_CHAR, {}, true, true, "HY010"},
      {"PutData without ParamData", SQL_C_CHAR, {{"ab", 2}}, false, false, "HY010"},
      {"second piece of a number", SQL_C_LONG, {{"abcd", 4}, {"abcd", 4}}, true, false, "HY019"},
      {"NULL second piece",
       SQL_C_CHAR,
       {{"ab", 2}, {nullptr, SQL_NULL_DATA}},
       true,
       false,
       "HY020"},
      {"piece after a NULL first piece",
       SQL_C_CHAR,
       {{nullptr, SQL_NULL_DATA}, {"ab", 2}},
       true,
       false,
       "HY020"},
      {"first piece from nowhere", SQL_C_CHAR, {{nullptr, 5}}, true, false, "HY009"},
      {"later piece from nowhere", SQL_C_CHAR, {{"ab", 2}, {nullptr, 5}}, true, false, "HY009"},
      {"first piece of length -5", SQL_C_CHAR, {{"ab", -5}}, true, false, "HY090"},
      {"later piece of length -7", SQL_C_CHAR, {{"ab", 2}, {"cd", -7}}, true, false, "HY090"},
  };
  BindBoth();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SQL_SUCCESS, BindParam(1, c.firstType, SQL_VARCHAR, &firstToken_, &atExecution_));
    // A new exchange must start here whatever the previous case's error left behind.
    ASSERT_EQ(SQL_NEED_DATA, Execute());
    if (c.paramDataFirst) {
      ASSERT_EQ(SQL_NEED_DATA, ParamData());
    }
    SQLRETURN rc = SQL_SUCCESS;
    // Only the last return code survives the loop. For {"ab", 2} followed by a NULL piece, it is
    // the refusal of the NULL that is compared.
    for (const auto& [data, length] : c.pieces) rc = PutData(data, length);
    if (c.paramDataAgain) rc = ParamData();
    EXPECT_EQ(c.state, Outcome(rc));
    // Applies to the cases where PutData was refused for a selected parameter. The exchange is
    // then over, so ParamData finds nothing waiting and the application has to call Execute again.
    if (c.paramDataFirst && !c.paramDataAgain) {
      EXPECT_EQ("HY010", Outcome(ParamData())) << "a refused piece ends the exchange";
    }
    EXPECT_TRUE(client_->sent.empty());
  }
}

// A cancel of an execution that waits for data ends the exchange; another call inside the
// statement (a diagnostics read on another thread) changes nothing of that.
TEST_F(DataAtExecutionTest, CancelEndsTheExchangeWhateverReadsTheDiagnostics) {
  BindBoth();
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "while a diagnostics read is inside" : "alone");
    ASSERT_EQ(SQL_NEED_DATA, Execute());
    ASSERT_EQ(SQL_NEED_DATA, ParamData());
    if (reading) {
      ASSERT_TRUE(stmt_->Enter());
      // The hold covers the cancel and ends with this branch, so the checks that follow run with
      // no other call inside the statement.
      const HandleUseHold read(*stmt_);
      EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
    } else {
      EXPECT_EQ("ok", Outcome(DriverCancel(Handle())));
    }
    // The exchange was waiting and not running, so the cancel ends it without leaving a request
    // behind.
    EXPECT_FALSE(stmt_->IsCancelRequested());
    EXPECT_EQ("HY010", Outcome(PutData("ab", 2))) << "no parameter waits for data";
    EXPECT_TRUE(client_->sent.empty());
  }
}

// SQL_NULL_DATA makes the value NULL even though the data pointer points at "x", and a null
// pointer with length 0 is NULL too. Both end up as the literal NULL among the execution
// parameters.
TEST_F(DataAtExecutionTest, NullAndBinaryPieces) {
  const SQLINTEGER number = 5;
  const struct {
    const char* name;
    SQLSMALLINT firstType;
    std::vector<std::pair<const void*, SQLLEN>> pieces;
    const char* literal;
  } cases[] = {
      {"NULL first piece", SQL_C_CHAR, {{"x", SQL_NULL_DATA}}, "NULL"},
      {"no data, length 0", SQL_C_CHAR, {{nullptr, 0}}, "NULL"},
      {"bytes in pieces", SQL_C_BINARY, {{"ab", 2}, {"cd", 2}}, "other"},
  };
  BindBoth();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->sent.clear();
    ASSERT_EQ(SQL_SUCCESS, BindParam(1, c.firstType, SQL_VARCHAR, &firstToken_, &atExecution_));
    ASSERT_EQ(SQL_NEED_DATA, Execute());
    ASSERT_EQ(SQL_NEED_DATA, ParamData());
    for (const auto& [data, length] : c.pieces) ASSERT_EQ("ok", Outcome(PutData(data, length)));
    ASSERT_EQ(SQL_NEED_DATA, ParamData());
    ASSERT_EQ("ok", Outcome(PutData(&number, sizeof number)));
    ASSERT_EQ("ok", Outcome(ParamData()));
    ASSERT_EQ(1u, client_->sent.size());
    EXPECT_EQ((Texts{c.literal, "5"}), client_->sent[0].executionParameters);
  }
  // The literal for binary data does not show the bytes, so the joined value is read from the
  // statement. This relies on the binary case being the last one in the table; after a NULL case
  // std::get would throw.
  EXPECT_EQ("abcd", std::get<ByteString>(stmt_->ParameterValues()[0].value).bytes);
}

TEST_F(DataAtExecutionTest, OnlyAnExecutionThatAskedForDataStartsTheExchange) {
  BindBoth();
  EXPECT_EQ("HY010", Outcome(ParamData())) << "prepared, never executed";
  ASSERT_EQ(SQL_NEED_DATA, Execute());
  // The reset arrives in the middle of an exchange. The bindings the exchange was asking about are
  // gone, so it ends and the query is not sent.
  ASSERT_EQ(SQL_SUCCESS, ResetParams());
  EXPECT_EQ("HY010", Outcome(ParamData())) << "the exchange ended with the parameters";
  EXPECT_TRUE(client_->sent.empty());
}

TEST_F(StatementExecutionTest, AFailedPrepareLeavesNothingToExecute) {
  Connect();
  ASSERT_EQ("ok", Outcome(Prepare("SELECT a FROM t")));
  // Preparing a SELECT sends a describing query, so a failure in the hook makes Prepare itself
  // fail.
  client_->onExecute = [](QueryContext&) { THROW_SQL_EXCEPTION("Query failed", "HY000"); };
  EXPECT_EQ("HY000", Outcome(Prepare("SELECT b FROM t")));
  client_->onExecute = nullptr;
  client_->sent.clear();
  EXPECT_EQ("HY010", Outcome(Execute())) << "neither query may run now";
  EXPECT_TRUE(client_->sent.empty());
}

// For an ODBC 2 application a cancel with nothing running also closes the cursor, so the next
// fetch is out of sequence. For ODBC 3 and 3.80 the open result stays readable.
TEST_F(StatementExecutionTest, CancelClosesTheResultOnlyForOdbc2) {
  const struct {
    int64_t version;
    const char* fetch;
  } cases[] = {{SQL_OV_ODBC3, "ok"}, {SQL_OV_ODBC3_80, "ok"}, {SQL_OV_ODBC2, "HY010"}};
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    connection_->GetSettings().SetOdbcVersion(c.version);
    ASSERT_EQ(SQL_SUCCESS, DriverCloseStatementResult(Handle()));
    ASSERT_EQ("ok", Outcome(ExecDirect("SELECT a, b FROM t")));
    // An unknown handle type gives SQL_ERROR (-1) with no diagnostic record, and the open result
    // is left alone, as the fetch below shows for ODBC 3.
    EXPECT_EQ("rc -1 none", Outcome(DriverCancelHandle(5, Handle()))) << "not a handle type";
    EXPECT_EQ("ok", Outcome(DriverCancelHandle(SQL_HANDLE_STMT, Handle())));
    EXPECT_EQ(c.fetch, Outcome(Fetch()));
    EXPECT_EQ("ok", Outcome(DriverCancel(Handle()))) << "clears the statement's diagnostics";
    EXPECT_FALSE(stmt_->IsCancelRequested()) << "nothing was running";
  }
}

TEST_F(StatementExecutionTest, CancelLeavesABusyStatementToItsCall) {
  Connect();
  // The failed fetch leaves one record on the statement. The checks below count it to see that a
  // cancel from outside neither removes nor adds records.
  ASSERT_EQ("HY010", Outcome(Fetch()));
  {
    // Another thread holds the statement, as a running call does, and owns its diagnostics; a
    // call that sends no request has nothing to cancel.
    const StatementHeldElsewhere busy(*stmt_);
    EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
    EXPECT_EQ(1, stmt_->GetRecordCount());
    EXPECT_FALSE(stmt_->IsCancelRequested());
  }
  // A call that has let go of the statement but not yet posted its outcome still owns them.
  EXPECT_EQ(SQL_SUCCESS, Call([&](Statement& s) {
              // The count of 1 below is this record alone: the driver call around the lambda has
              // already cleared the one left by the failed fetch.
              s.AddRecord("01000", "posted by the running call");
              EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
              EXPECT_EQ(1, s.GetRecordCount());
              return SQL_SUCCESS;
            }));
  {
    // Another call inside the statement (a diagnostics read on another thread is one) keeps them.
    ASSERT_TRUE(stmt_->Enter());
    const HandleUseHold reading(*stmt_);
    EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
    EXPECT_EQ(1, stmt_->GetRecordCount());
  }
  EXPECT_FALSE(stmt_->IsCancelRequested()) << "a diagnostics read is not cancelled";
  EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
  EXPECT_EQ(1, stmt_->GetRecordCount()) << "an idle statement's cancel has no effect at all";

  // A query that runs until it is cancelled, on another thread.
  std::atomic<bool> running{false};
  client_->onExecute = [&running](QueryContext& context) {
    // Set first, so the main thread cancels only once the query is really being held.
    running = true;
    // The deadline turns a lost cancel into a failed check instead of a hang: the hook then
    // returns normally and ExecDirect does not report SQL_ERROR.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!context.cancelRequested->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (context.cancelRequested->load()) THROW_SQL_EXCEPTION("Operation canceled", "HY008");
  };
  SQLRETURN executed = SQL_SUCCESS;
  // The worker writes the plain variable executed, and the main thread reads it only after the
  // join, so it needs no atomic.
  std::thread worker([&] { executed = ExecDirect("SELECT a FROM t"); });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(SQL_SUCCESS, DriverCancel(Handle()));
  worker.join();
  EXPECT_EQ(SQL_ERROR, executed);
  ASSERT_EQ(1, stmt_->GetRecordCount()) << "only the cancelled call's record";
  EXPECT_EQ("HY008", stmt_->GetRecords()[0].sqlstate);
}

// A query the service holds until the calling thread's request stop is given (the ceiling only
// ends a test whose stop was lost); true when the stop ended it.
bool HoldUntilStopped() {
  Zyl::Http::StopSignal* const stop = Zyl::Http::CurrentRequestStop();
  // Without a request stop on this thread there is nothing to wait for, and the false result makes
  // the calling test fail.
  if (stop == nullptr) return false;
  std::mutex mutex;
  std::condition_variable woken;
  // The callback takes the mutex before it notifies. A stop given between the predicate check and
  // the start of the wait therefore cannot be missed.
  const Zyl::Http::StopSignal::Waiter waiter(stop, [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    woken.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is tested before the first wait, so a stop that was given before the waiter
  // existed returns true at once.
  return woken.wait_for(lock, std::chrono::seconds(20), [stop] { return stop->IsStopped(); });
}

// Lands one free or disconnect from another thread at a chosen point of a call's start, before or
// inside its taking back of an earlier cancel, once, and returns when that free has given its
// stop.
struct ClearingRace {
  // The value -1 means disarmed. The members are static because the hook is installed as a plain
  // function pointer and cannot carry state of its own.
  static inline std::atomic<int> armedPoint{-1};
  static inline std::function<SQLRETURN()> action;
  // Holds SQL_STILL_EXECUTING until the other thread's call has returned its code.
  static inline std::atomic<SQLRETURN> acted{SQL_STILL_EXECUTING};
  static inline std::thread actor;

  static void Hook(Statement& statement, StatementTestPoint point) {
    int armed = static_cast<int>(point);
    // The exchange disarms the race as it matches, so it fires once per arming even if the same
    // point is passed again, for instance by the other thread's own call. On a mismatch it writes
    // to armed, which is why that is a local copy.
    if (!armedPoint.compare_exchange_strong(armed, -1)) return;
    actor = std::thread([] { acted = action(); });
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The interrupted call goes on only once the request is visible, so its clearing step really
    // meets a cancel that is already set. The ceiling keeps a missing request from hanging the
    // test.
    while (!statement.IsCancelRequested() && std::chrono::steady_clock::now() < ceiling) {
      std::this_thread::yield();
    }
  }
};

TEST_F(StatementExecutionTest, CancelOfAFreeOrDisconnectAtEachPointOfTheClearingIsNeverLost) {
  using Point = StatementTestPoint;
  const struct {
    const char* name;
    Point point;
    bool disconnect;
  } cases[] = {
      {"free on entering", Point::kCallStarting, false},
      {"free just before the clear", Point::kClearingAtStart, false},
      {"disconnect on entering", Point::kCallStarting, true},
      {"disconnect just before the clear", Point::kClearingAtStart, true},
  };
  // The hook stays installed for the four cases but does nothing until armedPoint is set.
  SetStatementTestHook(&ClearingRace::Hook);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    // Each round needs its own statement, since the free or the disconnect takes it away.
    stmt_ = connection_->allocateStatement();
    bool stoppedInQuery = false;
    client_->onExecute = [&stoppedInQuery](QueryContext&) {
      stoppedInQuery = HoldUntilStopped();
      // A plain runtime_error, not a driver exception, plays the part of a transfer that breaks
      // off. ExecDirect still has to turn it into SQL_ERROR.
      if (stoppedInQuery) throw std::runtime_error("the transfer was cut");
    };
    // Both handles are copied before the race starts, because stmt_ must not be asked for anything
    // once the statement may be gone.
    const SQLHSTMT statement = Handle();
    const SQLHDBC connection = connection_->GetHandle();
    ClearingRace::action = [&c, statement, connection] {
      return c.disconnect ? DriverDisconnect(connection)
                          : DriverFreeHandle(SQL_HANDLE_STMT, statement);
    };
    ClearingRace::acted = SQL_STILL_EXECUTING;
    // Arming comes last: from here on the hook may start the thread, which reads action and writes
    // acted.
    ClearingRace::armedPoint = static_cast<int>(c.point);
    // The statement goes with the free or the disconnect: nothing of it is read afterwards.
    EXPECT_EQ(SQL_ERROR, ExecDirect("SELECT a FROM t"));
    // A joinable thread proves that the chosen point was reached. Joining a thread that was never
    // started would throw.
    ASSERT_TRUE(ClearingRace::actor.joinable());
    ClearingRace::actor.join();
    EXPECT_TRUE(stoppedInQuery) << "the query ran to its end";
    EXPECT_EQ(SQL_SUCCESS, ClearingRace::acted.load());
    if (!c.disconnect) {
      // A free leaves the connection open, so it is closed here; each round then begins with a new
      // Connect.
      ASSERT_EQ(SQL_SUCCESS, DriverDisconnect(connection));
    }
  }
  SetStatementTestHook(nullptr);
  // Leaves the fixture with a live statement in place of the one that went with the last case.
  stmt_ = connection_->allocateStatement();
}

}  // namespace
