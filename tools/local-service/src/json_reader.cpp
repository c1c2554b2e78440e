/*
 * Reads JSON through cJSON, with typed getters that give nothing instead of failing when a member
 * is absent, null or of another type. A JsonDocument owns the parsed tree, and each JsonView is a
 * bare pointer into it, so views must not outlive their document. The getters go through Member,
 * which treats a null member as absent, and GetObject gives an empty view on which further getters
 * also find nothing.
 */
#include "json_reader.h"

#include <cjson/cJSON.h>

#include <cmath>

namespace quarlo_local {

bool JsonView::IsObject() const { return node_ != nullptr && cJSON_IsObject(node_); }

const cJSON* JsonView::Member(const char* key) const {
  if (!IsObject()) {
    return nullptr;
  }
  // Member names are compared exactly, as the service does.
  const cJSON* member = cJSON_GetObjectItemCaseSensitive(node_, key);
  if (member == nullptr || cJSON_IsNull(member)) {
    return nullptr;
  }
  return member;
}

bool JsonView::Has(const char* key) const { return Member(key) != nullptr; }

std::optional<std::string> JsonView::GetString(const char* key) const {
  const cJSON* member = Member(key);
  if (member == nullptr || !cJSON_IsString(member)) {
    return std::nullopt;
  }
  return std::string(member->valuestring);
}

std::optional<int64_t> JsonView::GetInt(const char* key) const {
  const cJSON* member = Member(key);
  if (member == nullptr || !cJSON_IsNumber(member)) {
    return std::nullopt;
  }
  const double value = member->valuedouble;
  // Every number is a double in cJSON. Whole values up to 9.0e15 lie below 2^53, so the cast is
  // exact: 3.0 gives 3, while 3.5, an infinity or 1e16 gives nothing.
  if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::optional<bool> JsonView::GetBool(const char* key) const {
  const cJSON* member = Member(key);
  if (member == nullptr || !cJSON_IsBool(member)) {
    return std::nullopt;
  }
  return cJSON_IsTrue(member) != 0;
}

JsonView JsonView::GetObject(const char* key) const {
  const cJSON* member = Member(key);
  if (member == nullptr || !cJSON_IsObject(member)) {
    return JsonView();
  }
  return JsonView(member);
}

std::optional<std::vector<JsonView>> JsonView::GetArray(const char* key) const {
  const cJSON* member = Member(key);
  if (member == nullptr || !cJSON_IsArray(member)) {
    return std::nullopt;
  }
  std::vector<JsonView> items;
  for (const cJSON* item = member->child; item != nullptr; item = item->next) {
    items.emplace_back(item);
  }
  return items;
}

std::optional<std::string> JsonView::AsString() const {
  if (node_ == nullptr || !cJSON_IsString(node_)) {
    return std::nullopt;
  }
  return std::string(node_->valuestring);
}

std::vector<std::string> JsonView::Keys() const {
  std::vector<std::string> keys;
  if (IsObject()) {
    for (const cJSON* item = node_->child; item != nullptr; item = item->next) {
      keys.emplace_back(item->string != nullptr ? item->string : "");
    }
  }
  return keys;
}

bool HoldsNulCharacter(std::string_view json) {
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\0') return true;
    if (json[i] == '"') {
      // Tracks whether the scan is inside a string, as the escape only counts there.
      in_string = !in_string;
    } else if (in_string && json[i] == '\\' && i + 1 < json.size()) {
      if (json.substr(i + 1, 5) == "u0000") return true;
      ++i;
    }
  }
  return false;
}

void JsonDocument::Deleter::operator()(cJSON* node) const { cJSON_Delete(node); }

std::optional<JsonDocument> JsonDocument::Parse(std::string_view text) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  if (root == nullptr) {
    return std::nullopt;
  }
  JsonDocument document;
  document.root_.reset(root);
  return document;
}

}  // namespace quarlo_local
