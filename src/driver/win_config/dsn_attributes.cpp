/*
 * Parses attribute lists of either character width with one template, picking the UTF-8 conversion
 * by overload. Entries are gathered first and stored only once the whole list has passed, so a
 * refused list, or a conversion that throws, leaves the settings untouched. A null list counts as
 * an empty one.
 */
#include "driver/win_config/dsn_attributes.h"

#include <string>
#include <utility>
#include <vector>

#include "driver/string_converter.h"
#include "driver/zyl_logger.h"

namespace {

constexpr size_t kLoggedAttributeKeyLength = 64;

std::string AttributeTextToUtf8(const char* text, size_t length) {
  return std::string(text, length);
}

std::string AttributeTextToUtf8(const SQLWCHAR* text, size_t length) {
  return SqlWCharToString(text, static_cast<int64_t>(length));
}

template <typename Char>
bool ParseAttributeEntries(const Char* list, ConnectionSettings& settings) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Char* entry = list; *entry != 0;) {
    // The first "=" ends the key, so "A=b=c" gives the key "A" and the value "b=c".
    size_t key_length = 0;
    while (entry[key_length] != 0 && entry[key_length] != '=') ++key_length;
    if (entry[key_length] != '=') break;  // no "=": this entry and the rest are ignored
    const Char* value = entry + key_length + 1;
    size_t value_length = 0;
    while (value[value_length] != 0) ++value_length;
    const std::string key = AttributeTextToUtf8(entry, key_length);
    if (key_length > kAttributeKeyLimit || value_length > kAttributeValueLimit) {
      LOG_ERROR("The attribute is too long; the request is refused. Key:",
                key.substr(0, kLoggedAttributeKeyLength), "key length:", key_length,
                "value length:", value_length);
      return false;
    }
    entries.emplace_back(key, AttributeTextToUtf8(value, value_length));
    // Steps over the value and its NUL: for "UID=me" the next entry starts 3 + 1 + 2 + 1 = 7
    // characters on.
    entry = value + value_length + 1;
  }
  for (const auto& [key, value] : entries) settings.Set(key, value);
  return true;
}

}  // namespace

bool ParseAttributes(const char* list, ConnectionSettings& settings) {
  return list == nullptr || ParseAttributeEntries(list, settings);
}

bool ParseAttributesW(const SQLWCHAR* list, ConnectionSettings& settings) {
  return list == nullptr || ParseAttributeEntries(list, settings);
}
