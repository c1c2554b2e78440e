#pragma once
// What the end-to-end tests against the in-process local test service share: the driver registered
// in temporary configuration files, the service, one connection with its statement, and the first
// diagnostic record of a handle as "SQLSTATE message".
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "local_service.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {

class LocalServiceTest : public ::testing::Test {
 protected:
  LocalServiceTest() : config_(DriverLibrary::DefaultPath()) {}
  ~LocalServiceTest() override {
    FreeHandles();
    if (service_) service_->Stop();
  }

  // Frees the statement, disconnects and frees the connection and the environment, each when
  // there is one.
  void FreeHandles() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    stmt_ = SQL_NULL_HSTMT;
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }

  void StartService(quarlo_local::LocalServiceOptions options = {}) {
    service_ = std::make_unique<quarlo_local::LocalService>(std::move(options));
    service_->Start();
  }

  // A DSN-less connection string that reaches the service with its own keys, then `extra`.
  std::string ConnectionString(const std::string& extra) const {
    const quarlo_local::LocalServiceOptions& options = service_->Options();
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=" + options.region + ";EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";UID=" + options.credentials.access_key_id + ";PWD=" + options.credentials.secret_key +
           ";" + extra;
  }

  // Connects through the driver manager (starting the bundled sample when no service runs) and
  // allocates the statement.
  void Connect(const std::string& extra = "", SQLULEN odbcVersion = SQL_OV_ODBC3) {
    if (!service_) StartService();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbcVersion), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const std::string text = ConnectionString(extra);
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }

  // Runs `sql` on the connection's statement (allocated on first use) and returns the first
  // column of the first row as text, or "<error> ..." with the diagnostic.
  std::string FirstValueOf(const char* sql) {
    if (stmt_ == SQL_NULL_HSTMT && SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_) != SQL_SUCCESS) {
      return "<error> no statement";
    }
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)),
                                     SQL_NTS)) ||
        SQLFetch(stmt_) != SQL_SUCCESS) {
      return "<error> " + Diagnostic(SQL_HANDLE_STMT, stmt_);
    }
    SQLCHAR value[256] = {};
    SQLLEN length = 0;
    SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &length);
    SQLCloseCursor(stmt_);
    return reinterpret_cast<char*>(value);
  }

  // Every remaining row of the statement through SQLGetData, its cells as text joined by "|"
  // ("-" for NULL); the fetch after the last row must answer SQL_NO_DATA.
  std::vector<std::string> RowsAsText() {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char text[512] = {};
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
        row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("-") : text);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    return rows;
  }

  // Connects with `text` and disconnects again: "" when the connect succeeded (and, with a
  // `query`, its first value was `expected`), else "SQLSTATE message" of the connect's one record
  // or "query: " and what the query gave.
  std::string ConnectOnce(const std::string& text, const char* query = nullptr,
                          const std::string& expected = "") {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    if (loginTimeout_ != 0) {
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout_),
                        0);
    }
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::string result;
    if (SQL_SUCCEEDED(rc)) {
      if (query != nullptr) {
        const std::string value = FirstValueOf(query);
        if (value != expected) result = "query: " + value;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
      }
      SQLDisconnect(dbc_);
    } else {
      SQLINTEGER records = 0;
      SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
      EXPECT_EQ(records, 1);
      result = Diagnostic(SQL_HANDLE_DBC, dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
    return result;
  }

  // The first record, or "" when there is none.
  static std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) !=
        SQL_SUCCESS) {
      return "";
    }
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  OdbcConfigFixture config_;
  // SQL_ATTR_LOGIN_TIMEOUT for ConnectOnce; 0 leaves it unset.
  SQLULEN loginTimeout_ = 0;
  std::unique_ptr<quarlo_local::LocalService> service_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

}  // namespace quarlo::testing
