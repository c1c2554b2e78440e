// A handle that a call on one thread is using, freed, disconnected, read for diagnostics or
// cancelled on another: through the driver manager (with its own locking off, so the driver's is
// what counts) and straight into the driver's exports. The call ends on a live object and the
// free returns once it has, in about the time a cancel takes while a query runs.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "odbc_api_table.h"

namespace quarlo::testing {
namespace {

// A one-shot event between the two threads.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    condition_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool set_ = false;
};

// Counts one thread's steps; the other waits for a count, at most 30 seconds, or until the
// stepping thread has finished.
class Steps {
 public:
  void Step() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    condition_.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    condition_.notify_all();
  }
  // True once more than `seen` steps were made.
  bool WaitPast(long seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ > seen || finished_; });
    return count_ > seen;
  }
  long Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  long count_ = 0;
  bool finished_ = false;
};

// 10,000 rows, more than any one call reads.
constexpr const char* kLongResult = "SELECT a.n, b.name FROM numbers a, numbers b";

constexpr ApiKind kBothWays[] = {ApiKind::kDriverManager, ApiKind::kExports};

class HandleLifetimeTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    // The driver manager's own serialising of calls would keep the threads apart.
    config_.SetDriverManagerEntries({{"Threading", "0"}});
    StartService();
  }
  void TearDown() override { CloseHandles(); }

  // The calls go this way from now on, on new handles.
  void Use(ApiKind kind) {
    CloseHandles();
    api_ = OdbcApiTable::For(kind);
    OpenHandles();
  }

  // An environment, a connection to the service and a statement on it.
  void OpenHandles() {
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    api_.SetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const std::string text = ConnectionString("");
    ASSERT_TRUE(SQL_SUCCEEDED(api_.DriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(api_.AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void CloseHandles() {
    // What a case freed is null; the rest goes here, through the same entry points.
    if (api_.FreeHandle == nullptr) return;
    if (stmt_ != SQL_NULL_HSTMT) api_.FreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != SQL_NULL_HDBC) {
      api_.Disconnect(dbc_);
      api_.FreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) api_.FreeHandle(SQL_HANDLE_ENV, env_);
    stmt_ = SQL_NULL_HSTMT;
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }

  SQLRETURN ExecDirect(const char* sql) {
    return api_.ExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  }

  // The first record of the statement as "SQLSTATE message", or "" when there is none.
  std::string StatementDiagnostic() {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(api_.GetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, message,
                                       sizeof message, &length))) {
      return "";
    }
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  // Frees, disconnects or cancels as `action` names, from the main thread; the handles it
  // destroys are forgotten.
  SQLRETURN Act(const std::string& action) {
    if (action == "free statement") {
      const SQLRETURN rc = api_.FreeHandle(SQL_HANDLE_STMT, stmt_);
      stmt_ = SQL_NULL_HSTMT;
      return rc;
    }
    if (action == "disconnect") {
      stmt_ = SQL_NULL_HSTMT;
      return api_.Disconnect(dbc_);
    }
    return api_.Cancel(stmt_);
  }

  OdbcApiTable api_;
};

TEST_F(HandleLifetimeTest, FreeingOrCancellingWhileAnotherThreadFetchesEndsItsCallsCleanly) {
  for (const ApiKind kind : kBothWays) {
    for (const std::string action : {"free statement", "disconnect", "cancel"}) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + action);
      Use(kind);
      ASSERT_EQ(ExecDirect(kLongResult), SQL_SUCCESS) << StatementDiagnostic();
      Event fetching;
      SQLRETURN last = SQL_SUCCESS;
      long rows = 0;
      const SQLHSTMT stmt = stmt_;
      // Until the handle goes, the reader starts the result again at its end, so the free finds
      // it calling however slowly the main thread reaches it; a cancel lets it end.
      const bool readAgain = action != "cancel";
      std::thread reader([&] {
        char cell[64];
        SQLLEN length = 0;
        for (;;) {
          while ((last = api_.Fetch(stmt)) == SQL_SUCCESS) {
            if (++rows == 1) fetching.Set();
            for (SQLUSMALLINT column = 1; column <= 2 && last == SQL_SUCCESS; ++column) {
              last = api_.GetData(stmt, column, SQL_C_CHAR, cell, sizeof cell, &length);
            }
            if (last != SQL_SUCCESS) break;
          }
          if (last != SQL_NO_DATA || !readAgain) break;
          last = api_.ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kLongResult)),
                                 SQL_NTS);
          if (last != SQL_SUCCESS) break;
        }
        if (rows == 0) fetching.Set();
      });
      fetching.Wait();
      EXPECT_EQ(Act(action), SQL_SUCCESS);
      reader.join();
      if (action == "cancel") {
        // A cancel stops the fetch it lands in (HY008); one between two calls finds nothing to
        // stop, and the result is read to its end. The driver manager may end the fetching
        // itself.
        EXPECT_TRUE(last == SQL_NO_DATA || last == SQL_ERROR) << last;
        if (kind == ApiKind::kExports && last == SQL_NO_DATA) {
          EXPECT_EQ(rows, 10000);
        }
      } else {
        // The free found the reader inside a call (executing again, or fetching) and stopped it
        // as a cancel does (HY008), or the reader's next call found the handle gone.
        EXPECT_TRUE(last == SQL_ERROR || last == SQL_INVALID_HANDLE) << last << " after " << rows
                                                                     << " rows";
      }
    }
  }
}

TEST_F(HandleLifetimeTest, FreeingWhileAQueryRunsStopsItAsACancelDoes) {
  for (const ApiKind kind : kBothWays) {
    for (const std::string action : {"free statement", "disconnect"}) {
      SCOPED_TRACE(std::string(ApiKindName(kind)) + ", " + action);
      Use(kind);
      quarlo_local::QueryTiming timing;
      timing.min_run_ms = 60000;
      service_->SetTiming(timing);
      service_->Requests().Clear();
      SQLRETURN executed = SQL_SUCCESS;
      // The handle is read here: Act forgets it while the query runs.
      const SQLHSTMT statement = stmt_;
      std::thread running([&, statement] {
        executed = api_.ExecDirect(
            statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT n FROM numbers")),
            SQL_NTS);
      });
      ASSERT_EQ(service_->Requests().WaitForCount("GetQueryExecution", 1, std::chrono::seconds(30)),
                1);
      const auto freed = std::chrono::steady_clock::now();
      EXPECT_EQ(Act(action), SQL_SUCCESS);
      running.join();
      // A liveness bound: the query would run for a minute.
      EXPECT_LT(std::chrono::steady_clock::now() - freed, std::chrono::seconds(10));
      EXPECT_EQ(executed, SQL_ERROR);
      EXPECT_EQ(service_->Requests().Counts()["StopQueryExecution"], 1);
      service_->SetTiming(quarlo_local::QueryTiming{});
    }
  }
}

// The reader sees the records of one call or of the next, whole: no call's half-cleared area and
// never freed records, while the other thread's reads post and clear a warning each.
// Straight into the exports only: the driver manager keeps its own copy of the records, which it
// frees and fills on the calling thread without a lock of its own.
TEST_F(HandleLifetimeTest, DiagnosticsReadWhileAnotherThreadCallsAreWhole) {
  Use(ApiKind::kExports);
  ASSERT_EQ(ExecDirect(kLongResult), SQL_SUCCESS) << StatementDiagnostic();
  std::atomic<bool> done{false};
  const SQLHSTMT stmt = stmt_;
  std::thread caller([&] {
    char cell[4];  // every value is cut: each read posts 01004, each fetch clears it
    SQLLEN length = 0;
    for (int row = 0; row < 10000 && api_.Fetch(stmt) == SQL_SUCCESS; ++row) {
      api_.GetData(stmt, 2, SQL_C_CHAR, cell, sizeof cell, &length);
    }
    done = true;
  });
  std::string first_message;
  std::string odd;  // the first answer that is not one call's records, whole
  while (!done && odd.empty()) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        api_.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
    const std::string text = reinterpret_cast<char*>(message);
    if (rc == SQL_SUCCESS) {
      if (first_message.empty()) first_message = text;
      if (std::string(reinterpret_cast<char*>(state)) != "01004" || text != first_message) {
        odd = std::string(reinterpret_cast<char*>(state)) + " " + text;
      }
    } else if (rc != SQL_NO_DATA) {
      odd = "rc " + std::to_string(rc);
    }
    SQLINTEGER records = -1;
    const SQLRETURN counted =
        api_.GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    if (counted != SQL_SUCCESS || (records != 0 && records != 1)) {
      odd = "count " + std::to_string(counted) + " " + std::to_string(records);
    }
  }
  caller.join();
  EXPECT_EQ(odd, "");
  EXPECT_TRUE(first_message.empty() || first_message.find("truncat") != std::string::npos)
      << first_message;
}

// SQLCancel ends the data-at-execution exchange: the statement is back in its prepared state.
TEST_F(HandleLifetimeTest, CancelEndsTheDataAtExecutionExchange) {
  for (const ApiKind kind : kBothWays) {
    SCOPED_TRACE(ApiKindName(kind));
    Use(kind);
    ASSERT_EQ(
        api_.Prepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ?")), SQL_NTS),
        SQL_SUCCESS)
        << StatementDiagnostic();
    SQLLEN atExecution = SQL_DATA_AT_EXEC;
    ASSERT_EQ(api_.BindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                                 reinterpret_cast<SQLPOINTER>(1), 0, &atExecution),
              SQL_SUCCESS);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(api_.Execute(stmt_), SQL_NEED_DATA);
      SQLPOINTER token = nullptr;
      ASSERT_EQ(api_.ParamData(stmt_, &token), SQL_NEED_DATA);
      EXPECT_EQ(api_.Cancel(stmt_), SQL_SUCCESS);
      char piece[] = "abc";
      EXPECT_EQ(api_.PutData(stmt_, piece, 3), SQL_ERROR);
      EXPECT_EQ(StatementDiagnostic().substr(0, 5), "HY010");
      EXPECT_EQ(api_.ParamData(stmt_, &token), SQL_ERROR);
      EXPECT_EQ(StatementDiagnostic().substr(0, 5), "HY010");
    }
  }
}

// A statement's implicit descriptor is freed only with its statement: SQLFreeHandle on it is
// HY017 and leaves it in use.
TEST_F(HandleLifetimeTest, AnImplicitDescriptorOutlivesAFreeOfItsHandle) {
  for (const ApiKind kind : kBothWays) {
    SCOPED_TRACE(ApiKindName(kind));
    Use(kind);
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(api_.GetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(api_.FreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(
        api_.GetDiagRec(SQL_HANDLE_DESC, ard, 1, state, &native, nullptr, 0, &length)));
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY017");
    SQLINTEGER n = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(api_.BindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("SELECT 7"), SQL_SUCCESS) << StatementDiagnostic();
    EXPECT_EQ(api_.Fetch(stmt_), SQL_SUCCESS) << StatementDiagnostic();
    EXPECT_EQ(n, 7);
  }
}

// An application's descriptor freed on one thread while a fetch (as the statement's ARD) or an
// execution (as its APD) on another uses it: the free waits for the call, which ends on what it
// started with, and the statement is back on its implicit descriptor. Each new descriptor is a
// copy of the implicit one, so every call succeeds whichever it reads; the copies are wide (1,000
// row records, 100 parameters), so a call spends its time reading them.
TEST_F(HandleLifetimeTest, AnApplicationDescriptorFreedWhileAnotherThreadsCallUsesItIsWaitedFor) {
  constexpr int kRounds = 15;
  for (const ApiKind kind : kBothWays) {
    for (const SQLINTEGER role : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
      const bool rows = role == SQL_ATTR_APP_ROW_DESC;
      SCOPED_TRACE(std::string(ApiKindName(kind)) + (rows ? ", ARD" : ", APD"));
      Use(kind);
      const SQLHSTMT stmt = stmt_;
      SQLINTEGER n = 0;
      SQLLEN indicator = 0;
      SQLINTEGER parameter = 1;
      SQLLEN parameter_length = 0;
      SQLHDESC implicit = SQL_NULL_HDESC;
      ASSERT_EQ(api_.GetStmtAttr(stmt, role, &implicit, 0, nullptr), SQL_SUCCESS);
      if (rows) {
        ASSERT_EQ(api_.BindCol(stmt, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
        ASSERT_EQ(
            api_.SetDescField(implicit, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1000), 0),
            SQL_SUCCESS);
        ASSERT_EQ(ExecDirect(kLongResult), SQL_SUCCESS) << StatementDiagnostic();
      } else {
        std::string query = "SELECT name FROM numbers WHERE n = ?";
        for (SQLUSMALLINT marker = 1; marker <= 100; ++marker) {
          if (marker > 1) query += " OR n = ?";
          ASSERT_EQ(api_.BindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                       0, &parameter, 0, &parameter_length),
                    SQL_SUCCESS);
        }
        ASSERT_EQ(api_.Prepare(stmt, reinterpret_cast<SQLCHAR*>(query.data()), SQL_NTS),
                  SQL_SUCCESS)
            << StatementDiagnostic();
      }
      // Each round: the main thread allocates a descriptor, the reader makes it the statement's
      // and calls on while the main thread frees it, and once more after.
      std::atomic<SQLHDESC> offered{SQL_NULL_HDESC};
      Steps offers;
      Steps associated;
      Steps freed;
      std::string failure;
      std::thread reader([&] {
        const auto call = [&] {
          SQLRETURN rc = rows ? api_.Fetch(stmt) : api_.Execute(stmt);
          // Fetches may outrun the frees: a result read to its end starts again.
          if (rows && rc == SQL_NO_DATA && api_.CloseCursor(stmt) == SQL_SUCCESS &&
              ExecDirect(kLongResult) == SQL_SUCCESS) {
            rc = api_.Fetch(stmt);
          }
          if (!rows && rc == SQL_SUCCESS) api_.CloseCursor(stmt);
          if (rc == SQL_SUCCESS) return true;
          std::ostringstream text;
          text << (rows ? "fetch " : "execute ") << rc << " " << StatementDiagnostic();
          failure = text.str();
          return false;
        };
        for (long round = 0; round < kRounds && offers.WaitPast(round); ++round) {
          const SQLHDESC desc = offered.load();
          if (api_.SetStmtAttr(stmt, role, desc, 0) != SQL_SUCCESS ||
              api_.CopyDesc(implicit, desc) != SQL_SUCCESS) {
            failure = "association " + StatementDiagnostic();
            break;
          }
          associated.Step();
          bool ok = true;
          while (ok && freed.Count() <= round) ok = call();
          if (!ok || !call()) break;
        }
        associated.Finish();
      });
      for (long round = 0; round < kRounds; ++round) {
        SQLHDESC desc = SQL_NULL_HDESC;
        if (api_.AllocHandle(SQL_HANDLE_DESC, dbc_, &desc) != SQL_SUCCESS) {
          ADD_FAILURE() << "no descriptor";
          break;
        }
        offered = desc;
        offers.Step();
        const bool taken = associated.WaitPast(round);
        EXPECT_EQ(api_.FreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
        if (!taken) break;
        freed.Step();
      }
      offers.Finish();
      reader.join();
      EXPECT_EQ(failure, "");
      // Back on the implicit descriptor, which only its statement frees.
      SQLHDESC current = SQL_NULL_HDESC;
      ASSERT_EQ(api_.GetStmtAttr(stmt, role, &current, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(api_.FreeHandle(SQL_HANDLE_DESC, current), SQL_ERROR);
    }
  }
}

// Statements of a connection that is not connected yet, used on one thread while another connects
// it: each call sees the connection before (08003) or after, never a client half made.
TEST_F(HandleLifetimeTest, AStatementUsedWhileItsConnectionConnectsSeesItBeforeOrAfter) {
  const OdbcApiTable api = OdbcApiTable::For(ApiKind::kExports);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(api.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(api.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  std::atomic<bool> connected{false};
  std::string odd;
  long refused = 0;
  std::thread user([&] {
    for (bool last = false; !last;) {
      last = connected.load();
      const SQLRETURN rc =
          api.ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 7")), SQL_NTS);
      if (rc == SQL_SUCCESS) {
        api.CloseCursor(stmt);
        return;
      }
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      api.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length);
      if (rc != SQL_ERROR || std::string(reinterpret_cast<char*>(state)) != "08003") {
        odd = std::to_string(rc) + " " + reinterpret_cast<char*>(state);
        return;
      }
      ++refused;
    }
    odd = "still refused after the connect";
  });
  const std::string text = ConnectionString("");
  EXPECT_TRUE(SQL_SUCCEEDED(
      api.DriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  connected = true;
  user.join();
  EXPECT_EQ(odd, "") << refused << " calls refused before";
  api.Disconnect(dbc);
  api.FreeHandle(SQL_HANDLE_DBC, dbc);
  api.FreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace quarlo::testing
