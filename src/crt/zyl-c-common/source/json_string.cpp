#include <zyl/common/json_string.h>
#include <zyl/common/secure_zero.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

namespace {

constexpr char kNulEscape[] = "\\u0000";

// The texts may be secrets (tokens): every copy made on the way is wiped.
void Wipe(char* text) {
  if (text != nullptr) zyl_secure_zero(text, std::strlen(text));
}

// cJSON's printed form of one NUL-free piece, without its quotes.
bool AppendPrintedPiece(const char* piece, std::string& literal) {
  cJSON* node = cJSON_CreateString(piece);
  if (node == nullptr) return false;
  char* printed = cJSON_PrintUnformatted(node);
  Wipe(node->valuestring);
  cJSON_Delete(node);
  if (printed == nullptr) return false;
  const size_t length = std::strlen(printed);
  if (length >= 2) literal.append(printed + 1, length - 2);
  Wipe(printed);
  cJSON_free(printed);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Unescaped(char c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;  // '"', '\\' and '/' stand for themselves
  }
}

}  // namespace

extern "C" {

cJSON* zyl_json_create_string(const char* text, size_t length) {
  if (std::memchr(text, '\0', length) == nullptr) return cJSON_CreateString(text);
  // Each piece between NULs ends at a NUL of the text itself, so cJSON can print it as it is.
  // Room for the worst case (every byte escaped as \u00XX) keeps the literal in one block.
  std::string literal;
  literal.reserve(6 * length + 3);
  literal += '"';
  bool written = true;
  for (size_t start = 0; written;) {
    written = AppendPrintedPiece(text + start, literal);
    start += std::strlen(text + start);
    if (start >= length) break;
    literal += kNulEscape;
    ++start;
  }
  literal += '"';
  cJSON* node = written ? cJSON_CreateRaw(literal.c_str()) : nullptr;
  zyl_secure_zero(literal.data(), literal.size());
  return node;
}

bool zyl_json_is_string_literal(const cJSON* node) {
  return cJSON_IsRaw(node) && node->valuestring != nullptr && node->valuestring[0] == '"';
}

size_t zyl_json_string_literal_text(const cJSON* node, char* output) {
  const char* literal = node->valuestring;
  const size_t end = std::strlen(literal) - 1;  // the closing quote
  size_t written = 0;
  for (size_t i = 1; i < end; ++i) {
    if (literal[i] != '\\' || i + 1 >= end) {
      output[written++] = literal[i];
      continue;
    }
    const char kind = literal[++i];
    if (kind == 'u' && i + 4 < end) {
      // cJSON escapes only control characters this way, each one byte.
      int value = 0;
      for (int k = 1; k <= 4; ++k) value = value * 16 + HexValue(literal[i + k]);
      output[written++] = static_cast<char>(value);
      i += 4;
    } else {
      output[written++] = Unescaped(kind);
    }
  }
  return written;
}

}  // extern "C"
