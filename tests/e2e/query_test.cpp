// Queries through the driver manager against the local test service on 127.0.0.1: the sample
// types read with SQLBindCol and SQLGetData, a large result read to its end, and SQLCancel from a
// second thread ending a slow query.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "local_service.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : config_(DriverLibrary::DefaultPath()) {
    service_ = std::make_unique<quarlo_local::LocalService>(quarlo_local::LocalServiceOptions());
    service_->Start();
  }
  ~QueryTest() override {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    service_->Stop();
  }

  void Connect(const std::string& extra) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const quarlo_local::LocalServiceOptions& options = service_->Options();
    const std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                             "};ZylRegion=" + options.region +
                             ";EndpointOverride=" + service_->BaseUrl() +
                             ";StreamingEndpointOverride=" + service_->BaseUrl() +
                             ";UID=" + options.credentials.access_key_id +
                             ";PWD=" + options.credentials.secret_key + ";" + extra;
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }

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

  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }

  std::string Text(SQLUSMALLINT column) {
    char buffer[8192] = {};
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_STMT, stmt_);
    return length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer);
  }

  int Requests(const std::string& operation) { return service_->Requests().Counts()[operation]; }

  OdbcConfigFixture config_;
  std::unique_ptr<quarlo_local::LocalService> service_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(QueryTest, SampleTypesThroughBoundAndUnboundColumns) {
  Connect("ResultFetcher=GetQueryResults;");
  ASSERT_EQ(ExecDirect("SELECT id, flag, big, price, ratio, label, day, at, payload "
                       "FROM all_types ORDER BY id"),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 9);
  SQLINTEGER id = 0;
  SQLLEN idLength = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);

  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 1);
  unsigned char flag = 9;
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_BIT, &flag, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(flag, 1);
  SQLBIGINT big = 0;
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_SBIGINT, &big, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(big, 9000000000LL);
  EXPECT_EQ(Text(4), "12345.67");
  double ratio = 0;
  EXPECT_EQ(SQLGetData(stmt_, 5, SQL_C_DOUBLE, &ratio, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(ratio, 3.5);
  EXPECT_EQ(Text(6), "plain text");
  SQL_DATE_STRUCT day = {};
  EXPECT_EQ(SQLGetData(stmt_, 7, SQL_C_TYPE_DATE, &day, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(day.year, 2024);
  EXPECT_EQ(day.month, 1);
  EXPECT_EQ(day.day, 31);
  SQL_TIMESTAMP_STRUCT at = {};
  EXPECT_EQ(SQLGetData(stmt_, 8, SQL_C_TYPE_TIMESTAMP, &at, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(at.hour, 23);
  EXPECT_EQ(at.second, 59);
  EXPECT_EQ(at.fraction, 123000000u);
  unsigned char payload[8] = {};
  EXPECT_EQ(SQLGetData(stmt_, 9, SQL_C_BINARY, payload, sizeof payload, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(payload, "\x0a\x1b\xff", 3), 0);

  // The row of NULLs.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(Text(6), "<NULL>");
  EXPECT_EQ(Text(3), "<NULL>");
  int rows = 2;
  while (SQLFetch(stmt_) == SQL_SUCCESS) ++rows;
  EXPECT_EQ(rows, 6);
}

TEST_F(QueryTest, ALargeResultIsReadToItsEnd) {
  service_->GenerateBenchTable(20000);
  Connect("ResultFetcher=GetQueryResults;");
  ASSERT_EQ(ExecDirect("SELECT id, name FROM bench_rows ORDER BY id"), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  SQLBIGINT id = 0;
  char name[40] = {};
  SQLLEN idLength = 0;
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SBIGINT, &id, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  SQLBIGINT expected = 1;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    ASSERT_EQ(id, expected);
    ASSERT_EQ(std::string(name), "name " + std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(expected - 1, 20000);
}

TEST_F(QueryTest, CancelFromASecondThreadEndsASlowQuery) {
  Connect("ResultFetcher=GetQueryResults;");
  quarlo_local::QueryTiming timing;
  timing.min_run_ms = 60000;
  service_->SetTiming(timing);
  SQLRETURN executed = SQL_SUCCESS;
  std::thread running([&] { executed = ExecDirect("SELECT * FROM numbers"); });
  while (Requests("GetQueryExecution") < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  running.join();
  // A liveness bound: the query would run for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(executed, SQL_ERROR);
  EXPECT_EQ(Diagnostic(SQL_HANDLE_STMT, stmt_), "HY008 Operation canceled");
  EXPECT_EQ(Requests("StopQueryExecution"), 1);
}

}  // namespace
}  // namespace quarlo::testing
