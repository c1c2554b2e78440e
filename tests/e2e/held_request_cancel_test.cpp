// A request the service accepts and does not answer for two minutes (or answers a byte at a
// time), while another thread
// cancels, closes, frees or disconnects: the call inside the request ends at once with its error,
// the other thread's call returns at once, a query still running on the service is stopped, and
// a cancelled or closed statement runs the next query.
#include <sql.h>
#include <sqlext.h>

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
  // `times` requests are held, every one from then on for 0.
  void ConnectAndHold(const char* settings, const char* operation, int skip,
                      quarlo_local::FaultKind kind, int delayMs, int times = 1) {
    FreeHandles();
    service_->Faults().Clear();
    Connect(settings);
    service_->Requests().Clear();
    quarlo_local::FaultRule hold;
    hold.operation = operation;
    hold.kind = kind;
    hold.delay_ms = delayMs;
    hold.skip = skip;
    hold.times = times;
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
        EXPECT_EQ(Record(), "HY008 [VeltroQuarlo] Operation canceled");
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

// The download of the result file's third block runs on a thread of the stream while the fetch
// reads the second; the fetch that needs the third waits for it. The fetch itself asks for that
// block, so once the service has the request the fetch is inside the statement. Twenty-four
// lines of 1.2 MB make three blocks of the smallest size.
TEST_F(HeldRequestCancelTest, ResultFileBlockReader) {
  constexpr const char* kLongLines =
      "SELECT n, hex(zeroblob(600000)) FROM numbers WHERE n <= 24 ORDER BY n";
  for (const Action action : {Action::kCancel, Action::kFree, Action::kDisconnect}) {
    SCOPED_TRACE(ActionName(action));
    ConnectAndHold("ResultFetcher=Brelk;BrelkResultBlockSize=10485760;", "GetObject", 2,
                   quarlo_local::FaultKind::kStall, kHoldMs);
    const SQLHSTMT stmt = stmt_;
    ASSERT_EQ(
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kLongLines)), SQL_NTS),
        SQL_SUCCESS);
    // One call for every row.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(30), 0),
              SQL_SUCCESS);
    SQLRETURN fetched = SQL_SUCCESS;
    Clock::time_point ended;
    std::thread worker([&] {
      fetched = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
      ended = Clock::now();
    });
    const int arrived = service_->Requests().WaitForCount("GetObject", 3, std::chrono::seconds(30));
    const Clock::time_point acted = Clock::now();
    const SQLRETURN rc = arrived == 3 ? Act(action) : SQL_ERROR;
    worker.join();
    ASSERT_EQ(arrived, 3);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_LT(MillisecondsBetween(acted, ended), kBoundMs);
    // Stopped in its wait, on its live statement.
    EXPECT_EQ(fetched, SQL_ERROR);
    if (action == Action::kCancel) {
      EXPECT_EQ(RecordCount(), 1);
      EXPECT_EQ(Record(), "HY008 [VeltroQuarlo] Operation canceled");
      service_->Faults().Clear();
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
      EXPECT_EQ(FirstValueOf("SELECT 7"), "7");
    }
  }
}

// A result of 120 MB in blocks past the four-part threshold: the execution reads the first block
// in four concurrent parts, every one held; a cancel ends them all and the execution with HY008.
TEST_F(HeldRequestCancelTest, ResultFileInFourParts) {
  constexpr const char* kLargeResult = "SELECT n, hex(zeroblob(600000)) FROM numbers ORDER BY n";
  ConnectAndHold("ResultFetcher=Brelk;UseMultipleBrelkThreads=1;BrelkResultBlockSize=104857600;",
                 "GetObject", 0, quarlo_local::FaultKind::kStall, kHoldMs, 4);
  const SQLHSTMT stmt = stmt_;
  SQLRETURN executed = SQL_SUCCESS;
  std::thread worker([&] {
    executed =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kLargeResult)), SQL_NTS);
  });
  const int arrived = service_->Requests().WaitForCount("GetObject", 4, std::chrono::seconds(60));
  const SQLRETURN rc = arrived == 4 ? SQLCancel(stmt) : SQL_ERROR;
  worker.join();
  ASSERT_EQ(arrived, 4);
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(executed, SQL_ERROR);
  EXPECT_EQ(RecordCount(), 1);
  EXPECT_EQ(Record(), "HY008 [VeltroQuarlo] Operation canceled");
  EXPECT_EQ(service_->Requests().Counts()["GetObject"], 4);
}

}  // namespace
}  // namespace quarlo::testing
