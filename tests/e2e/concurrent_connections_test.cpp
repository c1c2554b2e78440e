// Many connections at once through the driver manager, each on a thread of its own with a few
// small queries: the local service serves them all together, so the run takes seconds.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class ConcurrentConnectionsTest : public LocalServiceTest {
 protected:
  ConcurrentConnectionsTest() { StartService(); }

  // The first value of `sql` on `stmt`, or "<error> ..." with the diagnostic.
  static std::string FirstValue(SQLHSTMT stmt, const std::string& sql) {
    if (!SQL_SUCCEEDED(SQLExecDirect(
            stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) ||
        SQLFetch(stmt) != SQL_SUCCESS) {
      return "<error> " + Diagnostic(SQL_HANDLE_STMT, stmt);
    }
    SQLCHAR value[128] = {};
    SQLLEN length = 0;
    SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
    SQLCloseCursor(stmt);
    return reinterpret_cast<char*>(value);
  }

  // Connects, runs the queries of connection `index` and disconnects: "" when all went well.
  std::string OneConnection(int index) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc) != SQL_SUCCESS) return "no connection handle";
    std::string outcome;
    const std::string text = ConnectionString("");
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
      outcome = "connect: " + Diagnostic(SQL_HANDLE_DBC, dbc);
    } else {
      SQLHSTMT stmt = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
      const int n = index % 100 + 1;
      const std::pair<std::string, std::string> queries[] = {
          {"SELECT count(*) FROM numbers", "100"},
          {"SELECT name FROM numbers WHERE n = " + std::to_string(n),
           "number " + std::to_string(n)},
          {"SELECT square FROM numbers WHERE n = " + std::to_string(n), std::to_string(n * n)},
      };
      for (const auto& [sql, expected] : queries) {
        const std::string value = FirstValue(stmt, sql);
        if (value != expected && outcome.empty()) outcome = sql + ": " + value;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return outcome;
  }
};

TEST_F(ConcurrentConnectionsTest, SixtyFourConnectionsAtOnceFinishInSeconds) {
  constexpr int kConnections = 64;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

  std::mutex mutex;
  std::condition_variable finished_one;
  int finished = 0;
  std::vector<std::string> outcomes(kConnections);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      std::string outcome = OneConnection(i);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[static_cast<std::size_t>(i)] = std::move(outcome);
      ++finished;
      finished_one.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Seconds, sanitizers included; a service that serves a few connections at a time needs
    // minutes, as held connections wait out their keep-alive time.
    EXPECT_TRUE(finished_one.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return finished == kConnections; }))
        << finished << " of " << kConnections << " connections finished within 60 s";
  }
  for (std::thread& thread : threads) thread.join();
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(outcomes[static_cast<std::size_t>(i)], "") << "connection " << i;
  }
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace quarlo::testing
