// The check of a result-file read's Content-Range. The input's first line holds the read's
// position, block size, object length and the bytes received ("0 9 25 10"); the rest is the
// Content-Range header (none when empty).
//
// Properties: a refused answer is SqlException HY000 naming the range asked for; an accepted one
// is exactly "bytes <first>-<last>/<total>" in plain decimal with first at the position, the
// range inside the stated total, the total the object's length and the bytes received the
// range's length, no more than the block asked for; without the header only a whole object of
// the bytes received, read from its start in one block, passes.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "driver/service/brelk_range.h"
#include "driver/sql_exception.h"
#include "fuzz_check.h"

namespace {

// A plain decimal that fits 64 bits.
std::optional<uint64_t> Number(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  uint64_t fields[4] = {};
  const char* at = input.data();
  const char* end = input.data() + newline;
  for (uint64_t& field : fields) {
    while (at < end && *at == ' ') ++at;
    const auto read = std::from_chars(at, end, field);
    if (read.ec != std::errc()) return 0;
    at = read.ptr;
  }
  BrelkFileInfo info;
  info.bucket = "bucket";
  info.file = "result.csv";
  info.position = fields[0];
  info.blockSize = fields[1];
  info.fileLength = fields[2];
  const uint64_t written = fields[3];
  const std::string contentRange = input.substr(newline + 1);

  try {
    CheckBrelkRangeReply(info, contentRange, written);
  } catch (const SqlException& refused) {
    FUZZ_CHECK(refused.GetSqlState() == "HY000");
    const std::string start = "The object storage's answer to the range " + BrelkRangeText(info);
    FUZZ_CHECK(std::string(refused.what()).rfind(start, 0) == 0);
    return 0;
  }

  // The range asked for has blockSize + 1 bytes.
  const bool withinBlock = written <= BrelkRangeBytes(info);
  FUZZ_CHECK(withinBlock);
  if (contentRange.empty()) {
    FUZZ_CHECK(info.position == 0 && written == info.fileLength);
    return 0;
  }
  std::smatch parts;
  const std::regex shape("bytes ([0-9]+)-([0-9]+)/([0-9]+)");
  FUZZ_CHECK(std::regex_match(contentRange, parts, shape));
  const auto first = Number(parts[1].str());
  const auto last = Number(parts[2].str());
  const auto total = Number(parts[3].str());
  FUZZ_CHECK(first && last && total);
  FUZZ_CHECK(*first == info.position && *total == info.fileLength);
  FUZZ_CHECK(*first <= *last && *last < *total);
  FUZZ_CHECK(written == *last - *first + 1);
  return 0;
}
