/*
 * Writes the Range header for a block of the result object and checks that the reply is that very
 * block. The check compares three things: the range that was asked for, the Content-Range the
 * service reports and the number of bytes that arrived.
 */
#include "driver/service/brelk_range.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

// The whole text must be the number: "12x", a sign, a blank or the "*" of an unknown total fails,
// and so does a value too large for 64 bits.
bool ReadBrelkRangeNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "bytes <first>-<last>/<total>", a range inside the total (a last byte at or past the total is
// no range of that object, and would wrap the range's length).
bool ParseBrelkContentRange(std::string_view text, uint64_t& first, uint64_t& last,
                            uint64_t& total) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  // For "0-99/1000" the dash is at 1 and the slash at 4, so the middle piece is the two characters
  // "99". A slash before the dash would wrap that length.
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  return ReadBrelkRangeNumber(text.substr(0, dash), first) &&
         ReadBrelkRangeNumber(text.substr(dash + 1, slash - dash - 1), last) &&
         ReadBrelkRangeNumber(text.substr(slash + 1), total) && first <= last && last < total;
}

}  // namespace

// Both ends of an HTTP byte range are inclusive: position 0 with blockSize 99 gives "bytes=0-99",
// which is 100 bytes.
std::string BrelkRangeText(const BrelkFileInfo& info) {
  return "bytes=" + std::to_string(info.position) + "-" +
         std::to_string(info.position + info.blockSize);
}

void CheckBrelkRangeReply(const BrelkFileInfo& info, const std::string& contentRange,
                          uint64_t written) {
  // The comparison avoids unsigned wrap: a position at or past the end leaves 0 bytes.
  const uint64_t rest = info.fileLength > info.position ? info.fileLength - info.position : 0;
  const uint64_t expected = std::min(rest, BrelkRangeBytes(info));
  // This throws, so the checks after a call to it rely on the earlier ones having passed.
  const auto refuse = [&](const std::string& why) {
    const std::string message = "The object storage's answer to the range " + BrelkRangeText(info) +
                                " of " + info.bucket + "/" + info.file +
                                " is not that range: " + why;
    THROW_SQL_EXCEPTION(message, "HY000");
  };
  if (contentRange.empty()) {
    // A whole-object answer (the range ignored) is good only when the range covers the object.
    if (info.position == 0 && expected == info.fileLength && written == info.fileLength) return;
    refuse("no Content-Range, " + std::to_string(written) + " bytes");
  }
  uint64_t first = 0, last = 0, total = 0;
  if (!ParseBrelkContentRange(contentRange, first, last, total)) {
    refuse("Content-Range \"" + contentRange + "\"");
  }
  // For an object of 250 bytes read from 200 to its end, "bytes 200-249/250" gives 249 - 200 + 1 =
  // 50. Another total means the object no longer has the length the caller knows.
  if (first != info.position || total != info.fileLength || last - first + 1 != expected) {
    refuse("Content-Range \"" + contentRange + "\" for an object of " +
           std::to_string(info.fileLength) + " bytes");
  }
  // The header can be right while the body was cut short, so the bytes that arrived are counted
  // too.
  if (written != expected) {
    refuse(std::to_string(written) + " bytes received of " + std::to_string(expected));
  }
}
