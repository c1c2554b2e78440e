#pragma once
// Generated from tinyquery.service.json; do not edit.
// The form writers that the requests of this client share: each set member becomes one or more
// "key=value&" pairs, values URL-encoded (upper-case hex, a space as %20) up to a first NUL.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::TinyQuery::Model::QueryMembers {

inline void AppendPair(std::string& body, const std::string& key, const std::string& encoded) {
  body += key;
  body += '=';
  body += encoded;
  body += '&';
}

inline void WriteText(std::string& body, const std::string& key, const std::string& value) {
  AppendPair(body, key, Zyl::Utils::StringUtils::URLEncode(value.c_str()));
}
// Numbers keep their sign and need no encoding.
inline void WriteText(std::string& body, const std::string& key, int32_t value) {
  AppendPair(body, key, std::to_string(value));
}
inline void WriteText(std::string& body, const std::string& key, int64_t value) {
  AppendPair(body, key, std::to_string(value));
}
inline void WriteText(std::string& body, const std::string& key, bool value) {
  AppendPair(body, key, value ? "true" : "false");
}
inline void WriteText(std::string& body, const std::string& key, const Zyl::Utils::DateTime& value) {
  WriteText(body, key, value.ToGmtString(Zyl::Utils::DateFormat::ISO_8601));
}

// Item n (from 1, in list order) of a list of texts: "<key>.member.<n>=<value>&".
template <typename Value>
void WriteList(std::string& body, const std::string& key, const std::vector<Value>& items) {
  std::size_t number = 1;
  for (const Value& item : items) WriteText(body, key + ".member." + std::to_string(number++), item);
}

// Item n of a list of shapes writes its set members under "<key>.member.<n>."; an item with none
// set writes nothing and still takes its number.
template <typename Shape>
void WriteShapeList(std::string& body, const std::string& key, const std::vector<Shape>& items) {
  std::size_t number = 1;
  for (const Shape& item : items) item.OutputToForm(body, key + ".member." + std::to_string(number++) + ".");
}

}  // namespace Zyl::TinyQuery::Model::QueryMembers
