#pragma once
// Small text helpers shared by URI building, the document readers and the configuration loaders.
// They work on UTF-8 bytes, treat only ASCII as letters and white space, and keep no state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zyl::Utils {

class StringUtils {
 public:
  // Letters, digits and "-._~" are kept; every other byte becomes %XX (upper-case hex).
  static std::string URLEncode(std::string_view unsafe);
  // "+" is a blank and %XX a byte; a "%" not followed by two hex digits stays as it is.
  static std::string URLDecode(std::string_view safe);

  // The non-empty pieces between delimiters, in order.
  static std::vector<std::string> Split(std::string_view toSplit, char splitOn);
  // At most maxParts pieces (0: no limit); the last one is the rest of the text after its leading
  // delimiters and may contain delimiters.
  static std::vector<std::string> Split(std::string_view toSplit, char splitOn, uint64_t maxParts);
  // The non-empty lines; a carriage return before a line feed stays on its line.
  static std::vector<std::string> SplitLines(std::string_view toSplit);

  static std::string Trim(std::string_view toTrim);
  static std::string ToLower(std::string_view source);
  static bool CaselessCompare(std::string_view value1, std::string_view value2);

  // True only for "true" (any case) and "1"; null is false.
  static bool ConvertToBool(const char* source);
  // Decimal with leading white space and a sign, up to the first other character; null or no
  // digits give 0, and a value beyond the type's range gives its nearest limit.
  static int32_t ConvertToInt32(const char* source);
  static int64_t ConvertToInt64(const char* source);

  // Replaces every occurrence from left to right, never searching inside an inserted
  // replacement. A null or empty search text changes nothing.
  static void Replace(std::string& s, const char* search, const char* replace);

  // UTF-8 to the platform's UTF-16 and back; ill-formed input becomes U+FFFD.
  static std::u16string ToWString(const char* source);
  static std::string FromWString(const char16_t* source);
};

}  // namespace Zyl::Utils
