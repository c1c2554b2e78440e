#include "driver/result_set_fetcher/brelk_result_set.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/query/query_context.h"
#include "driver/query/query_type.h"
#include "driver/service/result_pages.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

constexpr size_t kBrelkSchemeLength = 8;  // "brelk://", skipped without being compared
constexpr std::string_view kBrelkDirectoryBucketSuffix = "--x-brelk";

// A directory bucket's requests are signed with its session only when the bucket is named alone,
// so its folders belong to the key.
bool NamesBrelkDirectoryBucket(std::string_view segment) {
  return segment.size() > kBrelkDirectoryBucketSuffix.size() &&
         segment.substr(segment.size() - kBrelkDirectoryBucketSuffix.size()) ==
             kBrelkDirectoryBucketSuffix;
}

int64_t BrelkBlockSizeOf(const ConnectionSettings& settings) {
  const std::string text = settings.GetValue("BrelkResultBlockSize");
  int64_t value = 0;
  try {
    value = std::stoll(text);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoll argument out of range");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoll argument");
  }
  return std::clamp(value, gBrelkMinBlockSize.load(std::memory_order_relaxed), kBrelkMaxBlockSize);
}

}  // namespace

BrelkFileInfo BrelkFileInfoOf(const std::string& outputLocation,
                              const ConnectionSettings& settings) {
  LOG_MSG("Output Location:", outputLocation);
  if (outputLocation.empty()) {
    THROW_SQL_EXCEPTION("Couldn't fetch the result from empty location", "HY000");
  }
  const size_t slash = outputLocation.rfind('/');
  // A location whose last "/" lies in the scheme names no file in a bucket.
  if (slash == std::string::npos || slash <= kBrelkSchemeLength ||
      slash + 1 == outputLocation.size()) {
    THROW_SQL_EXCEPTION("Couldn't parse Brelk location", "HY000");
  }
  const size_t firstSlash = outputLocation.find('/', kBrelkSchemeLength);
  const size_t bucketEnd =
      NamesBrelkDirectoryBucket(std::string_view(outputLocation)
                                    .substr(kBrelkSchemeLength, firstSlash - kBrelkSchemeLength))
          ? firstSlash
          : slash;
  BrelkFileInfo info;
  info.bucket = outputLocation.substr(kBrelkSchemeLength, bucketEnd - kBrelkSchemeLength);
  info.file = outputLocation.substr(bucketEnd + 1);
  info.position = 0;
  info.blockSize = static_cast<uint64_t>(BrelkBlockSizeOf(settings));
  LOG_MSG("Bucket:", info.bucket, "File:", info.file);
  return info;
}

BrelkFetcher::BrelkFetcher(QueryServiceCalls& calls, const ConnectionSettings& settings,
                           const QueryContext& context, BrelkReaderMaker makeReader) {
  LOG_MSG("Log enter.");
  fileInfo_ = BrelkFileInfoOf(context.outputLocation, settings);
  ConvertStringToQueryType(context.statementType);
  // A token of its own: the one-row page leaves nothing behind for a fetcher that follows.
  std::string token;
  const Zyl::Quarlo::Model::GetQueryResultsPageResult page =
      FetchResultBlock(calls, context.queryExecutionId, token, 1);
  if (IsStatementTypeWithoutResultSet(context.statementType)) {
    RecordUpdateCount(page.GetUpdateCount());
    return;
  }
  OpenResultSet(page.GetResultSetMetadata().GetColumnInfo());
  if (context.metadataQuery) return;
  columnTexts_.resize(Description().columns.size());
  lineOrder_ = IsStatementTypeWithTabSeparatedResult(context.statementType)
                   ? ResultLineOrder::kListing
                   : ResultLineOrder::kCsvFirst;
  parser_ = ResultLineParser(lineOrder_);
  stream_ = std::make_unique<BrelkInputStream>(fileInfo_, settings, std::move(makeReader));
  std::string_view header;
  if (IsStatementTypeWithHeaderRow(context.statementType) && stream_->NextLine(header)) {
    // The column names never become a row, whatever they hold.
    parser_.SkipHeader(*stream_, header, columnTexts_);
    // A quote of the header open to the end may leave lines with the parser.
    markBeforeHeader_ = stream_->AtEnd();
  }
  markOffset_ = markBeforeHeader_ ? 0 : stream_->Offset();
  reading_ = stream_.get();
}

void BrelkFetcher::KeepTakenRows(uint64_t rows) {
  if (rows == 0 || stream_ == nullptr) return;
  if (stream_->AtEnd()) {
    // Lines an open quote took in may still be with the parser: the mark stays at a line where
    // it holds nothing.
    markSkip_ += rows;
    return;
  }
  markOffset_ = stream_->Offset();
  markSkip_ = 0;
  markBeforeHeader_ = false;
}

void BrelkFetcher::ReturnTakenRows(uint64_t) {
  if (stream_ == nullptr) return;
  // Even a fetch that took no row may have read into one (a line that runs into a block that
  // did not come).
  returning_ = true;
  reading_ = nullptr;
}

bool BrelkFetcher::ReadFromMark() {
  if (stream_ == nullptr) return false;
  if (returning_) {
    stream_->ReturnTo(markOffset_);
    parser_ = ResultLineParser(lineOrder_);
    std::string_view line;
    if (markBeforeHeader_ && stream_->NextLine(line)) {
      parser_.SkipHeader(*stream_, line, columnTexts_);
    }
    for (uint64_t given = 0; given < markSkip_; ++given) {
      if (!parser_.NextRetakenLine(line) && !stream_->NextLine(line)) break;
      try {
        parser_.Parse(*stream_, line, columnTexts_);
      } catch (const BadRowError&) {
        // That row was given as an error of its own.
      }
    }
    returning_ = false;
  }
  reading_ = stream_.get();
  return true;
}

BrelkFetcher::~BrelkFetcher() {
  LOG_MSG("Log enter.");
  // The stream stops and waits for a block in flight.
  stream_.reset();
}

bool BrelkFetcher::MoveToNextRow() {
  // The cells take the values in before the next line is read.
  std::string_view line;
  if (reading_ == nullptr && !ReadFromMark()) return false;
  if (!parser_.NextRetakenLine(line) && !reading_->NextLine(line)) return false;
  values_ = parser_.Parse(*reading_, line, columnTexts_);
  return true;
}

void BrelkFetcher::ProccessCurrentLine() {
  const size_t count = std::min(values_, dataColumns_.size());
  // The cell pointers are taken once, before the loop: the compiler cannot tell that filling a
  // cell leaves the vectors' storage alone, so it would read their data() and end again for every
  // cell.
  const ColumnText* text = columnTexts_.data();
  for (DataColumn *cell = dataColumns_.data(), *end = cell + count; cell != end; ++cell, ++text) {
    cell->FillFromServiceText(text->text, text->hasValue);
  }
  if (count < dataColumns_.size()) SetMissingCellsNull(count);
}
