#pragma once
// A read-only handle on one node of a JsonValue's tree: one pointer, passed by value, valid while
// the value lives and its tree is not replaced. The null view answers every read with an empty or
// zero result.

#include <cstdint>
#include <map>
#include <string>

#include "sdk/core/utils/array.h"

struct cJSON;

namespace Zyl::Utils::Json {

class JsonValue;

class JsonView {
 public:
  JsonView() = default;

  bool IsString() const;
  bool IsBool() const;
  bool IsListType() const;
  bool IsIntegerType() const;
  bool IsFloatingPointType() const;

  std::string AsString() const;
  bool AsBool() const;
  int AsInteger() const;
  double AsDouble() const;
  // An array's elements or an object's member values, in order.
  Array<JsonView> AsArray() const;

  // Members by name, compared byte for byte; the first of equal names wins. A missing member gives
  // an empty text, the null view, false or 0.
  std::string GetString(const std::string& key) const;
  JsonView GetObject(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  int GetInteger(const std::string& key) const;
  int64_t GetInt64(const std::string& key) const;
  double GetDouble(const std::string& key) const;
  Array<JsonView> GetArray(const std::string& key) const;
  // A member of that name, even a null one.
  bool KeyExists(const std::string& key) const;
  // A member of that name that is not null.
  bool ValueExists(const std::string& key) const;
  std::map<std::string, JsonView> GetAllObjects() const;

  // The null view prints as an empty object when treatAsObject is set, else as an empty text.
  std::string WriteCompact(bool treatAsObject = true) const;
  std::string WriteReadable(bool treatAsObject = true) const;

 private:
  friend class JsonValue;
  explicit JsonView(const cJSON* node) : m_value(node) {}
  // An array's elements or an object's member values; nothing for other nodes.
  static Array<JsonView> ChildViews(const cJSON* node);

  const cJSON* m_value = nullptr;
};

}  // namespace Zyl::Utils::Json
