/*
 * Implements stateless text helpers that compare bytes by hand, so the process locale does not
 * affect trimming, case or number parsing. The two integer conversions share ParseDecimal and
 * differ only in the limits they pass, and both splitting shortcuts end in the Split with a part
 * limit. Functions that take pointers handle null before reading, while the string_view ones work
 * with explicit lengths.
 */
#include "sdk/core/utils/string_utils.h"

#include "sdk/core/utils/url_encoding.h"

#include <cstring>

#include "platform/utf16.h"

namespace Zyl::Utils {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stops at the first character that is not a digit, so "12ab" gives 12, and returns a limit as
// soon as the value would pass it.
int64_t ParseDecimal(const char* source, int64_t minimum, int64_t maximum) {
  if (source == nullptr) return 0;
  while (IsSpace(*source)) ++source;
  const bool negative = *source == '-';
  if (*source == '-' || *source == '+') ++source;
  int64_t value = 0;
  for (; *source >= '0' && *source <= '9'; ++source) {
    // For 32 bits with -214748364 held, digit 8 gives a bound of -214748364 and passes, reaching
    // -2147483648; digit 9 gives -214748363 and returns a limit. Testing before the multiplication
    // keeps it from overflowing.
    const int digit = *source - '0';
    // Accumulated as a negative number so that the minimum itself is reachable.
    if (value < (minimum + digit) / 10) return negative ? minimum : maximum;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // For 32 bits, an unsigned "2147483648" is held as the minimum, which has no positive
  // counterpart, so the maximum is returned instead of negating it.
  return value < -maximum ? maximum : -value;
}

}  // namespace

std::string StringUtils::URLEncode(std::string_view unsafe) {
  std::string encoded;
  encoded.reserve(unsafe.size());
  AppendURLEncoded(unsafe, encoded);
  return encoded;
}

std::string StringUtils::URLDecode(std::string_view safe) {
  std::string decoded;
  decoded.reserve(safe.size());
  for (size_t i = 0; i < safe.size(); ++i) {
    const char c = safe[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else if (i + 2 < safe.size() && HexValue(safe[i + 1]) >= 0 && HexValue(safe[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(safe[i + 1]) * 16 + HexValue(safe[i + 2]));
      i += 2;
    } else {
      // Kept as written, with the characters examined after it.
      decoded += '%';
      // The copied characters are not examined as escapes again: "%%41" stays "%%41", and "%4+"
      // keeps its plus sign.
      if (i + 1 < safe.size()) {
        decoded += safe[++i];
        if (HexValue(safe[i]) >= 0 && i + 1 < safe.size()) decoded += safe[++i];
      }
    }
  }
  return decoded;
}

std::vector<std::string> StringUtils::Split(std::string_view toSplit, char splitOn) {
  return Split(toSplit, splitOn, 0);
}

std::vector<std::string> StringUtils::Split(std::string_view toSplit, char splitOn,
                                            uint64_t maxParts) {
  std::vector<std::string> pieces;
  size_t position = 0;
  while (position < toSplit.size()) {
    while (position < toSplit.size() && toSplit[position] == splitOn) ++position;
    if (position == toSplit.size()) break;
    // With "a,,b,c" split on commas and maxParts 2, "a" is cut first, then the rest "b,c" goes out
    // whole.
    if (maxParts != 0 && pieces.size() + 1 == maxParts) {
      pieces.emplace_back(toSplit.substr(position));
      break;
    }
    // find gives npos when no delimiter is left, so min makes the last piece end with the text.
    const size_t end = std::min(toSplit.find(splitOn, position), toSplit.size());
    pieces.emplace_back(toSplit.substr(position, end - position));
    position = end;
  }
  return pieces;
}

std::vector<std::string> StringUtils::SplitLines(std::string_view toSplit) {
  return Split(toSplit, '\n');
}

std::string StringUtils::Trim(std::string_view toTrim) {
  size_t begin = 0;
  size_t end = toTrim.size();
  while (begin < end && IsSpace(toTrim[begin])) ++begin;
  while (end > begin && IsSpace(toTrim[end - 1])) --end;
  return std::string(toTrim.substr(begin, end - begin));
}

std::string StringUtils::ToLower(std::string_view source) {
  std::string lower(source);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool StringUtils::CaselessCompare(std::string_view value1, std::string_view value2) {
  // Bytes outside ASCII must match exactly, as ToLower leaves them alone.
  return value1.size() == value2.size() && ToLower(value1) == ToLower(value2);
}

bool StringUtils::ConvertToBool(const char* source) {
  if (source == nullptr) return false;
  const std::string lower = ToLower(source);
  return lower == "true" || lower == "1";
}

int32_t StringUtils::ConvertToInt32(const char* source) {
  // The limits passed in keep the result within 32 bits, so the cast loses nothing.
  return static_cast<int32_t>(ParseDecimal(source, INT32_MIN, INT32_MAX));
}

int64_t StringUtils::ConvertToInt64(const char* source) {
  return ParseDecimal(source, INT64_MIN, INT64_MAX);
}

void StringUtils::Replace(std::string& s, const char* search, const char* replace) {
  if (search == nullptr || replace == nullptr || *search == '\0') return;
  const size_t searchLength = std::strlen(search);
  const size_t replaceLength = std::strlen(replace);
  size_t position = 0;
  while ((position = s.find(search, position, searchLength)) != std::string::npos) {
    s.replace(position, searchLength, replace, replaceLength);
    // Skipping the inserted text lets "a" become "aa" without matching itself forever.
    position += replaceLength;
  }
}

std::u16string StringUtils::ToWString(const char* source) {
  if (source == nullptr) return {};
  return quarlo::platform::Utf8ToUtf16(source);
}

std::string StringUtils::FromWString(const char16_t* source) {
  if (source == nullptr) return {};
  return quarlo::platform::Utf16ToUtf8(source);
}

}  // namespace Zyl::Utils
