#pragma once
// Generated from @SOURCE@; do not edit.
// The member readers of the accessor reading mode: a present key is read as the JSON accessors
// read it, whatever its type, so a member of the wrong type holds "", 0 or false and its flag is
// set; lists are appended to and maps gain entries, never cleared first.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "@ROOT@/model/json_members.h"
#include "sdk/core/utils/array.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_view.h"

namespace Zyl::@NAMESPACE@::Model::JsonAccessors {

using Zyl::Utils::Json::JsonView;

// A number (exact beyond 53 bits when written as a whole number, else truncated toward zero), or
// a text that holds nothing but a decimal integer (saturated); anything else is 0.
inline int64_t Long(const JsonView& object, const char* key) {
  int64_t value = 0;
  JsonMembers::ReadLong(object, key, value);
  return value;
}

// RFC 822, then ISO 8601, then the basic ISO 8601 form; none of them gives 0 ticks and an invalid
// date.
inline Zyl::Utils::DateTime DateText(const std::string& text) {
  for (const Zyl::Utils::DateFormat format :
       {Zyl::Utils::DateFormat::RFC822, Zyl::Utils::DateFormat::ISO_8601, Zyl::Utils::DateFormat::ISO_8601_BASIC}) {
    Zyl::Utils::DateTime parsed(text, format);
    if (parsed.WasParseSuccessful()) return parsed;
  }
  return Zyl::Utils::DateTime(text, Zyl::Utils::DateFormat::RFC822);
}

// An array's elements, or an object's member values, in order; a scalar has none.
template <typename Element, typename Convert>
void AppendElements(const JsonView& value, std::vector<Element>& out, Convert convert) {
  const Zyl::Utils::Array<JsonView> items = value.AsArray();
  out.reserve(out.size() + items.GetLength());
  for (size_t i = 0; i < items.GetLength(); ++i) out.push_back(convert(items[i]));
}

// Each member of an object under its name, as its text ("" for another type); nothing else.
inline void AddTextMembers(const JsonView& value, std::map<std::string, std::string>& out) {
  for (const auto& [name, member] : value.GetAllObjects()) out[name] = member.AsString();
}

// Each member of an object read into the entry of its name, made when missing and else read into,
// in byte order of the names; of two equal names the first counts. Anything but an object (an
// array's elements have no names) gives no entries.
template <typename Shape>
void ReadShapeMembers(const JsonView& value, std::map<std::string, Shape>& out) {
  for (const auto& [name, member] : value.GetAllObjects()) out[name] = member;
}

inline std::string TextElement(const JsonView& element) { return element.AsString(); }
inline int32_t IntegerElement(const JsonView& element) { return element.AsInteger(); }
inline bool BooleanElement(const JsonView& element) { return element.AsBool(); }
template <typename Shape>
Shape ShapeElement(const JsonView& element) {
  return Shape(element);
}

}  // namespace Zyl::@NAMESPACE@::Model::JsonAccessors
