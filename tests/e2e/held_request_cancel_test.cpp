// A request the service accepts and does not answer for two minutes (or answers a byte at a
// time), while another thread
// cancels, closes, frees or disconnects: the call inside the request ends at once with its error,
// the other thread's call returns at once, a query still running on the service is stopped, and
// a cancelled or closed statement runs the next query.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any bound below: a call that waits for the peer shows as a failed bound.
constexpr int kHoldMs = 120000;
// Loose enough for a loaded machine, far below the hold.
constexpr int64_t kBoundMs = 5000;

int64_t MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

enum class Action { kCancel, kClose, kFree, kDisconnect };
constexpr Action kActions[] = {Action::kCancel, Action::kClose, Action::kFree, Action::kDisconnect};

const char* ActionName(Action action) {
  switch (action) {
    case Action::kCancel:
      return "SQLCancel";
    case Action::kClose:
      return "SQLFreeStmt(SQL_CLOSE)";
    case Action::kFree:
      return "SQLFreeHandle(SQL_HANDLE_STMT)";
    case Action::kDisconnect:
      return "SQLDisconnect";
  }
  return "";
}

// What runs on the statement until a call fails: that call's return code, SQL_NO_DATA when all
// of them succeeded.
using Work = std::function<SQLRETURN(SQLHSTMT)>;

SQLRETURN ExecuteAndFetchAll(SQLHSTMT stmt, const char* sql) {
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  if (rc != SQL_SUCCESS) return rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
  }
  return rc;
}

SQLRETURN ReadNumbers(SQLHSTMT stmt) { return ExecuteAndFetchAll(stmt, "SELECT n FROM numbers"); }

struct HeldCase {
  const char* name;
  // The connection's extra keys.
  const char* settings;
  // The operation held, after `skip` of its requests were answered.
  const char* operation;
  int skip;
  Work work;
  // The query was still running on the service: it is stopped there.
  bool stopsQuery;
  // How the request is held: no answer for the hold, or the answer a byte at a time.
  quarlo_local::FaultKind kind = quarlo_local::FaultKind::kStall;
  int delayMs = kHoldMs;
};

const HeldCase kStartQuery{"StartQueryExecution", "", "StartQueryExecution", 0, ReadNumbers, false};
const HeldCase kPoll{"a poll of the running query", "", "GetQueryExecution", 0, ReadNumbers, true};
// A status answer of some hundred bytes: minutes at this pace.
const HeldCase kTricklingPoll{
    "a trickling poll of the running query", "", "GetQueryExecution", 0, ReadNumbers, true,
    quarlo_local::FaultKind::kTrickle,       250};
const HeldCase kPages{"a GetQueryResults page",
                      "ResultFetcher=GetQueryResults;RowsToFetchPerBlock=10;",
                      "GetQueryResults",
                      1,
                      ReadNumbers,
                      false};
const HeldCase kStream{"a streamed page",
                       "ResultFetcher=GetQueryResultsStream;RowsToFetchPerBlock=10;",
                       "GetQueryResultsStream",
                       1,
                       ReadNumbers,
                       false};
const HeldCase kResultFile{
    "a block of the result file", "ResultFetcher=Brelk;", "GetObject", 0, ReadNumbers, false};
const HeldCase kCatalog{"a catalog call",
                        "",
                        "ListTableMetadata",
                        0,
                        [](SQLHSTMT s) {
                          return SQLColumns(
                              s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZylDataCatalog")),
                              SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>("shop")),
                              SQL_NTS, nullptr, 0, nullptr, 0);
                        },
                        false};

class HeldRequestCancelTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    // The driver manager's own serialising of calls would keep the threads apart.
    config_.SetDriverManagerEntries({{"Threading", "0"}});
    StartService();
  }

  SQLINTEGER RecordCount() {
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    return records;
  }

  // The statement's first record as "SQLSTATE message", whole.
  std::string Record() {
    SQLCHAR state[6] = {};
    SQLCHAR message[2048] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) return "no record: " + std::to_string(rc);
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  SQLRETURN Act(Action action) {
    switch (action) {
      case Action::kCancel:
        return SQLCancel(stmt_);
      case Action::kClose:
        return SQLFreeStmt(stmt_, SQL_CLOSE);
      case Action::kFree: {
        const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        return rc;
      }
      case Action::kDisconnect: {
        // The statement goes with the connection.
        stmt_ = SQL_NULL_HSTMT;
        return SQLDisconnect(dbc_);
      }
    }
    return SQL_ERROR;
  }

  // A new connection with `settings`; the service then holds `operation` after `skip` answers.
  void ConnectAndHold(const char* settings, const char* operation, int skip,
                      quarlo_local::FaultKind kind, int delayMs) {
    FreeHandles();
    service_->Faults().Clear();
    Connect(settings);
    service_->Requests().Clear();
    quarlo_local::FaultRule hold;
    hold.operation = operation;
    hold.kind = kind;
    hold.delay_ms = delayMs;
    hold.skip = skip;
    service_->Faults().Add(hold);
  }

  // Each action in turn on a new connection, while the case's request is held.
  void RunCase(const HeldCase& held) {
    for (const Action action : kActions) {
      SCOPED_TRACE(std::string(held.name) + ", " + ActionName(action));
      ConnectAndHold(held.settings, held.operation, held.skip, held.kind, held.delayMs);

      SQLRETURN worked = SQL_SUCCESS;
      Clock::time_point ended;
      const SQLHSTMT stmt = stmt_;
      std::thread worker([&] {
        worked = held.work(stmt);
        ended = Clock::now();
      });
      // The request is in: the call is inside it.
      const int arrived = service_->Requests().WaitForCount(held.operation, held.skip + 1,
                                                            std::chrono::seconds(30));
      const Clock::time_point acted = Clock::now();
      const SQLRETURN rc = arrived == held.skip + 1 ? Act(action) : SQL_ERROR;
      const Clock::time_point returned = Clock::now();
      worker.join();
      ASSERT_EQ(arrived, held.skip + 1);
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_LT(MillisecondsBetween(acted, returned), kBoundMs);
      EXPECT_LT(MillisecondsBetween(acted, ended), kBoundMs);
      EXPECT_EQ(worked, SQL_ERROR);
      if (held.stopsQuery) {
        EXPECT_EQ(service_->Requests().Counts()["StopQueryExecution"], 1);
      }
      if (action == Action::kCancel) {
        // The cancelled call's one record.
        EXPECT_EQ(RecordCount(), 1);
        const std::string record = Record();
        EXPECT_EQ(record.substr(0, 5), "HY008") << record;
        EXPECT_NE(record.find("Operation canceled"), std::string::npos) << record;
      }
      if (action == Action::kCancel || action == Action::kClose) {
        // The statement runs the next query.
        service_->Faults().Clear();
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_EQ(FirstValueOf("SELECT 7"), "7");
      }
    }
  }
};

TEST_F(HeldRequestCancelTest, StartQueryExecution) { RunCase(kStartQuery); }

TEST_F(HeldRequestCancelTest, PollOfARunningQuery) { RunCase(kPoll); }

TEST_F(HeldRequestCancelTest, TricklingPollOfARunningQuery) { RunCase(kTricklingPoll); }

TEST_F(HeldRequestCancelTest, GetQueryResultsPage) { RunCase(kPages); }

TEST_F(HeldRequestCancelTest, StreamedPage) { RunCase(kStream); }

TEST_F(HeldRequestCancelTest, ResultFileBlock) { RunCase(kResultFile); }

TEST_F(HeldRequestCancelTest, CatalogCall) { RunCase(kCatalog); }

// The download of the result file's second block runs on a thread of the stream while the fetch
// reads the first; the fetch that needs the second block waits for it. Twelve lines of 1.2 MB
// make two blocks of the smallest size.
TEST_F(HeldRequestCancelTest, ResultFileBlockReader) {
  constexpr const char* kLongLines =
      "SELECT n, hex(zeroblob(600000)) FROM numbers WHERE n <= 12 ORDER BY n";
  for (const Action action : {Action::kCancel, Action::kFree, Action::kDisconnect}) {
    SCOPED_TRACE(ActionName(action));
    ConnectAndHold("ResultFetcher=Brelk;BrelkResultBlockSize=10485760;", "GetObject", 1,
                   quarlo_local::FaultKind::kStall, kHoldMs);

    std::atomic<bool> fetching{false};
    SQLRETURN worked = SQL_SUCCESS;
    Clock::time_point ended;
    const SQLHSTMT stmt = stmt_;
    std::thread worker([&] {
      worked =
          SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kLongLines)), SQL_NTS);
      if (worked == SQL_SUCCESS) {
        // One call for every row: it reads the first block's rows and then waits for the second.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0);
        fetching.store(true);
        worked = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
      }
      ended = Clock::now();
      fetching.store(true);
    });
    ASSERT_EQ(service_->Requests().WaitForCount("GetObject", 2, std::chrono::seconds(30)), 2);
    while (!fetching.load()) std::this_thread::yield();
    const Clock::time_point acted = Clock::now();
    SQLRETURN rc = SQL_SUCCESS;
    if (action == Action::kCancel) {
      // Polled until the fetch has ended, under the case's ceiling: nothing tells when the fetch
      // begins its wait, and a cancel that comes before the fetch has begun finds nothing to stop.
      std::atomic<bool> done{false};
      std::thread canceller([&] {
        while (!done.load() && MillisecondsBetween(acted, Clock::now()) < kBoundMs) {
          if (SQLCancel(stmt) != SQL_SUCCESS) rc = SQL_ERROR;
          std::this_thread::yield();
        }
      });
      worker.join();
      done.store(true);
      canceller.join();
    } else {
      rc = Act(action);
      worker.join();
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_LT(MillisecondsBetween(acted, ended), kBoundMs);
    if (action == Action::kCancel) {
      // Its record is not read: a cancel of the loop that came after the fetch had ended is an
      // ordinary call, which clears the statement's records.
      EXPECT_EQ(worked, SQL_ERROR);
      service_->Faults().Clear();
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
      EXPECT_EQ(FirstValueOf("SELECT 7"), "7");
    } else {
      // Stopped in its wait, or it came after the free and found the handle gone.
      EXPECT_TRUE(worked == SQL_ERROR || worked == SQL_INVALID_HANDLE) << worked;
    }
  }
}

}  // namespace
}  // namespace quarlo::testing
