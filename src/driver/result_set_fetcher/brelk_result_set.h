#pragma once
// The fetcher of a query whose result file is in object storage: the columns and the update count
// come from one GetQueryResults call of one row; the rows are the lines of the file (CSV for a
// query, each line CSV refuses read tab-separated; for a listing each line exactly the row the
// paged results give), read in ranged blocks through BrelkInputStream.
// For SELECT, EXPLAIN and EXECUTE the file's first line holds the column names.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/result_set_fetcher/brelk_stream.h"
#include "driver/result_set_fetcher/csv_parser.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/service/brelk_client.h"

class ConnectionSettings;
class QueryServiceCalls;
struct QueryContext;

// The allowed range of BrelkResultBlockSize: 10 MiB to 2047 MiB.
inline constexpr int64_t kBrelkMinBlockSize = 10485760;
inline constexpr int64_t kBrelkMaxBlockSize = 2146435072;
// The smallest block size in force: tests lower it, to read small files in several blocks.
inline std::atomic<int64_t> gBrelkMinBlockSize{kBrelkMinBlockSize};

// Bucket (with any key prefix) and file of a "brelk://bucket/prefix/file" location (a directory
// bucket, "<name>--x-brelk", is the bucket alone and "prefix/file" its file), position 0,
// and the block size of BrelkResultBlockSize (leading blanks and a sign allowed, digits up to the
// first other character) within its range. An empty location or one without a "/" after the
// scheme is SqlException HY000; a block size without digits is std::invalid_argument, one beyond
// 64 bits std::out_of_range.
BrelkFileInfo BrelkFileInfoOf(const std::string& outputLocation,
                              const ConnectionSettings& settings);

class BrelkFetcher : public ResultSetFetcherBase {
 public:
  // Describes the result (or records the update count) from one GetQueryResults row. With a
  // result set and unless the context only describes a prepared query, opens the stream (the
  // object's length and its first block) and passes over the header row. Object storage is never
  // asked for a statement without a result set. The context is read only here.
  BrelkFetcher(QueryServiceCalls& calls, const ConnectionSettings& settings,
               const QueryContext& context, BrelkReaderMaker makeReader);
  ~BrelkFetcher() override;

  void KeepTakenRows(uint64_t rows) override;
  void ReturnTakenRows(uint64_t rows) override;

  // The stream, while the result file is read (tests look at the read position).
  const BrelkInputStream* Stream() const { return stream_.get(); }

 protected:
  bool MoveToNextRow() override;
  void GetNextResultBlock() override {}
  void ProccessCurrentLine() override;
  bool HasMoreData() const override { return false; }

 private:
  // Goes back to the mark (a fresh parser at its line, the rows given since passed over), and
  // reads on from there: false without a stream. Stays to be done again when a read fails.
  bool ReadFromMark();

  BrelkFileInfo fileInfo_;
  std::unique_ptr<BrelkInputStream> stream_;
  // The stream while rows are read from it; null without a stream and while a failed fetch's rows
  // are to be given back.
  BrelkInputStream* reading_ = nullptr;
  ResultLineOrder lineOrder_ = ResultLineOrder::kCsvFirst;
  ResultLineParser parser_;
  // The first row no fetch has given the application yet: markSkip_ rows after the line that
  // starts at markOffset_, where the parser holds nothing (before the header line when
  // markBeforeHeader_). Rows of lines an open quote took in are counted from the line before.
  uint64_t markOffset_ = 0;
  uint64_t markSkip_ = 0;
  bool markBeforeHeader_ = false;
  bool returning_ = false;
  std::vector<ColumnText> columnTexts_;
  // The number of values of the current line.
  size_t values_ = 0;
};
