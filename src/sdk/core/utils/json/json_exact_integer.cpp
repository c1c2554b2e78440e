#include "sdk/core/utils/json/json_exact_integer.h"

#include <cjson/cJSON.h>
#include <zyl/common/json_string.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Utils::Json::ExactInteger {
namespace {

constexpr int kTypeMask = 0xFF;
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt32Min = -2147483648.0;
// The shortest literal beyond the 32-bit range, "2147483648", has ten digits.
constexpr size_t kShortestCandidate = 10;

bool OutsideInt32(double value) { return value > kInt32Max || value < kInt32Min; }

int ClampToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kInt32Max) return INT32_MAX;
  if (value <= kInt32Min) return INT32_MIN;
  return static_cast<int>(value);
}

bool BecomeExact(cJSON* node, const char* literal, size_t length) {
  char* text = static_cast<char*>(cJSON_malloc(length + 1));
  if (text == nullptr) return false;  // the number keeps its double
  std::memcpy(text, literal, length);
  text[length] = '\0';
  node->valuestring = text;
  node->type = cJSON_Raw | (node->type & ~kTypeMask);
  return true;
}

bool IsNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

struct Literal {
  size_t ordinal;  // among all number literals of the text, in order
  const char* start;
  size_t length;
};

// Number literals appear in the text in the order in which a pre-order walk meets number nodes,
// since member names are strings and the parser keeps order. Only integer literals long enough to
// leave the 32-bit range are kept; the count covers every literal.
size_t ScanIntegerLiterals(const char* text, std::vector<Literal>& candidates) {
  size_t ordinal = 0;
  const char* p = text;
  while (*p != '\0') {
    if (*p == '"') {
      ++p;
      while (*p != '\0' && *p != '"') p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
      if (*p == '"') ++p;
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
      const char* start = p;
      bool integral = true;
      while (IsNumberCharacter(*p)) {
        if (*p == '.' || *p == 'e' || *p == 'E') integral = false;
        ++p;
      }
      const size_t length = static_cast<size_t>(p - start);
      if (integral && length >= kShortestCandidate) candidates.push_back({ordinal, start, length});
      ++ordinal;
    } else {
      ++p;
    }
  }
  return ordinal;
}

void CollectNumbers(cJSON* node, std::vector<cJSON*>& numbers) {
  for (; node != nullptr; node = node->next) {
    if (cJSON_IsNumber(node)) numbers.push_back(node);
    if (node->child != nullptr) CollectNumbers(node->child, numbers);
  }
}

}  // namespace

bool IsExactInteger(const cJSON* node) {
  return cJSON_IsRaw(node) && node->valuestring && !zyl_json_is_string_literal(node);
}

bool IsNumber(const cJSON* node) { return cJSON_IsNumber(node) || IsExactInteger(node); }

cJSON* Create(int64_t value) {
  const double asDouble = static_cast<double>(value);
  if (value >= INT32_MIN && value <= INT32_MAX) return cJSON_CreateNumber(asDouble);
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof(digits) - 1, value);
  *written.ptr = '\0';
  cJSON* node = cJSON_CreateRaw(digits);
  if (node == nullptr) return nullptr;
  node->valuedouble = asDouble;
  node->valueint = ClampToInt32(asDouble);
  return node;
}

void KeepParsedLiterals(const char* text, cJSON* root) {
  std::vector<Literal> candidates;
  const size_t literalCount = ScanIntegerLiterals(text, candidates);
  if (candidates.empty()) return;
  std::vector<cJSON*> numbers;
  numbers.reserve(literalCount);
  CollectNumbers(root, numbers);
  if (numbers.size() != literalCount) return;  // the pairing would be wrong: keep the doubles
  for (const Literal& literal : candidates) {
    cJSON* node = numbers[literal.ordinal];
    if (OutsideInt32(node->valuedouble)) BecomeExact(node, literal.start, literal.length);
  }
}

int64_t ToInt64(const cJSON* node) {
  if (IsExactInteger(node)) return StringUtils::ConvertToInt64(node->valuestring);
  const double value = node->valuedouble;
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace Zyl::Utils::Json::ExactInteger
