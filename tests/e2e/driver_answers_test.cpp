// What the driver answers where ODBC names the answer, asked with the driver manager in front and
// straight through the exports: the driver manager answers some of these itself, and the driver
// must answer the same without it. The cursor calls in each state of their statement, refused
// pieces of data at execution, codes that name no SQL type, attribute values outside what the
// attribute can take, parameters bound through descriptors, and environments freed too early.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "local_service_test_base.h"
#include "odbc_api_table.h"
#include "platform/utf16.h"
#include "support/silent_listener.h"

namespace quarlo::testing {
namespace {

constexpr ApiKind kBothWays[] = {ApiKind::kDriverManager, ApiKind::kExports};

SQLCHAR* Sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

class DriverAnswersTest : public LocalServiceTest {
 protected:
  void SetUp() override { StartService(); }
  void TearDown() override { CloseHandles(); }

  // The calls go this way from now on, on a new connection to the service with its statement.
  void Use(ApiKind kind) {
    CloseHandles();
    api_ = OdbcApiTable::For(kind);
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    api_.SetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const std::string text = ConnectionString("");
    ASSERT_TRUE(SQL_SUCCEEDED(api_.DriverConnect(dbc_, nullptr, Sql(text.c_str()), SQL_NTS, nullptr,
                                                 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // Through the same entry points that made them, so the base class finds nothing left. The
  // driver manager frees no statement that is still asked for data, nor its connection.
  void CloseHandles() {
    if (api_.FreeHandle == nullptr) return;
    if (stmt_ != SQL_NULL_HSTMT) {
      api_.Cancel(stmt_);
      api_.FreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    if (dbc_ != SQL_NULL_HDBC) {
      api_.Disconnect(dbc_);
      api_.FreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) api_.FreeHandle(SQL_HANDLE_ENV, env_);
    stmt_ = SQL_NULL_HSTMT;
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }
  // A new statement in place of the current one, whatever state that one is in.
  void RenewStatement() {
    api_.Cancel(stmt_);
    ASSERT_EQ(api_.FreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
    stmt_ = SQL_NULL_HSTMT;
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }

  // "ok", "no data", "need data", or the SQLSTATE of the handle's first record.
  std::string Outcome(SQLRETURN rc, SQLSMALLINT type = SQL_HANDLE_STMT) {
    if (rc == SQL_SUCCESS) return "ok";
    if (rc == SQL_NO_DATA) return "no data";
    if (rc == SQL_NEED_DATA) return "need data";
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLHANDLE handle = type == SQL_HANDLE_STMT ? SQLHANDLE{stmt_} : SQLHANDLE{dbc_};
    if (!SQL_SUCCEEDED(
            api_.GetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
      return "rc " + std::to_string(rc) + " without a record";
    }
    return reinterpret_cast<char*>(state);
  }

  OdbcApiTable api_;
};

// Each call in each state of its statement, on a new statement per case: a state the call has no
// meaning in is HY010 (nothing executed, or data still asked for) or 24000 (no result set, or no
// current row); an argument the call cannot take is refused as such.
TEST_F(DriverAnswersTest, CursorCallsAnswerByTheStatementsState) {
  enum class State { kAllocated, kNoResultSet, kOpened, kOnRow, kPastTheEnd, kNeedData };
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  int tables = 0;
  const auto enter = [&](State state) {
    ASSERT_NO_FATAL_FAILURE(RenewStatement());
    const char* const rows = "SELECT n, name FROM numbers WHERE n <= 2";
    switch (state) {
      case State::kAllocated:
        return;
      case State::kNoResultSet: {
        const std::string create = "CREATE TABLE made_" + std::to_string(++tables) + " (a INT)";
        const SQLRETURN rc = api_.ExecDirect(stmt_, Sql(create.c_str()), SQL_NTS);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << Outcome(rc);
        return;
      }
      case State::kOpened:
        ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql(rows), SQL_NTS)), "ok");
        return;
      case State::kOnRow:
        ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql(rows), SQL_NTS)), "ok");
        ASSERT_EQ(Outcome(api_.Fetch(stmt_)), "ok");
        return;
      case State::kPastTheEnd:
        ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql(rows), SQL_NTS)), "ok");
        while (api_.Fetch(stmt_) == SQL_SUCCESS) {
        }
        return;
      case State::kNeedData:
        ASSERT_EQ(Outcome(api_.Prepare(stmt_, Sql("SELECT ?"), SQL_NTS)), "ok");
        ASSERT_EQ(Outcome(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20,
                                             0, reinterpret_cast<SQLPOINTER>(1), 0, &atExecution)),
                  "ok");
        ASSERT_EQ(Outcome(api_.Execute(stmt_)), "need data");
        return;
    }
  };
  char text[16] = {};
  SQLLEN length = 0;
  const std::function<SQLRETURN()> closeCursor = [&] { return api_.CloseCursor(stmt_); };
  const std::function<SQLRETURN()> fetch = [&] { return api_.Fetch(stmt_); };
  const std::function<SQLRETURN()> getData = [&] {
    return api_.GetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &length);
  };
  const std::function<SQLRETURN()> getDataAsNoCType = [&] {
    return api_.GetData(stmt_, 2, 9999, text, sizeof text, &length);
  };
  // The same column read as a C type first: the type that passed is no pass for the next one.
  const std::function<SQLRETURN()> getDataAsNoCTypeAfterText = [&] {
    getData();
    return getDataAsNoCType();
  };
  const std::function<SQLRETURN()> setPos = [&] {
    return api_.SetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  };
  const std::function<SQLRETURN()> moreResults = [&] { return api_.MoreResults(stmt_); };
  const std::function<SQLRETURN()> describeBookmark = [&] {
    SQLSMALLINT type = 0;
    return api_.DescribeCol(stmt_, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
  };
  const auto nameCursor = [&](const char* name) {
    return std::function<SQLRETURN()>(
        [this, name] { return api_.SetCursorName(stmt_, Sql(name), SQL_NTS); });
  };
  const std::function<SQLRETURN()> nameEmpty = nameCursor("");
  const std::function<SQLRETURN()> nameSqlcur = nameCursor("SQLCUR1");
  const std::function<SQLRETURN()> nameSqlUnderscoreCur = nameCursor("SQL_CUR1");
  // An open cursor keeps the name it has.
  const std::function<SQLRETURN()> nameValid = nameCursor("C1");
  const struct {
    const char* name;
    State state;
    const std::function<SQLRETURN()>& call;
    const char* outcome;
    // The driver manager's own answer where it gives one instead of calling the driver.
    const char* driverManagerOutcome = nullptr;
  } cases[] = {
      {"SQLCloseCursor, nothing executed", State::kAllocated, closeCursor, "24000"},
      {"SQLCloseCursor, no result set", State::kNoResultSet, closeCursor, "24000"},
      {"SQLFetch, no result set", State::kNoResultSet, fetch, "24000"},
      {"SQLGetData, nothing executed", State::kAllocated, getData, "HY010"},
      {"SQLGetData, no result set", State::kNoResultSet, getData, "24000"},
      {"SQLGetData, before the first fetch", State::kOpened, getData, "24000"},
      {"SQLGetData, after the last row", State::kPastTheEnd, getData, "24000"},
      {"SQLGetData, no C type", State::kOnRow, getDataAsNoCType, "HY003"},
      {"SQLGetData, no C type after text", State::kOnRow, getDataAsNoCTypeAfterText, "HY003"},
      {"SQLSetPos, nothing executed", State::kAllocated, setPos, "HY010"},
      {"SQLSetPos, no result set", State::kNoResultSet, setPos, "24000"},
      {"SQLSetPos, before the first fetch", State::kOpened, setPos, "24000"},
      // SQLGetFunctions does not name SQLSetPos: no operation of it is offered.
      {"SQLSetPos, on a row", State::kOnRow, setPos, "HYC00", "IM001"},
      {"SQLDescribeCol, bookmark column", State::kOpened, describeBookmark, "07009"},
      {"SQLSetCursorName, empty", State::kAllocated, nameEmpty, "34000"},
      {"SQLSetCursorName, SQLCUR", State::kAllocated, nameSqlcur, "34000"},
      {"SQLSetCursorName, SQL_CUR", State::kAllocated, nameSqlUnderscoreCur, "34000"},
      {"SQLSetCursorName, cursor open", State::kOpened, nameValid, "24000"},
      {"SQLSetCursorName, on a row", State::kOnRow, nameValid, "24000"},
      {"SQLSetCursorName, after the last row", State::kPastTheEnd, nameValid, "24000"},
      {"SQLMoreResults, data asked for", State::kNeedData, moreResults, "HY010"},
      {"SQLCloseCursor, data asked for", State::kNeedData, closeCursor, "HY010"},
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(enter(c.state));
      const bool managerAnswers =
          kind == ApiKind::kDriverManager && c.driverManagerOutcome != nullptr;
      EXPECT_EQ(Outcome(c.call()), managerAnswers ? c.driverManagerOutcome : c.outcome);
    }
  }
}

// A refused piece ends the exchange: nothing more is asked for or taken, and the statement is
// back where its execution found it.
TEST_F(DriverAnswersTest, ARefusedPieceEndsTheExchange) {
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  SQLINTEGER number = 5;
  char text[] = "ab";
  const struct {
    const char* name;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    bool firstPieceTaken;  // the same piece is put once before it is refused
    SQLPOINTER data;
    SQLLEN length;
    const char* refusal;
    // The driver manager refuses it itself and keeps its exchange open, so only the exports show
    // the driver's answer.
    bool exportsOnly;
  } cases[] = {
      {"a second piece of a number", SQL_C_SLONG, SQL_INTEGER, true, &number, sizeof number,
       "HY019", false},
      {"a length that is none", SQL_C_CHAR, SQL_VARCHAR, false, text, -5, "HY090", false},
      {"a length without data", SQL_C_CHAR, SQL_VARCHAR, false, nullptr, 2, "HY009", true},
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    ASSERT_EQ(Outcome(api_.Prepare(stmt_, Sql("SELECT ?"), SQL_NTS)), "ok");
    SQLPOINTER token = nullptr;
    for (const auto& c : cases) {
      if (c.exportsOnly && kind == ApiKind::kDriverManager) continue;
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + c.name);
      ASSERT_EQ(Outcome(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 20, 0,
                                           reinterpret_cast<SQLPOINTER>(1), 0, &atExecution)),
                "ok");
      ASSERT_EQ(Outcome(api_.Execute(stmt_)), "need data");
      ASSERT_EQ(Outcome(api_.ParamData(stmt_, &token)), "need data");
      if (c.firstPieceTaken) {
        ASSERT_EQ(Outcome(api_.PutData(stmt_, c.data, c.length)), "ok");
      }
      EXPECT_EQ(Outcome(api_.PutData(stmt_, c.data, c.length)), c.refusal);
      EXPECT_EQ(Outcome(api_.ParamData(stmt_, &token)), "HY010");
      EXPECT_EQ(Outcome(api_.PutData(stmt_, text, SQL_NTS)), "HY010");
    }
    // Executed again, it asks for the value again and sends what the new pieces make.
    SCOPED_TRACE(ApiKindName(kind));
    ASSERT_EQ(Outcome(api_.Execute(stmt_)), "need data");
    ASSERT_EQ(Outcome(api_.ParamData(stmt_, &token)), "need data");
    ASSERT_EQ(Outcome(api_.PutData(stmt_, text, SQL_NTS)), "ok");
    ASSERT_EQ(Outcome(api_.ParamData(stmt_, &token)), "ok");
    ASSERT_EQ(Outcome(api_.Fetch(stmt_)), "ok");
    char value[8] = {};
    SQLLEN length = 0;
    ASSERT_EQ(Outcome(api_.GetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &length)), "ok");
    EXPECT_STREQ(value, "ab");
  }
}

// A code that names no SQL type is refused when it is bound and changes nothing: the binding
// made before it is the one sent.
TEST_F(DriverAnswersTest, CodesThatNameNoSqlTypeAreRefusedAtBind) {
  SQLINTEGER n = 3;
  SQLLEN length = sizeof n;
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    ASSERT_EQ(Outcome(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                         &n, 0, &length)),
              "ok");
    for (const SQLSMALLINT type :
         {SQLSMALLINT{0}, SQLSMALLINT{13}, SQLSMALLINT{9999}, SQLSMALLINT{-99}}) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + std::to_string(type));
      EXPECT_EQ(Outcome(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, type, 0, 0, &n,
                                           0, &length)),
                "HY004");
    }
    SCOPED_TRACE(ApiKindName(kind));
    ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql("SELECT n FROM numbers WHERE n = ?"), SQL_NTS)),
              "ok");
    ASSERT_EQ(Outcome(api_.Fetch(stmt_)), "ok");
    SQLINTEGER found = 0;
    ASSERT_EQ(Outcome(api_.GetData(stmt_, 1, SQL_C_SLONG, &found, 0, nullptr)), "ok");
    EXPECT_EQ(found, 3);
  }
}

// A value outside what the attribute can take is HY024 and leaves the value in force; a valid one
// the driver does not offer keeps its own answer.
TEST_F(DriverAnswersTest, AttributeValuesOutsideTheirDomainAreRefused) {
  constexpr SQLULEN kUnreadable = ~SQLULEN{0};
  const struct {
    SQLSMALLINT handleType;
    SQLINTEGER attribute;
    SQLULEN asked;
    const char* outcome;
    SQLULEN inForce;  // what the attribute reads afterwards
  } cases[] = {
      {SQL_HANDLE_STMT, SQL_ATTR_NOSCAN, 2, "HY024", SQL_NOSCAN_OFF},
      {SQL_HANDLE_STMT, SQL_ATTR_METADATA_ID, 2, "HY024", SQL_FALSE},
      {SQL_HANDLE_STMT, SQL_ATTR_ENABLE_AUTO_IPD, 7, "HY024", SQL_FALSE},
      {SQL_HANDLE_STMT, SQL_ATTR_CONCURRENCY, 99, "HY024", SQL_CONCUR_READ_ONLY},
      {SQL_HANDLE_STMT, SQL_ATTR_CURSOR_SCROLLABLE, 2, "HY024", SQL_NONSCROLLABLE},
      {SQL_HANDLE_STMT, SQL_ATTR_CURSOR_SENSITIVITY, 3, "HY024", SQL_UNSPECIFIED},
      {SQL_HANDLE_STMT, SQL_ATTR_USE_BOOKMARKS, 3, "HY024", SQL_UB_OFF},
      {SQL_HANDLE_STMT, SQL_ATTR_SIMULATE_CURSOR, 3, "HY024", kUnreadable},
      {SQL_HANDLE_STMT, SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, "HYC00", kUnreadable},
      {SQL_HANDLE_STMT, SQL_ATTR_CURSOR_TYPE, 4, "HY024", SQL_CURSOR_FORWARD_ONLY},
      {SQL_HANDLE_STMT, SQL_ATTR_ASYNC_ENABLE, 2, "HY024", SQL_ASYNC_ENABLE_OFF},
      {SQL_HANDLE_STMT, SQL_ATTR_RETRIEVE_DATA, 2, "HY024", SQL_RD_ON},
      {SQL_HANDLE_STMT, SQL_ROWSET_SIZE, 0, "HY024", 1},
      {SQL_HANDLE_DBC, SQL_ATTR_ACCESS_MODE, 99, "HY024", SQL_MODE_READ_WRITE},
      {SQL_HANDLE_DBC, SQL_ATTR_METADATA_ID, 2, "HY024", SQL_FALSE},
      {SQL_HANDLE_DBC, SQL_ATTR_AUTOCOMMIT, 2, "HY024", SQL_AUTOCOMMIT_ON},
      {SQL_HANDLE_DBC, SQL_ATTR_TXN_ISOLATION, 3, "HY024", SQL_TXN_READ_UNCOMMITTED},
      {SQL_HANDLE_DBC, SQL_ATTR_ASYNC_ENABLE, 2, "HY024", SQL_ASYNC_ENABLE_OFF},
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + std::to_string(c.attribute) + " = " +
                   std::to_string(c.asked));
      const bool onConnection = c.handleType == SQL_HANDLE_DBC;
      const auto value = reinterpret_cast<SQLPOINTER>(c.asked);
      EXPECT_EQ(
          Outcome(onConnection ? api_.SetConnectAttr(dbc_, c.attribute, value, SQL_IS_UINTEGER)
                               : api_.SetStmtAttr(stmt_, c.attribute, value, SQL_IS_UINTEGER),
                  c.handleType),
          c.outcome);
      if (c.inForce == kUnreadable) continue;
      SQLULEN read = 0;
      ASSERT_EQ(onConnection ? api_.GetConnectAttr(dbc_, c.attribute, &read, sizeof read, nullptr)
                             : api_.GetStmtAttr(stmt_, c.attribute, &read, sizeof read, nullptr),
                SQL_SUCCESS);
      // The 32-bit attributes fill the low half only.
      EXPECT_EQ(onConnection ? SQLULEN{static_cast<SQLUINTEGER>(read)} : read, c.inForce);
    }
    // The current catalog is a text: without one there is nothing to set.
    SCOPED_TRACE(ApiKindName(kind));
    EXPECT_EQ(Outcome(api_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS),
                      SQL_HANDLE_DBC),
              "HY009");
  }
}

// Attribute answers ODBC names: a statement's own implicit descriptor set as its application
// descriptor puts it back on that descriptor, the sensitivity it reads is one it takes, and the
// cursor simulation it does not offer is refused as not offered when read.
TEST_F(DriverAnswersTest, StatementAttributesAnswerAsOdbcNamesThem) {
  const auto handleOf = [this](SQLINTEGER attribute) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    api_.GetStmtAttr(stmt_, attribute, &handle, 0, nullptr);
    return handle;
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const SQLINTEGER role : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", own implicit descriptor as " +
                   std::to_string(role));
      const SQLHANDLE implicit = handleOf(role);
      SQLHANDLE explicitDesc = SQL_NULL_HANDLE;
      ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_DESC, dbc_, &explicitDesc), SQL_SUCCESS);
      ASSERT_EQ(Outcome(api_.SetStmtAttr(stmt_, role, explicitDesc, 0)), "ok");
      EXPECT_EQ(Outcome(api_.SetStmtAttr(stmt_, role, implicit, 0)), "ok");
      // The driver manager answers the read from its own record: only the driver's is checked.
      if (kind == ApiKind::kExports) {
        EXPECT_EQ(handleOf(role), implicit);
      }
      // A binding made now lands in the implicit descriptor, not the one set before.
      SQLINTEGER value = 0;
      SQLLEN length = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(
          role == SQL_ATTR_APP_ROW_DESC
              ? api_.BindCol(stmt_, 1, SQL_C_SLONG, &value, 0, &length)
              : api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   &value, 0, &length)));
      const auto count = [this](SQLHDESC desc) {
        SQLSMALLINT n = -1;
        api_.GetDescField(desc, 0, SQL_DESC_COUNT, &n, 0, nullptr);
        return n;
      };
      EXPECT_EQ(count(implicit), 1);
      EXPECT_EQ(count(explicitDesc), 0);
      api_.FreeHandle(SQL_HANDLE_DESC, explicitDesc);
    }
    SCOPED_TRACE(ApiKindName(kind));
    SQLULEN sensitivity = 99;
    ASSERT_EQ(api_.GetStmtAttr(stmt_, SQL_ATTR_CURSOR_SENSITIVITY, &sensitivity, 0, nullptr),
              SQL_SUCCESS);
    for (const SQLULEN value : {sensitivity, SQLULEN{SQL_INSENSITIVE}}) {
      EXPECT_EQ(Outcome(api_.SetStmtAttr(stmt_, SQL_ATTR_CURSOR_SENSITIVITY,
                                         reinterpret_cast<SQLPOINTER>(value), 0)),
                "ok")
          << value;
    }
    SQLULEN simulated = 0;
    EXPECT_EQ(Outcome(api_.GetStmtAttr(stmt_, SQL_ATTR_SIMULATE_CURSOR, &simulated, 0, nullptr)),
              "HYC00");
  }
}

// Parameters whose bindings were written into the descriptors, not by SQLBindParameter: the
// records are the bindings, also when the application descriptor is another statement's row
// descriptor.
TEST_F(DriverAnswersTest, DescriptorRecordsAreTheParameterBindings) {
  enum class Way { kFields, kRecords, kSharedWithRows };
  const struct {
    const char* name;
    Way way;
  } cases[] = {
      {"SQLSetDescField on APD and IPD", Way::kFields},
      {"SQLSetDescRec on APD and IPD", Way::kRecords},
      {"the ARD of one statement as the APD of another", Way::kSharedWithRows},
  };
  const auto descriptorOf = [this](SQLHSTMT stmt, SQLINTEGER attribute) {
    SQLHDESC handle = SQL_NULL_HDESC;
    api_.GetStmtAttr(stmt, attribute, &handle, 0, nullptr);
    return handle;
  };
  const auto field = [this](SQLHDESC desc, SQLSMALLINT id, SQLPOINTER value) {
    return Outcome(api_.SetDescField(desc, 1, id, value, 0), SQL_HANDLE_DESC);
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(RenewStatement());
      SQLINTEGER n = 3;
      SQLLEN length = sizeof n;
      SQLHSTMT rows = SQL_NULL_HSTMT;
      SQLHDESC shared = SQL_NULL_HDESC;
      const SQLHDESC ipd = descriptorOf(stmt_, SQL_ATTR_IMP_PARAM_DESC);
      SQLHDESC apd = descriptorOf(stmt_, SQL_ATTR_APP_PARAM_DESC);
      if (c.way == Way::kRecords) {
        ASSERT_EQ(
            Outcome(api_.SetDescRec(apd, 1, SQL_C_SLONG, 0, sizeof n, 0, 0, &n, &length, &length),
                    SQL_HANDLE_DESC),
            "ok");
        ASSERT_EQ(
            Outcome(api_.SetDescRec(ipd, 1, SQL_INTEGER, 0, 0, 10, 0, nullptr, nullptr, nullptr),
                    SQL_HANDLE_DESC),
            "ok");
      } else {
        if (c.way == Way::kSharedWithRows) {
          // Written by SQLBindCol on the statement that reads rows into it.
          ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_STMT, dbc_, &rows), SQL_SUCCESS);
          ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_DESC, dbc_, &shared), SQL_SUCCESS);
          ASSERT_EQ(api_.SetStmtAttr(rows, SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS);
          ASSERT_EQ(api_.BindCol(rows, 1, SQL_C_SLONG, &n, sizeof n, &length), SQL_SUCCESS);
          ASSERT_EQ(Outcome(api_.SetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, shared, 0)), "ok");
          apd = shared;
        } else {
          ASSERT_EQ(field(apd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG)),
                    "ok");
          ASSERT_EQ(field(apd, SQL_DESC_DATA_PTR, &n), "ok");
        }
        ASSERT_EQ(field(ipd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER)),
                  "ok");
      }
      ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql("SELECT n FROM numbers WHERE n = ?"), SQL_NTS)),
                "ok");
      ASSERT_EQ(Outcome(api_.Fetch(stmt_)), "ok");
      SQLINTEGER found = 0;
      ASSERT_EQ(Outcome(api_.GetData(stmt_, 1, SQL_C_SLONG, &found, 0, nullptr)), "ok");
      EXPECT_EQ(found, 3);
      if (rows != SQL_NULL_HSTMT) {
        // And the rows still arrive through it.
        ASSERT_EQ(api_.ExecDirect(rows, Sql("SELECT 4"), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(api_.Fetch(rows), SQL_SUCCESS);
        EXPECT_EQ(n, 4);
        api_.FreeHandle(SQL_HANDLE_STMT, rows);
        api_.FreeHandle(SQL_HANDLE_DESC, shared);
      }
    }
  }
}

// An exchange of data at execution that SQLExecDirect began and that ends unfinished leaves no
// prepared query behind; one that SQLExecute began leaves its prepared query.
TEST_F(DriverAnswersTest, AnUnfinishedExchangeOfSQLExecDirectLeavesNothingToExecute) {
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  char text[] = "ab";
  const struct {
    const char* name;
    bool direct;
    bool cancelled;  // else a piece is refused
    const char* executeAfter;
  } cases[] = {
      {"SQLExecDirect, a piece refused", true, false, "HY010"},
      {"SQLExecDirect, cancelled", true, true, "HY010"},
      {"SQLExecute, a piece refused", false, false, "need data"},
      {"SQLExecute, cancelled", false, true, "need data"},
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(RenewStatement());
      ASSERT_EQ(Outcome(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20,
                                           0, reinterpret_cast<SQLPOINTER>(1), 0, &atExecution)),
                "ok");
      if (c.direct) {
        ASSERT_EQ(Outcome(api_.ExecDirect(stmt_, Sql("SELECT ?"), SQL_NTS)), "need data");
      } else {
        ASSERT_EQ(Outcome(api_.Prepare(stmt_, Sql("SELECT ?"), SQL_NTS)), "ok");
        ASSERT_EQ(Outcome(api_.Execute(stmt_)), "need data");
      }
      SQLPOINTER token = nullptr;
      ASSERT_EQ(Outcome(api_.ParamData(stmt_, &token)), "need data");
      if (c.cancelled) {
        ASSERT_EQ(Outcome(api_.Cancel(stmt_)), "ok");
      } else {
        ASSERT_EQ(Outcome(api_.PutData(stmt_, text, -5)), "HY090");
      }
      EXPECT_EQ(Outcome(api_.Execute(stmt_)), c.executeAfter);
    }
  }
}

// Straight into the driver, as no driver manager lets it through: an environment with a
// connection allocated is not freed, whether the connection is idle or connecting on another
// thread, and the refusal does not wait for the connect.
TEST_F(DriverAnswersTest, AnEnvironmentWithAConnectionIsNotFreed) {
  const OdbcApiTable api = OdbcApiTable::For(ApiKind::kExports);
  for (const bool connecting : {false, true}) {
    SCOPED_TRACE(connecting ? "connecting" : "allocated");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(api.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SilentListener silent;
    std::thread connect;
    if (connecting) {
      // Bounds the connect the listener holds open; the free must not wait for it.
      ASSERT_EQ(api.SetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
                SQL_SUCCESS);
      const std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                               "};ZylRegion=us-east-1;EndpointOverride=http://127.0.0.1:" +
                               std::to_string(silent.port()) + ";UID=AKIDHELD;PWD=never-used;";
      connect = std::thread([&api, dbc, text] {
        api.DriverConnect(dbc, nullptr, Sql(text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
      });
      ASSERT_TRUE(silent.WaitForCaller(std::chrono::seconds(30)));
    }
    const SQLRETURN refused = api.FreeHandle(SQL_HANDLE_ENV, env);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    api.GetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, nullptr, 0, &length);
    if (connect.joinable()) connect.join();
    EXPECT_EQ(refused, SQL_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
    EXPECT_EQ(api.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(api.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

// SQL text and the names the driver passes on follow one rule: the NULs that end a stated length
// are its terminator, a NUL with text after it is refused, and a statement that is nothing but
// terminators is no statement.
TEST_F(DriverAnswersTest, TextsEndAtTheirTerminatorsAndHoldNoNul) {
  const auto text = [](const char* chars) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(chars));
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    SCOPED_TRACE(ApiKindName(kind));
    EXPECT_EQ(Outcome(api_.SetCursorName(stmt_, text("CUR_A\0xxxxx"), 11)), "34000");
    EXPECT_EQ(Outcome(api_.SetCursorName(stmt_, text("CUR_A\0"), 6)), "ok");
    EXPECT_EQ(Outcome(api_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text("shop\0x"), 6),
                      SQL_HANDLE_DBC),
              "HY024");
    SQLHDESC ipd = SQL_NULL_HDESC;
    ASSERT_EQ(api_.GetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(api_.SetDescField(ipd, 1, SQL_DESC_NAME, text("p\0q"), 3), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    api_.GetDiagRec(SQL_HANDLE_DESC, ipd, 1, state, &native, nullptr, 0, &length);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
    EXPECT_EQ(Outcome(api_.SetDescField(ipd, 1, SQL_DESC_NAME, text("p\0"), 2)), "ok");

    // Refused at once, before the service is asked.
    service_->Requests().Clear();
    EXPECT_EQ(Outcome(api_.Prepare(stmt_, text(""), 0)), "HY090");
    EXPECT_EQ(Outcome(api_.Prepare(stmt_, text("\0\0"), 2)), "HY090");
    EXPECT_EQ(Outcome(api_.ExecDirect(stmt_, text(""), SQL_NTS)), "HY090");
    EXPECT_EQ(Outcome(api_.ExecDirect(stmt_, text("\0"), 1)), "HY090");
    EXPECT_EQ(service_->Requests().Entries().size(), 0u);
  }
}

// A forward-only cursor fetches the next rowset; it offers no positioning, bookmarks or
// positioned updates.
TEST_F(DriverAnswersTest, TheForwardOnlyCursorSaysItFetchesNext) {
  ASSERT_NO_FATAL_FAILURE(Use(ApiKind::kDriverManager));
  SQLUINTEGER attributes = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &attributes, sizeof attributes,
                       nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(attributes, SQLUINTEGER{SQL_CA1_NEXT});
}

// An output text asked for without a buffer (NULL, or one of length 0) gives its length alone and
// no warning; a buffer that really is too short is cut with 01004. SQLDriverConnect on a
// connection of its own and SQLNativeSql, narrow and wide, with the driver manager and without.
TEST_F(DriverAnswersTest, AnOutputTextAskedForWithoutABufferGivesItsLengthAlone) {
  enum Room { kNoBuffer, kLengthZero, kOneShort, kEnough };
  const struct {
    const char* label;
    Room room;
    const char* outcome;
  } cases[] = {
      {"no buffer", kNoBuffer, "ok"},
      {"a buffer of length 0", kLengthZero, "ok"},
      {"a buffer one character short", kOneShort, "01004"},
      {"room for the text and its terminator", kEnough, "ok"},
  };
  const std::string in = ConnectionString("");
  const std::u16string in_wide = platform::Utf8ToUtf16(in);
  const std::u16string sql_wide = u"SELECT 1";
  struct Answer {
    std::string outcome;  // "ok" or the SQLSTATE of the first record
    SQLINTEGER length = -7;
    std::string text;  // what the buffer holds up to its terminator
  };
  // One call with the case's buffer; `full` is the text's length in characters.
  const auto ask = [&](bool connect, bool wide, Room room, SQLINTEGER full) {
    SQLCHAR narrow[1024];
    SQLWCHAR units[1024];
    std::fill(std::begin(narrow), std::end(narrow), SQLCHAR{'#'});
    std::fill(std::begin(units), std::end(units), SQLWCHAR{u'#'});
    const SQLINTEGER capacity = room == kOneShort ? full : room == kEnough ? 1024 : 0;
    SQLCHAR* narrow_out = room == kNoBuffer ? nullptr : narrow;
    SQLWCHAR* wide_out = room == kNoBuffer ? nullptr : units;
    SQLHDBC dbc = dbc_;
    if (connect) EXPECT_EQ(api_.AllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    SQLRETURN rc;
    Answer answer;
    SQLSMALLINT short_length = -7;
    if (connect && wide) {
      rc = api_.DriverConnectW(dbc, nullptr,
                               reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(in_wide.c_str())),
                               SQL_NTS, wide_out, static_cast<SQLSMALLINT>(capacity), &short_length,
                               SQL_DRIVER_NOPROMPT);
    } else if (connect) {
      rc = api_.DriverConnect(dbc, nullptr, Sql(in.c_str()), SQL_NTS, narrow_out,
                              static_cast<SQLSMALLINT>(capacity), &short_length,
                              SQL_DRIVER_NOPROMPT);
    } else if (wide) {
      rc =
          api_.NativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(sql_wide.c_str())),
                          SQL_NTS, wide_out, capacity, &answer.length);
    } else {
      rc = api_.NativeSql(dbc, Sql("SELECT 1"), SQL_NTS, narrow_out, capacity, &answer.length);
    }
    if (connect) answer.length = short_length;
    answer.outcome = "ok";
    if (rc != SQL_SUCCESS) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT message_length = 0;
      answer.outcome = SQL_SUCCEEDED(api_.GetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native,
                                                     nullptr, 0, &message_length))
                           ? reinterpret_cast<char*>(state)
                           : "rc " + std::to_string(rc) + " without a record";
    }
    if (room == kOneShort || room == kEnough) {
      answer.text = wide ? platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(units))
                         : std::string(reinterpret_cast<char*>(narrow));
    }
    if (connect) {
      if (SQL_SUCCEEDED(rc)) api_.Disconnect(dbc);
      api_.FreeHandle(SQL_HANDLE_DBC, dbc);
    }
    return answer;
  };
  for (const ApiKind kind : kBothWays) {
    ASSERT_NO_FATAL_FAILURE(Use(kind));
    for (const bool connect : {true, false}) {
      for (const bool wide : {false, true}) {
        SCOPED_TRACE(std::string(ApiKindName(kind)) +
                     (connect ? " SQLDriverConnect" : " SQLNativeSql") + (wide ? "W" : ""));
        const Answer whole = ask(connect, wide, kEnough, 0);
        ASSERT_EQ(whole.outcome, "ok");
        ASSERT_EQ(whole.length, static_cast<SQLINTEGER>(whole.text.size()));
        if (!connect) EXPECT_EQ(whole.text, "SELECT 1") << "no escape clause to translate";
        for (const auto& c : cases) {
          SCOPED_TRACE(c.label);
          const Answer answer = ask(connect, wide, c.room, whole.length);
          EXPECT_EQ(answer.outcome, c.outcome);
          EXPECT_EQ(answer.length, whole.length) << "the whole text's length";
          if (c.room == kOneShort) {
            EXPECT_EQ(answer.text, whole.text.substr(0, whole.text.size() - 1)) << "cut to fit";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarlo::testing
