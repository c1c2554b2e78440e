// Reads of a whole result through every fetcher and fetch function, in rowsets of 1, 7 and 1000,
// while fetches are interrupted (a cancel at a statement test point, during a page request or
// while a block is awaited; a failed or cut page; a failed block or part): a failed fetch leaves
// the cursor where it was, so across all calls every row comes once, in order, and nothing after a
// failure says a row was fetched or lets SQLGetData read one.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/api/api_layer.h"
#include "driver/odbc_handles/statement_test_points.h"
#include "driver/result_set_fetcher/brelk_result_set.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/request_stop.h"

namespace {
// Its own names: the folder's tests are compiled together.
namespace interrupted_reads {

enum class Source { kPages, kStream, kResultFile, kResultFileInParts };
enum class Function { kFetch, kFetchScroll, kExtendedFetch };
enum class Interruption {
  kCancelAtCallStart,
  kCancelAtClearing,
  kCancelAtRowBoundary,
  kCancelDuringPageRequest,
  kFailedPage,
  kCutPage,
  kFailedBlock,
  kCancelWhileBlockAwaited,
};

constexpr int kServiceRows = 1200;
constexpr int kPageRows = 150;
// Blocks of 64 KiB (the smallest size and the four-part threshold lowered to it) and rows of
// about 50 bytes: one file of a full block and some rows after it, one of two full blocks (read in
// four parts each) and some rows after them.
constexpr uint64_t kBlock = 65536;
constexpr size_t kPadding = 40;

// The connection's handle of the statement under test, for cancels from hooks and services.
std::atomic<SQLHSTMT> gStatement{nullptr};

void CancelFromAnotherThread() {
  const SQLHSTMT handle = gStatement.load();
  std::thread([handle] { EXPECT_EQ(DriverCancel(handle), SQL_SUCCESS); }).join();
}

// Cancels at a statement test point in every other call: on entering it, before one chosen row
// of its rowset (or after its last), or just before a cancel left from before is cleared; that
// cancel waits for the clearing's lock and lands in the call, which takes it before its first
// row.
struct CancelAtPoint {
  static inline std::atomic<bool> armed{false};
  static inline StatementTestPoint point = StatementTestPoint::kCallStarting;
  static inline uint64_t rowsetSize = 1;
  static inline int calls = 0;
  // Every period-th call is cancelled.
  static inline int period = 2;
  static inline uint64_t boundary = 0;
  static inline std::thread waiting;

  static void Hook(Statement&, StatementTestPoint reached) {
    if (!armed) return;
    if (reached == StatementTestPoint::kCallStarting) {
      ++calls;
      boundary = 0;
    }
    if (reached == StatementTestPoint::kFetchRowBoundary && waiting.joinable()) waiting.join();
    if (reached != point || calls % period != 1 % period) return;
    if (reached == StatementTestPoint::kClearingAtStart) {
      const SQLHSTMT handle = gStatement.load();
      waiting = std::thread([handle] { EXPECT_EQ(DriverCancel(handle), SQL_SUCCESS); });
      return;
    }
    if (reached == StatementTestPoint::kFetchRowBoundary) {
      // Before row 0, a middle row or after the last, spread over the calls.
      const uint64_t chosen = static_cast<uint64_t>(calls) * 7919 % (rowsetSize + 1);
      if (boundary++ != chosen) return;
    }
    CancelFromAnotherThread();
  }
};

// A finished query's result served by its tokens, as pages and as streamed pages; the first
// request of each token after the first page's may be interrupted.
class TokenService : public ScriptedServiceCalls {
 public:
  Interruption interruption = Interruption::kCancelAtCallStart;
  std::vector<std::string> columns = {"n integer"};
  // The lines of the result: the header, then the rows.
  Rows lines;

  PageOutcome GetQueryResultsPage(const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
                                  Zyl::Quarlo::Model::GetQueryResultsPageResult* spare) override {
    const size_t start = StartOf(request.GetNextToken());
    const size_t end = std::min(lines.size(), start + static_cast<size_t>(request.GetMaxResults()));
    // The service's body of the page, written once for all cases.
    static std::map<std::tuple<size_t, size_t, size_t>, std::string> bodies;
    std::string& body = bodies[{columns.size(), start, end}];
    if (body.empty()) {
      const std::string next = end < lines.size() ? "t" + std::to_string(end) : "";
      body = ResultsPageBody(Page(columns, Rows(lines.begin() + start, lines.begin() + end), next)
                                 .GetResultWithOwnership());
    }
    Zyl::Quarlo::Model::GetQueryResultsPageResult page =
        spare != nullptr ? std::move(*spare) : Zyl::Quarlo::Model::GetQueryResultsPageResult();
    if (FirstAsked(request.GetNextToken())) {
      switch (interruption) {
        case Interruption::kFailedPage:
          return Failure("curlCode: 52, Server returned nothing (no headers, no status code)");
        case Interruption::kCancelDuringPageRequest:
          return Cancelled();
        case Interruption::kCutPage:
          // Part of the answer went into the used page before the transfer broke off.
          if (spare != nullptr) {
            EXPECT_FALSE(spare->ReadBody(body.substr(0, body.size() / 2)));
          }
          return Failure("curlCode: 18, Transferred a partial file");
        default:
          break;
      }
    }
    if (!page.ReadBody(body)) return Failure("unreadable page");
    return page;
  }

  StreamOutcome GetQueryResultsStream(const ResultStreamRequest& request) override {
    const size_t start = StartOf(request.nextToken);
    const size_t end = std::min(lines.size(), start + static_cast<size_t>(request.maxResults));
    std::string body = MetadataLine(columns);
    for (size_t i = start; i < end; ++i) body += RowLine(lines[i]);
    if (end < lines.size()) body += "t" + std::to_string(end) + "\n";
    if (FirstAsked(request.nextToken)) {
      // What a failed transfer left in the lent block.
      if (request.spareBlock != nullptr) *request.spareBlock = body.substr(0, body.size() / 3);
      switch (interruption) {
        case Interruption::kFailedPage:
          return Failure("curlCode: 52, Server returned nothing (no headers, no status code)");
        case Interruption::kCancelDuringPageRequest:
          return Cancelled();
        case Interruption::kCutPage: {
          // Cut inside a row line two thirds in, or (every other page) inside the metadata line.
          const size_t cut = start / kPageRows % 2 == 0 ? 10 : body.size() * 2 / 3;
          return std::shared_ptr<ResultStreamPage>(
              std::make_shared<CutStreamPage>(body.substr(0, cut)));
        }
        default:
          break;
      }
    }
    return std::shared_ptr<ResultStreamPage>(std::make_shared<TextStreamPage>(body, 0));
  }

 private:
  // A body that broke off after its text.
  class CutStreamPage : public TextStreamPage {
   public:
    explicit CutStreamPage(std::string text) : TextStreamPage(text, 0), text_(std::move(text)) {}
    bool TakeBody(std::string& block) override {
      block = text_;
      return false;
    }

   private:
    std::string text_;
  };

  static size_t StartOf(const std::string& token) {
    return token.empty() ? 0 : std::stoul(token.substr(1));
  }
  // The first page (asked while the query is executed) is never interrupted.
  bool FirstAsked(const std::string& token) {
    return !token.empty() && asked_.insert(token).second;
  }
  static Zyl::Quarlo::QuarloError Failure(const std::string& message) {
    return ServiceError(static_cast<int32_t>(Zyl::Client::CoreErrors::NETWORK_CONNECTION),
                        "NetworkError", message);
  }
  // As a request ends that a cancel stops.
  static Zyl::Quarlo::QuarloError Cancelled() {
    CancelFromAnotherThread();
    EXPECT_TRUE(Zyl::Http::RequestStopped());
    return Failure("curlCode: 42, Operation was aborted by an application callback");
  }

  std::set<std::string> asked_;
};

// A result file in memory. Every read past the first block (which the execution reads) is
// interrupted the first time a range at its position is asked: it fails, or (a cancel while the
// block is awaited) it waits until the stream stops it or the awaiting call lets it go.
class FileStorage {
 public:
  FileStorage(const std::string& text, Interruption interruption)
      : text_(text), interruption_(interruption) {}

  BrelkReaderMaker Maker() {
    return [this](const ConnectionSettings&) -> std::unique_ptr<BrelkObjectReader> {
      return std::make_unique<Reader>(*this);
    };
  }
  // The awaiting call lets `reads` held reads go on.
  void Release(int reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ += reads;
    changed_.notify_all();
  }
  uint64_t Length() const { return text_.size(); }

 private:
  class Reader : public BrelkObjectReader {
   public:
    explicit Reader(FileStorage& storage) : storage_(storage) {}
    uint64_t FetchBrelkFileLength(const BrelkFileInfo&) override { return storage_.text_.size(); }
    uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room,
                                   uint64_t roomSize, const std::atomic<bool>& stop) override {
      if (info.position >= kBlock) storage_.Interrupt(info.position, stop);
      const uint64_t count =
          std::min<uint64_t>({roomSize, info.blockSize + 1, storage_.text_.size() - info.position});
      std::memcpy(room, storage_.text_.data() + info.position, count);
      return count;
    }

   private:
    FileStorage& storage_;
  };

  void Interrupt(uint64_t position, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (interruption_ == Interruption::kCancelWhileBlockAwaited) {
      // Held until let go or stopped, as object storage answers only when the data comes.
      while (permits_ == 0 && !stop.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
      if (permits_ == 0) throw SqlException("The result download was stopped.", "HY000");
      --permits_;
      return;
    }
    if (interruption_ == Interruption::kFailedBlock && asked_.insert(position).second) {
      throw SqlException("GetObject: curlCode: 56, Failure when receiving data from the peer",
                         "HY000");
    }
  }

  const std::string& text_;
  Interruption interruption_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint64_t> asked_;
  int permits_ = 0;
};

// Every other wait for a block is cancelled; the next lets the block come (in four parts where
// it is that long).
struct CancelWhileAwaited {
  static inline FileStorage* storage = nullptr;
  static inline const BrelkFetcher* fetcher = nullptr;
  static inline bool inParts = false;
  static inline int waits = 0;

  static void Hook() {
    if (++waits % 2 == 1) {
      CancelFromAnotherThread();
      return;
    }
    const uint64_t at = fetcher->Stream()->FileInfo().position;
    // Reads of the first block are not held.
    if (at < kBlock) return;
    const bool parts = inParts && std::min(kBlock, storage->Length() - at) >= kBlock;
    storage->Release(parts ? 4 : 1);
  }
};

// A CSV file of a header and numbered rows with a padding, `blocks` full blocks long and some
// rows more; made once.
const std::string& ResultFile(int blocks, int& rows) {
  static std::string files[2];
  static int counts[2];
  std::string& file = files[blocks - 1];
  if (file.empty()) {
    const std::string padding(kPadding, 'p');
    file = "\"n\",\"padding\"\n";
    const uint64_t length = static_cast<uint64_t>(blocks) * kBlock + 50 * kPadding;
    while (file.size() < length) {
      file += "\"" + std::to_string(++counts[blocks - 1]) + "\",\"" + padding + "\"\n";
    }
  }
  rows = counts[blocks - 1];
  return file;
}

const char* SourceName(Source source) {
  static const char* const names[] = {"Pages", "Stream", "ResultFile", "ResultFileInParts"};
  return names[static_cast<int>(source)];
}

std::string CaseName(Function function, uint64_t rowset, Interruption interruption) {
  static const char* const functions[] = {"SQLFetch", "SQLFetchScroll", "SQLExtendedFetch"};
  static const char* const interruptions[] = {"a cancel at the call's start",
                                              "a cancel just before the clearing",
                                              "a cancel at a row boundary",
                                              "a cancel during a page request",
                                              "a failed page",
                                              "a cut page",
                                              "a failed block",
                                              "a cancel while a block is awaited"};
  return std::string(functions[static_cast<int>(function)]) + ", rowset " + std::to_string(rowset) +
         ", " + interruptions[static_cast<int>(interruption)];
}

// One fixture per fetcher (a statement of its own is the costly part); each case installs the
// result again.
class FetchInterruptionTest : public FetcherTest, public ::testing::WithParamInterface<Source> {
 protected:
  FetchInterruptionTest() {
    gStatement = stmt_->GetHandle();
    SetStatementTestHook(&CancelAtPoint::Hook);
  }
  ~FetchInterruptionTest() override {
    Uninstall();
    SetStatementTestHook(nullptr);
  }

  // The fetcher (and its download) goes before the storage it reads.
  void Uninstall() {
    CancelAtPoint::armed = false;
    gBrelkBlockWaitHook = nullptr;
    gBrelkMultipartThreshold = kBrelkMultipartThreshold;
    gBrelkMinBlockSize = kBrelkMinBlockSize;
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    stmt_->ReplaceFetcher(nullptr);
  }

  // The result's numbers, 1 to the count returned, read by the source's fetcher; column 1 is
  // the number.
  int Install(Source source, Interruption interruption) {
    service_ = std::make_unique<TokenService>();
    service_->interruption = interruption;
    settings_.Set("RowsToFetchPerBlock", std::to_string(kPageRows));
    std::unique_ptr<ResultSetFetcherBase> fetcher;
    int rows = kServiceRows;
    if (source == Source::kPages || source == Source::kStream) {
      service_->lines = {{Cell("n")}};
      for (int i = 1; i <= rows; ++i) service_->lines.push_back({Cell(std::to_string(i))});
      if (source == Source::kPages) {
        fetcher = Described(
            *stmt_, std::make_unique<ResultSetBlock>(PagesOf(*service_, settings_), context_));
      } else {
        fetcher = Described(*stmt_, std::make_unique<StreamResultSetBlock>(
                                        StreamedPagesOf(*service_, settings_), context_));
      }
    } else {
      const bool inParts = source == Source::kResultFileInParts;
      gBrelkMinBlockSize = static_cast<int64_t>(kBlock);
      settings_.Set("BrelkResultBlockSize", "1");
      if (inParts) {
        settings_.Set("UseMultipleBrelkThreads", "1");
        gBrelkMultipartThreshold = kBlock;
      }
      const std::string& file = ResultFile(inParts ? 2 : 1, rows);
      context_.outputLocation = "brelk://bucket/prefix/q-1.csv";
      service_->columns = {"n integer", "padding"};
      service_->lines = {{Cell("n"), Cell("padding")}};
      storage_ = std::make_unique<FileStorage>(file, interruption);
      auto brelk = Described(*stmt_, std::make_unique<BrelkFetcher>(*service_, settings_, context_,
                                                                    storage_->Maker()));
      CancelWhileAwaited::storage = storage_.get();
      CancelWhileAwaited::fetcher = brelk.get();
      CancelWhileAwaited::inParts = inParts;
      CancelWhileAwaited::waits = 0;
      if (interruption == Interruption::kCancelWhileBlockAwaited) {
        gBrelkBlockWaitHook = &CancelWhileAwaited::Hook;
      }
      fetcher = std::move(brelk);
    }
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    stmt_->ReplaceFetcher(std::move(fetcher));
    stmt_->Context().prepared = true;
    return rows;
  }

  void ReadThrough(Source source, Function function, uint64_t rowset, Interruption interruption);

  std::unique_ptr<TokenService> service_;
  std::unique_ptr<FileStorage> storage_;
};

void FetchInterruptionTest::ReadThrough(Source source, Function function, uint64_t rowset,
                                        Interruption interruption) {
  const int rows = Install(source, interruption);
  std::vector<SQLINTEGER> numbers(rowset);
  std::vector<SQLLEN> lengths(rowset);
  std::vector<SQLUSMALLINT> status(rowset);
  SQLULEN fetched = 0;
  const SQLHSTMT stmt = stmt_->GetHandle();
  ASSERT_EQ(Bind(1, SQL_C_SLONG, numbers.data(), 0, lengths.data()), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ROWSET_SIZE, rowset), SQL_SUCCESS);
  // SQLExtendedFetch is handed its own; the last SQLFetch below writes these.
  SQLULEN attributeFetched = 0;
  std::vector<SQLUSMALLINT> attributeStatus(rowset);
  const bool extended = function == Function::kExtendedFetch;
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, extended ? attributeStatus.data() : status.data()),
            SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, extended ? &attributeFetched : &fetched),
            SQL_SUCCESS);

  switch (interruption) {
    case Interruption::kCancelAtCallStart:
      CancelAtPoint::point = StatementTestPoint::kCallStarting;
      break;
    case Interruption::kCancelAtClearing:
      CancelAtPoint::point = StatementTestPoint::kClearingAtStart;
      break;
    default:
      CancelAtPoint::point = StatementTestPoint::kFetchRowBoundary;
  }
  CancelAtPoint::rowsetSize = rowset;
  // A rowset of one row is a call per row: fewer of them are cancelled.
  CancelAtPoint::period = rowset == 1 ? 16 : 2;
  CancelAtPoint::calls = 0;
  const bool pointCancels = interruption <= Interruption::kCancelAtRowBoundary;
  CancelAtPoint::armed = pointCancels;

  std::vector<SQLINTEGER> given;
  int failures = 0;
  std::set<std::string> states;
  for (int call = 0; call < 4 * rows + 100; ++call) {
    std::fill(status.begin(), status.end(), SQLUSMALLINT{0xBEEF});
    fetched = 0xBEEF;
    SQLRETURN rc = SQL_ERROR;
    switch (function) {
      case Function::kFetch:
        rc = DriverFetch(stmt);
        break;
      case Function::kFetchScroll:
        rc = DriverFetchScroll(stmt, SQL_FETCH_NEXT, 0);
        break;
      case Function::kExtendedFetch:
        rc = DriverExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
        break;
    }
    if (rc == SQL_NO_DATA) {
      EXPECT_EQ(fetched, 0u);
      break;
    }
    if (rc == SQL_ERROR) {
      ++failures;
      ASSERT_EQ(stmt_->GetRecordCount(), 1) << "call " << call;
      states.insert(stmt_->GetRecords()[0].sqlstate);
      // Nothing says a row was fetched, and no row of the failed call can be read.
      EXPECT_EQ(fetched, 0u) << "call " << call;
      for (uint64_t k = 0; k < rowset; ++k) {
        ASSERT_EQ(status[k], SQL_ROW_NOROW) << "call " << call << ", row " << k;
      }
      SQLINTEGER value = 0;
      SQLLEN length = 0;
      EXPECT_EQ(Outcome(DriverGetData(stmt, 1, SQL_C_SLONG, &value, 0, &length)), "24000");
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << "call " << call;
    ASSERT_GE(fetched, 1u);
    ASSERT_LE(fetched, rowset);
    for (SQLULEN k = 0; k < fetched; ++k) {
      ASSERT_EQ(status[k], SQL_ROW_SUCCESS) << "call " << call << ", row " << k;
      given.push_back(numbers[k]);
    }
    for (uint64_t k = fetched; k < rowset; ++k) ASSERT_EQ(status[k], SQL_ROW_NOROW);
  }
  CancelAtPoint::armed = false;

  std::vector<SQLINTEGER> whole(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) whole[static_cast<size_t>(i)] = i + 1;
  const auto [at, expected] = std::mismatch(given.begin(), given.end(), whole.begin(), whole.end());
  EXPECT_TRUE(at == given.end() && expected == whole.end())
      << given.size() << " rows given of " << rows << "; after " << (at - given.begin())
      << " rows in order, "
      << (expected == whole.end() ? "the end" : "row " + std::to_string(*expected)) << " given as "
      << (at == given.end() ? "the end" : std::to_string(*at));
  // A cancel before the call's scope is not this call's: a fetch holds the statement, and no
  // call that can be cancelled runs yet.
  if (interruption == Interruption::kCancelAtCallStart) {
    EXPECT_EQ(failures, 0);
  } else {
    EXPECT_GT(failures, 0);
    const bool cancels = interruption != Interruption::kFailedPage &&
                         interruption != Interruption::kCutPage &&
                         interruption != Interruption::kFailedBlock;
    EXPECT_EQ(states, std::set<std::string>{cancels ? "HY008" : "HY000"});
  }
  EXPECT_EQ(DriverFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

TEST_P(FetchInterruptionTest, EveryRowComesOnceInOrder) {
  const Source source = GetParam();
  const bool file = source == Source::kResultFile || source == Source::kResultFileInParts;
  std::vector<Interruption> interruptions = {Interruption::kCancelAtCallStart,
                                             Interruption::kCancelAtClearing,
                                             Interruption::kCancelAtRowBoundary};
  if (file) {
    interruptions.insert(interruptions.end(),
                         {Interruption::kFailedBlock, Interruption::kCancelWhileBlockAwaited});
  } else {
    interruptions.insert(interruptions.end(), {Interruption::kCancelDuringPageRequest,
                                               Interruption::kFailedPage, Interruption::kCutPage});
  }
  for (const Function function :
       {Function::kFetch, Function::kFetchScroll, Function::kExtendedFetch}) {
    for (const uint64_t rowset : {1, 7, 1000}) {
      for (const Interruption interruption : interruptions) {
        SCOPED_TRACE(CaseName(function, rowset, interruption));
        ReadThrough(source, function, rowset, interruption);
        Uninstall();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, FetchInterruptionTest,
                         ::testing::Values(Source::kPages, Source::kStream, Source::kResultFile,
                                           Source::kResultFileInParts),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return std::string(SourceName(info.param));
                         });

}  // namespace interrupted_reads
}  // namespace
