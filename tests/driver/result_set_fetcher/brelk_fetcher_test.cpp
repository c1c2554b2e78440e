// The result-file fetcher over an object served from memory: the location and block size, the
// ranges of the blocks (the next one asked before the current one is read), four-part reads,
// failures, and what is never asked of object storage.
#include "driver/result_set_fetcher/brelk_result_set.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/result_set_fetcher/listing_lines.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"
#include "driver/sql_exception.h"
#include "sdk/core/http/request_stop.h"

namespace {

// The last byte that the Range header a read sends names (both ends of a range are included).
uint64_t LastByteAsked(const BrelkFileInfo& info) {
  const std::string range = BrelkRangeText(info);
  return std::stoull(range.substr(range.find('-') + 1));
}

// Object storage in memory, shared by every reader a stream makes; records each request.
class MemoryObjectStorage {
 public:
  struct Read {
    uint64_t position;
    uint64_t last;
  };

  // The object is `prefix`, then `period` repeated, then `suffix`, `length` bytes in all (a large
  // object needs no memory).
  MemoryObjectStorage(uint64_t length, std::string period, std::string prefix = "",
                      std::string suffix = "")
      : length_(length),
        period_(std::move(period)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)) {}
  explicit MemoryObjectStorage(const std::string& text) : MemoryObjectStorage(text.size(), text) {}

  BrelkReaderMaker Maker() {
    return [this](const ConnectionSettings&) -> std::unique_ptr<BrelkObjectReader> {
      std::lock_guard<std::mutex> lock(mutex_);
      ++readersMade;
      return std::make_unique<Reader>(*this);
    };
  }

  // Reads answered with a failure, by request number (0 is the first GET) and position.
  std::function<bool(size_t read, uint64_t position)> failRead;
  // Holds this GET until its stop flag is set.
  std::optional<size_t> holdRead;
  // Runs on the reading thread just before a GET is answered, by request number.
  std::function<void(size_t read)> beforeAnswer;
  int readersMade = 0;
  int heads = 0;

  std::vector<Read> Reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  std::vector<Read> SortedReads() const {
    std::vector<Read> reads = Reads();
    std::sort(reads.begin(), reads.end(),
              [](const Read& a, const Read& b) { return a.position < b.position; });
    return reads;
  }
  bool WaitForReads(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return reads_.size() >= count; });
  }
  bool held = false;
  bool stopSeen = false;

 private:
  class Reader : public BrelkObjectReader {
   public:
    explicit Reader(MemoryObjectStorage& storage) : storage_(storage) {}
    uint64_t FetchBrelkFileLength(const BrelkFileInfo&) override {
      std::lock_guard<std::mutex> lock(storage_.mutex_);
      ++storage_.heads;
      return storage_.length_;
    }
    uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room,
                                   uint64_t roomSize, const std::atomic<bool>& stop) override {
      size_t number = 0;
      {
        std::unique_lock<std::mutex> lock(storage_.mutex_);
        number = storage_.reads_.size();
        storage_.reads_.push_back({info.position, LastByteAsked(info)});
        storage_.changed_.notify_all();
        if (storage_.holdRead == number) {
          storage_.held = true;
          storage_.changed_.notify_all();
          // The stream sets the flag and waits; the wait is only a ceiling.
          while (!stop.load()) {
            storage_.changed_.wait_for(lock, std::chrono::milliseconds(10));
          }
          storage_.stopSeen = true;
          throw SqlException("stopped", "HY000");
        }
      }
      // As object storage's reader does: a read whose stop is already given ends at once.
      if (stop.load()) throw SqlException("The result download was stopped.", "HY000");
      if (storage_.beforeAnswer) storage_.beforeAnswer(number);
      if (storage_.failRead && storage_.failRead(number, info.position)) {
        throw SqlException("read at " + std::to_string(info.position) + " failed", "HY000");
      }
      const uint64_t end = std::min(storage_.length_, LastByteAsked(info) + 1);
      EXPECT_LE(end - info.position, roomSize);
      const std::string& period = storage_.period_;
      const std::string& prefix = storage_.prefix_;
      const uint64_t suffixStart = storage_.length_ - storage_.suffix_.size();
      for (uint64_t at = info.position; at < end;) {
        const char* from = nullptr;
        uint64_t chunk = 0;
        if (at < prefix.size()) {
          from = prefix.data() + at;
          chunk = prefix.size() - at;
        } else if (at >= suffixStart) {
          from = storage_.suffix_.data() + (at - suffixStart);
          chunk = storage_.length_ - at;
        } else {
          const uint64_t offset = (at - prefix.size()) % period.size();
          from = period.data() + offset;
          chunk = std::min<uint64_t>(period.size() - offset, suffixStart - at);
        }
        chunk = std::min(chunk, end - at);
        std::memcpy(room + (at - info.position), from, chunk);
        at += chunk;
      }
      return end - info.position;
    }

   private:
    MemoryObjectStorage& storage_;
  };

  uint64_t length_;
  std::string period_;
  std::string prefix_;
  std::string suffix_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Read> reads_;
};

constexpr uint64_t kBrelkTestBlock = 10485760;

// A CSV file of two columns, a header and `rows` rows of about 1 KB each.
std::string CsvResultFile(int rows) {
  std::string file = "\"id\",\"text\"\n";
  const std::string padding(1000, 'p');
  for (int i = 1; i <= rows; ++i) {
    file += "\"" + std::to_string(i) + "\",\"" + padding + (i % 7 == 0 ? "\n\"\"," : ",") + "\"\n";
  }
  return file;
}

std::string CsvResultText(int row) {
  return std::string(1000, 'p') + (row % 7 == 0 ? "\n\"," : ",");
}

class BrelkFetcherTest : public FetcherTest {
 protected:
  BrelkFetcherTest() {
    context_.outputLocation = "brelk://bucket/prefix/q-1.csv";
    calls_.pages = {Page({"id integer", "text"}, {}, "", 0)};
  }

  std::unique_ptr<BrelkFetcher> Fetcher(MemoryObjectStorage& storage) {
    return Described(*stmt_, std::make_unique<BrelkFetcher>(calls_, settings_, context_,
                                                            storage.Maker()));
  }
  // Reads rows until the end or a failure, each given as a fetch of one row gives it; the rows
  // must be `rows` + 1, + 2, ... in order. A failure gives back what its fetch took, as the
  // statement does.
  int ReadNumberedRows(BrelkFetcher& fetcher, std::string* failure = nullptr, int rows = 0) {
    try {
      while (fetcher.FetchNextRow() == SQL_SUCCESS) {
        fetcher.KeepTakenRows(1);
        ++rows;
        EXPECT_EQ(std::get<int32_t>(fetcher.DataColumns()[0].value), rows);
        EXPECT_EQ(std::get<std::string>(fetcher.DataColumns()[1].value), CsvResultText(rows));
      }
    } catch (const SqlException& e) {
      fetcher.ReturnTakenRows(0);
      if (failure == nullptr) throw;
      *failure = e.GetSqlState() + " " + e.what();
    }
    return rows;
  }
};

TEST(BrelkLocationTest, BucketFileAndBlockSize) {
  struct Case {
    const char* location;
    const char* blockSize;
    const char* bucket;
    const char* file;
    uint64_t block;
  };
  const std::vector<Case> cases = {
      {"brelk://bucket/prefix/abc.csv", "67108864", "bucket/prefix", "abc.csv", 67108864},
      {"brelk://bucket/abc.csv", "1", "bucket", "abc.csv", 10485760},
      {"brelk://bucket/abc.csv", "99999999999", "bucket", "abc.csv", 2146435072},
      {"brelk://bucket/abc.csv", "64abc", "bucket", "abc.csv", 10485760},
      {"brelk://b/a/b/c/f", " +20000000", "b/a/b/c", "f", 20000000},
      {"brelk://bucket/abc.csv", "-5", "bucket", "abc.csv", 10485760},
      // A directory bucket is named alone, whatever the depth; only the first segment says so.
      {"brelk://r--use1-az1--x-brelk/q/2024/abc.csv", "1", "r--use1-az1--x-brelk", "q/2024/abc.csv",
       10485760},
      {"brelk://r--use1-az1--x-brelk/abc.csv", "1", "r--use1-az1--x-brelk", "abc.csv", 10485760},
      {"brelk://bucket/p--x-brelk/abc.csv", "1", "bucket/p--x-brelk", "abc.csv", 10485760},
      {"brelk://--x-brelk/p/abc.csv", "1", "--x-brelk/p", "abc.csv", 10485760},
  };
  for (const Case& c : cases) {
    ConnectionSettings settings;
    settings.Set("BrelkResultBlockSize", c.blockSize);
    const BrelkFileInfo info = BrelkFileInfoOf(c.location, settings);
    EXPECT_EQ(info.bucket, c.bucket) << c.location;
    EXPECT_EQ(info.file, c.file) << c.location;
    EXPECT_EQ(info.blockSize, c.block) << c.blockSize;
    EXPECT_EQ(info.position, 0u);
  }
  ConnectionSettings settings;
  settings.SetDefaults();
  for (const char* refused : {"", "no-slash", "brelk://bucket/", "brelk:///f.csv"}) {
    try {
      BrelkFileInfoOf(refused, settings);
      ADD_FAILURE() << refused;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_STREQ(e.what(), *refused == '\0' ? "Couldn't fetch the result from empty location"
                                              : "Couldn't parse Brelk location");
    }
  }
  settings.Set("BrelkResultBlockSize", "abc");
  EXPECT_THROW(BrelkFileInfoOf("brelk://b/f", settings), std::invalid_argument);
  settings.Set("BrelkResultBlockSize", "99999999999999999999");
  EXPECT_THROW(BrelkFileInfoOf("brelk://b/f", settings), std::out_of_range);
}

TEST_F(BrelkFetcherTest, BlocksFollowEachOtherAndTheNextIsAskedBeforeTheCurrentIsRead) {
  settings_.Set("BrelkResultBlockSize", "1");  // the smallest block, 10 MiB
  const std::string file = CsvResultFile(25000);
  ASSERT_GT(file.size(), 2 * kBrelkTestBlock);
  MemoryObjectStorage storage(file);
  auto fetcher = Fetcher(storage);
  // Block 1 is asked for before any row of block 0 is read.
  ASSERT_TRUE(storage.WaitForReads(2));
  EXPECT_EQ(ReadNumberedRows(*fetcher), 25000);
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
  const auto reads = storage.Reads();
  ASSERT_EQ(reads.size(), 3u);
  for (size_t i = 0; i < reads.size(); ++i) {
    // Each range ends block size bytes after its start: block size + 1 bytes.
    EXPECT_EQ(reads[i].position, i * (kBrelkTestBlock + 1));
    EXPECT_EQ(reads[i].last, reads[i].position + kBrelkTestBlock);
  }
  EXPECT_TRUE(fetcher->Stream()->FileInfo().endFlag);
  // One reader for the stream, one GetQueryResults row for the columns and nothing after it.
  EXPECT_EQ(storage.readersMade, 1);
  ASSERT_EQ(calls_.pageRequests.size(), 1u);
  EXPECT_EQ(calls_.pageRequests[0].GetMaxResults(), 1);
}

// The read after a failed block asks for it again, from where it starts, and the rows go on after
// those delivered; a block that fails every time fails every read.
TEST_F(BrelkFetcherTest, AFailedBlockIsAskedForAgainByTheNextRead) {
  const std::string file = CsvResultFile(25000);
  settings_.Set("BrelkResultBlockSize", "1");
  for (const bool forGood : {false, true}) {
    SCOPED_TRACE(forGood ? "failing every time" : "failing once");
    calls_.pages = {Page({"id integer", "text"}, {}, "", 0)};
    MemoryObjectStorage storage(file);
    storage.failRead = [forGood](size_t read, uint64_t position) {
      return forGood ? position == kBrelkTestBlock + 1 : read == 1;
    };
    auto fetcher = Fetcher(storage);
    std::string failure;
    const int rows = ReadNumberedRows(*fetcher, &failure);
    EXPECT_GT(rows, 9000);
    EXPECT_LT(rows, 11000);
    // The second range starts a byte after the first one's last.
    const std::string expected = "HY000 read at " + std::to_string(kBrelkTestBlock + 1) + " failed";
    EXPECT_EQ(failure, expected);
    failure.clear();
    EXPECT_EQ(ReadNumberedRows(*fetcher, &failure, rows), forGood ? rows : 25000);
    EXPECT_EQ(failure, forGood ? expected : "");
    if (!forGood) {
      EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
    }
    ASSERT_GE(storage.Reads().size(), 3u);
    EXPECT_EQ(storage.Reads()[2].position, kBrelkTestBlock + 1);
  }
}

TEST_F(BrelkFetcherTest, WhatNeverAsksObjectStorage) {
  MemoryObjectStorage storage("\"id\",\"text\"\n\"1\",\"a\"\n");
  context_.statementType = "INSERT";
  calls_.pages = {Page({}, {}, "", 7)};
  auto insert = Fetcher(storage);
  EXPECT_FALSE(insert->HasResultSet());
  EXPECT_EQ(insert->GetRowCount(), 7);
  context_.statementType = "SELECT";
  context_.metadataQuery = true;
  calls_.pages = {Page({"id integer", "text"}, {})};
  auto described = Fetcher(storage);
  EXPECT_TRUE(described->HasResultSet());
  EXPECT_EQ(described->Description().columns.size(), 2u);
  EXPECT_EQ(described->FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(storage.readersMade, 0);
  // An empty file: its length, and no GET.
  context_.metadataQuery = false;
  calls_.pages = {Page({"id integer", "text"}, {})};
  MemoryObjectStorage empty("");
  auto none = Fetcher(empty);
  EXPECT_EQ(none->FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(empty.heads, 1);
  EXPECT_TRUE(empty.Reads().empty());
}

TEST_F(BrelkFetcherTest, TheHeaderRowIsPassedOverOnlyForSelectLikeStatements) {
  struct Case {
    const char* statementType;
    const char* file;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"SELECT", "\"name\"\n\"t1\"\n\"t2\"", {{"t1"}, {"t2"}}},
      {"EXPLAIN", "\"plan\"\n\"step 1\"\n", {{"step 1"}}},
      {"SHOW_TABLES", "t1\nt2\n", {{"t1"}, {"t2"}}},
      {"SHOW_TABLES", "", {}},
  };
  for (const Case& c : cases) {
    context_.statementType = c.statementType;
    calls_.pages = {Page({"name"}, {})};
    MemoryObjectStorage storage(c.file);
    auto fetcher = Fetcher(storage);
    EXPECT_EQ(ReadAll(*fetcher), c.rows) << c.statementType << " " << c.file;
  }
}

// Whatever the first line holds, a query's line is CSV when it reads as CSV and tab-separated
// otherwise (CRLF ends its line), a listing's is its row; a line of fewer values leaves the cells
// after them NULL, never those of the row before.
TEST_F(BrelkFetcherTest, EachLineReadsAsCsvFirstThenAsTabSeparated) {
  const Cell null;
  struct Case {
    const char* name;
    const char* statementType;
    std::string file;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"a header name with a tab and a line break",
       "SELECT",
       "\"a\tb\nc\",\"d\"\n\"1\",\"2\"\n\"3\",\"4\"\n",
       {{"1", "2"}, {"3", "4"}}},
      {"crlf csv lines, the last value NULL",
       "SELECT",
       "\"a\",\"b\"\r\n\"1\",\r\n,\"2\"\r\n",
       {{"1", null}, {null, "2"}}},
      {"crlf tab lines", "SHOW_FUNCTIONS", "x\ty\r\nz\t\r\n", {{"x", "y"}, {"z", ""}}},
      {"a listing's line that would read as CSV",
       "DESCRIBE_TABLE",
       "\"q\",\"r\"\tv\n",
       {{"\"q\",\"r\"", "v"}}},
      {"a query's line that reads as CSV", "SELECT", "\"a\",\"b\"\n\"q\",\"r\"\tv\n", {{"q", "r"}}},
      {"short csv lines",
       "SELECT",
       "\"a\",\"b\"\n\"1\",\"2\"\n\"3\"\n\"4\",\"5\"\n\n",
       {{"1", "2"}, {"3", null}, {"4", "5"}, {null, null}}},
      {"short tab lines",
       "SHOW_TABLE_PROPERTIES",
       "k\tv\nk2\nk3\tv3\n",
       {{"k", "v"}, {"k2", null}, {"k3", "v3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.statementType = c.statementType;
    calls_.pages = {Page({"a", "b"}, {})};
    MemoryObjectStorage storage(c.file);
    auto fetcher = Fetcher(storage);
    EXPECT_EQ(ReadAll(*fetcher), c.rows);
  }
}

// The result files of each form under every kind with rows whose file is a query's (a listing's
// lines are the listing table's): the kind says only whether the first record (CSV, its quoted
// names may hold tabs and line breaks) is a header and dropped.
// Read in one block, and at the end of a file whose first block comes in four parts.
// The file forms are a table of parsing cases: its cases run with the unit tests, not among the
// thread checks, whose four-part races the fetcher's own cases cover.
class BrelkFileFormsTest : public BrelkFetcherTest {};

TEST_F(BrelkFileFormsTest, EveryFormOfFileGivesItsRowsUnderEveryKind) {
  const Cell null;
  struct File {
    const char* name;
    std::string body;
    Rows rows;
    // A row of this form that stands for a row of two values, "<line of 999,990 'x'>" and "f".
    std::string filler;
  };
  const std::string x(999990, 'x');
  const std::vector<File> files = {
      {"csv", "\"x\",\"y\"\n\"p\",\n,\"q\"\n", {{"x", "y"}, {"p", null}, {null, "q"}},
       "\"" + x + "\",\"f\"\n"},
      {"csv, quoted line breaks and quotes",
       "\"x\ny\",\"z\"\n\"w\",\"v \"\"q\"\"\"\n\"\n\",\"\"\n",
       {{"x\ny", "z"}, {"w", "v \"q\""}, {"\n", ""}},
       "\"" + x + "\",\"f\"\n"},
      {"tab-separated", "x\ty\np\t\nsay \"hi\"\tq,r\n",
       {{"x", "y"}, {"p", ""}, {"say \"hi\"", "q,r"}}, x + "\tf\n"},
      {"csv, crlf", "\"x\",\"y\"\r\n\"p\",\"q\"\r\n", {{"x", "y"}, {"p", "q"}},
       "\"" + x + "\",\"f\"\r\n"},
      {"tab-separated, crlf", "x\ty\r\np\tq\r\n", {{"x", "y"}, {"p", "q"}}, x + "\tf\r\n"},
      {"csv, no line end after the last line", "\"x\",\"y\"\n\"p\",\"q\"",
       {{"x", "y"}, {"p", "q"}}, "\"" + x + "\",\"f\"\n"},
      {"tab-separated, no line end after the last line", "x\ty\np\tq", {{"x", "y"}, {"p", "q"}},
       x + "\tf\n"},
      {"both forms, line by line", "\"x\",\"y\"\np\tq\n", {{"x", "y"}, {"p", "q"}},
       x + "\tf\n"},
      {"short rows", "\"x\"\np\n", {{"x", null}, {"p", null}}, "\"" + x + "\",\"f\"\n"},
  };
  // The kinds with rows; the first three have a header.
  const std::vector<const char*> kinds = {
      "SELECT", "EXPLAIN", "EXECUTE", "SHOW_FUNCTIONS", "DELETE", "UPDATE", "MERGE",
      "ALTER_VIEW_QUERY", "CREATE_MATERIALIZED_VIEW", "REFRESH_MATERIALIZED_VIEW",
      "DROP_MATERIALIZED_VIEW", "OPTIMIZE_COMPACT", "OPTIMIZE_REWRITE", "VACUUM_TABLE"};
  const std::string header = "\"a\tA\nB\",\"b\"\n";
  for (const File& file : files) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      SCOPED_TRACE(std::string(file.name) + " as " + kinds[k]);
      const bool headed = k < 3;
      context_.statementType = kinds[k];
      calls_.pages = {Page({"a", "b"}, {})};
      MemoryObjectStorage storage((headed ? header : "") + file.body);
      auto fetcher = Fetcher(storage);
      EXPECT_EQ(ReadAll(*fetcher), file.rows);
    }
  }
  // Four parts of 25,000,000 bytes, then the rest, under a kind with a header and one without.
  settings_.Set("UseMultipleBrelkThreads", "1");
  settings_.Set("BrelkResultBlockSize", "100000000");
  constexpr uint64_t kFillers = 101;
  for (const File& file : files) {
    for (const char* kind : {"SELECT", "SHOW_FUNCTIONS"}) {
      SCOPED_TRACE(std::string(file.name) + " as " + kind + ", in four parts");
      context_.statementType = kind;
      calls_.pages = {Page({"a", "b"}, {})};
      const std::string prefix = std::string(kind) == "SELECT" ? header : "";
      MemoryObjectStorage storage(prefix.size() + kFillers * file.filler.size() + file.body.size(),
                                  file.filler, prefix, file.body);
      auto fetcher = Fetcher(storage);
      Rows rows;
      while (fetcher->FetchNextRow() == SQL_SUCCESS) {
        std::vector<Cell> row;
        for (const DataColumn& cell : fetcher->DataColumns()) {
          row.push_back(cell.hasValue ? Cell(std::get<std::string>(cell.value)) : std::nullopt);
        }
        if (rows.size() < kFillers) {
          ASSERT_EQ(row, (std::vector<Cell>{x, "f"})) << rows.size();
          row = {"filler", "f"};
        }
        rows.push_back(std::move(row));
      }
      ASSERT_EQ(rows.size(), kFillers + file.rows.size());
      EXPECT_EQ(Rows(rows.begin() + kFillers, rows.end()), file.rows);
      EXPECT_EQ(storage.Reads().size(), 5u);
    }
  }
}

// Every line of a listing is one row, the same through every fetcher: the paged results (pages
// read from the model and from their body) and the stream, whose rows are one value each, the
// line; the result file in one block and, for the first case of each kind (each number of
// columns among them), at the end of a file whose first block comes in four parts. A parsing
// case, as the forms table is.
class BrelkListingLinesTest : public BrelkFetcherTest {};

TEST_F(BrelkListingLinesTest, EveryFetcherGivesEachLineAsOneRow) {
  using Zyl::Utils::Json::JsonValue;
  const std::string x(999990, 'x');
  constexpr uint64_t kFillers = 101;
  std::set<std::string> kindsInFourParts;
  for (const ListingLines& listing : ListingLinesTable()) {
    SCOPED_TRACE(listing.name);
    context_.statementType = listing.kind;
    Rows pageRows;
    std::string body = MetadataLine(listing.columns);
    for (const std::string& line : listing.lines) {
      pageRows.push_back({line});
      Zyl::Utils::Array<JsonValue> data(1);
      data[0].WithString("varCharValue", line);
      JsonValue row;
      row.WithArray("data", std::move(data));
      body += row.View().WriteCompact() + "\n";
    }
    for (const bool fromBody : {false, true}) {
      calls_.readPageBodies = fromBody;
      calls_.pages = {Page(listing.columns, pageRows)};
      auto paged =
          Described(*stmt_, std::make_unique<ResultSetBlock>(PagesOf(calls_, settings_), context_));
      EXPECT_EQ(ReadListingRows(*paged), listing.rows) << "paged, from the body: " << fromBody;
    }
    calls_.streams = {StreamPage(body)};
    auto streamed = Described(*stmt_, std::make_unique<StreamResultSetBlock>(
                                          StreamedPagesOf(calls_, settings_), context_));
    EXPECT_EQ(ReadListingRows(*streamed), listing.rows) << "streamed";

    const std::string file = ListingFile(listing.lines, listing.crlf);
    std::string filler = x;
    ListingRow fillerRow{{x}};
    for (size_t i = 1; i < listing.columns.size(); ++i) {
      filler += "\tf";
      fillerRow.cells.push_back("f");
    }
    filler += "\n";
    for (const bool fourParts : {false, true}) {
      if (fourParts && !kindsInFourParts.insert(listing.kind).second) continue;
      settings_.Set("UseMultipleBrelkThreads", fourParts ? "1" : "0");
      settings_.Set("BrelkResultBlockSize", fourParts ? "100000000" : "1");
      calls_.pages = {Page(listing.columns, {})};
      MemoryObjectStorage storage(fourParts ? kFillers * filler.size() + file.size() : file.size(),
                                  fourParts ? filler : file, "", fourParts ? file : "");
      std::vector<ListingRow> rows = ReadListingRows(*Fetcher(storage));
      if (fourParts) {
        ASSERT_GE(rows.size(), kFillers);
        for (uint64_t i = 0; i < kFillers; ++i) ASSERT_EQ(rows[i], fillerRow) << i;
        rows.erase(rows.begin(), rows.begin() + kFillers);
      }
      EXPECT_EQ(rows, listing.rows) << "result file, in four parts: " << fourParts;
      EXPECT_EQ(storage.Reads().size(), fourParts ? 5u : 1u);
    }
  }
}

TEST_F(BrelkFetcherTest, ClosingWhileABlockIsInFlightStopsItAndWaits) {
  settings_.Set("BrelkResultBlockSize", "1");
  MemoryObjectStorage storage(CsvResultFile(12000));
  storage.holdRead = 1;
  auto fetcher = Fetcher(storage);
  ASSERT_TRUE(storage.WaitForReads(2));
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  fetcher.reset();
  EXPECT_TRUE(storage.stopSeen);
}

// A cancel that comes just as the block its call waits for arrives stops nothing: that call has
// its rows, and the next call reads on through the blocks after. Where the cancelled call went on
// to wait for the block after (a slow download), that block is stopped and the next call asks for
// it again.
TEST_F(BrelkFetcherTest, ACancelThatCameAsTheBlockArrivedStopsNoLaterBlock) {
  settings_.Set("BrelkResultBlockSize", "1");
  // Three blocks of the smallest size.
  constexpr int kRows = 25000;
  MemoryObjectStorage storage(CsvResultFile(kRows));
  Zyl::Http::StopSignal cancel;
  storage.beforeAnswer = [&cancel](size_t read) {
    if (read == 1) cancel.Stop();
  };
  auto fetcher = Fetcher(storage);
  int rows = 0;
  std::string failure;
  {
    // The cancelled call reads into the second block, until the third is asked for.
    const Zyl::Http::ScopedRequestStop call(&cancel);
    try {
      while (storage.Reads().size() < 3 && fetcher->FetchNextRow() == SQL_SUCCESS) {
        fetcher->KeepTakenRows(1);
        ++rows;
      }
    } catch (const SqlException& e) {
      // It waited for the third block: the cancel stopped that download.
      EXPECT_STREQ(e.what(), "The result download was stopped.");
      fetcher->ReturnTakenRows(0);
    }
  }
  cancel.Clear();
  EXPECT_EQ(ReadNumberedRows(*fetcher, &failure, rows), kRows);
  EXPECT_EQ(failure, "");
}

// A block of at least 100,000,000 bytes in four concurrent parts whose last bytes begin the next
// block; each part on a reader of its own, kept for the stream's life.
TEST_F(BrelkFetcherTest, FourPartsAtTheThresholdAndTheLowestFailingPartReported) {
  constexpr uint64_t kLength = 100000002;
  std::string period;
  for (size_t i = 0; i + 1 < 1000000; ++i) period.push_back(static_cast<char>('a' + i % 23));
  period.push_back('\n');
  settings_.Set("UseMultipleBrelkThreads", "1");
  constexpr uint64_t q = kLength / 4;
  BrelkFileInfo info;
  info.bucket = "bucket";
  info.file = "big.csv";
  info.blockSize = kLength;
  {
    MemoryObjectStorage storage(kLength, period);
    BrelkInputStream stream(info, settings_, storage.Maker());
    ASSERT_TRUE(storage.WaitForReads(5));
    const auto reads = storage.SortedReads();
    ASSERT_EQ(reads.size(), 5u);
    for (uint64_t i = 0; i < 4; ++i) {
      EXPECT_EQ(reads[i].position, i * q);
      EXPECT_EQ(reads[i].last, i * q + q - 1);
    }
    EXPECT_EQ(reads[4].position, 4 * q);
    EXPECT_EQ(reads[4].last, 4 * q + kLength);
    EXPECT_FALSE(stream.FileInfo().endFlag);
    std::string line;
    size_t lines = 0;
    while (stream.ReadLine(line)) {
      ASSERT_EQ(line, lines < 100 ? period.substr(0, period.size() - 1) : "ab") << lines;
      ++lines;
    }
    EXPECT_EQ(lines, 101u);
    EXPECT_TRUE(stream.FileInfo().endFlag);
    EXPECT_EQ(storage.readersMade, 5);
  }
  MemoryObjectStorage failing(kLength, period);
  failing.failRead = [](size_t, uint64_t position) { return position == 3 * q || position == q; };
  try {
    BrelkInputStream stream(info, settings_, failing.Maker());
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(std::string(e.what()), "read at " + std::to_string(q) + " failed");
  }
  // Every part was waited for, and nothing was asked after the failed block.
  EXPECT_EQ(failing.Reads().size(), 4u);
}

}  // namespace
