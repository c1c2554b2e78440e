#pragma once
// Generated from tinyrest.service.json; do not edit.
// The member readers and writers that the model classes of this client share. A reader takes a
// member only when its key holds a value of the member's own JSON type: a missing key, null or a
// value of another type leaves the member (and its has-been-set flag) as it was.

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sdk/core/utils/array.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/json/json_view.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::TinyRest::Model::JsonMembers {

using Zyl::Utils::Json::JsonValue;
using Zyl::Utils::Json::JsonView;

// The key under which the object holds a non-null value: the key, else the fallback key (null for
// none); nullptr when neither has one. A key whose value has the wrong type still wins.
inline const char* PresentKey(const JsonView& object, const char* key, const char* fallback = nullptr) {
  if (object.ValueExists(key)) return key;
  if (fallback != nullptr && object.ValueExists(fallback)) return fallback;
  return nullptr;
}

inline bool IsNumber(const JsonView& value) {
  return value.IsIntegerType() || value.IsFloatingPointType();
}

// For a member that passed PresentKey, so never JSON null.
inline bool IsObject(const JsonView& value) {
  return !value.IsString() && !value.IsBool() && !value.IsListType() && !IsNumber(value);
}

inline bool ReadText(const JsonView& object, const char* key, std::string& out) {
  const JsonView value = object.GetObject(key);
  if (!value.IsString()) return false;
  out = value.AsString();
  return true;
}

// Truncated toward zero and saturated at the 32-bit limits.
inline bool ReadInteger(const JsonView& object, const char* key, int32_t& out) {
  const JsonView value = object.GetObject(key);
  if (!IsNumber(value)) return false;
  out = value.AsInteger();
  return true;
}

// A number (exact beyond 53 bits when written as a whole number), or a text that holds nothing
// but a decimal integer; saturated at the 64-bit limits.
inline bool ReadLong(const JsonView& object, const char* key, int64_t& out) {
  const JsonView value = object.GetObject(key);
  if (IsNumber(value)) {
    out = object.GetInt64(key);
    return true;
  }
  if (!value.IsString()) return false;
  const std::string text = value.AsString();
  const char* first = text.c_str();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (end != last || first == last) return false;
  if (error == std::errc::result_out_of_range) {
    parsed = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else if (error != std::errc()) {
    return false;
  }
  out = parsed;
  return true;
}

inline bool ReadBoolean(const JsonView& object, const char* key, bool& out) {
  const JsonView value = object.GetObject(key);
  if (!value.IsBool()) return false;
  out = value.AsBool();
  return true;
}

// Seconds since the epoch, fraction allowed; whole milliseconds, truncated toward zero.
inline bool ReadTimestamp(const JsonView& object, const char* key, Zyl::Utils::DateTime& out) {
  const JsonView value = object.GetObject(key);
  if (!IsNumber(value)) return false;
  out = Zyl::Utils::DateTime(value.AsDouble());
  return true;
}

template <typename Enum, typename Mapper>
bool ReadEnum(const JsonView& object, const char* key, Enum& out, Mapper fromName) {
  const JsonView value = object.GetObject(key);
  if (!value.IsString()) return false;
  out = fromName(value.AsString());
  return true;
}

// The nested shape is read in place, so its own flags are set key by key.
template <typename Shape>
bool ReadShape(const JsonView& object, const char* key, Shape& out) {
  const JsonView value = object.GetObject(key);
  if (!IsObject(value)) return false;
  out = value;
  return true;
}

// The list is replaced by the array's elements, one per element in array order; reading the same
// document twice never appends its elements twice.
template <typename Element, typename Convert>
bool ReadList(const JsonView& object, const char* key, std::vector<Element>& out, Convert convert) {
  const JsonView value = object.GetObject(key);
  if (!value.IsListType()) return false;
  const Zyl::Utils::Array<JsonView> items = value.AsArray();
  std::vector<Element> list;
  list.reserve(items.GetLength());
  for (size_t i = 0; i < items.GetLength(); ++i) list.push_back(convert(items[i]));
  out = std::move(list);
  return true;
}

// Every member under its name; a value that is not a text gives the empty text.
inline bool ReadTextMap(const JsonView& object, const char* key, std::map<std::string, std::string>& out) {
  const JsonView value = object.GetObject(key);
  if (!IsObject(value)) return false;
  std::map<std::string, std::string> map;
  for (const auto& [name, member] : value.GetAllObjects()) map.emplace(name, member.AsString());
  out = std::move(map);
  return true;
}

// List elements of another JSON type give the type's default, so positions are kept.
inline std::string TextElement(const JsonView& element) { return element.AsString(); }
inline int32_t IntegerElement(const JsonView& element) {
  return IsNumber(element) ? element.AsInteger() : 0;
}
inline bool BooleanElement(const JsonView& element) { return element.AsBool(); }
template <typename Shape>
Shape ShapeElement(const JsonView& element) {
  return Shape(element);
}

// The transport keeps header names in lower case; any other spelling is found as well.
template <typename Headers>
void ReadHeader(const Headers& headers, const std::string& name, std::string& out) {
  const auto exact = headers.find(name);
  if (exact != headers.end()) {
    out = exact->second;
    return;
  }
  for (const auto& [headerName, headerValue] : headers) {
    if (Zyl::Utils::StringUtils::CaselessCompare(headerName, name)) {
      out = headerValue;
      return;
    }
  }
}

inline Zyl::Utils::Array<JsonValue> TextArray(const std::vector<std::string>& list) {
  Zyl::Utils::Array<JsonValue> array(list.size());
  for (size_t i = 0; i < array.GetLength(); ++i) array[i].AsString(list[i]);
  return array;
}

template <typename Shape>
Zyl::Utils::Array<JsonValue> ShapeArray(const std::vector<Shape>& list) {
  Zyl::Utils::Array<JsonValue> array(list.size());
  for (size_t i = 0; i < array.GetLength(); ++i) array[i] = list[i].Jsonize();
  return array;
}

template <typename Enum, typename Mapper>
Zyl::Utils::Array<JsonValue> EnumArray(const std::vector<Enum>& list, Mapper toName) {
  Zyl::Utils::Array<JsonValue> array(list.size());
  for (size_t i = 0; i < array.GetLength(); ++i) array[i].AsString(toName(list[i]));
  return array;
}

inline JsonValue TextMapObject(const std::map<std::string, std::string>& map) {
  JsonValue object;
  for (const auto& [name, value] : map) object.WithString(name, value);
  return object;
}

inline double Seconds(const Zyl::Utils::DateTime& time) {
  return static_cast<double>(time.Millis()) / 1000.0;
}

// The value of a text that the enumeration does not model: the overflow container keeps the text
// under its hash, so the value writes back as the same text. A hash that falls on NOT_SET or a
// modelled value starts its search in the negative range instead, where no modelled value lies.
// Without the container (outside SDK start-up) the text is lost and the value is NOT_SET.
inline int32_t OverflowValue(int hash, const std::string& name, int32_t lastModelledValue) {
  Zyl::Utils::EnumParseOverflowContainer* container = Zyl::GetEnumOverflowContainer();
  if (container == nullptr || name.empty()) return 0;
  int32_t start = hash;
  if (start >= 0 && start <= lastModelledValue) {
    start = static_cast<int32_t>(static_cast<uint32_t>(hash) | 0x80000000u);
  }
  return container->StoreOverflow(start, name);
}

inline std::string OverflowName(int32_t value) {
  Zyl::Utils::EnumParseOverflowContainer* container = Zyl::GetEnumOverflowContainer();
  return container != nullptr ? container->RetrieveOverflow(value) : std::string();
}

}  // namespace Zyl::TinyRest::Model::JsonMembers
