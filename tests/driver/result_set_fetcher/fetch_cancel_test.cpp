// SQLCancel from another thread while a fetch of each fetcher reads rows of a block it already
// holds: the fetch is held before a chosen row, or after its last, and the cancel lands there,
// inside the call. A cancel between two calls changes nothing.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/statement_test_points.h"
#include "driver/result_set_fetcher/brelk_result_set.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"

namespace {

constexpr int kRows = 5;

// A result file held in memory, read in one block.
class TextObjectReader : public BrelkObjectReader {
 public:
  explicit TextObjectReader(std::string text) : text_(std::move(text)) {}
  uint64_t FetchBrelkFileLength(const BrelkFileInfo&) override { return text_.size(); }
  uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room, uint64_t roomSize,
                                 const std::atomic<bool>&) override {
    const uint64_t count = std::min<uint64_t>(roomSize, text_.size() - info.position);
    std::memcpy(room, text_.data() + info.position, count);
    return count;
  }

 private:
  std::string text_;
};

// At the chosen boundary of a fetch's rows (before each row and after the last, counted over every
// fetch from the arming on), SQLCancel runs on another thread and returns; the fetch then goes
// on.
struct CancelAtRow {
  static inline std::atomic<int> rowsBefore{-1};
  static inline std::atomic<SQLRETURN> cancelled{SQL_STILL_EXECUTING};
  static inline std::atomic<bool> recorded{false};

  static void Hook(Statement& statement, StatementTestPoint point) {
    if (point != StatementTestPoint::kFetchRowBoundary || rowsBefore.fetch_sub(1) != 0) return;
    const SQLHSTMT handle = statement.GetHandle();
    std::thread([handle] { cancelled = DriverCancel(handle); }).join();
    // Recorded only while a call that can be cancelled runs: it landed inside this one.
    recorded = statement.IsCancelRequested();
  }
  static void Arm(int rows) {
    cancelled = SQL_STILL_EXECUTING;
    recorded = false;
    rowsBefore = rows;
  }
};

enum class Source { kResultFile, kPages, kStream };

class FetchCancelTest : public FetcherTest {
 protected:
  FetchCancelTest() { SetStatementTestHook(&CancelAtRow::Hook); }
  ~FetchCancelTest() override {
    SetStatementTestHook(nullptr);
    CancelAtRow::rowsBefore = -1;
  }

  // Installs a result of one integer column holding 1 to kRows, read by the source's fetcher,
  // as an execution does; column 1 is bound to numbers_.
  void Install(Source source) {
    std::string file = "\"n\"\n";
    Rows rows = {{Cell("n")}};
    std::string body = MetadataLine({"n integer"}) + RowLine({Cell("n")});
    for (int i = 1; i <= kRows; ++i) {
      file += "\"" + std::to_string(i) + "\"\n";
      rows.push_back({Cell(std::to_string(i))});
      body += RowLine({Cell(std::to_string(i))});
    }
    std::unique_ptr<ResultSetFetcherBase> fetcher;
    switch (source) {
      case Source::kResultFile:
        context_.outputLocation = "brelk://bucket/prefix/q-1.csv";
        calls_.pages = {Page({"n integer"}, {}, "", 0)};
        fetcher = Described(*stmt_, std::make_unique<BrelkFetcher>(
                                        calls_, settings_, context_,
                                        [file](const ConnectionSettings&) {
                                          return std::make_unique<TextObjectReader>(file);
                                        }));
        break;
      case Source::kPages:
        calls_.pages = {Page({"n integer"}, rows)};
        fetcher = Described(
            *stmt_, std::make_unique<ResultSetBlock>(PagesOf(calls_, settings_), context_));
        break;
      case Source::kStream:
        calls_.streams = {StreamPage(body)};
        fetcher = Described(*stmt_, std::make_unique<StreamResultSetBlock>(
                                        StreamedPagesOf(calls_, settings_), context_));
        break;
    }
    {
      std::lock_guard<std::mutex> lock(stmt_->Mutex());
      stmt_->ReplaceFetcher(std::move(fetcher));
      stmt_->Context().prepared = true;
    }
    std::fill(std::begin(numbers_), std::end(numbers_), 0);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, numbers_, 0, lengths_), SQL_SUCCESS);
  }

  SQLINTEGER numbers_[3] = {};
  SQLLEN lengths_[3] = {};
};

constexpr struct {
  const char* name;
  Source source;
} kSources[] = {
    {"result file", Source::kResultFile},
    {"pages", Source::kPages},
    {"stream", Source::kStream},
};

TEST_F(FetchCancelTest, ACancelThatLandsInsideAFetchEndsItWithHY008) {
  enum class Form { kFetch, kFetchScroll, kExtendedFetch };
  const struct {
    const char* name;
    Form form;
    // Rows read by earlier calls, and by this one before the cancel lands.
    int rowsBeforeCall;
    int rowsBeforeCancel;
    // Column 1 goes into one byte of text, too short for any number: every cell fails (22003),
    // so the rows before the cancel leave records.
    bool failingCells;
  } calls[] = {
      {"SQLFetch of the second row", Form::kFetch, 1, 0, false},
      {"SQLFetch, after its one row", Form::kFetch, 0, 1, false},
      {"SQLFetchScroll, inside a rowset of three", Form::kFetchScroll, 0, 1, false},
      {"SQLExtendedFetch, inside a rowset of three", Form::kExtendedFetch, 0, 1, false},
      {"SQLFetchScroll, after a row whose cell failed", Form::kFetchScroll, 0, 1, true},
  };
  for (const auto& source : kSources) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(source.name) + ", " + c.name);
      Install(source.source);
      const bool rowset = c.form != Form::kFetch;
      ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, rowset ? 3 : 1), SQL_SUCCESS);
      ASSERT_EQ(SetAttr(SQL_ROWSET_SIZE, rowset ? 3 : 1), SQL_SUCCESS);
      char text[3] = {};
      if (c.failingCells) {
        ASSERT_EQ(Bind(1, SQL_C_CHAR, text, 1, lengths_), SQL_SUCCESS);
      }
      for (int i = 0; i < c.rowsBeforeCall; ++i) ASSERT_EQ(Outcome(Fetch()), "ok");

      CancelAtRow::Arm(c.rowsBeforeCancel);
      SQLULEN fetched = 0;
      SQLUSMALLINT status[3] = {};
      const SQLRETURN rc = c.form == Form::kExtendedFetch
                               ? Call([&](Statement& s) {
                                   return s.ExtendedFetch(SQL_FETCH_NEXT, 0, &fetched, status);
                                 })
                               : Fetch();
      EXPECT_EQ(CancelAtRow::cancelled.load(), SQL_SUCCESS);
      ASSERT_TRUE(CancelAtRow::recorded) << "the cancel landed outside the call";
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(Outcome(rc), "HY008");
      EXPECT_EQ(Message(), "[VeltroQuarlo] Operation canceled");
      // The cancel belonged to that call alone.
      EXPECT_FALSE(stmt_->IsCancelRequested());
      // The cursor stayed where it was: the next fetch gives the rowset the cancelled call would
      // have given, and the one after it the rows after those.
      const int first = c.rowsBeforeCall + 1;
      const int size = rowset ? 3 : 1;
      SQLULEN next = 0;
      ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &next), SQL_SUCCESS);
      EXPECT_EQ(Outcome(Fetch()), c.failingCells ? "22003" : "ok");
      EXPECT_EQ(next, static_cast<SQLULEN>(size));
      for (int i = 0; i < size && !c.failingCells; ++i) EXPECT_EQ(numbers_[i], first + i);
      const int after = std::min(size, kRows - (first + size - 1));
      EXPECT_EQ(Outcome(Fetch()), c.failingCells ? "22003" : "ok");
      EXPECT_EQ(next, static_cast<SQLULEN>(after));
      for (int i = 0; i < after && !c.failingCells; ++i) EXPECT_EQ(numbers_[i], first + size + i);
      ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
    }
  }
}

TEST_F(FetchCancelTest, ACancelBetweenTwoFetchesHasNoEffect) {
  for (const auto& source : kSources) {
    SCOPED_TRACE(source.name);
    Install(source.source);
    ASSERT_EQ(Outcome(Fetch()), "ok");
    ASSERT_EQ(numbers_[0], 1);
    EXPECT_EQ(DriverCancel(stmt_->GetHandle()), SQL_SUCCESS);
    EXPECT_FALSE(stmt_->IsCancelRequested());
    for (int n = 2; n <= kRows; ++n) {
      ASSERT_EQ(Outcome(Fetch()), "ok");
      EXPECT_EQ(numbers_[0], n);
    }
    EXPECT_EQ(Fetch(), SQL_NO_DATA);
  }
}

}  // namespace
