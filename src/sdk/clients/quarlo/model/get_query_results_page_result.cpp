#include "sdk/clients/quarlo/model/get_query_results_page_result.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include <rapidjson/reader.h>

#include "sdk/core/utils/json/compact_json_row.h"
#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Quarlo::Model {

GetQueryResultsPageResult::GetQueryResultsPageResult(const GetQueryResultsResult& result)
    : updateCount_(result.GetUpdateCount()),
      nextToken_(result.GetNextToken()),
      metadata_(result.GetResultSet().GetResultSetMetadata()),
      requestId_(result.GetRequestId()) {
  const std::vector<Row>& rows = result.GetResultSet().GetRows();
  std::size_t total = 0;
  std::size_t cellCount = 0;
  for (const Row& row : rows) {
    cellCount += row.GetData().size();
    for (const Datum& datum : row.GetData()) total += datum.GetVarCharValue().size();
  }
  block_.reserve(total);
  cells_.reserve(cellCount);
  rowStarts_.reserve(rows.size() + 1);
  for (const Row& row : rows) {
    rowStarts_.push_back(cells_.size());
    for (const Datum& datum : row.GetData()) {
      const std::string& text = datum.GetVarCharValue();
      cells_.push_back({block_.size(), text.size(), datum.VarCharValueHasBeenSet()});
      block_.append(text);
    }
  }
  rowStarts_.push_back(cells_.size());
}

// Empty, with the room of the block, the lists and the body kept for the next read.
void GetQueryResultsPageResult::Clear() {
  block_.clear();
  cells_.clear();
  rowStarts_.clear();
  updateCount_ = 0;
  nextToken_.clear();
  metadata_ = ResultSetMetadata();
  requestId_.clear();
}

// The reader's events for one body, refused (false) at the first thing outside the service's
// own form. The metadata object is passed over here and read afterwards through the model, from
// its bytes in the unchanged body.
class GetQueryResultsPageResult::BodyHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BodyHandler> {
 public:
  BodyHandler(GetQueryResultsPageResult& page, rapidjson::InsituStringStream& stream)
      : page_(page), stream_(stream) {}

  bool Finished() const { return place_ == Place::kDone; }
  std::size_t MetadataBegin() const { return metadataBegin_; }
  std::size_t MetadataEnd() const { return metadataEnd_; }

  // Anything the form has no place for (false, true, null, numbers outside the metadata).
  bool Default() { return place_ == Place::kMetadata; }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (place_ == Place::kMetadata) return true;
    if (place_ != Place::kRoot || key_ != Member::kUpdateCount) return false;
    // Only a plain integer in range; the model's reader decides every other number.
    const auto [end, error] = std::from_chars(text, text + length, page_.updateCount_);
    key_ = Member::kNone;
    return error == std::errc() && end == text + length;
  }

  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (place_ == Place::kMetadata) return true;
    if (place_ == Place::kRoot && key_ == Member::kNextToken) {
      page_.nextToken_.assign(text, length);
    } else if (place_ == Place::kDatum && key_ == Member::kVarCharValue) {
      // In place: the text is already decoded inside the block.
      cell_ = {static_cast<std::size_t>(text - page_.block_.data()), length, true};
    } else {
      return false;
    }
    key_ = Member::kNone;
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    const std::string_view name(text, length);
    switch (place_) {
      case Place::kMetadata:
        return true;
      case Place::kRoot:
        return Take(name == "UpdateCount", Member::kUpdateCount, kSeenUpdateCount) ||
               Take(name == "ResultSet", Member::kResultSet, kSeenResultSet) ||
               Take(name == "NextToken", Member::kNextToken, kSeenNextToken);
      case Place::kResultSet:
        return Take(name == "Rows", Member::kRows, kSeenRows) ||
               Take(name == "ResultSetMetadata", Member::kMetadata, kSeenMetadata);
      case Place::kRow:
        return Take(name == "Data", Member::kData, kSeenData);
      case Place::kDatum:
        return Take(name == "VarCharValue", Member::kVarCharValue, kSeenVarCharValue);
      default:
        return false;
    }
  }

  bool StartObject() {
    switch (place_) {
      case Place::kMetadata:
        return Deeper();
      case Place::kStart:
        return Enter(Place::kRoot);
      case Place::kRoot:
        return key_ == Member::kResultSet && Enter(Place::kResultSet);
      case Place::kResultSet:
        if (key_ != Member::kMetadata) return false;
        // Reported once its brace is taken.
        metadataBegin_ = stream_.Tell() - 1;
        depth_ = 1;
        return Enter(Place::kMetadata);
      case Place::kRows:
        page_.rowStarts_.push_back(page_.cells_.size());
        return Enter(Place::kRow);
      case Place::kData:
        cell_ = {};
        return Enter(Place::kDatum);
      default:
        return false;
    }
  }

  bool EndObject(rapidjson::SizeType /*members*/) {
    switch (place_) {
      case Place::kMetadata:
        if (--depth_ > 0) return true;
        metadataEnd_ = stream_.Tell();
        return Leave(Place::kResultSet);
      case Place::kRoot:
        return Leave(Place::kDone);
      case Place::kResultSet:
        return Leave(Place::kRoot);
      case Place::kRow:
        return Leave(Place::kRows);
      case Place::kDatum:
        page_.cells_.push_back(cell_);
        return Leave(Place::kData);
      default:
        return false;
    }
  }

  bool StartArray() {
    if (place_ == Place::kMetadata) return Deeper();
    if (place_ == Place::kResultSet && key_ == Member::kRows) {
      Enter(Place::kRows);
      return ScanCompactRows();
    }
    if (place_ == Place::kRow && key_ == Member::kData) return Enter(Place::kData);
    return false;
  }

  bool EndArray(rapidjson::SizeType /*elements*/) {
    if (place_ == Place::kMetadata) {
      --depth_;
      return true;
    }
    if (place_ == Place::kRows) return Leave(Place::kResultSet);
    if (place_ == Place::kData) return Leave(Place::kRow);
    return false;
  }

 private:
  enum class Place { kStart, kRoot, kResultSet, kMetadata, kRows, kRow, kData, kDatum, kDone };
  enum class Member { kNone, kUpdateCount, kResultSet, kNextToken, kRows, kMetadata, kData,
                   kVarCharValue };
  // The keys an object has had, one bit each; a key seen twice is refused.
  static constexpr unsigned kSeenUpdateCount = 1u << 0;
  static constexpr unsigned kSeenResultSet = 1u << 1;
  static constexpr unsigned kSeenNextToken = 1u << 2;
  static constexpr unsigned kSeenRows = 1u << 3;
  static constexpr unsigned kSeenMetadata = 1u << 4;
  static constexpr unsigned kSeenData = 1u << 5;
  static constexpr unsigned kSeenVarCharValue = 1u << 6;

  // The reader descends as deep as the document does: the form's own objects nest four deep, and
  // the metadata is cut off where no description nests (the model's reader then decides).
  bool Deeper() { return ++depth_ <= kDeepestMetadata; }
  static constexpr std::size_t kDeepestMetadata = 32;

  bool Take(bool matches, Member key, unsigned seenBit) {
    if (!matches || (seen_[Level()] & seenBit) != 0) return false;
    seen_[Level()] |= seenBit;
    key_ = key;
    return true;
  }
  // Objects of the form nest at most four deep (root, result set, row, datum).
  std::size_t Level() const {
    switch (place_) {
      case Place::kRoot:
        return 0;
      case Place::kResultSet:
        return 1;
      case Place::kRow:
        return 2;
      default:
        return 3;
    }
  }
  bool Enter(Place place) {
    place_ = place;
    key_ = Member::kNone;
    seen_[Level()] = 0;
    return true;
  }
  bool Leave(Place place) {
    place_ = place;
    key_ = Member::kNone;
    return true;
  }

  // The rows as the service writes them (no blanks, "Data" alone in a row, "VarCharValue"
  // alone in a datum, texts without escapes or control characters) are read here without the
  // generic reader's events; the stream is moved past them. The first row in any other form is
  // left to the generic reader from its own start, nothing of it kept: a compact row is a
  // valid JSON row, so both roads take the same rows.
  bool ScanCompactRows() {
    char* const begin = stream_.src_;
    const char* const end = page_.block_.data() + page_.block_.size();
    const char* at = begin;
    for (;;) {
      const std::size_t rowCells = page_.cells_.size();
      const char* const next = ScanCompactRow(at, end);
      if (next == nullptr) {
        page_.cells_.resize(rowCells);
        // After a comma another value must follow: "[...,]" is refused as the reader would.
        if (at != begin && EndsArray(at, end)) return false;
        break;
      }
      page_.rowStarts_.push_back(rowCells);
      at = SkipBlanks(next, end);
      if (at < end && *at == ',') {
        ++at;
        continue;
      }
      // The reader resumes as at the array's start, so only its end may follow a row here:
      // anything else (a row without its comma) is not JSON.
      if (at == end || *at != ']') return false;
      break;
    }
    stream_.src_ = begin + (at - begin);
    return true;
  }

  static const char* SkipBlanks(const char* at, const char* end) {
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
    return at;
  }
  static bool EndsArray(const char* at, const char* end) {
    at = SkipBlanks(at, end);
    return at < end && *at == ']';
  }

  // One compact row from at: the byte after it, or null when the row has another form.
  const char* ScanCompactRow(const char* at, const char* end) {
    const char* const block = page_.block_.data();
    return Zyl::Utils::Json::ScanCompactJsonRow(
        at, end, R"({"Data":[)", R"({"VarCharValue":")", [&](std::string_view text, bool present) {
          page_.cells_.push_back(
              present ? PageCell{static_cast<std::size_t>(text.data() - block), text.size(), true}
                      : PageCell{});
        });
  }

  GetQueryResultsPageResult& page_;
  rapidjson::InsituStringStream& stream_;
  Place place_ = Place::kStart;
  Member key_ = Member::kNone;
  unsigned seen_[4] = {};
  PageCell cell_;
  std::size_t depth_ = 0;
  std::size_t metadataBegin_ = 0;
  std::size_t metadataEnd_ = 0;
};

namespace {

// The code of a \u escape at text (its backslash), or -1 when it is not one.
long PageEscapeCode(std::string_view text) {
  if (text.size() < 6 || text[1] != 'u') return -1;
  unsigned code = 0;
  const auto [end, error] = std::from_chars(text.data() + 2, text.data() + 6, code, 16);
  return error == std::errc() && end == text.data() + 6 ? static_cast<long>(code) : -1;
}

// Escapes the two readers decode differently: \u0000, and a low surrogate not right after a high
// one. Backslashes are walked escape by escape, so an escaped backslash never starts one.
bool HasEscapeForTheModel(std::string_view body) {
  std::size_t highEnd = std::string_view::npos;
  for (std::size_t at = body.find('\\'); at != std::string_view::npos; at = body.find('\\', at)) {
    const long code = PageEscapeCode(body.substr(at));
    if (code < 0) {
      at += 2;
      continue;
    }
    if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF && highEnd != at)) return true;
    at += 6;
    highEnd = code >= 0xD800 && code <= 0xDBFF ? at : std::string_view::npos;
  }
  return false;
}

}  // namespace

bool GetQueryResultsPageResult::ReadBody(const std::string& body) {
  Clear();
  // The generic reader ends a text at a NUL character and refuses a low surrogate without its
  // high one; such a body is left to it.
  if (std::memchr(body.data(), '\0', body.size()) != nullptr || HasEscapeForTheModel(body)) {
    return false;
  }
  // One copy of the body, decoded in place: the cells point into it. The body itself stays
  // whole for the metadata and for the model's reader when this one refuses.
  block_ = body;
  // About one cell per 16 bytes of body, so that the lists rarely grow while they are filled.
  cells_.reserve(body.size() / 16);
  rowStarts_.reserve(body.size() / 128);
  rapidjson::InsituStringStream stream(block_.data());
  BodyHandler handler(*this, stream);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  const bool read = !reader.Parse<kFlags>(stream, handler).IsError() && handler.Finished();
  if (read && handler.MetadataEnd() > handler.MetadataBegin()) {
    const Zyl::Utils::Json::JsonValue metadata(
        body.substr(handler.MetadataBegin(), handler.MetadataEnd() - handler.MetadataBegin()));
    if (metadata.WasParseSuccessful()) {
      metadata_ = metadata.View();
    } else {
      Clear();
      return false;
    }
  }
  if (!read) {
    Clear();
    return false;
  }
  rowStarts_.push_back(cells_.size());
  return true;
}

}  // namespace Zyl::Quarlo::Model
