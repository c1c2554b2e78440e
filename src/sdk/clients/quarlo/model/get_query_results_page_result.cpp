#include "sdk/clients/quarlo/model/get_query_results_page_result.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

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
  decoded_.clear();
  decodedCells_.clear();
  updateCount_ = 0;
  nextToken_.clear();
  metadata_ = ResultSetMetadata();
  metadataText_.clear();
  requestId_.clear();
}

namespace {

constexpr std::string_view kRowStart = R"({"Data":[)";

// Constant texts, so that each comparison is a few loads rather than a call.
inline bool At(const char* at, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - at) >= text.size() &&
         std::memcmp(at, text.data(), text.size()) == 0;
}

// Eight bytes as one word in the machine's order.
inline std::uint64_t Word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
constexpr std::uint64_t WordOf(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < sizeof word; ++i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const std::size_t shift = 8 * (sizeof word - 1 - i);
#else
    const std::size_t shift = 8 * i;
#endif
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << shift;
  }
  return word;
}

const char* SkipBlanks(const char* at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  return at;
}

// One row as the service writes it ({"Data":[ elements ]}, an element {} or
// {"VarCharValue":"text"} with a text needing no decoding, no blanks) from at: its cells
// appended, the byte after it. Null for any other form, with no cell of it kept.
const char* ScanCompactPageRow(const char* at, const char* end, const char* base,
                               std::vector<PageCell>& cells) {
  // A datum with a value up to its text's quote, as two words and a byte: the most frequent
  // element is tried first.
  constexpr std::uint64_t kValueHead = WordOf(R"({"VarCha)");
  constexpr std::uint64_t kValueTail = WordOf(R"(rValue":)");
  constexpr std::size_t kValueStart = 17;
  if (!At(at, end, kRowStart)) return nullptr;
  const std::size_t first = cells.size();
  at += kRowStart.size();
  if (At(at, end, "]}")) return at + 2;
  for (;;) {
    if (end - at >= static_cast<std::ptrdiff_t>(kValueStart) && Word(at) == kValueHead &&
        Word(at + 8) == kValueTail && at[16] == '"') {
      const char* const text = at + kValueStart;
      at = Zyl::Utils::Json::SkipPlainJsonText(text, end);
      if (!At(at, end, R"("})")) break;
      cells.push_back(
          {static_cast<std::size_t>(text - base), static_cast<std::size_t>(at - text), true});
      at += 2;
    } else if (At(at, end, "{}")) {
      cells.emplace_back();
      at += 2;
    } else {
      break;
    }
    if (at < end && *at == ',') {
      ++at;
      continue;
    }
    if (At(at, end, "]}")) return at + 2;
    break;
  }
  cells.resize(first);
  return nullptr;
}

}  // namespace

// The reader's events for one body, refused (false) at the first thing outside the service's
// own form. The rows in the compact form are scanned where they lie, between the reader's
// events; the metadata object is passed over here and read afterwards through the model, from
// its bytes in the unchanged body, unless it is the one the page read last.
class GetQueryResultsPageResult::BodyHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BodyHandler> {
 public:
  BodyHandler(GetQueryResultsPageResult& page, const std::string& body,
              rapidjson::StringStream& stream, const std::string& knownMetadata)
      : page_(page),
        body_(body),
        end_(body.data() + body.size()),
        stream_(stream),
        knownMetadata_(knownMetadata) {}

  bool Finished() const { return place_ == Place::kDone; }
  std::size_t MetadataBegin() const { return metadataBegin_; }
  std::size_t MetadataEnd() const { return metadataEnd_; }
  bool MetadataKnown() const { return metadataKnown_; }
  // The stretches of the body read as compact rows, in order: they hold no escape.
  const std::vector<std::pair<std::size_t, std::size_t>>& CompactSpans() const {
    return compactSpans_;
  }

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
      // Decoded by the reader into its own room: kept aside until the block is whole.
      cell_ = {page_.decoded_.size(), length, true};
      page_.decoded_.append(text, length);
      cellDecoded_ = true;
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
        // The same bytes as the metadata read last are the same object: the reader goes on at
        // its closing brace.
        if (!knownMetadata_.empty() &&
            body_.compare(metadataBegin_, knownMetadata_.size(), knownMetadata_) == 0) {
          stream_.src_ = body_.data() + metadataBegin_ + knownMetadata_.size() - 1;
          metadataKnown_ = true;
        }
        return Enter(Place::kMetadata);
      case Place::kRows:
        page_.rowStarts_.push_back(page_.cells_.size());
        return Enter(Place::kRow);
      case Place::kData:
        cell_ = {};
        cellDecoded_ = false;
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
        Leave(Place::kRows);
        ResumeCompactRows();
        return true;
      case Place::kDatum:
        if (cellDecoded_) page_.decodedCells_.push_back(page_.cells_.size());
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
      return StartCompactRows();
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

  // The compact rows from a row's start at: the byte after the last of them, or at itself when
  // the first has another form. Blanks may stand around the commas between them.
  const char* ScanCompactRows(const char* at) {
    const char* last = at;
    for (;;) {
      const std::size_t rowCells = page_.cells_.size();
      const char* const next = ScanCompactPageRow(at, end_, body_.data(), page_.cells_);
      if (next == nullptr) return last;
      page_.rowStarts_.push_back(rowCells);
      last = next;
      at = SkipBlanks(next, end_);
      if (at == end_ || *at != ',') return last;
      at = SkipBlanks(at + 1, end_);
    }
  }
  void MarkCompact(const char* begin, const char* end) {
    compactSpans_.emplace_back(static_cast<std::size_t>(begin - body_.data()),
                               static_cast<std::size_t>(end - body_.data()));
  }

  // At the rows' opening bracket: the reader goes on as at the array's start, so after compact
  // rows it is left at the array's end or past a comma at the next row. It would take "[...,]"
  // for an array that ends there, and a row without its comma for the first: neither is JSON.
  bool StartCompactRows() {
    const char* const begin = SkipBlanks(stream_.src_, end_);
    const char* const last = ScanCompactRows(begin);
    if (last == begin) return true;
    MarkCompact(begin, last);
    const char* at = SkipBlanks(last, end_);
    if (at < end_ && *at == ',') {
      at = SkipBlanks(at + 1, end_);
      if (at < end_ && *at == ']') return false;
    } else if (at == end_ || *at != ']') {
      return false;
    }
    stream_.src_ = at;
    return true;
  }

  // After a row the reader read itself: the compact rows after its comma are scanned here, and
  // the reader is left after the last of them, where a comma or the array's end must follow.
  void ResumeCompactRows() {
    const char* at = SkipBlanks(stream_.src_, end_);
    if (at == end_ || *at != ',') return;
    const char* const begin = SkipBlanks(at + 1, end_);
    const char* const last = ScanCompactRows(begin);
    if (last == begin) return;
    MarkCompact(begin, last);
    stream_.src_ = last;
  }

  GetQueryResultsPageResult& page_;
  const std::string& body_;
  const char* const end_;
  rapidjson::StringStream& stream_;
  const std::string& knownMetadata_;
  Place place_ = Place::kStart;
  Member key_ = Member::kNone;
  unsigned seen_[4] = {};
  PageCell cell_;
  bool cellDecoded_ = false;
  std::size_t depth_ = 0;
  std::size_t metadataBegin_ = 0;
  std::size_t metadataEnd_ = 0;
  bool metadataKnown_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> compactSpans_;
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

// The same outside the compact rows, which hold no backslash; each stretch between them starts
// outside any text, so walking it alone pairs the escapes as walking the whole body does.
bool HasEscapeForTheModel(std::string_view body,
                          const std::vector<std::pair<std::size_t, std::size_t>>& compactSpans) {
  std::size_t from = 0;
  for (const auto& [begin, end] : compactSpans) {
    if (HasEscapeForTheModel(body.substr(from, begin - from))) return true;
    from = end;
  }
  return HasEscapeForTheModel(body.substr(from));
}

}  // namespace

bool GetQueryResultsPageResult::Read(const std::string& body) {
  // The metadata of the page read before: a page of the same result carries the same bytes.
  ResultSetMetadata knownMetadata = std::move(metadata_);
  std::string knownText = std::move(metadataText_);
  Clear();
  // About one cell per 16 bytes of body, so that the lists rarely grow while they are filled.
  cells_.reserve(body.size() / 16);
  rowStarts_.reserve(body.size() / 128);
  // Read where it lies: the body stays whole for the model's reader when this one refuses.
  rapidjson::StringStream stream(body.c_str());
  BodyHandler handler(*this, body, stream, knownText);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag;
  // The reader ends the document at a NUL character, which the generic reader takes for a
  // character; it also decodes some escapes its own way (HasEscapeForTheModel). Such a body is
  // left to the generic reader.
  const bool read = !reader.Parse<kFlags>(stream, handler).IsError() && handler.Finished() &&
                    stream.Tell() == body.size() &&
                    !HasEscapeForTheModel(body, handler.CompactSpans());
  if (!read) {
    Clear();
    return false;
  }
  if (handler.MetadataKnown()) {
    metadata_ = std::move(knownMetadata);
    metadataText_ = std::move(knownText);
  } else if (handler.MetadataEnd() > handler.MetadataBegin()) {
    metadataText_.assign(body, handler.MetadataBegin(),
                         handler.MetadataEnd() - handler.MetadataBegin());
    const Zyl::Utils::Json::JsonValue metadata(metadataText_);
    if (!metadata.WasParseSuccessful()) {
      Clear();
      return false;
    }
    metadata_ = metadata.View();
  }
  rowStarts_.push_back(cells_.size());
  return true;
}

// The texts the reader decoded go after the body's bytes in the block.
void GetQueryResultsPageResult::AppendDecoded() {
  if (decodedCells_.empty()) return;
  const std::size_t base = block_.size();
  block_.append(decoded_);
  for (const std::size_t cell : decodedCells_) cells_[cell].offset += base;
  decoded_.clear();
  decodedCells_.clear();
}

bool GetQueryResultsPageResult::ReadBody(const std::string& body) {
  if (!Read(body)) return false;
  block_.assign(body);
  AppendDecoded();
  return true;
}

bool GetQueryResultsPageResult::TakeBody(Zyl::Utils::Stream::BodyBufferStreamBuf& buffer) {
  if (!Read(buffer.Bytes())) return false;
  // The block of the page before becomes the room of the next answer body.
  bodyRoom_ = std::exchange(block_, buffer.TakeBytes());
  AppendDecoded();
  return true;
}

}  // namespace Zyl::Quarlo::Model
