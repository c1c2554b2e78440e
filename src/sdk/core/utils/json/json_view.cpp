/*
 * Reads a cJSON tree through a pointer that it does not own, so a view is good only while the tree
 * lives and is not changed under it. The keyed getters find the member with FindMember and then
 * read it by kind; a missing member gives an empty, zero or false answer instead of an error. Raw
 * nodes need care throughout, because they hold either the exact text of a number or a string
 * literal.
 */
#include "sdk/core/utils/json/json_view.h"

#include <cjson/cJSON.h>
#include <zyl/common/json_string.h>

#include <cmath>
#include <cstring>

#include "sdk/core/utils/json/json_exact_integer.h"

namespace Zyl::Utils::Json {
namespace {

// Anything but an object, null included, has no members. Names are compared with their case, and
// the first of several equal names wins.
const cJSON* FindMember(const cJSON* object, const std::string& key) {
  if (!cJSON_IsObject(object)) return nullptr;
  for (const cJSON* member = object->child; member != nullptr; member = member->next) {
    if (member->string != nullptr && std::strcmp(member->string, key.c_str()) == 0) return member;
  }
  return nullptr;
}

// Digits and signs alone make an integer: "2147483648" passes, while a '.' or an 'e' does not.
bool ExactTextIsIntegral(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!((*text >= '0' && *text <= '9') || *text == '+' || *text == '-')) return false;
  }
  return true;
}

// The printed text comes from cJSON's allocator and must go back through cJSON_free. A failed
// print gives null and so an empty string.
std::string TakePrinted(char* printed) {
  if (printed == nullptr) return {};
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

}  // namespace

bool JsonView::IsString() const {
  return cJSON_IsString(m_value) || zyl_json_is_string_literal(m_value);
}

bool JsonView::IsBool() const { return cJSON_IsBool(m_value); }

bool JsonView::IsListType() const { return cJSON_IsArray(m_value); }

bool JsonView::IsIntegerType() const {
  if (ExactInteger::IsExactInteger(m_value)) return ExactTextIsIntegral(m_value->valuestring);
  // 3.0 equals its truncation and counts as an integer, 3.5 does not. Infinity also equals its own
  // truncation.
  return cJSON_IsNumber(m_value) && m_value->valuedouble == std::trunc(m_value->valuedouble);
}

bool JsonView::IsFloatingPointType() const {
  if (ExactInteger::IsExactInteger(m_value)) return !ExactTextIsIntegral(m_value->valuestring);
  // A NaN differs from its own truncation.
  return cJSON_IsNumber(m_value) && m_value->valuedouble != std::trunc(m_value->valuedouble);
}

std::string JsonView::AsString() const {
  if (zyl_json_is_string_literal(m_value)) {
    std::string text(std::strlen(m_value->valuestring), '\0');
    text.resize(zyl_json_string_literal_text(m_value, text.data()));
    return text;
  }
  if (!cJSON_IsString(m_value) || m_value->valuestring == nullptr) return {};
  return m_value->valuestring;
}

bool JsonView::AsBool() const { return cJSON_IsTrue(m_value); }

// The integer kept beside the double is clamped: 5000000000 reads as 2147483647, and GetInt64 is
// the way to its full value.
int JsonView::AsInteger() const { return m_value != nullptr ? m_value->valueint : 0; }

double JsonView::AsDouble() const {
  return ExactInteger::IsNumber(m_value) ? m_value->valuedouble : 0.0;
}

Array<JsonView> JsonView::AsArray() const { return ChildViews(m_value); }

std::string JsonView::GetString(const std::string& key) const {
  return JsonView(FindMember(m_value, key)).AsString();
}

JsonView JsonView::GetObject(const std::string& key) const {
  return JsonView(FindMember(m_value, key));
}

bool JsonView::GetBool(const std::string& key) const {
  // The node kind as well as the integer: a boolean built in memory carries no integer.
  const cJSON* member = FindMember(m_value, key);
  // Unlike AsBool, this takes numbers too: 5 is true, but 0.5 is false because its integer part is
  // 0.
  return member != nullptr && (cJSON_IsTrue(member) || member->valueint != 0);
}

int JsonView::GetInteger(const std::string& key) const {
  return JsonView(FindMember(m_value, key)).AsInteger();
}

int64_t JsonView::GetInt64(const std::string& key) const {
  const cJSON* member = FindMember(m_value, key);
  // Exact integers are read from their digits, so values above 2^53 do not lose their last digits
  // in the double.
  return ExactInteger::IsNumber(member) ? ExactInteger::ToInt64(member) : 0;
}

double JsonView::GetDouble(const std::string& key) const {
  return JsonView(FindMember(m_value, key)).AsDouble();
}

Array<JsonView> JsonView::GetArray(const std::string& key) const {
  return ChildViews(FindMember(m_value, key));
}

bool JsonView::KeyExists(const std::string& key) const {
  return FindMember(m_value, key) != nullptr;
}

bool JsonView::ValueExists(const std::string& key) const {
  const cJSON* member = FindMember(m_value, key);
  // For {"a":null} this is false, while KeyExists is true.
  return member != nullptr && !cJSON_IsNull(member);
}

std::map<std::string, JsonView> JsonView::GetAllObjects() const {
  std::map<std::string, JsonView> members;
  if (!cJSON_IsObject(m_value)) return members;
  for (const cJSON* member = m_value->child; member != nullptr; member = member->next) {
    // emplace leaves an existing entry alone, so the first of several equal names wins, as in
    // FindMember.
    if (member->string != nullptr) members.emplace(member->string, JsonView(member));
  }
  return members;
}

std::string JsonView::WriteCompact(bool treatAsObject) const {
  if (m_value == nullptr) return treatAsObject ? "{}" : "";
  return TakePrinted(cJSON_PrintUnformatted(m_value));
}

std::string JsonView::WriteReadable(bool treatAsObject) const {
  if (m_value == nullptr) return treatAsObject ? "{\n}\n" : "";
  return TakePrinted(cJSON_Print(m_value));
}

// Objects are accepted as well as arrays; their member values come in order, without the names.
// The children form a linked list, so one pass counts them and a second fills the array.
Array<JsonView> JsonView::ChildViews(const cJSON* node) {
  if (!cJSON_IsArray(node) && !cJSON_IsObject(node)) return {};
  size_t count = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) ++count;
  Array<JsonView> views(count);
  // Filling a shorter array would write past its end.
  if (views.GetLength() != count) return {};
  size_t index = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    views[index++] = JsonView(child);
  }
  return views;
}

}  // namespace Zyl::Utils::Json
